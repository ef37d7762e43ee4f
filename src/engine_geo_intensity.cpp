// The integrand of the geometric "clr" engine: the crossing intensity of
// the conditional process at level wmax (the cosine law with the variance
// unknown, Rice's formula with it known), evaluated node block by node
// block, and its integral over one stretch of a data interval (single
// Gauss-Kronrod pairs on the fast path, QUADPACK otherwise).
#include "geo_engine.h"
#include "report_engine.h"
#include "errors.h"
#include "quadrature.h"
#include "engine_util.h"
#include "engine_geo_intensity.h"
#include <algorithm>
#include <cfloat>

using namespace engine;

void engine::sF_failed(bool quiet, bool vu, int k, double x) {
  if (!quiet) report::sF_failed(vu, k, x);
  cosine_law::sF_invalid();
}


// The resolution scale of the finite stretch [a, b] of interval k for the
// single Gauss-Kronrod pairs of the fast path.  Over the stretch gam(t) runs
// along a great-circle arc, and the crossing intensity is a smooth function
// of the position on that arc except at the points the callers split at
// (rho = w0 / wmax, the ends of its support, the turning point of rho).  Two
// angular scales govern its shape: the cosine law of the conditional process
// in dimension d varies over an angle of about 1 / sqrt(d), and the
// standardised level u(rho) = (wmax - rho w0) / sqrt(1 - rho^2) steepens like
// 1 / phi as the arc approaches g0 (phi the angle between gam and g0,
// smallest at an end or at the turning point of rho).  The returned value is
// the arc angle times (sqrt(d) + 1 / sin(phi)): the number of such feature
// widths the stretch spans (Inf when it cannot be told).  When it is small,
// the integrand is a well-resolved bump or slope on the stretch, every node
// set of a pair sees its shape, and the difference of the Gauss and Kronrod
// values is a true (pessimistic) estimate of the error.  On a longer arc both
// rules of a pair can miss a feature that lies between their nodes, agree,
// and be wrong together (an SL missed its bound by 7e-4 that way).
static double gk_arc_scale(const Correlation& o, int k, double a, double b) {
  double lo = std::min(a, b), hi = std::max(a, b);
  double ang = o.design.gam_angle(lo, hi, k);
  if (!(ang >= 0.0)) return TULM_INF;
  o.hyp.rows.need(k);
  double rmax = std::max(o.rho(lo, k), o.rho(hi, k));
  double A = o.design.xa[k] + o.hyp.zp_num[k] / o.hyp.zp_den[k];
  if (R_FINITE(A) && lo < A && A < hi) rmax = std::max(rmax, o.rho(A, k));
  if (!(rmax < 1.0)) return TULM_INF;   // (NaN too)
  double sphi = std::sqrt((1.0 - rmax) * (1.0 + rmax));
  return ang * (std::sqrt((double)o.d) + 1.0 / sphi);
}

// One QUADPACK call of the crossing intensity of interval k between the
// finite end `from` and `to` (which may be -Inf).  Adds the error estimate
// to *err and returns the absolute value of the integral.  On the fast path
// a finite stretch first tries single Gauss-Kronrod pairs.
// The tolerances of one QUADPACK call: an accuracy of 0 (or an unvalidated
// negative or NaN one) would make QUADPACK refuse the call and return 0, so
// the best it can do is asked for instead.
static inline void quad_tolerances(const SlInputs& o, double& epsabs, double& epsrel) {
  epsabs = o.acc / (2.0 * o.n);
  epsrel = o.acc_geo / 2.0;
  if (!(epsabs >= 0.0)) epsabs = 0.0;
  if (!(epsrel >= 0.0)) epsrel = 0.0;
  if (epsabs <= 0.0 && epsrel < 50.0 * DBL_EPSILON) epsrel = 50.0 * DBL_EPSILON;
}

