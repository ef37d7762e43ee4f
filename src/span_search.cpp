// The "clr" interval search by SL bounds over the data (and the arc left
// of the data of model type 2): spans of the theta axis are shown inside
// or outside the set by bounds on the SL over the span, computed by the
// engine at one point of the span with its statistics replaced.
//
// The SL of theta0 is the conditional probability, given <U, g0> = w0
// with g0 = gam(theta0), that sup_t |<U, gam(t)>| reaches the observed
// wmax (U uniform on the unit sphere, or standard normal when the
// variance is known).  Write P_g(w, c) for that probability at the
// direction g, given <U, g> = w, of the level c.  It is even in w,
// non-decreasing in |w| and non-increasing in c.
//
// Geometry.  Let g1 = gam(theta1) and R the rotation in the plane of g
// and g1 that takes g to g1 (the identity on the rest), phi their angle.
// If U follows the law given <U, g> = w1 then RU follows the law given
// <U, g1> = w1 (both laws are invariant under the rotations that fix
// their direction), and sup_t |<RU, gam(t)>| = sup_t |<U, R'gam(t)>|:
// the event of theta1 is that of g for the curve R'gam, every point of
// which lies within the angle phi of the same point of gam.
//   On the sphere the event sup_t |<U, gam(t)>| >= c says that U lies
// within the angle acos(c) of the curve or of its mirror image; moving
// the curve by at most phi changes that angle by at most phi, so
//   P_g(w1, cos(acos(wmax) - phi)) <= SL(theta1) <= P_g(w1, cos(acos(wmax) + phi))
// (the lower one 0 when phi >= acos(wmax)).  With the known variance
// <U, R'gam(t)> - <U, gam(t)> is at most |P U| 2 sin(phi / 2), P the
// projection on the plane, |P U|^2 = w1^2 + e^2 with e standard normal;
// outside the probability eps = 2 Phi(-K) it is at most
// delta = 2 sin(phi / 2) sqrt(w1^2 + K^2), and
//   P_g(w1, wmax + delta) - eps <= SL(theta1) <= P_g(w1, wmax - delta) + eps.
// Any K serves: the probability eps left out is added to the upper bound
// and taken from the lower one, and so with the cut-off kappa of the planar
// form below.  A span takes its cut-offs from a short table, leaving out
// more where the last bounds showed the SL far from the level (SpanWalk::
// tail_row): only the cost depends on that choice.
// phi is at most the length of the arc of the curve between g and g1,
// which is known in closed form: on a data interval q_f(t) = qx - t q1
// is affine in t, gam runs along a great circle, and the angle between
// two of its points is gam_angle (arc[k] for a whole interval).
//
// Over a span [p, q] of the axis, g = gam(theta_m) at a point of it and
// phi the longer arc from theta_m to an end: |w0(t)| = |S - t T| /
// sqrt(ff(t)) has at most one root and one stationary point per
// interval (turning_points), so its range [wlo, whi] over the span is
// that of its values at the ends, the data points and the turning
// points inside.  By the monotonicity in |w|, every SL of the span lies
// in [L, U], L the lower bound above at |w| = wlo, U the upper one at
// |w| = whi, and both are SLs of the engine at theta_m with its
// statistics (w0, wmax) replaced: the engine evaluates P_g to the SL's
// own accuracy, so the bounds hold to that accuracy too.  The span is
// outside when U <= SL (no SL above the critical level), inside when
// L > SL, and either status is allowed when SL - tol < L and U < SL + tol,
// tol = acc: every SL of the span then lies within tol of the critical
// level, so that no theta0 of it has an SL at SL + tol or above, nor at
// SL - tol or below, and the set may hold any part of the span; there the
// SLs at the span's ends decide, and a change between them is bisected.
// (That needs only both bounds within tol of the level, not within tol of
// each other: at a crossing the span may be twice as wide.)
// Any other span is halved and the halves are bounded again: the arcs
// shrink, U - L tends to the change of the SL over the span, and every
// span is settled at last.  The walk below tries spans from left to
// right, the width of the next span chosen from the last bounds
// (next_width): after a settled span it may shrink to 0.7 times the last
// one (next to a crossing the room between the SL and the level shrinks
// with the distance to it), after a failed one to the width the failed
// bounds ask for, within [0.1, 0.7] times the last (the choice moves the
// cost, never the set; a width that shrank without a floor after settled
// spans crawled to the step cap next to data values, where the bounds stay
// loose at any width).  A span that still is not settled when it cannot be
// halved any more in floating point is taken inside: the set may grow
// by it, it never loses a piece.  Spans whose largest |w0| stays below
// wstar are outside by geo_sl_bound without any SL.  The cost follows the
// length of the axis where the SL comes close to the critical level: a
// stretch clearly on one side is settled by wide spans; on one where the
// SL stays within a few per cent of the level, and next to each end, the
// spans shrink to the width at which the bounds' excess over the SL, first
// order in the arc and many times the SL's own change, fits in the room
// between the SL and the level.  (Over such spans the bounds at |w0| in
// [wlo, whi] with the level unmoved enclose the SLs of the span closely:
// nearly all of the bounds' excess is the level's shift for the moved
// curve, whose points near the plane of g and g1 each move by up to
// 2 sin(phi / 2); the curve moved does not lie closer to the curve itself,
// as a set, than that, so a bound by angles alone gains nothing there.)
//   The ends between a span outside and a span inside (or inside a free
// one) are located by the walk (CiWalk) on the SLs themselves: a bracket
// with its outside end at an SL at most the level and its inside end above
// it, narrowed by secant steps with halving as the safeguard (CiWalk::
// narrow); every step keeps a bracket, so the end written stays outside as
// with halving alone.  (The dense lattice, ci_dense or the reference path, stays as
// it was.)
#include "interval_search.h"
#include "report.h"

