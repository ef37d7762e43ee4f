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

Geo2Sl Geo2Engine::eval() const {
  if (tally) tally->geo2_nsl++;
  double B = joint_tail(*this);
  Geo2Ctx ctx;
  ctx.eng = this;
  ctx.err = 0.0;
  ctx.count = 0;
  ctx.last = InnerStats{hyp.w0, hyp.wmax};
  double I = 0.0, Eq = 0.0;
  // An empty range (w_a0 = 0), or a zero scale with the variance known,
  // contributes nothing to the integral term.
  if (hyp.w_a0 > 0.0 && (vu || hyp.sqrt_rss_a0 > 0.0)) {
    double lo = -hyp.w_a0, hi = hyp.w_a0;
    double epsabs = acc / 2.0;
    if (!vu) epsabs /= hyp.sqrt_rss_a0;
    double epsrel = acc_geo / 2.0;
    int limit = 100, lenw = 400, neval = 0, ier = 0, last = 0;
    int iwork[100];
    double work[400];
    // the outer integrand has kinks where the inner statistic reaches its
    // bound, so it keeps the adaptive rule on the fast path too
    Rdqags(igeo2, &ctx, &lo, &hi, &epsabs, &epsrel, &I, &Eq, &neval, &ier, &limit, &lenw, &last, iwork,
           work);
    if (tally) tally->geo2_neval += ctx.count;
    if (ctx.fail) std::rethrow_exception(ctx.fail);
  }
  double E = (ctx.count > 0 ? ctx.err / ctx.count : 0.0) + Eq;
  return joint_total(*this, I, E, B, ctx.last);
}

// A rough joint SL that steers the searches of the region (it is never
// returned as an SL): the same integrand on a fixed rule, one 15-point
// Gauss-Kronrod pair on each panel of the range; its error is the sum of
// their error estimates.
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
    ctx.last = last;
    const quadrature::IntegrFn f = {igeo2, &ctx};
    const int np = cfg.rough_panels;
    for (int j = 0; j < np && !ctx.fail; j++) {
      double a = -hyp.w_a0 + 2.0 * hyp.w_a0 * j / np, b = j == np - 1 ? hyp.w_a0 : -hyp.w_a0 + 2.0 * hyp.w_a0 * (j + 1) / np;
      quadrature::Gk15Result g = quadrature::gk15(f, a, b);
      I += g.value;
      E += g.abserr;
    }
    if (tally) tally->geo2_rough_neval += ctx.count;
    if (ctx.fail) std::rethrow_exception(ctx.fail);
    last = ctx.last;
  }
  return joint_total(*this, I, E, B, last);
}