// Fast path: one Gauss-Kronrod pair, accepted when its error estimate is
// below tau = 1e-9 / (4 (m + 2)) or 1e-7 of the value, on a stretch short
// enough against the integrand's features (gk_arc_scale) for that
// estimate to be sound: the 3/7 pair up to gk7_arc, the 7/15 pair (exact
// to degree 22 against 10, so finer features) up to 4 gk7_arc.  All
// stretches of an SL together then move it by less than 1e-9 + 1e-7 SL,
// a tenth of the agreement the fast path keeps with the adaptive rule;
// any other stretch is the adaptive rule's, as on the reference path.
// The threshold was set by a fuzz of random problems against the
// reference (bench/fuzz_gk7.R, 8,400 problems, 59,000 SLs): up to 4 no
// SL missed its bound (worst 0.2 of it), from 8 on some did; the
// default 1 leaves a factor 8 (worst 0.01 of the bound).  On short
// stretches (large n) nearly every stretch is settled by the 3/7 pair.
// true: result and abserr hold the integral over the finite [a, b].
static inline bool quad_fast(const GeoEngine& o, int k, GeoCtx& ctx, double a, double b, double epsabs, double epsrel,
                             double& result, double& abserr) {
  bool done = false;
  const quadrature::IntegrFn f = {GeoEngine::igeo, &ctx};
  double scale = o.cfg.fast ? gk_arc_scale(o, k, a, b) : TULM_INF;
  double tau = o.geo_tau();
  if (o.cfg.fast && o.cfg.gk7_first && scale <= o.cfg.gk7_arc) {
    quadrature::Gk7Result g = quadrature::gk7(f, a, b);
    if (ctx.failed) throw_error(ctx.msg);
    if (R_FINITE(g.value) && g.diff <= std::max(tau, 1e-7 * std::fabs(g.value))) {
      if (o.tally) o.tally->gk7_acc++;
      result = g.value;
      abserr = g.diff;
      done = true;
    } else {
      if (o.tally) o.tally->gk7_rej++;
    }
  } else if (o.cfg.fast && o.cfg.gk7_first) {
    if (o.tally) o.tally->gk7_skip++;
  }
  if (o.cfg.fast && !done && scale <= 4.0 * o.cfg.gk7_arc) {
    quadrature::FirstRuleResult g =
        quadrature::gk15_first(f, a, b, std::min(epsabs, tau), std::min(epsrel, 1e-7));
    if (ctx.failed) throw_error(ctx.msg);
    if (g.ok) {
      result = g.value;
      abserr = g.abserr;
      done = true;
    }
  }
  return done;
}

static double quad_piece(const GeoEngine& o, int k, double from, double to, double* err);

// On the arc left of the data (interval 0 of model type 2) the curve slows
// down like 1 / t^2 as t runs to -Inf, so the crossing intensity of a long
// finite stretch is piled up at its end next to the data: one adaptive rule
// over the whole stretch sees a smooth, small function at its nodes and
// settles on far too little (0.018 for 0.030 over [-2962, -28.15] with the
// data in [-27.9, -25.3]).  Such a stretch is taken in pieces that double
// in length away from the data's end, starting at the data's range, so that
// on each piece the distance to the data changes by a factor of 2 at most.
double engine::quad(const GeoEngine& o, int k, double from, double to, double* err) {
  double R = o.design.xs[o.m - 1] - o.design.xs[0];
  double lo = std::min(from, to), hi = std::max(from, to);
  if (k != 0 || is_inf(lo) || !(R > 0.0) || !(hi - lo > 4.0 * R)) return quad_piece(o, k, from, to, err);
  double S = 0.0, h = R, b = hi;
  while (b > lo) {
    double a = b - h > lo + R ? b - h : lo;
    S += quad_piece(o, k, b, a, err);
    b = a;
    h *= 2.0;
  }
  return S;
}

