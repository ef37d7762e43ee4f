// The steps of the "clr" interval search outside the data intervals' own
// search (see interval_search.h).
#include "interval_search.h"
#include "report.h"
#include "geo_engine.h"

namespace interval_search {

// ===================================================================
// The "clr" search
// ===================================================================

GeoSearch::GeoSearch(Ctulm& obj, ThetaSl& sls, METHOD meth, double inc_, std::vector<double>& e, bool side)
    : o(obj), f(sls), method(meth), inc(inc_), ends(e), side_probes(side), xs(obj.design.xs), f11(obj.design.f11), fa1(obj.design.fa1),
      faa(obj.design.faa), xa(obj.design.xa), fdet(obj.design.fdet), yq1(obj.response.yq1), yqa(obj.response.yqa), arc(obj.design.arc),
      m(obj.m), n(obj.n), d(obj.d),
      ndiv(obj.ndiv), kfirst(obj.kfirst), model_type(obj.model_type), vu(obj.vu), SL(obj.crit.SL), acc(obj.acc),
      acc_geo(obj.acc_geo), tol_theta(obj.tol_theta), yy(obj.response.yy), cfg(obj.cfg), counters(obj.counters),
      joint(meth == GEO2 || meth == AF2), w(obj, sls, meth, e, side), x0(obj.design.xs[0]), xl(obj.design.xs[obj.m - 1]) {}

int GeoSearch::run() {
  that = o.mle(false, NULL);

  // the search by SL bounds (span_search) walks the arc left of the data
  // of model type 2 itself
  tree_mode = cfg.fast && !cfg.ci_dense && method == GEO && cfg.ci_tree && !side_probes && SL > 0.0 && SL < 1.0 &&
              m - 2 > std::max(0, kfirst);
  w.secant_ends = tree_mode;
  left_tree = tree_mode && model_type == 2 && std::sqrt(fdet[0]) > 0.0 && f11[0] > 0.0 &&
              std::atan2(std::sqrt(fdet[0]), fa1[0] - (x0 - xa[0]) * f11[0]) > 0.0;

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

// Model type 2, left of the data: q_f(t, 0) = qa[0] - (t - xa[0]) q1[0] is
// affine in t, so gam(t) runs along one arc of a great circle, from its
// limit direction at -Inf (angle 0) to gam(xs[0]) at the angle
//   phi(t) = atan2(sqrt(fdet[0]), fa1[0] - (t - xa[0]) f11[0]),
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
  auto phi = [&](double t) { return std::atan2(sq, fa1[0] - (t - xa[0]) * f11[0]); };
  auto t_of = [&](double ph) { return xa[0] + (fa1[0] - sq / std::tan(ph)) / f11[0]; };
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
    report::alloc_failed(12);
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
// <Wy, q_f(t)> = S - (t - xa) T there, for the sparse search and the
// search by bounds.
void GeoSearch::interval_turning_points() {
  try {
    tp.assign(2 * m, NA_REAL);
    tp_ok.assign(m, 0);
    wS.assign(m, 0.0);
    wT.assign(m, 0.0);
  } catch (std::bad_alloc&) {
    report::alloc_failed(12);
  }
  int i0 = std::max(0, kfirst);
  double pts[3];
  int np;
  if (left_tree) {
    // the arc left of the data (interval 0)
    turning_points(yqa[0], yq1[0], f11[0], fa1[0], faa[0], xa[0], -TULM_INF, x0, pts, &np);
    for (int i = 0; i < np; i++) tp[0 + i] = pts[i];
    tp_ok[0] = 1;
    wS[0] = yqa[0];
    wT[0] = yq1[0];
  }
  for (int j = i0 + 1; j <= m - 2; j++) {
    double T = yq1[j], S = yqa[j];
    turning_points(S, T, f11[j], fa1[j], faa[j], xa[j], xs[j - 1], xs[j], pts, &np);
    for (int i = 0; i < np; i++) tp[2 * j + i] = pts[i];
    tp_ok[j] = 1;
    wS[j] = S;
    wT[j] = T;
  }
}

// Gaps shown outside the set without any SL.  geo_sl_bound bounds the SL
// by |w0| alone and grows with it; over a gap inside data interval j the
// largest |w0| = |S - t T| / sqrt(ff(t)) is at an end or at a turning
// point.  Where that largest |w0| stays below wstar, every SL of the gap
// (lattice points and ends) is below the critical SL, with room for the
// quadrature's error budget (acc / 2n absolute per stretch, acc_geo / 2
// relative) and the stretches left out as negligible.
//   The hypothesis takes wmax to be |w0| itself (SL 1) where the two differ
// by less than TULM_ZERO (relative with the known variance); so wstar stays
// below wmax by that and by the rounding of the |w0| computed here in
// closed form (64 units in the last place of wmax, as the span search
// allows for it) against the hypothesis's: no gap shown outside has a
// point whose SL is 1 by that rule.  (The cap binds only for a statistic
// some 2^40 times its own rounding, a variance given far too small:
// there the SL falls from that 1 to nothing within the rounding.)
void GeoSearch::set_wstar() {
  wstar = -1.0;
  counters.reset_ci_bound();
  if (sparse && SL > 0.0 && SL < 1.0) {
    double best = 0.0;
    o.mle(false, &best);
    if (vu) best /= yy;
    double wm = std::sqrt(best > 0.0 ? best : 0.0);
    double target = (SL - 4.0 * acc * (m + 2.0) / n - 1e-9) / (1.0 + acc_geo);
    wstar = GeoEngine(o.inputs()).ci_wstar(wm, target);
    const double snap = TULM_ZERO * (vu ? 1.0 : wm);
    const double wcap = wm - snap - 64.0 * DBL_EPSILON * wm;
    if (wstar > wcap) wstar = wcap;
  }
}

// the last main probe and the region right of the data
void GeoSearch::right_end() {
  if (ng > 0) w.probe(G[ng - 1]);
  w.right_region(xl);
  if (method == GEO) w.refine();
}

}  // namespace interval_search
