// The geometric "clr" SL of (theta0, alpha0).  With theta0 and alpha0
// fixed, one standardised component x of the response is still free,
// |x| <= w_a0.  Given x, the statistics w0 and wmax of the theta-only
// problem are known; the joint SL is the two tails beyond +-w_a0 plus the
// integral over x of density(x) times the theta-only SL (engine_geo.cpp).
#include <Rcpp.h>
#include "engine_geo2.h"
#include "quadrature.h"
#include "engine_util.h"
#include <algorithm>
#include <vector>

using namespace engine;


double Geo2Engine::prden(double x, double* acc_err, InnerStats& w) const {
  double dens;
  if (vu) dens = fk_of(*this, hyp.th0out ? d : d - 1, x);
  else dens = Rf_dnorm4(hyp.sqrt_rss_a0 * x, 0.0, 1.0, 0);
  double c = 0.0, b = 0.0;
  if (!hyp.th0out) {
    c = hyp.cx_a0 * x + hyp.c0_a0;
    b = c * c;
  }
  double D = hyp.rss_a0 * (1.0 - x * x) + b;
  double S;
  if (vu) {
    w.w0 = c / std::sqrt(D);
    S = 1.0 - response.rss / D;
  } else {
    w.w0 = c;
    S = D - response.rss;
  }
  w.wmax = std::sqrt(std::max(0.0, S));
  double e = 0.0, v;
  // The inner statistic attains its maximum at theta0 (possible only by
  // rounding next to the ends of the range): its SL is then 1, as in the
  // theta-only dispatch.
  if (std::fabs(w.w0) < w.wmax) v = theta_sl.at(w.w0, w.wmax, &e);
  else v = 1.0;
  if (acc_err) *acc_err += e * dens;
  return v * dens;
}

// Callback of the outer integral.  An error or an R condition raised by the
// inner engines must not unwind through the integrator's C frames: it is
// kept in the context, the remaining points are filled with 0, and the SL
// raises it again once the integrator has returned.
void Geo2Engine::igeo2(double* x, int count, void* ex) {
  Geo2Ctx* ctx = static_cast<Geo2Ctx*>(ex);
  for (int i = 0; i < count; i++) {
    if (ctx->fail) {
      x[i] = 0.0;
      continue;
    }
    try {
      x[i] = ctx->eng->prden(x[i], &ctx->err, ctx->last);
    } catch (...) {
      ctx->fail = std::current_exception();
      x[i] = 0.0;
    }
  }
  ctx->count += count;
}

// The outer integrand over phi.  With x = w sin(phi) the square-root ends
// of the integrand (|w0| reaches wmax as x reaches +-w, where the theta-only
// SL behaves as sqrt(w -+ x)) become smooth: sqrt(w - w sin(phi)) is
// sqrt(w (1 - sin(phi))) = sqrt(2 w) |sin(pi/4 - phi/2)|, analytic on the
// range, and the Jacobian w cos(phi) vanishes at the ends as well.
void Geo2Engine::igeo2_phi(double* phi, int count, void* ex) {
  Geo2Ctx* ctx = static_cast<Geo2Ctx*>(ex);
  double jac[15];
  for (int i0 = 0; i0 < count; i0 += 15) {
    int k = std::min(15, count - i0);
    double* p = phi + i0;
    for (int i = 0; i < k; i++) {
      jac[i] = ctx->w * std::cos(p[i]);
      p[i] = ctx->w * std::sin(p[i]);
    }
    igeo2(p, k, ex);
    for (int i = 0; i < k; i++) p[i] *= jac[i];
  }
}

// The joint SL at the hypothesis as it is set up: the quantities it reads
// besides the per-theta0 tables (which follow from th0 and the response).
void Geo2Engine::key(double* k) const {
  k[0] = hyp.th0;
  k[1] = hyp.a0;
  k[2] = (double)response.y_version;
  k[3] = acc;
  k[4] = acc_geo;
  k[5] = hyp.w_a0;
  k[6] = hyp.rss_a0;
  k[7] = hyp.sqrt_rss_a0;
  k[8] = hyp.cx_a0;
  k[9] = hyp.c0_a0;
  k[10] = response.rss;
  k[11] = hyp.th0out ? 1.0 : 0.0;
  k[12] = cfg.geo2_fixed ? 1.0 : 0.0;
  k[13] = (double)cfg.geo2_panels;
  k[14] = cfg.geo2_tighten;
}