// On the fast path a finite stretch first tries single Gauss-Kronrod pairs.
static double quad_piece(const GeoEngine& o, int k, double from, double to, double* err) {
  GeoCtx ctx = {&o, k, false, std::string()};
  double epsabs, epsrel;
  quad_tolerances(o, epsabs, epsrel);
  int limit = 100, lenw = 400, last = 0, neval = 0, ier = 0;
  int iwork[100];
  double work[400];
  double result = 0.0, abserr = 0.0;
  if (is_inf(from) || is_inf(to)) {
    double bound = is_inf(from) ? to : from;
    int inf = -1;
    Rdqagi(GeoEngine::igeo, &ctx, &bound, &inf, &epsabs, &epsrel, &result, &abserr, &neval, &ier, &limit, &lenw,
           &last, iwork, work);
  } else {
    double a = from, b = to;
    if (!quad_fast(o, k, ctx, a, b, epsabs, epsrel, result, abserr))
      Rdqags(GeoEngine::igeo, &ctx, &a, &b, &epsabs, &epsrel, &result, &abserr, &neval, &ier, &limit, &lenw, &last,
             iwork, work);
  }
  if (ctx.failed) throw_error(ctx.msg);
  if (ier >= 1 && ier != 5) report::warn_integration_flag();
  *err += abserr;
  return std::fabs(result);
}

// rho, rhosq, drhosq and dgsq at one finite t in interval k, sharing ff and
// the region tests; the same expressions as the separate functions, so the
// same values.  Used by the integrands.
namespace {
struct CorrAt {
  double r, r2, s2, dg;
};
}
// the correlation of a point t of a moving region of interval k with g0
// (own: th0 lies in a constant region, f0 = ff(th0, k0) otherwise), before
// clamping; fi = 1 / f, f0i = 1 / f0 (products instead of divisions)
static inline void corr_moving(const SlInputs& o, double t, int k, bool own, double f, double fi, double f0,
                               double f0i, double& r, double& r2) {
  if (own) {
    double q = o.hyp.qa0[k] - o.design.sx(t, k) * o.hyp.q10[k];
    r = q / std::sqrt(f);
    r2 = q * q * fi;
  } else {
    double q = o.hyp.f0a[k] - o.design.sx(t, k) * o.hyp.f01[k];
    r = q / std::sqrt(f * f0);
    r2 = (q * fi) * (q * f0i);
  }
}

// clamps r and r2 and adds the derivative terms s2 and dg
static inline void corr_finish(const SlInputs& o, double t, int k, double fi, CorrAt& c) {
  c.r = c.r > 1.0 ? 1.0 : c.r;
  c.r = c.r < -1.0 ? -1.0 : c.r;
  c.r2 = c.r2 > 1.0 ? 1.0 : c.r2;
  double q = o.hyp.zp_num[k] - o.hyp.zp_den[k] * o.design.sx(t, k);
  double fi2 = fi * fi;
  c.s2 = q * q * (fi2 * fi);
  c.dg = o.design.fdet[k] == 0.0 ? 0.0 : o.design.fdet[k] * fi2;
}

// r0 = gam_region(o, o.th0), f0 = ff(th0, k0) and f0i = 1 / f0, fixed for
// one theta0
static inline CorrAt corr_at(const SlInputs& o, double t, int k, int r0, double f0, double f0i) {
  o.hyp.rows.need(k);
  CorrAt c;
  if (rho_outside(o, t)) {
    c.r = c.r2 = c.s2 = c.dg = TULM_NAN;
    return c;
  }
  double f = o.design.ff(t, k), fi = 1.0 / f;
  int rt = gam_region(o, t);
  if (t == o.hyp.th0 || (rt != 0 && rt == r0)) {
    c.r = 1.0;
    c.r2 = 1.0;
  } else if (rt == 1) {
    c.r = o.hyp.rho_first;
    c.r2 = o.hyp.rho_first * o.hyp.rho_first;
  } else if (rt == 2) {
    c.r = o.hyp.rho_last;
    c.r2 = o.hyp.rho_last * o.hyp.rho_last;
  } else {
    corr_moving(o, t, k, r0 != 0, f, fi, f0, f0i, c.r, c.r2);
  }
  corr_finish(o, t, k, fi, c);
  return c;
}
static inline CorrAt corr_at(const SlInputs& o, double t, int k) {
  double f0 = o.design.ff(o.hyp.th0, o.hyp.k0);
  return corr_at(o, t, k, gam_region(o, o.hyp.th0), f0, 1.0 / f0);
}