namespace interval_search {

namespace {

struct Item {
  double p, q;
  int type;   // +1 inside, -1 outside, 0 free (the SLs at p and q decide)
};

// a span [pos, q] to be tried, with its |w0| range, the longer arc phi
// from its reference point and the reference points (tm: the middle,
// tref: the data value near_reference chose, NaN on the arc)
struct Span {
  double q, wlo, whi, phi, tm, tref;
  bool arc0;   // on the arc left of the data: steps of angle
};

class SpanWalk {
 public:
  explicit SpanWalk(GeoSearch& gs);
  int run();

 private:
  GeoSearch& s;
  ThetaSl& f;
  CiWalk& w;
  std::vector<double>& ends;
  const std::vector<double>& xs;
  const std::vector<double>& f11;
  const std::vector<double>& fa1;
  const std::vector<double>& xa;
  const std::vector<double>& fdet;
  const std::vector<double>& arc;
  const std::vector<double>& tp;
  const std::vector<double>& wT;
  const int &m, &ndiv;
  const bool& vu;
  const double &SL, &tol_theta;
  const double x0, xl, wstar, wscale;
  const bool left_tree;
  const Settings& cfg;
  Counters& counters;

  const int ia, ib;   // span xs[ia] .. xs[ib], intervals ia+1 .. ib
  const double tol_sl;
  // Variance unknown, the planar form: with U = w1 g + s1 V (V uniform on
  // the sphere orthogonal to g, s1 = sqrt(1 - w1^2)) the change
  // <U, R'gam(t) - gam(t)> is <P U, R'gam(t) - gam(t)>, P the projection
  // on the plane of g and g1 (R' - I vanishes off it), P U = w1 g + s1
  // <V, e> e, e the unit vector of the plane orthogonal to g; by Cauchy-
  // Schwarz the change is at most |P U| |R'gam(t) - gam(t)| <=
  // 2 sin(phi / 2) sqrt(w1^2 + s1^2 kappa^2) outside the probability
  // 2 F(d - 2, -kappa) that |<V, e>| > kappa (<V, e> has the cosine law
  // of dimension d - 2), as with the known variance.  The bound is used
  // where it is tighter than the one by angles.
  //   The cut-off (K with the known variance, kappa here) may be any: the
  // probability left out is added to the upper bound and taken from the
  // lower one, so each choice gives sound bounds.  Row 0 of the table
  // leaves out tol / 32 (K = 4 with the known variance); row j four times
  // the row before.  A span takes the last row whose probability is at
  // most a twentieth of the room between the SL and the level that the last
  // bounds showed (room_now; row 0 without one): where the SL is far from
  // the level (a set that is most of the line) the level's shift, most of
  // it the cut-off's share, shrinks by up to a third for a loss far below
  // the room.  (A larger share of the room cost more SLs next to the
  // ends, where the room shrinks faster than the last bounds tell.)
  static const int ntail = 7;
  double kappa[ntail], eps_kappa[ntail], Kt[ntail], eps_K[ntail];
  int tail_row() const;
  std::vector<double> cum, ilo, ihi;   // arc length up to xs[k]; |w0| range of interval k
  std::vector<Item> items;
  const double w_round = 64.0 * DBL_EPSILON;
  double wmax_obs = 0.0;   // the observed maximum wmax, as set_theta0 has it
  bool lower_first = false, skipped = false, no_bound = false;
  bool l_partial = false;   // the last lower bound stopped at its reach
  int fails = 0;   // failed tries in a row
  double last_u = 1.0, last_l = 0.0;
  bool have_u = false, have_l = false;   // last_u, last_l computed and informative
  double rate = -1.0;   // the bounds' distance from the SL per unit width (below 0: none yet)
  // the room |s0 - SL| that next_width saw at the last span and at the
  // settled span before it (below 0: none)
  double room_now = -1.0, room_prev = -1.0;

  // Left to right: a span is tried at the current width; settled, the
  // walk moves on and widens the next span; not settled, the span is
  // halved and tried again.  Intervals whose largest |w0| is below wstar
  // are passed over without an SL.
  const double top;
  double pos;
  int jp;
  double h;
  // the angle along the arc left of the data and its inverse (model type 2)
  const double sq0;
  double left_phi(double t) const { return std::atan2(sq0, fa1[0] - (t - xa[0]) * f11[0]); }
  double left_t(double ph) const { return xa[0] + (fa1[0] - sq0 / std::tan(ph)) / f11[0]; }
  double hphi = 0.0;
  const double h_floor;
  double run_end = -TULM_INF, run_w = 0.0;   // the last span taken inside unsettled
  int run_n = 0;   // spans taken inside in a row, each within four widths of the last
  static const int long_run = 64;
  double hphi_floor = 0.0;