Geo2Sl Geo2Engine::sl() const {
  // every SL is a unit of the long searches (intervals, regions): let the
  // user interrupt between them
  Rcpp::checkUserInterrupt();
  // the fast path answers a repeated evaluation at the same hypothesis (the
  // alpha centre of a slice and the ends of a bracket are evaluated again by
  // their callers) from the last few results, with the inner statistics the
  // evaluation left
  double k[Geo2MemoCache::KEY];
  key(k);
  if (cfg.fast) {
    const Geo2MemoCache::Entry* e = memo.find(k);
    if (e) return Geo2Sl{e->val, e->err, {e->w0, e->wmax}};
  }
  Geo2Sl r = eval();
  if (cfg.fast) memo.store(k, r.value, r.err, r.last.w0, r.last.wmax);
  return r;
}

// The joint SL from the integral I over |x| <= w_a0 with its error
// estimate E (both taken from the scale of x to that of the response when
// the variance is known) and the tail B beyond each end.
static inline Geo2Sl joint_total(const SlInputs& o, double I, double E, double B, const InnerStats& last) {
  if (!o.vu) {
    I *= o.hyp.sqrt_rss_a0;
    E *= o.hyp.sqrt_rss_a0;
  }
  return Geo2Sl{std::min(1.0, I + 2.0 * B), E, last};
}

// QUADPACK's adaptive rule (21-point Gauss-Kronrod with extrapolation) on
// [-w_a0, w_a0], at the object's tolerances divided by tighten.
void Geo2Engine::outer_adaptive(Geo2Ctx& ctx, double tighten, double* I, double* E) const {
  double lo = -hyp.w_a0, hi = hyp.w_a0;
  double epsabs = acc / 2.0 / tighten;
  if (!vu) epsabs /= hyp.sqrt_rss_a0;
  double epsrel = acc_geo / 2.0 / tighten;
  // (today's 100 subintervals at the object's tolerances; room for the
  // many more that tighter ones need)
  const int limit = tighten > 1.0 ? 2000 : 100;
  int neval = 0, ier = 0, last = 0, lim = limit, lenw = 4 * limit;
  std::vector<int> iwork(limit);
  std::vector<double> work(4 * limit);
  Rdqags(igeo2, &ctx, &lo, &hi, &epsabs, &epsrel, I, E, &neval, &ier, &lim, &lenw, &last, iwork.data(),
         work.data());
}

// The fixed rule: the 7-point Gauss rule on each of `panels` panels of phi
// in [-pi/2, pi/2] (x = w_a0 sin(phi), see igeo2_phi).  The panels end at
// phi = (pi/2) u (3 - u^2) / 2 for u = -1 + 2 j / panels: narrower towards
// the ends, where |w0| comes close to wmax and the theta-only SL bends
// sharply (with 6 panels the ends of the outer panels are at phi = +-0.85
// pi/2).  The map is increasing on [-1, 1] (its derivative is 3 (1 - u^2)
// pi/4), so the panels cover the range once.  Against the outer integral's
// converged limit, over three tables of 233 joint SLs (all models, both
// variance cases, weights, AR(1) Sigma, n from 10 to 200), the six panels of
// 7 points (42 inner SLs) erred as little as four panels of the 15-point
// Kronrod rule (60) at the 90th percentile (35, 37 and 30 against 36, 37
// and 29 times max(1e-8, 1e-6 SL)), 119 to 136 against 101 to 241 at the
// largest, and more at the median (about 6 against 3): the integrand has
// kinks (the theta-only SL's, where the part of the curve that decides it
// changes), so short panels gain more than high degree.  The error estimate
// is ten times the sum of the rule's estimates (quadrature::gl7): over the
// 233 joint SLs of bench/bench_region_clr.R's table that sum alone exceeded
// the error against the converged limit in every case, but once by only 5%.
static inline double phi_break(double u) { return M_PI_2 * u * (3.0 - u * u) / 2.0; }

void Geo2Engine::outer_fixed(Geo2Ctx& ctx, int panels, double* I, double* E) const {
  const quadrature::IntegrFn f = {igeo2_phi, &ctx};
  ctx.w = hyp.w_a0;
  *I = *E = 0.0;
  for (int j = 0; j < panels && !ctx.fail; j++) {
    double a = j == 0 ? -M_PI_2 : phi_break(-1.0 + 2.0 * j / panels);
    double b = j == panels - 1 ? M_PI_2 : phi_break(-1.0 + 2.0 * (j + 1) / panels);
    quadrature::Gl7Result g = quadrature::gl7(f, a, b);
    *I += g.value;
    *E += 10.0 * g.diff;
  }
}