// What the crossing intensity (variance unknown) keeps fixed for one theta0
// and w0: the region of th0, ff at th0, 1 - w0^2, the constant of fk(d - 2)
// and whether sF(d - 3) comes from its table (then tab).
namespace {
struct EmuprFixed {
  int r0;
  double f0, f0i, h, cf;
  bool table;
  const cosine_law::SfTable* tab;
};
// the conditional law at one point: the argument of fk and its scale V,
// the factor T and the argument G of sF; ok false: the intensity is 0
struct Law {
  double x, iV, T, G;   // iV = 1 / V
  bool ok;
};
}
static EmuprFixed emupr_fixed(const GeoEngine& o) {
  EmuprFixed e;
  e.r0 = gam_region(o, o.hyp.th0);
  e.f0 = o.design.ff(o.hyp.th0, o.hyp.k0);
  e.f0i = 1.0 / e.f0;
  e.h = 1.0 - o.w0 * o.w0;
  e.cf = fk_of(o, o.d - 2, 0.0);   // (1 - 0)^p c = c exactly
  e.table = o.cfg.fast && o.d - 3 >= 6;
  e.tab = e.table ? &o.sf_cache.table(o.d - 3) : nullptr;
  return e;
}

// Without branches on the data (the cases where the intensity is 0 only set
// ok), so that a loop over nodes runs them side by side; three divisions
// (1 / a, / T, 1 / V), the rest products.
static inline Law cond_law(const GeoEngine& o, const EmuprFixed& e, const CorrAt& c) {
  const double w0 = o.w0, wmax = o.wmax, h = e.h;
  double a = 1.0 - c.r2;
  double delta = wmax - w0 * c.r;
  double s2 = c.s2 < TULM_ZERO2 ? 0.0 : c.s2;
  double D = std::fabs(w0 - c.r * wmax);
  D = D < TULM_ZERO ? 0.0 : D;
  double ia = 1.0 / a;
  double l = h - delta * delta * ia;
  double v = c.dg - s2 * ia;
  Law L;
  L.T = std::sqrt(l * v);
  L.G = std::sqrt(s2) * D * ia / L.T;
  L.iV = 1.0 / std::sqrt(a * h);
  L.x = delta * L.iV;
  L.ok = !(l < TULM_ZERO2) && !(v < TULM_ZERO2) && !(L.G > TULM_ONE);
  return L;
}

// fk(d - 2, x) / V * T * sF(d - 3, -G) with fk and sF written out (fk's
// power and constant, sF from its table inside (-1, 1)): the values the
// functions give
static inline double emupr_tail(const SlInputs& o, const EmuprFixed& e, const Law& L) {
  if (!L.ok) return 0.0;
  double x = L.x;
  double fkv = std::fabs(x) >= 1.0 ? 0.0 : cosine_law::cos_power(o.d - 2, 1.0 - x * x) * e.cf;
  double g = -L.G, sv;
  if (e.table && g > -TULM_ONE && g < TULM_ONE) sv = e.tab->at(g);
  else sv = sF_of(o, o.d - 3, g);
  return fkv * L.iV * L.T * sv;
}

// Emupr at a finite t of interval k != k0, t != th0
static inline double emupr_at(const GeoEngine& o, double t, int k, const EmuprFixed& e) {
  return emupr_tail(o, e, cond_law(o, e, corr_at(o, t, k, e.r0, e.f0, e.f0i)));
}

