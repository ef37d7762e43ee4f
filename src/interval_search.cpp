// The walk along the theta axis that both interval searches share, and
// the steps of the "clr" search outside the data intervals' own search
// (see interval_search.h).
#include "interval_search.h"
#include "report.h"

namespace interval_search {

void ci_start(Ctulm& o, std::vector<double>& ends) {
  ends.clear();
  try {
    ends.reserve(2 * o.m);
  } catch (std::bad_alloc&) {
    alloc_failed(11);
  }
  o.counters.ci_nsl = 0;
}

void alloc_failed(int place) {
  report::alloc_message(place);
  throw_error(_("memory allocation failed"));
}

void turning_points(double S, double T, double f11, double fx1, double fxx, double a, double b, double* pts,
                    int* np) {
  // Turning points of R(theta) = (S - theta T)^2 / ff(theta) inside (a, b):
  // the root of the numerator and the other stationary point.
  double r1 = S / T;
  double r2 = (fx1 * S - fxx * T) / (f11 * S - fx1 * T);
  double lo = std::min(r1, r2), hi = std::max(r1, r2);
  if (ISNAN(r1)) lo = hi = r2;
  if (ISNAN(r2)) lo = hi = r1;
  *np = 0;
  if (R_FINITE(lo) && a < lo && lo < b) pts[(*np)++] = lo;
  if (R_FINITE(hi) && a < hi && hi < b && hi != lo) pts[(*np)++] = hi;
}

// ===================================================================
// The walk
// ===================================================================

void CiWalk::push(double v, double in) {
  try {
    ends.push_back(v);
    inner.resize(ends.size() - 1, TULM_NAN);
    inner.push_back(in);
  } catch (std::bad_alloc&) {
    alloc_failed(11);
  }
}

void CiWalk::pop() {
  ends.pop_back();
  if (inner.size() > ends.size()) inner.resize(ends.size());
}

double CiWalk::sl(double t) {
  if (have_last && t == last_t) return last_s;
  double s;
  if (have_kept && t == kept_t) {
    s = kept_s;
  } else {
    o.counters.ci_nsl++;
    s = f.probe(t);
  }
  have_last = true;
  last_t = t;
  last_s = s;
  return s;
}

void CiWalk::keep(double t, double s) {
  have_kept = true;
  kept_t = t;
  kept_s = s;
}

// Crossing between a and b; the evaluations that bisect_sl makes are
// counted from the halvings needed to bring the bracket below tol_theta.
// bisect_sl halves at most 50 times, so a wider bracket (a turning point
// far out, a start value doubled far to the left) is first narrowed here
// by the same halving rule.
// sa, sb: the SLs at a and b when known (NaN: not known)
double CiWalk::bisect(double a, double b, double sa, double sb) {
  double tol = -o.tol_theta;
  const double wmax = std::ldexp(std::fabs(tol), 48);
  if (std::fabs(a - b) > wmax) {
    sa = TULM_NAN;
    double ga = sl(a) - o.SL;
    while (std::fabs(a - b) > wmax) {
      double mid = 0.5 * (a + b);
      if (!(std::fmin(a, b) < mid && mid < std::fmax(a, b))) break;
      double gm = sl(mid) - o.SL;
      if (ga * gm <= 0.0 && !(ga == 0.0 && gm == 0.0)) {
        b = mid;
      } else {
        a = mid;
        ga = gm;
      }
    }
  }
  double w = std::fabs(a - b);
  long k = 0;
  while (w > std::fabs(tol) && k < 50) {
    w *= 0.5;
    k++;
  }
  have_last = have_kept = false;
  if (!ISNAN(sa) && !ISNAN(sb)) {
    o.counters.ci_nsl += k;
    return f.crossing_from(a, b, sa, sb, tol, &bis_other);
  }
  o.counters.ci_nsl += 2 + k;
  return f.crossing(a, b, tol, &bis_other);
}

// Ends to the scale of their own piece.  The walk's bisections stop at
// tol_theta, a fixed fraction of the range of x; a piece much narrower
// than the range would keep that absolute error.  Each bisected end of a
// bounded piece keeps its final bracket (outside end written, inside end
// in `inner`), and the wider of the piece's two brackets is halved on the
// SL until both are below half a millionth of the piece's width (the
// width measured between the outside ends, so never less than the true
// one), or until the bracket cannot be split in floating point.  The end
// written stays on the outside (SL <= critical SL), as in the walk.  An
// unbounded piece, or an end placed at a data value, is left as it is.
void CiWalk::refine() {
  if (side_probes || inner.size() != ends.size()) return;
  for (size_t i = 0; i + 1 < ends.size(); i += 2) {
    double lo = ends[i], hi = ends[i + 1];
    if (!R_FINITE(lo) || !R_FINITE(hi) || !(hi > lo)) continue;
    double ilo = inner[i], ihi = inner[i + 1];
    bool klo = R_FINITE(ilo) && lo < ilo && ilo <= hi;
    bool khi = R_FINITE(ihi) && lo <= ihi && ihi < hi;
    for (int it = 0; it < 400 && (klo || khi); it++) {
      Rcpp::checkUserInterrupt();
      double tol = 0.5e-6 * (hi - lo);
      double blo = klo ? ilo - lo : 0.0, bhi = khi ? hi - ihi : 0.0;
      if (blo <= tol && bhi <= tol) break;
      bool at_lo = blo >= bhi;
      double out = at_lo ? lo : hi, in = at_lo ? ilo : ihi;
      double mid = 0.5 * (out + in);
      double s = (mid == out || mid == in) ? TULM_NAN : sl(mid);
      if (ISNAN(s)) {
        (at_lo ? klo : khi) = false;
        continue;
      }
      if (s > o.SL) in = mid;
      else out = mid;
      if (at_lo) {
        lo = out;
        ilo = in;
      } else {
        hi = out;
        ihi = in;
      }
    }
    ends[i] = lo;
    ends[i + 1] = hi;
  }
  have_last = have_kept = false;
}

// Crossing check at a probe t with SL s against the previous probe; real:
// s is the SL itself (not a status shown otherwise), which the bisection
// then need not compute again (nor that of the previous probe, if real).
void CiWalk::cross(double t, double s, bool real) {
  double sb = real && !side_probes ? s : TULM_NAN;
  double sa = prev_s_t == prev ? prev_s : TULM_NAN;
  if (!inside && s > o.SL) {
    push_bisected(bisect(prev, t, sa, sb));
    inside = true;
  } else if (inside && s < o.SL) {
    push_bisected(bisect(prev, t, sa, sb));
    inside = false;
  }
  prev = t;
  prev_s = sb;
  prev_s_t = t;
}

// a probe that may lie at the previous probe itself (the common end of
// two spans): a change of status there is placed at t
void CiWalk::probe_at(double t) {
  if (prev != t) {
    probe(t);
    return;
  }
  double s = sl(t);
  if ((!inside && s > o.SL) || (inside && s < o.SL)) {
    push(t);
    inside = !inside;
  }
  prev_s = s;
  prev_s_t = t;
}

// a span [p, q] shown on one side of the critical level without its SLs
void CiWalk::settled(double p, double q, bool in) {
  if (inside != in) {
    push(p);
    inside = in;
  }
  prev = q;
  prev_s_t = TULM_NAN;
}

// The first data interval of model type 0, where the SL is constant: its
// status is judged by one probe at t, a change being placed at xs[0].
void CiWalk::first_interval(double t, double x0) {
  double s1 = sl(t);
  if (!inside && s1 > o.SL) {
    push(x0);
    inside = true;
  } else if (inside && s1 < o.SL) {
    push(x0);
    inside = false;
  }
  prev = t;
}

// The region right of the data, represented by one probe at xs[m-1] + 1;
// a change of status there is placed at xs[m-1] exactly.  A probe with SL
// equal to the critical level counts as outside here, so that an open
// interval is always closed.
void CiWalk::right_region(double xl) {
  double s2 = sl(xl + 1.0);
  if (inside && s2 <= o.SL) {
    push(xl);
  } else if (!inside && s2 > o.SL) {
    push(xl);
    push(TULM_INF);
  } else if (inside) {
    push(TULM_INF);
  }
  inside = false;
}

// First finite probe p of model type 2, coming from -Inf (status of the
// SL at -Inf): a crossing there has no finite left bracket end yet.  The
// SL tends to its value at -Inf, so a start value is doubled towards -Inf
// until the SL is on the other side of the critical level than at p.
void CiWalk::cross_from_left(double p, double s) {
  bool enter = !inside && s > o.SL;
  bool leave = inside && s < o.SL;
  if (!enter && !leave) {
    prev = p;
    return;
  }
  double t = std::min(p, -1.0);
  bool found = false;
  for (int i = 0; i < 64 && R_FINITE(2.0 * t); i++) {
    t *= 2.0;
    double st = sl(t);
    if ((enter && st <= o.SL) || (leave && st >= o.SL)) {
      found = true;
      break;
    }
  }
  if (found) {
    push_bisected(bisect(t, p));
  } else if (enter) {
    // inside as far to the left as the SL can be told from its limit
    push(-TULM_INF);
  } else {
    // the interval from -Inf ends beyond any point reached: drop it
    pop();
  }
  inside = enter;
  prev = p;
}

// ===================================================================
// The "clr" search
// ===================================================================

GeoSearch::GeoSearch(Ctulm& obj, ThetaSl& sls, METHOD meth, double inc_, std::vector<double>& e, bool side)
    : o(obj), f(sls), method(meth), inc(inc_), ends(e), side_probes(side), xs(obj.xs), f11(obj.f11), fx1(obj.fx1),
      fxx(obj.fxx), fdet(obj.fdet), yq1(obj.yq1), yqx(obj.yqx), arc(obj.arc), m(obj.m), n(obj.n), d(obj.d),
      ndiv(obj.ndiv), kfirst(obj.kfirst), model_type(obj.model_type), vu(obj.vu), SL(obj.SL), acc(obj.acc),
      acc_geo(obj.acc_geo), tol_theta(obj.tol_theta), yy(obj.yy), cfg(obj.cfg), counters(obj.counters),
      joint(meth == GEO2 || meth == AF2), w(obj, sls, meth, e, side), x0(obj.xs[0]), xl(obj.xs[obj.m - 1]) {}

int GeoSearch::run() {
  that = o.mle(false, NULL);

  // the search by SL bounds (span_search) walks the arc left of the data
  // of model type 2 itself
  tree_mode = cfg.fast && !cfg.ci_dense && method == GEO && cfg.ci_tree && !side_probes && SL > 0.0 && SL < 1.0 &&
              m - 2 > std::max(0, kfirst);
  left_tree = tree_mode && model_type == 2 && std::sqrt(fdet[0]) > 0.0 && f11[0] > 0.0 &&
              std::atan2(std::sqrt(fdet[0]), fx1[0] - x0 * f11[0]) > 0.0;

  left_region();
  main_probes();

  // Sparse search: see lattice_search.  (only for the clr SL itself: the
  // joint variant maximises a joint SL over alpha, which is not a function
  // of w0 and keeps the dense lattice)
  sparse = cfg.fast && !cfg.ci_dense && method == GEO;
  if (sparse) interval_turning_points();
  set_wstar();
  wscale = vu ? 1.0 / std::sqrt(yy) : 1.0;

  if (tree_mode) return span_search(*this);
  lattice_search(*this);
  right_end();
  return (int)(ends.size() / 2);
}

// Model type 2, left of the data: q_f(t, 0) = qx[0] - t q1[0] is affine
// in t, so gam(t) runs along one arc of a great circle, from its limit
// direction at -Inf (angle 0) to gam(xs[0]) at the angle
//   phi(t) = atan2(sqrt(fdet[0]), fx1[0] - t f11[0]),
// increasing in t and inverted in closed form.  The region is walked at
// equal steps of that angle (at least ndiv + 1 steps, and the estimate,
// where the SL is 1, as a knot when it lies there), so the walk follows
// the geometry however far out the set lies; a crossing between -Inf and
// the first probe is bracketed by doubling as in the af search.  false:
// the arc is degenerate (gam does not move there), for the old walk.
bool GeoSearch::left_arc(double est) {
  CiWalk& wk = w;
  double sq = std::sqrt(fdet[0]);
  if (!(sq > 0.0) || !(f11[0] > 0.0)) return false;
  auto phi = [&](double t) { return std::atan2(sq, fx1[0] - t * f11[0]); };
  auto t_of = [&](double ph) { return (fx1[0] - sq / std::tan(ph)) / f11[0]; };
  double phi0 = phi(x0);
  if (!(phi0 > 0.0) || !R_FINITE(phi0)) return false;
  double sinf = wk.sl(-TULM_INF);
  wk.inside = sinf > SL;
  if (wk.inside) wk.push(-TULM_INF);
  double knot_t[3], knot_p[3];
  int nk = 0;
  knot_t[nk] = -TULM_INF;
  knot_p[nk++] = 0.0;
  if (R_FINITE(est) && est < x0 && phi(est) > 0.0) {
    knot_t[nk] = est;
    knot_p[nk++] = phi(est);
  }
  knot_t[nk] = x0;
  knot_p[nk++] = phi0;
  double hmax = phi0 / (ndiv + 1.0);
  bool first = true;
  double last = -TULM_INF;
  for (int i = 0; i + 1 < nk; i++) {
    double c0 = knot_p[i], c1 = knot_p[i + 1];
    double ns = std::max(ndiv + 1.0, std::ceil((c1 - c0) / hmax));
    for (double k = 0.0; k < ns; k += 1.0) {
      double t = k == 0.0 ? knot_t[i] : t_of(c0 + k * (c1 - c0) / ns);
      if (!R_FINITE(t) || !(t > last) || !(t < x0)) continue;
      Rcpp::checkUserInterrupt();
      last = t;
      if (first) {
        wk.cross_from_left(t, wk.sl(t));
        first = false;
      } else {
        wk.probe(t);
      }
    }
  }
  if (first) wk.prev = x0;
  left_walked = true;
  return true;
}

// region left of the data
void GeoSearch::left_region() {
  if (model_type == 0 || model_type == 1) {
    double s = w.sl(x0 - 1.0);
    w.inside = s > SL;
    if (w.inside) w.push(-TULM_INF);
    w.prev = x0 - 1.0;
    if (model_type == 0) w.first_interval(joint ? x0 + tol_theta / 2.0 : xs[1], x0);
  } else if (left_tree) {
    // (walked by the search by SL bounds)
  } else if (left_arc(that)) {
    // (the region left of the data is walked along its arc)
  } else {
    // the SL varies left of the data and tends to its value at -Inf
    double sinf = w.sl(-TULM_INF);
    double t = std::min(x0, -1.0);
    double s = 2.0;
    int nd = 0;
    while (std::fabs(s - sinf) > acc && nd < 18) {
      t *= 2.0;
      s = w.sl(t);
      nd++;
    }
    if (nd == 0) s = w.sl(t);
    w.inside = s > SL;
    if (w.inside) w.push(-TULM_INF);
    w.prev = t;
    double h = (x0 - t) / (ndiv + 0.5);
    for (int k = 0;; k++) {
      double p = t + k * h;
      if (!(p < x0)) break;
      w.probe(p);
    }
  }
}

// main probes: the distinct x values with the estimate inserted (an
// estimate left of the data has been probed there already)
void GeoSearch::main_probes() {
  double L = that;
  if (model_type == 2 && !(that >= x0)) L = left_walked || left_tree ? TULM_NAN : w.prev;
  try {
    G.reserve(m + 2);
  } catch (std::bad_alloc&) {
    alloc_failed(12);
  }
  if (joint && model_type == 0) G.push_back(x0 + tol_theta / 2.0);
  if (joint && model_type == 1) G.push_back(x0 - 1.0);
  // an undefined estimate adds no probe
  bool placed = !R_FINITE(L);
  for (int i = model_type == 0 ? 1 : 0; i <= m - 2; i++) {
    if (!placed && L <= xs[i]) {
      G.push_back(L);
      placed = true;
    }
    if (xs[i] == L) continue;
    G.push_back(xs[i]);
  }
  if (!placed) G.push_back(L);
  if (joint) G.push_back(xl - tol_theta / 2.0);
  // strictly increasing (a trailing point below xs[m-2] in a very short last
  // gap is put in its place; a repeated point would give an empty gap)
  std::sort(G.begin(), G.end());
  G.erase(std::unique(G.begin(), G.end()), G.end());

  ng = (int)G.size();
}

// The turning points of |w0| per data interval (turning_points), and
// <Wy, q_f(t)> = S - t T there, for the sparse search and the search by
// bounds.
void GeoSearch::interval_turning_points() {
  try {
    tp.assign(2 * m, NA_REAL);
    tp_ok.assign(m, 0);
    wS.assign(m, 0.0);
    wT.assign(m, 0.0);
  } catch (std::bad_alloc&) {
    alloc_failed(12);
  }
  int i0 = std::max(0, kfirst);
  double c = yqx[i0] - xs[i0] * yq1[i0];
  double pts[3];
  int np;
  if (left_tree) {
    // the arc left of the data (interval 0)
    turning_points(yqx[0], yq1[0], f11[0], fx1[0], fxx[0], -TULM_INF, x0, pts, &np);
    for (int i = 0; i < np; i++) tp[0 + i] = pts[i];
    tp_ok[0] = 1;
    wS[0] = yqx[0];
    wT[0] = yq1[0];
  }
  for (int j = i0 + 1; j <= m - 2; j++) {
    double T = yq1[j];
    double S = c + T * xs[j - 1];
    turning_points(S, T, f11[j], fx1[j], fxx[j], xs[j - 1], xs[j], pts, &np);
    for (int i = 0; i < np; i++) tp[2 * j + i] = pts[i];
    tp_ok[j] = 1;
    wS[j] = S;
    wT[j] = T;
    c = S - T * xs[j];
  }
}

// Gaps shown outside the set without any SL.  geo_sl_bound bounds the SL
// by |w0| alone and grows with it; over a gap inside data interval j the
// largest |w0| = |S - t T| / sqrt(ff(t)) is at an end or at a turning
// point.  Where that largest |w0| stays below wstar, every SL of the gap
// (lattice points and ends) is below the critical SL, with room for the
// quadrature's error budget (acc / 2n absolute per stretch, acc_geo / 2
// relative) and the stretches left out as negligible.
void GeoSearch::set_wstar() {
  wstar = -1.0;
  counters.reset_ci_bound();
  if (sparse && SL > 0.0 && SL < 1.0) {
    double best = 0.0;
    o.mle(false, &best);
    if (vu) best /= yy;
    double wm = std::sqrt(best > 0.0 ? best : 0.0);
    double target = (SL - 4.0 * acc * (m + 2.0) / n - 1e-9) / (1.0 + acc_geo);
    wstar = o.ci_wstar(wm, target);
  }
}

// the last main probe and the region right of the data
void GeoSearch::right_end() {
  if (ng > 0) w.probe(G[ng - 1]);
  w.right_region(xl);
  if (method == GEO) w.refine();
}

}  // namespace interval_search