Geo2Sl Geo2Engine::eval() const {
  if (tally) tally->geo2_nsl++;
  double B = joint_tail(*this);
  Geo2Ctx ctx;
  ctx.eng = this;
  ctx.err = 0.0;
  ctx.count = 0;
  ctx.w = hyp.w_a0;
  ctx.last = InnerStats{hyp.w0, hyp.wmax};
  double I = 0.0, Eq = 0.0;
  // An empty range (w_a0 = 0), or a zero scale with the variance known,
  // contributes nothing to the integral term.
  if (hyp.w_a0 > 0.0 && (vu || hyp.sqrt_rss_a0 > 0.0)) {
    // the fixed rule on both paths; the adaptive rule is the reference (at
    // tighter tolerances, the outer integral's converged limit)
    if (cfg.geo2_fixed) outer_fixed(ctx, std::max(1, cfg.geo2_panels), &I, &Eq);
    else outer_adaptive(ctx, std::max(1.0, cfg.geo2_tighten), &I, &Eq);
    if (tally) tally->geo2_neval += ctx.count;
    if (ctx.fail) std::rethrow_exception(ctx.fail);
  }
  double E = (ctx.count > 0 ? ctx.err / ctx.count : 0.0) + Eq;
  return joint_total(*this, I, E, B, ctx.last);
}

// A rough joint SL that steers the searches of the region (it is never
// returned as an SL): the same integrand on a fixed rule, one Gauss-Kronrod
// pair on each of rough_panels equal panels, in phi (x = w_a0 sin(phi),
// which makes the square-root ends smooth) or, with rough_phi off, the 7/15
// pair in x.  In phi the panels take the 7/15 pair; a single panel (the
// rough maximum over alpha, which only tells a maximum far below SL) the
// 3/7 pair.  Its error is the sum of the pairs' error estimates.  The 3/7
// pair's estimate, the difference of the two rules, can fall short of the
// error (over about 640 hypotheses, n = 10 to 200, by up to 300 times at
// SLs below 1e-4), but the search's test of a maximum far below SL has a
// margin of a fifth of SL besides three estimates, and the rule's error
// stayed below 5% of the SL at SLs above 1e-3.
Geo2Sl Geo2Engine::rough() const {
  Rcpp::checkUserInterrupt();
  double B = joint_tail(*this);
  double I = 0.0, E = 0.0;
  InnerStats last = {hyp.w0, hyp.wmax};
  if (hyp.w_a0 > 0.0 && (vu || hyp.sqrt_rss_a0 > 0.0)) {
    Geo2Ctx ctx;
    ctx.eng = this;
    ctx.err = 0.0;
    ctx.count = 0;
    ctx.w = hyp.w_a0;
    ctx.last = last;
    const int np = std::max(1, cfg.rough_panels);
    if (cfg.rough_phi) {
      const quadrature::IntegrFn f = {igeo2_phi, &ctx};
      const double h = M_PI / np;
      for (int j = 0; j < np && !ctx.fail; j++) {
        double a = -M_PI_2 + h * j, b = j == np - 1 ? M_PI_2 : -M_PI_2 + h * (j + 1);
        if (np == 1) {
          quadrature::Gk7Result g = quadrature::gk7(f, a, b);
          I += g.value;
          E += g.diff;
        } else {
          quadrature::Gk15Result g = quadrature::gk15(f, a, b);
          I += g.value;
          E += g.abserr;
        }
      }
    } else {
      const quadrature::IntegrFn f = {igeo2, &ctx};
      for (int j = 0; j < np && !ctx.fail; j++) {
        double a = -hyp.w_a0 + 2.0 * hyp.w_a0 * j / np, b = j == np - 1 ? hyp.w_a0 : -hyp.w_a0 + 2.0 * hyp.w_a0 * (j + 1) / np;
        quadrature::Gk15Result g = quadrature::gk15(f, a, b);
        I += g.value;
        E += g.abserr;
      }
    }
    if (tally) tally->geo2_rough_neval += ctx.count;
    if (ctx.fail) std::rethrow_exception(ctx.fail);
    last = ctx.last;
  }
  return joint_total(*this, I, E, B, last);
}