  double absw0(double t, int j) const { return s.absw0(t, j); }
  double gam_angle(double t1, double t2, int k) const { return s.o.design.gam_angle(t1, t2, k); }
  void set_kappa();
  void set_intervals();
  void wrange(int j, double p, double q, double& lo, double& hi);
  void emit(double p, double q, int type);
  void levels(double wlo, double whi, double phi, double wm0, int j, double& c_u, double& c_l, double& e) const;
  double P(double w, double c, double sg, double reach = TULM_INF);
  void bounds(double tm, double wlo, double whi, double phi, double& U, double& L);
  bool try_span(double p, double q, double tm, double wlo, double whi, double phi);
  int interval_from(int j, double t);
  void span_stats(int jp, double p, double q, double& wlo, double& whi, double& phi, double& tm);
  double near_reference(double p, double q, double tm, double& phi);
  void start_left();
  bool pass_certified();
  Span next_span();
  void take_inside(const Span& sp, double width);
  double next_width(double width, double phi, bool settled);
  void settle(const Span& sp);
  void replay();
  void close_holes();
};

SpanWalk::SpanWalk(GeoSearch& gs)
    : s(gs), f(gs.f), w(gs.w), ends(gs.ends), xs(gs.xs), f11(gs.f11), fa1(gs.fa1), xa(gs.xa), fdet(gs.fdet), arc(gs.arc),
      tp(gs.tp), wT(gs.wT), m(gs.m), ndiv(gs.ndiv), vu(gs.vu), SL(gs.SL), tol_theta(gs.tol_theta), x0(gs.x0),
      xl(gs.xl), wstar(gs.wstar), wscale(gs.wscale), left_tree(gs.left_tree), cfg(gs.cfg), counters(gs.counters),
      ia(std::max(0, gs.kfirst)), ib(gs.m - 2), tol_sl(std::max(gs.acc, 1e-6)), top(gs.xs[ib]), pos(gs.xs[ia]), jp(ia + 1),
      h(gs.xs[ia + 1] - gs.xs[ia]), sq0(std::sqrt(gs.fdet[0])),
      h_floor(std::ldexp(gs.xs[gs.m - 1] - gs.xs[0], -40)) {}

// The cut-offs of the bounds (above): kappa of the planar form by
// bisection on the cosine law, K of the known variance from the normal law
// (row 0: K = 4), each with the probability it leaves out.
void SpanWalk::set_kappa() {
  const int d = s.d;
  for (int j = 0; j < ntail; j++) {
    const double target = std::ldexp(tol_sl / 32.0, 2 * j);
    kappa[j] = -1.0;
    eps_kappa[j] = 0.0;
    if (vu && d - 2 >= 1) {
      double lo = 0.0, hi = 1.0;
      for (int i = 0; i < 60; i++) {
        double mid = 0.5 * (lo + hi);
        if (2.0 * cosine_law::F(d - 2, -mid) > target) lo = mid;
        else hi = mid;
      }
      kappa[j] = hi;
      eps_kappa[j] = 2.0 * cosine_law::F(d - 2, -hi);
      if (!(hi < 1.0) || !(eps_kappa[j] <= target)) kappa[j] = -1.0;
    }
    Kt[j] = 4.0;
    if (j > 0 && target > 2.0 * Rf_pnorm5(-4.0, 0.0, 1.0, 1, 0)) Kt[j] = -Rf_qnorm5(0.5 * target, 0.0, 1.0, 1, 0);
    eps_K[j] = vu ? 0.0 : 2.0 * Rf_pnorm5(-Kt[j], 0.0, 1.0, 1, 0);
  }
}

// the row of the cut-offs for the next span (above)
int SpanWalk::tail_row() const {
  int j = 0;
  if (room_now > 0.0)
    while (j + 1 < ntail && std::ldexp(tol_sl / 32.0, 2 * (j + 1)) <= 0.05 * room_now) j++;
  return j;
}

// arc lengths and |w0| ranges of the whole intervals
void SpanWalk::set_intervals() {
  try {
    cum.assign(m, 0.0);
    ilo.assign(m, 0.0);
    ihi.assign(m, 0.0);
  } catch (std::bad_alloc&) {
    report::alloc_failed(12);
  }
  for (int k = ia + 1; k <= ib; k++) {
    cum[k] = cum[k - 1] + arc[k];
    wrange(k, xs[k - 1], xs[k], ilo[k], ihi[k]);
  }
}

void SpanWalk::wrange(int j, double p, double q, double& lo, double& hi) {
  double a1 = absw0(p, j), a2 = absw0(q, j);
  lo = std::min(a1, a2);
  hi = std::max(a1, a2);
  for (int i = 0; i < 2; i++) {
    double t = tp[2 * j + i];
    if (ISNAN(t) || !(p < t && t < q)) continue;
    double v = absw0(t, j);
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  if (ISNAN(a1) || ISNAN(a2)) lo = hi = TULM_NAN;
}

void SpanWalk::emit(double p, double q, int type) {
  if (!items.empty() && type != 0 && items.back().type == type && items.back().q == p) {
    items.back().q = q;
    return;
  }
  items.push_back({p, q, type});
}

// The levels of the two bounds of a span with |w0| in [wlo, whi] and arc
// phi from the reference point, whose observed wmax is wm0, by the
// cut-offs of row j; e the probability left out by the bounds.
void SpanWalk::levels(double wlo, double whi, double phi, double wm0, int j, double& c_u, double& c_l, double& e) const {
  e = 0.0;
  if (vu) {
    double ac = std::acos(std::min(1.0, wm0));
    c_u = std::cos(std::min(M_PI, ac + phi));
    c_l = ac > phi ? std::cos(ac - phi) : 1.0;
    // the planar form, where it is tighter
    if (kappa[j] > 0.0) {
      double s1k = std::sqrt(std::max(0.0, 1.0 - wlo * wlo)) * kappa[j];
      double sh = 2.0 * std::sin(std::min(phi, M_PI) / 2.0) * std::sqrt(whi * whi + s1k * s1k);
      if (wm0 - sh > c_u && wm0 + sh < c_l) {
        c_u = wm0 - sh;
        c_l = wm0 + sh;
        e = eps_kappa[j];
      }
    }
  } else {
    double sh = 2.0 * std::sin(std::min(phi, M_PI) / 2.0) * std::sqrt(whi * whi + Kt[j] * Kt[j]);
    c_u = wm0 - sh;
    c_l = wm0 + sh;
    e = eps_K[j];
  }
}

// |w0| reaching wmax within its own rounding (a few units in the
// last place of w0, which is computed to about that accuracy) counts
// as reaching it: there the SL is 1 by definition, and the engine's
// value an ulp below wmax (the limit of P_g as w tends to c, which
// is below 1 at a corner of the curve) is only the rounding of w0
// speaking.  Without this a stretch where |w0| stays at wmax (a flat
// maximum of the profile) can be settled at no width at all.
double SpanWalk::P(double w, double c, double sg, double reach) {
  if (!(c > w + w_round * c)) return 1.0;
  if (vu && !(c < 1.0)) return 0.0;
  double s = f.with_stats(sg * w, c, reach);
  counters.ci_nsl++;
  return s;
}

// the SL bounds of a span: engine at tm with (w0, wmax) replaced
void SpanWalk::bounds(double tm, double wlo, double whi, double phi, double& U, double& L) {
  double w00, wm0;
  f.centre(tm, w00, wm0);
  double c_u, c_l, e;
  levels(wlo, whi, phi, wm0, tail_row(), c_u, c_l, e);
  double sg = w00 < 0.0 ? -1.0 : 1.0;
  // the bound that is likelier to settle the span first (the side of
  // the span before); the other only when the first does not settle it
  // (the second is skipped where it cannot settle the span: after an
  // upper bound above SL + tol the span is neither outside nor free, so
  // only a lower bound above SL would settle it, unlikely next to an
  // outside span; after a lower bound below SL - tol likewise)
  // After two failures in a row both are computed.  (An upper bound at
  // SL + tol or above leaves the span neither outside nor free; a lower
  // one at SL - tol or below neither inside nor free.)
  bool may_skip = fails < 2;
  skipped = false;
  // The lower bound may stop at l_reach (GeoEngine::sl_reaching): a
  // partial sum that reaches it settles the span inside as the whole
  // would, and a set that is most of the line, where the SL stays far
  // above the level, then integrates only the part of the curve next to
  // theta0 that reaches it.  Such a bound is below the whole one, so it
  // serves the width of the next span as a lower end of the room, not
  // for the rate (l_partial).
  const double l_reach = cfg.ci_reach ? SL + std::max(2.0 * SL, 4.0 * tol_sl) + e : TULM_INF;
  auto lower = [&]() {
    double p = P(wlo, c_l, sg, l_reach);
    l_partial = p >= l_reach && p < 1.0;
    return std::max(0.0, p - e);
  };
  l_partial = false;
  if (lower_first) {
    L = lower();
    if (L > SL) U = 1.0;
    else if (may_skip && L <= SL - tol_sl) U = 1.0, skipped = true;
    else U = std::min(1.0, P(whi, c_u, sg) + e);
  } else {
    U = std::min(1.0, P(whi, c_u, sg) + e);
    if (U <= SL) L = 0.0;
    else if (may_skip && U >= SL + tol_sl) L = 0.0, skipped = true;
    else L = lower();
  }
  last_u = U;
  last_l = L;
  // the bounds computed (not skipped, nor set by the other one settling
  // the span) and inside (0, 1), for the choice of the next width
  have_u = !(lower_first && (L > SL || skipped)) && U < 1.0;
  have_l = !(!lower_first && (U <= SL || skipped)) && L > 0.0;
}

// true: settled on one side (or free), false: to be halved
bool SpanWalk::try_span(double p, double q, double tm, double wlo, double whi, double phi) {
  if (ISNAN(wlo) || ISNAN(whi)) return false;
  skipped = false;
  no_bound = false;
  // (the bound by |w0| alone is for change-points inside the data)
  if (wstar > 0.0 && whi < wstar && p >= x0) {
    counters.ci_certified++;
    emit(p, q, -1);
    lower_first = false;
    last_u = 0.0;
    return true;
  }
  // every |w0| of the span at wmax within its rounding (a flat maximum,
  // or the estimate's own neighbourhood when wmax is large): the SLs of
  // the span are 1 by definition, as in the bounds below, and as where the
  // hypothesis takes wmax to be |w0| (closer than TULM_ZERO, relative with
  // the known variance: see set_wstar)
  if (wlo >= wmax_obs * (1.0 - w_round) || wmax_obs - wlo < TULM_ZERO * (vu ? 1.0 : wmax_obs)) {
    emit(p, q, 1);
    lower_first = true;
    last_l = 1.0;
    return true;
  }
  double U, L;
  bounds(tm, wlo, whi, phi, U, L);
  if (cfg.ci_record) {
    double rec[7] = {p, q, tm, wlo, whi, U, L};
    counters.ci_gaps.insert(counters.ci_gaps.end(), rec, rec + 7);
  }
  if (ISNAN(U) || ISNAN(L)) {
    no_bound = true;
    return false;
  }
  if (U <= SL) emit(p, q, -1);
  else if (L > SL) emit(p, q, 1);
  else if (U < SL + tol_sl && L > SL - tol_sl) emit(p, q, 0);
  else return false;
  lower_first = L > SL;
  return true;
}

// interval of the axis that holds t, searched upwards from j
int SpanWalk::interval_from(int j, double t) {
  while (j < ib && xs[j] < t) j++;
  return j;
}

// |w0| range and arc lengths over [p, q] (p in interval jp), with tm
// the midpoint: the longer arc from tm to an end
void SpanWalk::span_stats(int jp, double p, double q, double& wlo, double& whi, double& phi, double& tm) {
  tm = 0.5 * (p + q);
  wlo = TULM_INF;
  whi = 0.0;
  double a1 = 0.0, a2 = 0.0;   // arc p..tm, tm..q
  for (int j = jp; j <= ib; j++) {
    double xa = j == 0 ? -TULM_INF : xs[j - 1];
    double lo = std::max(p, xa), hi = std::min(q, xs[j]);
    if (lo > hi) break;
    double l, h;
    if (lo == xa && hi == xs[j]) {
      l = ilo[j];
      h = ihi[j];
    } else {
      wrange(j, lo, hi, l, h);
    }
    if (ISNAN(l) || ISNAN(h)) {
      wlo = whi = TULM_NAN;
      return;
    }
    wlo = std::min(wlo, l);
    whi = std::max(whi, h);
    if (hi <= tm) {
      a1 += lo == xa && hi == xs[j] ? arc[j] : gam_angle(lo, hi, j);
    } else if (lo >= tm) {
      a2 += lo == xa && hi == xs[j] ? arc[j] : gam_angle(lo, hi, j);
    } else {
      a1 += gam_angle(lo, tm, j);
      a2 += gam_angle(tm, hi, j);
    }
    if (hi == q) break;
  }
  phi = std::max(a1, a2);
}

// The reference point of the bounds of a span whose middle lies close
// to an end of its data interval (within 2^-14 of the interval's width,
// or 2 sqrt(eps) of the size of the x values, at most a quarter of the
// width): the data value itself, with phi the longer arc from it to an end of the
// span.  The bounds hold for any reference point on the curve and phi
// the largest angle from it to the span's points; this one keeps the
// engine away from theta0 just off a data value, where the short
// stretch of the curve up to that value is not resolved (its SLs jump
// between neighbouring floating-point values by far more than the
// tolerance, and would settle spans either way at random).
double SpanWalk::near_reference(double p, double q, double tm, double& phi) {
  int j = interval_from(std::max(ia + 1, 1), tm);
  if (j < 1 || j > ib || !(xs[j - 1] <= p && q <= xs[j])) return tm;
  const double wj = xs[j] - xs[j - 1], big = std::fabs(xs[j - 1]) + std::fabs(xs[j]) + (xs[m - 1] - xs[0]);
  const double zone = std::min(0.25 * wj, std::max(std::ldexp(wj, -14), 2.0 * std::sqrt(DBL_EPSILON) * big));
  double xd;
  if (tm - xs[j - 1] <= zone) xd = xs[j - 1];
  else if (xs[j] - tm <= zone) xd = xs[j];
  else return tm;
  double a = std::max(xd < p ? gam_angle(xd, p, j) : 0.0, 0.0);
  double b = xd <= p ? gam_angle(xd, q, j) : gam_angle(p, xd, j);
  double ph = std::max(a, b);
  if (!(ph >= phi)) ph = std::max(ph, phi);
  phi = ph;
  return xd;
}

// Model type 2: the arc from the limit direction at -Inf (angle 0)
// to gam(xs[0]) (angle phi(t) = atan2(sqrt(fdet[0]), fa1[0] - (t - xa[0]) f11[0]),
// in closed form).  The stretch (-Inf, t] is one span, bounded at t
// with the arc phi(t) and |w0| from its limit |T| / sqrt(f11[0]) at
// -Inf, t and the turning points below t; t is moved out until that
// span is settled, and the walk goes on from t.
void SpanWalk::start_left() {
  const double sq = std::sqrt(fdet[0]);
  auto phi = [&](double t) { return std::atan2(sq, fa1[0] - (t - xa[0]) * f11[0]); };
  auto t_of = [&](double ph) { return xa[0] + (fa1[0] - sq / std::tan(ph)) / f11[0]; };
  const double winf = std::fabs(wT[0]) / std::sqrt(f11[0]) * wscale;
  double tl = std::min(t_of(phi(x0) / 64.0), x0 - (xs[ib] - x0));
  bool done = false;
  for (int it = 0; it < 40 && !done && R_FINITE(tl); it++) {
    double l, hh;
    wrange(0, tl, tl, l, hh);
    double wlo = std::min(l, winf), whi = std::max(hh, winf);
    for (int i = 0; i < 2; i++) {
      double t = tp[i];
      if (ISNAN(t) || !(t < tl)) continue;
      double v = absw0(t, 0);
      wlo = std::min(wlo, v);
      whi = std::max(whi, v);
    }
    done = try_span(-TULM_INF, tl, tl, wlo, whi, phi(tl));
    if (!done) tl = t_of(0.5 * phi(tl));   // half the angle to the limit
  }
  if (!done || !R_FINITE(tl)) {
    // no settled span reaches -Inf: the status there is that of the SL
    // at -Inf, a change being placed at the first finite point
    if (!R_FINITE(tl)) tl = std::min(x0 - 1.0, t_of(phi(x0) / 64.0));
    items.clear();
    items.push_back({-TULM_INF, tl, 0});
  }
  pos = tl;
  jp = 0;
  hphi = (phi(x0) - phi(tl)) / (ndiv + 1.0);
  hphi_floor = std::ldexp(phi(x0), -40);
}

// the rest of the interval below wstar: outside at no cost
bool SpanWalk::pass_certified() {
  if (wstar > 0.0 && pos >= x0) {
    double l, hh;
    wrange(jp, pos, xs[jp], l, hh);
    if (hh < wstar) {
      counters.ci_certified++;
      emit(pos, xs[jp], -1);
      pos = xs[jp];
      return true;
    }
  }
  return false;
}

// the next span from pos at the current width
Span SpanWalk::next_span() {
  Span sp;
  double &q = sp.q, &wlo = sp.wlo, &whi = sp.whi, &phi = sp.phi, &tm = sp.tm;
  sp.tref = TULM_NAN;
  if ((sp.arc0 = left_tree && jp == 0)) {
    // the angle is the arc coordinate itself: tm at the middle angle,
    // the arcs to the ends are differences of angles
    double a0 = left_phi(pos), a1 = std::min(left_phi(x0), a0 + hphi);
    q = a1 >= left_phi(x0) ? x0 : left_t(a1);
    if (!(q > pos)) q = std::min(x0, std::nextafter(pos, TULM_INF));
    double am = 0.5 * (a0 + left_phi(q));
    tm = left_t(am);
    wrange(0, pos, q, wlo, whi);
    phi = std::max(left_phi(tm) - a0, left_phi(q) - left_phi(tm));
  } else {
    q = std::min(top, pos + h);
    if (!(q > pos)) q = std::min(top, std::nextafter(pos, TULM_INF));
    // a span that ends just beyond a data value ends there (never
    // longer than asked, so that a failed span always shrinks)
    int jq = interval_from(jp, q);
    if (jq - 1 >= 0 && xs[jq - 1] > pos && xs[jq - 1] >= pos + 0.75 * (q - pos) && xs[jq - 1] < q)
      q = xs[jq - 1];
    span_stats(jp, pos, q, wlo, whi, phi, tm);
    sp.tref = near_reference(pos, q, tm, phi);
  }
  return sp;
}

void SpanWalk::take_inside(const Span& sp, double width) {
  const double q = sp.q;
  emit(pos, q, 1);
  counters.ci_unsettled++;
  if (sp.arc0) hphi = 2.0 * width;
  else h = 2.0 * width;
  run_n = !sp.arc0 && run_w > 0.0 && pos - run_end <= 4.0 * run_w ? run_n + 1 : 1;
  run_end = q;
  run_w = width;
  pos = q;
  fails = 0;
}

// The width of the next span from the bounds of the last one.  Over short
// spans the bounds' distance from the SL at the reference point grows
// about in proportion to the arc phi (the range of |w0| grows with it),
// at a rate per unit of arc taken from the last span whose two bounds were
// computed, the SL at the reference point being about their middle (or
// the one bound computed less the rate times the arc, the rate capped as
// below).  The next width is
// 0.7 times the one at which a span with that SL at its reference point
// would be settled at that rate (outside, inside or free), the arc turned
// into a width at the last span's ratio, within [0.5, 2] times the last
// width after a settled span and [0.1, 0.7] times it after a failed one.
// Without a rate the fixed factors.  The walk takes it after failed spans,
// and after settled ones down to 0.7 times the last width (never below the
// fixed factor after a roomy one).  Only the cost depends on this choice,
// never the set: every span is settled by its own bounds.
double SpanWalk::next_width(double width, double phi, bool settled) {
  const double U = last_u, L = last_l;
  const bool ok = phi > 0.0 && width > 0.0;
  if (ok && have_u && have_l && !l_partial && U > L) rate = 0.5 * (U - L) / phi;
  double s0 = TULM_NAN;
  if (ok && rate > 0.0) {
    if (have_u && have_l) s0 = 0.5 * (U + L);
    else if (have_u) s0 = U - std::min(rate, U / phi) * phi;
    else if (have_l) s0 = L + std::min(rate, (1.0 - L) / phi) * phi;
  }
  // (without a rate, a bound on the settled side is the room's lower end)
  room_now = have_l && L > SL ? L - SL : have_u && U < SL ? SL - U : -1.0;
  if (ISNAN(s0) || !R_FINITE(rate)) {
    if (!settled) return 0.7 * width;
    bool roomy = lower_first ? last_l > 2.0 * SL : last_u < 0.25 * SL;
    return (roomy ? 1.6 : 1.15) * width;
  }
  // (one bound alone caps the rate there: the SL at the reference point
  // lies in [0, 1], so an upper bound U is at most U above it, a lower
  // bound L at most 1 - L below it)
  double r = rate;
  if (!(have_u && have_l)) r = std::min(rate, have_u ? U / phi : (1.0 - L) / phi);
  room_now = std::fabs(s0 - SL);
  double room = std::max(std::fabs(s0 - SL), tol_sl - std::fabs(s0 - SL));
  double wn = 0.7 * room / r * (width / phi);
  if (!R_FINITE(wn)) wn = 4.0 * width;
  return settled ? std::min(2.0 * width, std::max(0.5 * width, wn)) : std::min(0.7 * width, std::max(0.1 * width, wn));
}

// the span tried, and the walk's width and position after it
// A span that cannot be halved, or that fails at the finest width
// (2^-40 of the data range, or of the angle of the arc left of the
// data), is taken inside: the safe side.  Bounds that fail on spans
// that fine come from SLs the engine does not resolve (theta0 a
// rounding distance off a data value, where they jump by more than
// the tolerance between neighbouring values), not from the arcs,
// which are then far below anything the SL can see; halving further
// would only crawl on, one unit in the last place at a time.  After
// such a span the next one is tried twice as wide, so that a stretch
// of them is crossed in steps that grow, and a settled span widens
// the walk again as usual.  Next to a data value, where the bounds
// are taken at the data value itself (near_reference) and halving a
// span does not shrink its arc from there, a stretch of such spans
// (the next one starting within four widths of the last) has the
// finest width 1.5 times the last one taken: that stretch, no wider
// than the zone around the data value, is crossed in a number of
// steps that grows with the logarithm of its width, never one unit
// in the last place at a time, and it is taken inside whole (the
// safe side).  Elsewhere the same holds once long_run spans in a row
// have been taken inside: a stretch where the SL changes on a scale
// below the finest width (a statistic so large against its own
// rounding that the bounds, whose level moves by the arc times wmax,
// would need arcs below it) is then crossed in steps that grow, at the
// price of taking inside up to about a third of its length beyond it.
void SpanWalk::settle(const Span& sp) {
  const double q = sp.q, tm = sp.tm, tref = sp.tref;
  const bool arc0 = sp.arc0;
  double width = arc0 ? left_phi(q) - left_phi(pos) : q - pos;
  double finest_w = arc0 ? hphi_floor : h_floor;
  if (!arc0 && (tref != tm || run_n >= long_run) && run_w > 0.0 &&
      (arc0 ? left_phi(pos) - left_phi(run_end) : pos - run_end) <= 4.0 * run_w)
    finest_w = std::max(finest_w, 1.5 * run_w);
  bool finest = width <= finest_w;
  if (!(pos < tm && tm < q)) {
    take_inside(sp, width);
    return;
  }
  have_u = have_l = false;
  if (try_span(pos, q, arc0 ? tm : tref, sp.wlo, sp.whi, sp.phi)) {
    // a span settled with room to spare lets the next one grow faster
    bool roomy = lower_first ? last_l > 2.0 * SL : last_u < 0.25 * SL;
    double g = roomy ? 1.6 : 1.15;
    if (arc0) {
      hphi = g * (left_phi(q) - left_phi(pos));
      if (q == x0) h = xs[ia + 1] - xs[ia];
    } else {
      // The width the bounds ask for, at least the fixed factor times the
      // last; down to 0.7 times the last only on the way to a crossing
      // (the room between the SL and the level smaller than at the settled
      // span before, the bounds taken at the span's middle): there the
      // room shrinks with the distance to the crossing, and a width that
      // always grew failed every other span.  (Next to a data value, where
      // the bounds stay loose at any width, a width that shrank after
      // settled spans crawled to the step cap.)
      double nw = next_width(q - pos, sp.phi, true);
      bool closing = !roomy && tref == tm && room_now >= 0.0 && room_prev >= 0.0 && room_now < room_prev;
      double wmin = (closing ? 0.7 : g) * (q - pos);
      h = std::min(std::max(wmin, nw), top - xs[ia]);
      room_prev = room_now;
    }
    pos = q;
    fails = 0;
  } else if (finest || (no_bound && q - pos <= tol_theta)) {
    // not settled at the finest width, or no bound to be had on a span
    // this short: the safe side, the next span twice as wide (above)
    take_inside(sp, width);
  } else {
    // (the width the failed bounds ask for, in [0.1, 0.7] times the last;
    // next to a data value, where they stay loose at any width, the fixed
    // factor)
    if (arc0) hphi = 0.7 * (left_phi(q) - left_phi(pos));
    else if (tref == tm) h = next_width(q - pos, sp.phi, false);
    else h = 0.7 * (q - pos);
    fails++;
    // a bound skipped: try the other one first next time
    if (skipped) lower_first = !lower_first;
  }

}

// the walk over the settled spans: a change of status between the SLs
// at the ends of a free span is bisected; next to a span settled on one
// side the status is that side's (a change there, which only the
// rounding of the engine can bring, is placed at the common end)
void SpanWalk::replay() {
  if (!left_tree) w.probe(xs[ia]);
  for (const Item& it : items) {
    if (it.type != 0) {
      w.settled(it.p, it.q, it.type > 0);
    } else if (!R_FINITE(it.p)) {
      // a free span from -Inf: the status of the SL at -Inf, a change
      // placed at the span's finite end
      w.inside = w.sl(-TULM_INF) > SL;
      if (w.inside) w.push(-TULM_INF);
      w.prev = it.q;
      w.prev_s_t = TULM_NAN;
      w.probe_at(it.q);
    } else {
      w.probe_at(it.p);
      w.probe_at(it.q);
    }
  }
  w.probe_at(xs[ib]);
  w.right_region(xl);
  w.refine();
}

// More pieces than distinct x values: between two data values the SL
// crosses the critical level at most at the turning points of |w0|, so
// so many pieces come only from SLs that the engine cannot resolve
// (rounding next to a data value).  The narrowest holes are closed, the
// safe side, until the count is right.
void SpanWalk::close_holes() {
  size_t np = ends.size() / 2;
  if (np > (size_t)m) {
    std::vector<std::pair<double, size_t> > holes;
    // (a hole on the arc left of the data measured by its angle, in the
    // units of the data range: far out a wide stretch of theta is a
    // short piece of the curve)
    const double ang = left_tree ? (xs[ib] - x0) / left_phi(x0) : 0.0;
    for (size_t i = 0; i + 1 < np; i++) {
      double a = ends[2 * i + 1], b = ends[2 * i + 2];
      double wd = left_tree && b <= x0 ? (left_phi(b) - left_phi(a)) * ang : b - a;
      holes.push_back({wd, i});
    }
    size_t nclose = np - (size_t)m;
    std::nth_element(holes.begin(), holes.begin() + (nclose - 1), holes.end());
    std::vector<char> close(np, 0);
    for (size_t k = 0; k < nclose; k++) close[holes[k].second] = 1;
    std::vector<double> kept;
    kept.reserve(2 * (size_t)m);
    for (size_t i = 0; i < np; i++) {
      if (i == 0 || !close[i - 1]) kept.push_back(ends[2 * i]);
      if (!close[i]) kept.push_back(ends[2 * i + 1]);
    }
    ends.swap(kept);
    counters.ci_unsettled += (long)nclose;
  }
}

int SpanWalk::run() {
  counters.ci_gaps.clear();
  set_kappa();
  set_intervals();
  s.o.mle(false, &wmax_obs);
  if (vu) wmax_obs /= s.yy;
  wmax_obs = std::sqrt(wmax_obs > 0.0 ? wmax_obs : 0.0);
  if (left_tree) start_left();
  // (a guard against an endless walk: every failed span shrinks, so the
  // walk ends, but the count of its steps is capped all the same; the
  // rest of the axis is then taken inside)
  const double max_steps = 200.0 * (ib - ia + 1) + 1e5;
  double steps = 0.0;
  while (pos < top) {
    Rcpp::checkUserInterrupt();
    if (++steps > max_steps) {
      emit(pos, top, 1);
      counters.ci_unsettled++;
      tulm_warning(_("the interval search for theta reached its step limit: the rest of the data range is taken inside the set"));
      break;
    }
    jp = interval_from(jp, pos);
    if (pos == xs[jp]) jp = std::min(ib, jp + 1);
    if (pass_certified()) continue;
    settle(next_span());
  }
  replay();
  close_holes();
  return (int)(ends.size() / 2);
}

}  // namespace

int span_search(GeoSearch& s) {
  SpanWalk walk(s);
  return walk.run();
}

}  // namespace interval_search