// emupr_at at the nodes x[0 .. count) of one stretch of interval k, in
// place.  When every node is an ordinary point of a moving region (not th0,
// finite, inside the curve) the geometry and the conditional law of all
// nodes come first, in one loop without branches on the data, which the
// processor overlaps across nodes; fk and sF follow in a second loop.  The
// same operations as emupr_at, so the same values; any other stretch takes
// emupr_at node by node.
static void emupr_block(const GeoEngine& o, int k, const EmuprFixed& e, double* x, int count) {
  o.hyp.rows.need(k);
  bool regular = k != o.hyp.k0 && count <= 16;
  for (int i = 0; regular && i < count; i++) {
    double t = x[i];
    regular = !(std::fabs(t - o.hyp.th0) < TULM_ZERO) && !is_inf(t) && !rho_outside(o, t) && t != o.hyp.th0 &&
              gam_region(o, t) == 0;
  }
  if (!regular) {
    for (int i = 0; i < count; i++) {
      double t = x[i];
      x[i] = (k == o.hyp.k0 || std::fabs(t - o.hyp.th0) < TULM_ZERO || is_inf(t)) ? 0.0 : emupr_at(o, t, k, e);
    }
    return;
  }
  const bool own = e.r0 != 0;
  Law L[16];
  for (int i = 0; i < count; i++) {
    double t = x[i];
    double f = o.design.ff(t, k), fi = 1.0 / f;
    CorrAt c;
    corr_moving(o, t, k, own, f, fi, e.f0, e.f0i, c.r, c.r2);
    corr_finish(o, t, k, fi, c);
    L[i] = cond_law(o, e, c);
  }
  for (int i = 0; i < count; i++) x[i] = emupr_tail(o, e, L[i]);
}

void GeoEngine::igeo(double* x, int count, void* ex) {
  GeoCtx* c = static_cast<GeoCtx*>(ex);
  const GeoEngine& o = *c->obj;
  if (o.tally) o.tally->geo_neval += count;
  if (!c->failed) {
    // no exception may cross the integrator's C frames
    try {
      if (o.vu) {
        emupr_block(o, c->k, emupr_fixed(o), x, count);
      } else
        for (int i = 0; i < count; i++) x[i] = o.Emupr_vk(x[i], c->k);
      return;
    } catch (std::exception& e) {
      c->failed = true;
      c->msg = e.what();
    } catch (...) {
      c->failed = true;
      c->msg = "error in the integrand";
    }
  }
  for (int i = 0; i < count; i++) x[i] = 0.0;
}

// crossing intensity of the conditional process at t (variance unknown)
double GeoEngine::Emupr(double t, int k) const {
  if (k == hyp.k0 || std::fabs(t - hyp.th0) < TULM_ZERO || is_inf(t)) return 0.0;
  return emupr_at(*this, t, k, emupr_fixed(*this));
}

// Rice-formula intensity at level wmax of the conditional process
double GeoEngine::Emupr_vk(double t, int k) const {
  if (k == hyp.k0 || std::fabs(t - hyp.th0) < TULM_ZERO || is_inf(t)) return 0.0;
  CorrAt c = corr_at(*this, t, k);
  double a = 1.0 - c.r2;
  // a = 0: t coincides with th0 to rounding, where the density vanishes
  if (!(a > 0.0)) return 0.0;
  double s = std::sqrt(a);
  double r = c.r;
  double D = std::fabs(w0 - wmax * r);
  double e = D < TULM_ZERO ? -0.0 : -D;
  double s2 = c.s2;
  double g = std::sqrt(s2);
  double v = c.dg - s2 / a;
  if (v < TULM_ZERO2) return 0.0;
  double h = std::sqrt(v);
  double l = std::sqrt(s2 / v);
  double mm = Rf_dnorm4((wmax - r * w0) / s, 0.0, 1.0, 0) / s;
  double o = l * e / a;
  return mm * ((e * g / a) * Rf_pnorm5(o, 0.0, 1.0, 1, 0) + Rf_dnorm4(o, 0.0, 1.0, 0) * h);
}
