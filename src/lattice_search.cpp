// The "clr" interval search on the lattice of the grid increment: the
// gaps between the main probes (the distinct x values with the estimate)
// are walked at the lattice points, and a status change between two
// probes is bisected.
//
// Sparse search.  Inside a data interval (xs[j-1], xs[j]) the unnormalised
// regressor is affine in theta, so gam(theta) runs along an arc of a great
// circle (shorter than pi) and w0(theta) = <Wy, gam(theta)> =
// (S - theta T) / sqrt(ff(theta)) has at most one stationary point and one
// root there (turning_points): between them |w0| is monotone.  For a
// fixed geometry of the curve around gam(theta0) the SL is an increasing
// function of |w0|, so the values at the gap ends and at the turning points
// of |w0| bracket the SL over the gap up to the change of that geometry
// across one gap.  The geometric term is not bounded in closed form; it is
// small and smooth, and the margin below covers it with room to spare
// (measured: see the margin's rule in the loop).  A gap is left without
// lattice probes only when all its bracket SLs lie on the same side of the
// critical SL by more than that margin on the log-odds scale (at most
// log(ci_margin), default 20); every other gap, and every gap outside the
// data intervals, gets the dense lattice, so the ends found there are
// exactly those of the dense search.  With no margin at all crossings are
// missed.  Before all this, gaps far out are shown outside by a bound on
// the SL (wstar below) and get no SL at all.
#include "interval_search.h"
#include "joint_bound.h"

namespace interval_search {

namespace {

// log odds of an SL, clamped so that 0 and 1 stay finite
double lodds(double s) {
  s = std::min(std::max(s, 1e-300), 1.0 - 1e-16);
  return std::log(s) - std::log1p(-s);
}

// a gap (a, b) between main probes and its lattice floor(a) + k h
struct Gap {
  double a, b;
  double h;
  bool lattice_ok;
  // a step lost in the rounding of the lattice points (or a counter past
  // 2^53, where k + 1 == k) would never end the walk: an error once the
  // lattice is walked
  bool lattice_lost;
  double P0, kfirst_lat;
  bool bracketed;
  double blo, bhi;   // log-odds range of the gap's bracket SLs
  int sd0;
};

// a part (p, q) of a gap halved at depth `depth`
struct Part {
  double p, q;
  int depth;
};

class LatticeWalk {
 public:
  explicit LatticeWalk(GeoSearch& gs);
  void run();

 private:
  GeoSearch& s;
  ThetaSl& f;
  CiWalk& w;
  const std::vector<double>& xs;
  const std::vector<double>& G;
  const std::vector<double>& tp;
  const std::vector<char>& tp_ok;
  const int &m, &n, &ndiv, &model_type;
  const double &SL, &tol_theta;
  const double x0, inc, wstar;
  const bool sparse;
  const Settings& cfg;
  Counters& counters;

  const double lcrit, lmargin;
  // +1: clearly inside, -1: clearly outside, 0: near the critical SL, by a
  // margin of lm on the log-odds scale.  SLs above 0.999 count as 0.999: the
  // SL is 1 by definition where |w0| reaches wmax, and just off such a point
  // it falls continuously, so its log odds there say nothing of the gap.
  const double lcap;
  int jd = 1;    // data interval (xs[jd-1], xs[jd]) that holds the current gap
  // parts of the gap shown on one side of the critical SL by halving, as
  // (p, q, side): their lattice points take that status without an SL
  std::vector<double> cleared_parts;
  std::vector<double> lat_t, lat_s;   // lattice points of the gap whose SLs halving computed
  std::vector<double> pt, ps;         // halving: the points of the gap with known SLs, and the SLs

  double absw0(double t, int j) const { return s.absw0(t, j); }
  int side(double s, double lm) const;
  bool known_gap(double a, double b);
  double margin_of(double p, double q) const;
  bool certified(double a, double b);
  Gap lattice_of(int j, double a, double b) const;
  bool sparse_gap(Gap& g);
  bool halve_gap(Gap& g, const double* kt, const double* ks, int nk);
  bool split_point(const Gap& gp, const Part& P, double& mid) const;
  void walk_lattice(const Gap& g);
};

LatticeWalk::LatticeWalk(GeoSearch& gs)
    : s(gs), f(gs.f), w(gs.w), xs(gs.xs), G(gs.G), tp(gs.tp), tp_ok(gs.tp_ok), m(gs.m), n(gs.n), ndiv(gs.ndiv),
      model_type(gs.model_type), SL(gs.SL), tol_theta(gs.tol_theta), x0(gs.x0), inc(gs.inc), wstar(gs.wstar),
      sparse(gs.sparse), cfg(gs.cfg), counters(gs.counters), lcrit(lodds(gs.SL)), lmargin(std::log(gs.cfg.ci_margin)),
      lcap(std::log(0.999) - std::log1p(-0.999)) {}

int LatticeWalk::side(double s, double lm) const {
  if (ISNAN(s)) return 0;
  double lo = std::min(lodds(s), lcap);
  if (lo > lcrit + lm) return 1;
  if (lo < lcrit - lm) return -1;
  return 0;
}

// true: the gap (a, b) lies inside data interval jd (advanced to it),
// whose turning points of |w0| are known
bool LatticeWalk::known_gap(double a, double b) {
  while (jd < m - 1 && xs[jd] < b) jd++;
  return a >= xs[0] && jd <= m - 2 && tp_ok[jd] && xs[jd - 1] <= a && b <= xs[jd];
}

// The margin scales with the angle gam(theta0) turns through over
// the gap times sqrt(n), the scale on which the conditional law of
// the statistic changes: over about 350 random problems (n = 10 to
// 800, all model types, both variance cases, weights, AR(1) Sigma,
// ties, levels 0.5 to 0.999) the lattice SL left its bracket towards
// the critical level by at most 1.5 times that product (and by at
// most 0.6 in all).  The margin is 6 times it, at least 0.05 and at
// most log(ci_margin).  Over about 900 further random problems of
// the same kinds (grid increments 0.05 to 1) this search, with the
// halving below, found the dense search's ends every time.
double LatticeWalk::margin_of(double p, double q) const {
  double gang = s.o.design.gam_angle(p, q, jd);
  double lm = lmargin;
  if (cfg.ci_arc_k > 0.0) lm = std::min(lmargin, std::max(0.05, cfg.ci_arc_k * gang * std::sqrt((double)n)));
  return lm >= 0.0 ? lm : lmargin;
}

// a gap whose largest |w0| lies below wstar: a is outside, no SL needed
bool LatticeWalk::certified(double a, double b) {
  if (wstar > 0.0) {
    if (known_gap(a, b)) {
      double v[4] = {absw0(a, jd), absw0(b, jd), 0.0, 0.0};
      for (int i = 0; i < 2; i++) {
        double t = tp[2 * jd + i];
        if (!ISNAN(t) && a < t && t < b) v[2 + i] = absw0(t, jd);
      }
      bool below = true;   // (a NaN is not below)
      for (int i = 0; i < 4; i++) below = below && v[i] < wstar;
      if (below) {
        // a is outside: a set that was open closes between the last probe and a
        w.cross(a, -1.0);
        counters.ci_certified++;
        return true;
      }
    }
  }
  return false;
}

// the gap's lattice: floor(a) + k h, from the first point beyond
// a + tol_theta, below b
Gap LatticeWalk::lattice_of(int j, double a, double b) const {
  Gap g;
  g.a = a;
  g.b = b;
  double& h = g.h;
  bool& lattice_ok = g.lattice_ok;
  bool& lattice_lost = g.lattice_lost;
  double& P0 = g.P0;
  double& kfirst_lat = g.kfirst_lat;
  h = (model_type == 2 && j == 1 && a < x0) ? (b - a) / (ndiv + 0.5) : inc;
  while ((b - a) / h < ndiv + 1 && h > 0.0) h *= 0.5;
  lattice_ok = h > 0.0;
  lattice_lost = false;
  P0 = std::floor(a);
  double lim = a + tol_theta;
  kfirst_lat = 0.0;
  if (lattice_ok) {
    double k = std::max(0.0, std::ceil((lim - P0) / h));
    if (!(k < 9007199254740992.0) || P0 + (k + 1.0) * h == P0 + k * h) {
      lattice_lost = true;
    } else {
      while (k > 0.0 && P0 + (k - 1.0) * h >= lim) k -= 1.0;
      while (P0 + k * h < lim) k += 1.0;
      kfirst_lat = k;
    }
  }
  g.bracketed = false;
  g.blo = g.bhi = 0.0;
  g.sd0 = 0;
  return g;
}

// The sparse shortcut on a gap inside a data interval: the SLs at its
// ends and turning points bracket it; true: the gap needs no lattice.
bool LatticeWalk::sparse_gap(Gap& g) {
  const double a = g.a, b = g.b;
  double& blo = g.blo;
  double& bhi = g.bhi;
  double lm = margin_of(a, b);
  double sa = w.last_s;
  int sd = side(sa, lm);
  bool skip = sd != 0;
  bool nan = ISNAN(sa);
  blo = bhi = lodds(sa);
  auto add = [&](double sv) {
    if (ISNAN(sv)) nan = true;
    double lo = lodds(sv);
    blo = std::min(blo, lo);
    bhi = std::max(bhi, lo);
    if (side(sv, lm) != sd) skip = false;
  };
  // the gap's points with known SLs, in order: a, turning points, b
  double kt[4], ks[4];
  int nk = 0;
  kt[nk] = a;
  ks[nk++] = sa;
  for (int i = 0; i < 2; i++) {
    double t = tp[2 * jd + i];
    if (ISNAN(t) || !(a < t && t < b)) continue;
    counters.ci_nsl++;
    double st = f.at(t);
    add(st);
    kt[nk] = t;
    ks[nk++] = st;
  }
  // b last: its value stays cached for the next gap's first probe
  double sb = w.sl(b);
  add(sb);
  kt[nk] = b;
  ks[nk++] = sb;
  if (skip) return true;
  g.bracketed = !nan;
  // A gap whose bracket does not clear the margin is halved (at most
  // three times, at lattice points): the margin of a part scales with
  // its angle, and the parts' brackets come from their own ends,
  // turning points and split points.  A part whose known SLs all
  // clear its margin on one side is settled on that side.  If the
  // whole gap is settled on one side it needs no lattice; otherwise
  // the lattice is walked, its points in settled parts taking their
  // part's status and the split points keeping their SLs, so that
  // the walk meets the same status changes as the full lattice.
  if (g.bracketed && cfg.ci_refine > 0 && std::isinf(lmargin) == false) {
    if (halve_gap(g, kt, ks, nk)) return true;
  }
  // the lattice starts again from a; b's value is kept for the next gap
  w.keep(a, sa);
  w.probe(a);
  w.keep(b, sb);
  return false;
}

// the halving of a bracketed gap; true: every lattice point is shown on
// the one side of the whole gap
bool LatticeWalk::halve_gap(Gap& g, const double* kt, const double* ks, int nk) {
  const double a = g.a, b = g.b, blo = g.blo, bhi = g.bhi;
  int& sd0 = g.sd0;
  double lhi = std::min(bhi, lcap), llo = std::min(blo, lcap);
  sd0 = llo > lcrit ? 1 : (lhi < lcrit ? -1 : 0);
  bool unsettled = false;   // some part keeps its lattice
  bool mixed = sd0 == 0;    // known SLs on both sides of the critical SL
  // stack of parts (p, q, depth); each part's bracket from the
  // points with known SLs in [p, q]
  pt.assign(kt, kt + nk);
  ps.assign(ks, ks + nk);
  Part stack[16];
  int ns = 0;
  stack[ns++] = {a, b, 0};
  while (ns > 0) {
    Part P = stack[--ns];
    // the side that all known SLs of the part are on (0: not one),
    // and whether each clears the part's own margin there
    int pside = 2;
    bool clear = true;
    double lm_p = margin_of(P.p, P.q);
    for (size_t i = 0; i < pt.size(); i++) {
      if (!(pt[i] >= P.p && pt[i] <= P.q)) continue;
      double lo = std::min(lodds(ps[i]), lcap);
      int sv = lo > lcrit ? 1 : (lo < lcrit ? -1 : 0);
      pside = pside == 2 ? sv : (sv == pside ? pside : 0);
      if (sv == 0 || side(ps[i], lm_p) != sv) clear = false;
    }
    if (clear && (pside == 1 || pside == -1)) {
      cleared_parts.push_back(P.p);
      cleared_parts.push_back(P.q);
      cleared_parts.push_back(pside);
      continue;
    }
    double mid;
    if (!split_point(g, P, mid)) continue;
    if (P.depth >= cfg.ci_refine || ISNAN(mid)) {
      unsettled = true;
      continue;
    }
    counters.ci_nsl++;
    double smid = f.at(mid);
    lat_t.push_back(mid);
    lat_s.push_back(smid);
    double lmid = std::min(lodds(smid), lcap);
    if (ISNAN(smid)) {
      unsettled = true;
      continue;
    }
    if (!(sd0 > 0 ? lmid > lcrit : lmid < lcrit)) mixed = true;
    pt.push_back(mid);
    ps.push_back(smid);
    stack[ns++] = {P.p, mid, P.depth + 1};
    stack[ns++] = {mid, P.q, P.depth + 1};
  }
  // every lattice point shown on the one side of the whole gap
  if (!unsettled && !mixed) {
    counters.ci_refined++;
    return true;
  }
  return false;
}

// the split point: the lattice point nearest the middle of the
// part, so that a gap that still needs its lattice reuses the
// SL; a part with no lattice point inside needs no status
// (false: no lattice point inside)
bool LatticeWalk::split_point(const Gap& gp, const Part& P, double& mid) const {
  const double b = gp.b, h = gp.h, P0 = gp.P0, kfirst_lat = gp.kfirst_lat;
  mid = TULM_NAN;
  if (gp.lattice_ok && !gp.lattice_lost) {
    double km = std::max(kfirst_lat, std::floor((0.5 * (P.p + P.q) - P0) / h + 0.5));
    for (double kk : {km, km + 1.0, km - 1.0}) {
      if (kk < kfirst_lat) continue;
      double t = P0 + kk * h;
      if (P.p < t && t < P.q && t < b) {
        mid = t;
        break;
      }
    }
    if (ISNAN(mid)) {
      bool inside_any = false;   // (the part is shorter than a step)
      double kk = std::max(kfirst_lat, std::ceil((P.p - P0) / h));
      for (int g = 0; g < 3 && !inside_any; g++, kk += 1.0) {
        double t = P0 + kk * h;
        inside_any = P.p < t && t < P.q && t < b;
      }
      if (!inside_any) return false;
    }
  }
  return true;
}

// the lattice of the gap, its points in cleared parts taking their part's
// status and the split points keeping their SLs
void LatticeWalk::walk_lattice(const Gap& g) {
  const double b = g.b, h = g.h, P0 = g.P0, blo = g.blo, bhi = g.bhi;
  const bool bracketed = g.bracketed;
  // angle that gam(theta0) turns through over the gap
  double garc = bracketed ? s.o.design.gam_angle(g.a, b, jd) : 0.0;
  if (g.lattice_lost) throw_error(_("grid step too small for the theta values"));
  double k = g.kfirst_lat;
  for (double P = P0 + k * h; P < b; P = P0 + k * h) {
    Rcpp::checkUserInterrupt();
    bool known = false;
    double kside = 0.0;
    for (size_t i = 0; i + 2 < cleared_parts.size() && !known; i += 3) {
      known = cleared_parts[i] <= P && P <= cleared_parts[i + 1];
      kside = cleared_parts[i + 2];
    }
    if (known) {
      counters.ci_known++;
      w.cross(P, kside > 0 ? 2.0 : -1.0);
      double k1 = k + 1.0;
      if (k1 == k || !(P0 + k1 * h > P)) throw_error(_("grid step too small for the theta values"));
      k = k1;
      continue;
    }
    double sP = TULM_NAN;
    bool have = false;
    for (size_t i = 0; i < lat_t.size() && !have; i++)
      if (lat_t[i] == P) {
        sP = lat_s[i];
        have = true;
      }
    if (!have) sP = w.sl(P);
    w.cross(P, sP, true);
    if (bracketed) {
      // how far the lattice SL leaves the bracket (the margin must cover it)
      double lo = lodds(sP);
      double ex = std::max(lo - bhi, blo - lo);
      counters.ci_excess = std::max(counters.ci_excess, ex);
      if (cfg.ci_record) {
        counters.ci_gaps.push_back(blo);
        counters.ci_gaps.push_back(bhi);
        counters.ci_gaps.push_back(lo);
        counters.ci_gaps.push_back(garc);
      }
    }
    double k1 = k + 1.0;
    if (k1 == k || !(P0 + k1 * h > P)) throw_error(_("grid step too small for the theta values"));
    k = k1;
  }
}

void LatticeWalk::run() {
  counters.reset_ci_lattice();
  const int ng = (int)G.size();
  for (int j = 1; j < ng; j++) {
    double a = G[j - 1], b = G[j];
    if (certified(a, b)) continue;
    w.probe(a);
    Gap g = lattice_of(j, a, b);
    lat_t.clear();
    lat_s.clear();
    cleared_parts.clear();
    if (sparse && SL > 0.0 && SL < 1.0) {
      if (known_gap(a, b)) {
        if (sparse_gap(g)) continue;
      }
    }
    if (!g.lattice_ok) continue;
    walk_lattice(g);
  }
}

}  // namespace

void lattice_search(GeoSearch& s) {
  // The joint search of the clr region (variance unknown): gaps whose
  // largest |w0| lies below the joint w_star are outside without any SL
  // (joint_bound.h), by the same certificate as the theta-only gaps; the
  // margin on SL is that of the region's probes (region_search.cpp).
  const Ctulm& o = s.o;
  if (s.joint && s.method == GEO2 && o.cfg.fast && o.cfg.joint_alpha_bound && s.vu && !s.sparse && s.SL > 0.0 &&
      s.SL < 1.0 && s.model_type != 2 && !o.response.exact_fit) {
    s.interval_turning_points();
    s.wstar = joint_bound::w_star(s.o.inputs(), (s.SL - 2e-6) / (1.0 + 2e-3));
  }
  LatticeWalk walk(s);
  walk.run();
}

}  // namespace interval_search
