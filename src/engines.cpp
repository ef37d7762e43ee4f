// Significance-level engines: dispatch and approximate F, correlation
// geometry, geometric SLs, Monte-Carlo SLs.  The cosine law they integrate
// against is cosine_law.h, the single Gauss-Kronrod rules quadrature.h.
#include "tulm.h"
#include "report.h"
#include "quadrature.h"
#include <algorithm>
#include <cfloat>
#include <chrono>

// ===================================================================
// Cosine-distribution functions of the object: the free functions of
// cosine_law.h with the object's density constants and table.
// ===================================================================

// f_k(x), the constant looked up among those of the object's dimensions
static inline double fk_of(const Ctulm& o, int k, double x) {
  if (std::fabs(x) >= 1.0) return 0.0;
  double c;
  if (k == o.n) c = o.C_n;
  else if (k >= o.n - 4 && k <= o.n - 1) c = o.C[o.n - 1 - k];
  else c = cosine_law::get_C(k);
  return cosine_law::fk(k, x, c);
}

// the failure of sF_of: the diagnostic line unless quiet, then the error
[[noreturn]] static void sF_failed(const Ctulm& o, int k, double x) {
  // (the data are not dumped: a failure names its cause, not the response)
  if (!o.quiet) Rcpp::Rcout << "sF k arg vu  " << k << " " << x << " " << (o.vu ? 1 : 0) << std::endl;
  cosine_law::sF_invalid();
}

// sF(k, x), from the object's table on the fast path
static inline double sF_of(const Ctulm& o, int k, double x) {
  if (k < 0 || std::isnan(x)) sF_failed(o, k, x);
  return o.sf_cache.sF(k, x, o.cfg.fast);
}

// ===================================================================
// SL dispatch and approximate F
// ===================================================================

double Ctulm::sl_checked(const SlResult& r) const {
  if (ISNAN(r.value) || std::fabs(r.value) > TULM_DBL_MAX) {
    if (!quiet) report::sl_undefined(*this, r);
    throw_error(_("the SL is not defined here: its computation gave no finite value"));
  }
  return r.value;
}

// Far hypotheses.  Beyond about 1e11 times the size of the data the SL of a
// change-point has reached its limit (to about 1e-10), while further out the
// rounding of the set-up grows and its squares overflow at last; the
// same holds for alpha0 beyond 1e100 times the size of the response, where
// the SL is 0.  Such values, infinite ones included, are taken at these
// bounds.  native: the SL of a single change-point, whose set-up takes the
// infinite limits themselves where they have a meaning of their own: both
// for the broken line (beyond the data), +Inf for the model with a level
// (a constant) and both for the model without (-Inf: the no-change limit).
static double far_theta(const Ctulm& o, double t, bool native) {
  if (ISNAN(t)) return t;
  double size = std::max(1.0, std::max(std::fabs(o.xs[0]), std::fabs(o.xs[o.m - 1])));
  double lim = 1e11 * std::max(size, o.xs[o.m - 1] - o.xs[0]);
  if (!(std::fabs(t) > lim)) return t;
  if (native && (o.model_type != 1 || t > 0)) return t > 0 ? TULM_INF : -TULM_INF;
  return t > 0 ? lim : -lim;
}

static double far_alpha(const Ctulm& o, double a) {
  if (ISNAN(a)) return a;
  double size = 1.0;
  for (int i = 0; i < o.n; i++) size = std::max(size, std::fabs(o.y[i]));
  double lim = 1e100 * size;
  if (std::fabs(a) > lim) return a > 0 ? lim : -lim;
  return a;
}

SlResult Ctulm::sl_eval(double theta0, METHOD method, McListener* mc) {
  // every SL is a unit of the long searches (intervals, regions): let the
  // user interrupt between them
  Rcpp::checkUserInterrupt();
  SlResult r;
  r.method = method;
  double s = 1.0, err = 0.0;
  // (-Inf of the model with a level is the straight line of any change-point
  // left of the data)
  double asked = theta0;
  if (!exact_fit) theta0 = far_theta(*this, theta0, true);
  bool far = theta0 != asked && !ISNAN(asked);
  if (exact_fit) {
    // the exact-fit rule never reaches set_theta0, which rejects a NaN
    if (ISNAN(theta0)) throw_error(_("invalid 'theta0' value"));
    double t = mle(false, NULL);
    if (ISNAN(t)) s = 1.0;
    else if (t == theta0) s = 1.0;
    else if (model_type == 1 && t == xs[0]) s = theta0 <= t ? 1.0 : 0.0;
    else s = 0.0;
    r.value = s;
    r.exact = true;
    r.theta = theta0;
    r.th0 = th0;
    return r;
  }
  set_theta0(theta0, method);
  s = 1.0;
  if (std::fabs(w0) < wmax) {
    switch (method) {
      case GEO:
        s = sl_geo(&err);
        break;
      case GEO2: {
        double a = ahigh(GEO, th0);
        set_alpha0(a, GEO2);
        s = sl_geo2(&err);
        break;
      }
      case AF:
        s = sl_af(0);
        break;
      case AF2:
        s = sl_af(2);
        break;
      case MC:
        s = sl_mc(r.mc, mc);
        break;
      default:
        s = 1.0;
    }
  }
  r.value = s;
  r.err = err;
  r.theta = far ? asked : th0;
  r.th0 = th0;
  return r;
}

SlResult Ctulm::sl_eval(double theta0, double alpha0, METHOD method, McListener* mc) {
  // every SL is a unit of the long searches (intervals, regions): let the
  // user interrupt between them
  Rcpp::checkUserInterrupt();
  SlResult r;
  r.method = method;
  r.joint = true;
  double s = 0.0, err = 0.0;
  bool exact = exact_fit;
  double asked = theta0, asked_a = alpha0;
  if (!exact) {
    theta0 = far_theta(*this, theta0, false);
    alpha0 = far_alpha(*this, alpha0);
  }
  bool far = theta0 != asked && !ISNAN(asked);
  if (exact) {
    // the same input checks as set_theta0 and set_alpha0 on the other path
    if (ISNAN(theta0)) throw_error(_("invalid 'theta0' value"));
    if (std::fabs(alpha0) > TULM_DBL_MAX || ISNAN(alpha0)) throw_error(_("invalid 'alpha0' value"));
    double t = mle(false, NULL);
    if (ISNAN(t) || (t == xs[0] && theta0 <= t)) {
      double y0 = y[ixs[0]], y1 = y[ixs[1]];
      double b = (y1 - y0) / (xs[1] - xs[0]);
      s = std::fabs(alpha0 - (y0 + b * (theta0 - xs[0]))) < TULM_ZERO ? 1.0 : 0.0;
    } else {
      set_theta0(theta0, method);
      set_alpha0(alpha0, method);
      s = rss_a0 < TULM_ZERO ? 1.0 : 0.0;
    }
  } else {
    set_theta0(theta0, method);
    set_alpha0(alpha0, method);
    switch (method) {
      case GEO:
        // with a known variance a likelihood-ratio statistic past 1e4 has an
        // SL far below the smallest double (the chi-square tail alone is
        // exp(-5000)); the integrals of the geometric engine cannot be set
        // up there
        s = !vu && rss_a0 - rss > 1e4 ? 0.0 : sl_geo2(&err);
        break;
      case AF:
        s = sl_af2();
        break;
      case MC:
        s = sl_mc2(r.mc, mc);
        break;
      default:
        s = 1.0;
    }
  }
  r.value = s;
  r.err = err;
  r.exact = exact;
  r.theta = exact || far ? asked : th0;
  r.alpha = asked_a;
  r.th0 = th0;
  return r;
}

double Ctulm::sl_af(int k) const {
  double q = 1.0 + (th0out ? 1.0 : 0.0) + (k == 2 ? 1.0 : 0.0);
  double S0 = yy - ygam0 * ygam0;
  if (!vu) return 1.0 - Rf_pchisq(std::fabs(S0 - rss), q, 1, 0);
  return 1.0 - Rf_pf(((d - 2) / q) * std::fabs(S0 / rss - 1.0), q, (double)(d - 2), 1, 0);
}

double Ctulm::sl_af2() const {
  double q = 2.0 + (th0out ? 1.0 : 0.0);
  if (!vu) return 1.0 - Rf_pchisq(std::fabs(rss_a0 - rss), q, 1, 0);
  return 1.0 - Rf_pf(((d - 2) / q) * std::fabs(rss_a0 / rss - 1.0), q, (double)(d - 2), 1, 0);
}

// ===================================================================
// Correlation geometry
// ===================================================================
// For t in interval k the curve is gam(t) = q_f(t, k)/sqrt(ff(t, k)); its
// correlation with g0 = gam(th0) is a ratio of a linear function of t and
// sqrt(ff).  Everything below works from the per-interval scalar tables.

// Constant regions of gam: 2 = last region, 1 = first region, 0 = moving.
static inline int gam_region(const Ctulm& o, double t) {
  if (o.xs[o.m - 2] <= t && t < o.xs[o.m - 1]) return 2;
  switch (o.model_type) {
    case 0:
      return (o.xs[0] < t && t <= o.xs[1]) ? 1 : 0;
    case 1:
      return t <= o.xs[0] ? 1 : 0;
    default:
      return std::fabs(t) > TULM_DBL_MAX ? 1 : 0;
  }
}

static inline bool rho_outside(const Ctulm& o, double t) {
  return t >= o.xs[o.m - 1] || (o.model_type == 0 && t < o.xs[0]);
}

static inline bool is_inf(double t) { return std::fabs(t) > TULM_DBL_MAX; }

// min(1, v) that lets a NaN through (the dispatch turns it into an error)
static inline double cap1(double v) { return v > 1.0 ? 1.0 : v; }

double Ctulm::rho(double t, int k) const {
  if (rho_outside(*this, t)) return TULM_NAN;
  int rt = gam_region(*this, t), r0 = gam_region(*this, th0);
  if (t == th0 || (rt != 0 && rt == r0)) return 1.0;
  double r;
  if (rt == 1) r = rho_first;
  else if (rt == 2) r = rho_last;
  else if (r0 != 0) r = (qx0[k] - t * q10[k]) / std::sqrt(ff(t, k));
  else r = (f0x[k] - t * f01[k]) / std::sqrt(ff(t, k) * ff(th0, k0));
  // next to th0 rounding can carry a correlation past +-1, where the
  // conditional laws have no meaning (1 - rho^2 < 0): keep it in [-1, 1]
  if (r > 1.0) return 1.0;
  if (r < -1.0) return -1.0;
  return r;
}

double Ctulm::rho(double t) const { return rho(t, interval_of(t)); }

double Ctulm::rhosq(double t, int k) const {
  if (rho_outside(*this, t)) return TULM_NAN;
  int rt = gam_region(*this, t), r0 = gam_region(*this, th0);
  if (t == th0 || (rt != 0 && rt == r0)) return 1.0;
  double r2;
  if (rt == 1) {
    r2 = rho_first * rho_first;
  } else if (rt == 2) {
    r2 = rho_last * rho_last;
  } else if (r0 != 0) {
    double c = qx0[k] - t * q10[k];
    r2 = c * c / ff(t, k);
  } else {
    double c = f0x[k] - t * f01[k];
    r2 = (c / ff(t, k)) * (c / ff(th0, k0));
  }
  return r2 > 1.0 ? 1.0 : r2;
}

double Ctulm::drho(double t, int k) const {
  if (rho_outside(*this, t)) return TULM_NAN;
  if (is_inf(t)) return 0.0;
  double f = ff(t, k);
  double D = (thZp_num[k] - thZp_den[k] * t) / (std::sqrt(f) * f);
  return th0 > t ? -D : D;
}

double Ctulm::drhosq(double t, int k) const {
  if (rho_outside(*this, t)) return TULM_NAN;
  if (is_inf(t)) return 0.0;
  double f = ff(t, k);
  double c = thZp_num[k] - thZp_den[k] * t;
  return c * c / (f * f * f);
}

double Ctulm::dgsq(double t, int k) const {
  if (rho_outside(*this, t)) return TULM_NAN;
  if (fdet[k] == 0.0) return 0.0;
  double f = ff(t, k);
  return fdet[k] / (f * f);
}

// t lies in interval k (end points included)
static inline bool in_interval(const Ctulm& o, double t, int k) {
  if (k > 0) return o.xs[k - 1] <= t && t <= o.xs[k];
  return t <= o.xs[0];
}

double Ctulm::rho_inv(double s, int k, int hilo) const {
  bool ok = k >= 0 && k >= kfirst && k < m;
  if (ok) {
    // the two constant-region intervals: only their ends can be hit
    if (k == m - 1) {
      if (std::fabs(rho(xs[m - 2], k) - s) < TULM_ZERO) return xs[m - 2];
      ok = false;
    } else if (k == kfirst) {
      if (std::fabs(rho(xs[kfirst], k) - s) < TULM_ZERO) return xs[kfirst];
      ok = false;
    } else if (s == 1.0) {
      if (in_interval(*this, th0, k)) return th0;
      if (k == m - 2 && k0 == m - 1) return xs[m - 2];
      if (k == kfirst + 1 && k0 == kfirst) return xs[kfirst];
      ok = false;
    }
  }
  if (ok) {
    if (std::fabs(rho(xs[k], k) - s) < TULM_ZERO) return xs[k];
    double Z = thZp_num[k] / thZp_den[k];
    if (k > 0) {
      if (std::fabs(rho(xs[k - 1], k) - s) < TULM_ZERO) return xs[k - 1];
      if (xs[k - 1] < Z && Z < xs[k] && std::fabs(rho(Z, k) - s) < TULM_ZERO) return Z;
    } else {
      if (std::fabs(rho(-TULM_INF, 0) - s) < TULM_ZERO) return -TULM_INF;
      if (Z < xs[0] && std::fabs(rho(Z, k) - s) < TULM_ZERO) return Z;
    }
    if (std::fabs(s) < TULM_ZERO) {
      double t0 = f0x[k] / f01[k];
      if (in_interval(*this, t0, k)) return t0;
    }
    // (c0 - t c1)^2 = L ff(t, k), with g0 in the representation that is valid
    double c1, c0, L;
    if (k0 == m - 1 || k0 == kfirst || (kfirst >= 0 && th0 == xs[kfirst]) || (kfirst < 0 && k0 == 0)) {
      c1 = q10[k];
      c0 = qx0[k];
      L = s * s;
    } else {
      c1 = f01[k];
      c0 = f0x[k];
      L = s * s * ff(th0, k0);
    }
    double A = L * f11[k] - c1 * c1;
    double B = c0 * c1 - L * fx1[k];
    double C = L * fxx[k] - c0 * c0;
    double disc = B * B - A * C;
    if (disc <= 0.0) {
      double t = -B / A;
      if (in_interval(*this, t, k) && std::fabs(rho(t, k) - s) < tol_rho) return t;
    } else {
      double sq = std::sqrt(disc);
      double t1 = (-B - sq) / A, t2 = (sq - B) / A;
      bool v1 = in_interval(*this, t1, k) && std::fabs(rho(t1, k) - s) < tol_rho;
      bool v2 = in_interval(*this, t2, k) && std::fabs(rho(t2, k) - s) < tol_rho;
      if (v1 && v2) return hilo >= 0 ? std::max(t1, t2) : std::min(t1, t2);
      if (v1) return t1;
      if (v2) return t2;
    }
  }
  // no inverse: diagnostic dump, then the error
  bool kk = k >= 0 && k <= m;
  if (quiet) throw_error(_("'rho_inv' no inverse for given 'rho' in data interval"));
  Rcpp::Rcout << "s k hilo  " << s << " " << k << " " << hilo << std::endl;
  Rcpp::Rcout << "k0 th0 a0  " << k0 << " " << th0 << " " << a0 << std::endl;
  if (kk) {
    Rcpp::Rcout << "thZp  " << thZp_num[k] << " " << thZp_den[k] << " " << thZp_num[k] / thZp_den[k] << std::endl;
    Rcpp::Rcout << "q10 qx0  " << q10[k] << " " << qx0[k] << std::endl;
    Rcpp::Rcout << "ff f01 f0x 11 x1 xx  " << ff(th0, k0) << " " << f01[k] << " " << f0x[k] << " " << f11[k] << " "
                << fx1[k] << " " << fxx[k] << std::endl;
  }
  // (the data themselves are not dumped)
  throw_error(_("'rho_inv' no inverse for given 'rho' in data interval"));
}

// ===================================================================
// Geometric SL, variance unknown and known
// ===================================================================
// Conditional on <U, g0> = w0 the SL is assembled side by side and sign by
// sign from closed-form terms (the largest single-point exceedance
// probability along the curve) and integrals of a crossing intensity over
// the stretches of each data interval where crossings of wmax are possible.

namespace {

// One side of th0: direction f, first and last interval visited.
struct Walk {
  int f, h, g;
};

// Shorthand of the conditional laws for the current w0 and wmax.
struct Cond {
  double w0, wmax, z, lo, hi, umin, ukmin;
  explicit Cond(const Ctulm& o) : w0(o.w0), wmax(o.wmax) {
    z = w0 / wmax;
    double c = std::sqrt((1.0 - wmax * wmax) * (1.0 - w0 * w0));
    lo = w0 * wmax - c;
    hi = w0 * wmax + c;
    umin = std::sqrt((wmax * wmax - w0 * w0) / (1.0 - w0 * w0));
    ukmin = std::sqrt(wmax * wmax - w0 * w0);
  }
  // cosine argument of the conditional law at correlation r (variance unknown)
  double u(double r) const { return (wmax - r * w0) / std::sqrt((1.0 - w0 * w0) * (1.0 - r * r)); }
  // standardised level at correlation r (variance known)
  double uk(double r) const { return (wmax - r * w0) / std::sqrt(1.0 - r * r); }
};

}  // namespace

// A bound on the crossing intensity of the conditional process over a
// stretch of data interval k on which the correlation rho(t) = <gam(t), g0>
// stays in [r1, r2].  With u(r) the standardised level at correlation r and
// |gam'| the speed of the curve:
//   variance unknown: Emupr <= c_(d-2) sF(d-3, 0) (1 - u^2)^((d-3)/2) / sqrt(1 - r^2) |gam'|
//     (fk(d-2, u) / V times T <= sqrt(h (1 - u^2)) |gam'|, and sF(d-3, -G) <= sF(d-3, 0));
//   variance known: Emupr_vk <= phi(u) / sqrt(1 - r^2) |gam'| / sqrt(2 pi)
//     (the first term of E[(mu + sigma Z)^+] is negative since mu <= 0).
// Over [r1, r2] u is smallest at the point nearest z = w0 / wmax (u falls
// up to z and rises beyond), and 1 / sqrt(1 - r^2) is largest at the end
// of larger |r|.  Near r = +-1 that second factor is unbounded, so the
// same quantity is also bounded as u (1 - u^2)^((d-3)/2) sqrt(h) / delta
// (resp. u phi(u) / delta), delta = wmax - r w0 = u V, with the largest u
// phi(u)-type factor over u >= u(z-point) and the smallest delta; the
// smaller of the two bounds is used.  The integral over the stretch is then
// at most the bound times the arc length of interval k.  true: the
// stretch's integral is below geo_tau and need not be computed.
// c_(d-2) sF(d-3, 0), the constant of the intensity bounds (variance
// unknown), kept for the dimension it was computed for
static double intensity_const(const Ctulm& o) {
  if (o.geo_bc_d != o.d) {
    o.geo_bc = cosine_law::get_C(o.d - 2) * sF_of(o, o.d - 3, 0.0);
    o.geo_bc_d = o.d;
  }
  return o.geo_bc;
}

// per-stretch threshold: the stretches and pieces left out add up to at
// most 1e-9 each way (at most 4 (m + 2) of them)
double Ctulm::geo_tau() const { return 1e-9 / (4.0 * (m + 2.0)); }

// true: the upper tail beyond u of the cosine law of dimension d - 2 is below
// geo_tau, by tail(u) <= c_k (1 - u^2)^(k/2) / (k u) (s / u >= 1 on [u, 1])
bool Ctulm::geo_tail_negligible(double u) const {
  if (!cfg.fast || d < 4 || !(u > 0.0)) return false;
  if (u >= 1.0) return true;
  int k = d - 2;
  if (geo_tc_d != k) {
    geo_tc = cosine_law::get_C(k);
    geo_tc_d = k;
  }
  return geo_tc * std::pow(1.0 - u * u, 0.5 * k) / (k * u) < geo_tau();
}

static bool geo_negligible(const Ctulm& o, const Cond& c, int k, double r1, double r2) {
  if (!o.cfg.fast || k < 0 || k > o.m) return false;
  const double tau = o.geo_tau();
  const int d = o.d;
  double L = o.arc[k];
  if (!(L >= 0.0) || !R_FINITE(L)) return false;
  if (L == 0.0) return true;
  double rlo = std::max(-1.0, std::min(r1, r2)), rhi = std::min(1.0, std::max(r1, r2));
  if (!(rlo <= rhi)) return false;
  if (!(c.wmax >= std::fabs(c.w0)) || !(c.wmax > 0.0) || (o.vu && std::fabs(c.w0) >= 1.0)) return false;
  double rc = std::min(std::max(c.z, rlo), rhi);
  double a_c = 1.0 - rc * rc;
  if (!(a_c > 0.0)) return false;
  double smin = std::sqrt(std::max(0.0, 1.0 - std::max(rlo * rlo, rhi * rhi)));
  double dmin = c.wmax - std::max(rlo * c.w0, rhi * c.w0);
  double bound;
  if (o.vu) {
    if (d < 4) return false;
    // outside the band [lo, hi] the level cannot be reached: u >= 1
    if (rhi < c.lo || rlo > c.hi) return true;
    double h = 1.0 - c.w0 * c.w0;
    double uc = (c.wmax - rc * c.w0) / std::sqrt(h * a_c);
    if (!(uc >= 0.0)) return false;
    if (uc >= 1.0) return true;
    double p = 0.5 * (d - 3);
    double Pc = std::pow(1.0 - uc * uc, p);
    double A = smin > 0.0 ? Pc / smin : TULM_INF;
    double B = TULM_INF;
    if (dmin > 0.0) {
      double ug = std::max(uc, 1.0 / std::sqrt(d - 2.0));
      B = ug >= 1.0 ? 0.0 : ug * (ug == uc ? Pc : std::pow(1.0 - ug * ug, p)) * std::sqrt(h) / dmin;
    }
    bound = intensity_const(o) * std::min(A, B);
  } else {
    double uc = (c.wmax - rc * c.w0) / std::sqrt(a_c);
    if (!(uc >= 0.0)) return false;
    double A = smin > 0.0 ? Rf_dnorm4(uc, 0.0, 1.0, 0) / smin : TULM_INF;
    double B = TULM_INF;
    if (dmin > 0.0) {
      double ug = std::max(uc, 1.0);
      B = ug * Rf_dnorm4(ug, 0.0, 1.0, 0) / dmin;
    }
    bound = std::min(A, B) / 2.5066282746310002;
  }
  // a factor 2 for the rounding of the tables the integrand is built from
  if (2.0 * bound * L < tau) {
    o.counters.geo_skipped++;
    return true;
  }
  return false;
}

// An upper bound on the geometric SL of a change-point inside the data
// that depends on the observed statistics alone: w = |w0| and wm = wmax.
// The SL is the sum over both sides of th0 and both signs of w0 of a
// single-point term (at most the exceedance probability at the best
// correlation z, F(d-2, -umin) or Phi(-ukmin)), with general Sigma the
// increments of that probability over the monotone pieces of rho (each at
// most the same, two pieces per interval), and crossing-intensity integrals.
// By the bound of geo_negligible in its second form, with u >= umin and
// delta >= wm - w, the intensity is at most
//   c_(d-2) sF(d-3, 0) g(max(umin, (d-2)^-1/2)) / (wm - w) |gam'|,
//   g(u) = u (1 - u^2)^((d-3)/2)                     (variance unknown),
//   g(max(ukmin, 1)) / (wm - w) / sqrt(2 pi) |gam'|,  g(u) = u phi(u) (known),
// and each sign's two sides run over the curve once, so the integrals add
// up to at most twice that times the length of the curve.  Every term grows
// with w: the bound is non-decreasing in w.  NaN: no bound (tiny d).
double Ctulm::geo_sl_bound(double w, double wm) const {
  w = std::fabs(w);
  if (!(wm > w) || !(wm > 0.0)) return 1.0;
  double NB = cov->diagonal() ? 4.0 : 4.0 + 4.0 * (m + 1.0);
  double L = gam_length;
  if (!R_FINITE(L) || L < 0.0) return TULM_NAN;
  if (vu) {
    if (d < 4 || !(wm < 1.0)) return TULM_NAN;
    double u2 = (wm * wm - w * w) / (1.0 - w * w);
    double umin = std::sqrt(std::max(0.0, u2));
    if (umin >= 1.0) return 0.0;
    double ug = std::max(umin, 1.0 / std::sqrt(d - 2.0));
    double g = ug >= 1.0 ? 0.0 : ug * std::pow(1.0 - ug * ug, 0.5 * (d - 3));
    return NB * cosine_law::F(d - 2, -umin) + 2.0 * L * intensity_const(*this) * g / (wm - w);
  }
  double uk = std::sqrt(std::max(0.0, wm * wm - w * w));
  double ug = std::max(uk, 1.0);
  double g = ug * Rf_dnorm4(ug, 0.0, 1.0, 0);
  return NB * Rf_pnorm5(-uk, 0.0, 1.0, 1, 0) + 2.0 * L * g / (wm - w) / 2.5066282746310002;
}

// The largest w (found by halving, to 2^-60 of wm) at which geo_sl_bound is
// still at most target; -1 when there is none.
double Ctulm::ci_wstar(double wm, double target) const {
  if (!(target > 0.0) || !(wm > 0.0)) return -1.0;
  double b0 = geo_sl_bound(0.0, wm);
  if (!(b0 <= target)) return -1.0;
  double lo = 0.0, hi = wm;
  for (int i = 0; i < 60; i++) {
    double mid = 0.5 * (lo + hi);
    double b = geo_sl_bound(mid, wm);
    if (b <= target) lo = mid;
    else hi = mid;   // (a NaN counts as above)
  }
  return lo;
}

// r-range of data interval k between its ends a, b (b may be -Inf): the
// values at the ends and at the stationary point of rho when it lies inside
static void rho_range(const Ctulm& o, int k, double a, double b, double ra, double rb, double& r1, double& r2) {
  r1 = std::min(ra, rb);
  r2 = std::max(ra, rb);
  double A = o.thZp_num[k] / o.thZp_den[k];
  double lo = std::min(a, b), hi = std::max(a, b);
  if (R_FINITE(A) && lo < A && A < hi) {
    double rA = o.rho(A, k);
    r1 = std::min(r1, rA);
    r2 = std::max(r2, rA);
  }
}

// Steps 1 to 3 of the walk; false when there is nothing to visit or evaluate.
static bool walk_setup(const Ctulm& o, double t, Walk& w) {
  if (std::fabs(o.th0 - t) < TULM_ZERO) return false;
  w.f = t > o.th0 ? 1 : -1;
  if (w.f == 1) {
    w.h = o.k0 + 1;
    w.g = o.m - 2;
  } else {
    w.h = o.k0 - 1;
    w.g = o.kfirst + 1;
  }
  if (o.th0 > t && o.k0 > 0 && o.th0 == o.xs[o.k0 - 1]) w.h = o.k0 - 2;
  if (o.kfirst >= 0 && t > o.th0 && o.xs[o.kfirst] > o.th0) w.h = o.kfirst + 2;
  if (o.th0 > t && o.th0 > o.xs[o.m - 2]) w.h = o.m - 3;
  // an upper side that starts at or beyond the last data value has no point
  // to evaluate (only reachable by direct calls, not through sl_geo)
  if (w.f == 1 && w.h > o.m - 1) return false;
  return true;
}

static inline bool walk_visits(const Walk& w, int j) { return (j - w.g) * w.f <= 0; }

// near and far end of a visited interval
static inline void walk_ends(const Ctulm& o, const Walk& w, int j, double& a, double& b) {
  if (w.f == 1) {
    a = o.xs[j - 1];
    b = o.xs[j];
  } else {
    a = o.xs[j];
    b = j <= 0 ? -TULM_INF : o.xs[j - 1];
  }
}

// correlation at the first data point beyond the arc of th0
// The visited intervals of a side, each split at the stationary point of
// rho when that lies inside it, so that every piece is monotone; returns the
// summed pieces and their summed error estimate in *err.
typedef double (Ctulm::*piece_fun)(int, double, double, int, double*) const;
static double walk_pieces(const Ctulm& o, const Walk& w, piece_fun piece, double* err) {
  double S = 0.0, E = 0.0;
  for (int j = w.h; walk_visits(w, j); j += w.f) {
    double a, b, e1 = 0.0, e2 = 0.0;
    walk_ends(o, w, j, a, b);
    double A = o.thZp_num[j] / o.thZp_den[j];
    if ((j <= 0 || A > o.xs[j - 1]) && A < o.xs[j]) {
      S += (o.*piece)(j, a, A, -w.f, &e1);
      S += (o.*piece)(j, A, b, w.f, &e2);
    } else {
      S += (o.*piece)(j, a, b, 1, &e1);
    }
    E += e1 + e2;
  }
  *err = E;
  return S;
}

static inline double walk_first_rho(const Ctulm& o, const Walk& w) {
  if (w.f == 1) return o.rho(o.xs[w.h - 1], w.h);
  return w.h < 0 ? o.rho(-TULM_INF, 0) : o.rho(o.xs[w.h], w.h);
}

static inline double cc_of(const Ctulm& o, int k) {
  return std::sqrt((1.0 - o.rhosq_max[k]) * (1.0 - o.wmax * o.wmax)) / o.wmax;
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
static double gk_arc_scale(const Ctulm& o, int k, double a, double b) {
  double lo = std::min(a, b), hi = std::max(a, b);
  double ang = o.gam_angle(lo, hi, k);
  if (!(ang >= 0.0)) return TULM_INF;
  double rmax = std::max(o.rho(lo, k), o.rho(hi, k));
  double A = o.thZp_num[k] / o.thZp_den[k];
  if (R_FINITE(A) && lo < A && A < hi) rmax = std::max(rmax, o.rho(A, k));
  if (!(rmax < 1.0)) return TULM_INF;   // (NaN too)
  double sphi = std::sqrt((1.0 - rmax) * (1.0 + rmax));
  return ang * (std::sqrt((double)o.d) + 1.0 / sphi);
}

// One QUADPACK call of the crossing intensity of interval k between the
// finite end `from` and `to` (which may be -Inf).  Adds the error estimate
// to *err and returns the absolute value of the integral.  On the fast path
// a finite stretch first tries single Gauss-Kronrod pairs.
static double quad(const Ctulm& o, int k, double from, double to, double* err) {
  GeoCtx ctx = {&o, k, false, std::string()};
  double epsabs = o.acc / (2.0 * o.n);
  double epsrel = o.acc_geo / 2.0;
  // an accuracy of 0 (or an unvalidated negative or NaN one) would make
  // QUADPACK refuse the call and return 0: ask for the best it can do
  if (!(epsabs >= 0.0)) epsabs = 0.0;
  if (!(epsrel >= 0.0)) epsrel = 0.0;
  if (epsabs <= 0.0 && epsrel < 50.0 * DBL_EPSILON) epsrel = 50.0 * DBL_EPSILON;
  int limit = 100, lenw = 400, last = 0, neval = 0, ier = 0;
  int iwork[100];
  double work[400];
  double result = 0.0, abserr = 0.0;
  if (is_inf(from) || is_inf(to)) {
    double bound = is_inf(from) ? to : from;
    int inf = -1;
    Rdqagi(Ctulm::igeo, &ctx, &bound, &inf, &epsabs, &epsrel, &result, &abserr, &neval, &ier, &limit, &lenw,
           &last, iwork, work);
  } else {
    double a = from, b = to;
    bool done = false;
    const quadrature::IntegrFn f = {Ctulm::igeo, &ctx};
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
    double scale = o.cfg.fast ? gk_arc_scale(o, k, a, b) : TULM_INF;
    double tau = o.geo_tau();
    if (o.cfg.fast && o.cfg.gk7_first && scale <= o.cfg.gk7_arc) {
      quadrature::Gk7Result g = quadrature::gk7(f, a, b);
      if (ctx.failed) throw_error(ctx.msg);
      if (R_FINITE(g.value) && g.diff <= std::max(tau, 1e-7 * std::fabs(g.value))) {
        o.counters.gk7_acc++;
        result = g.value;
        abserr = g.diff;
        done = true;
      } else {
        o.counters.gk7_rej++;
      }
    } else if (o.cfg.fast && o.cfg.gk7_first) {
      o.counters.gk7_skip++;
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
    if (!done)
      Rdqags(Ctulm::igeo, &ctx, &a, &b, &epsabs, &epsrel, &result, &abserr, &neval, &ier, &limit, &lenw, &last,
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
static inline void corr_moving(const Ctulm& o, double t, int k, bool own, double f, double fi, double f0,
                               double f0i, double& r, double& r2) {
  if (own) {
    double q = o.qx0[k] - t * o.q10[k];
    r = q / std::sqrt(f);
    r2 = q * q * fi;
  } else {
    double q = o.f0x[k] - t * o.f01[k];
    r = q / std::sqrt(f * f0);
    r2 = (q * fi) * (q * f0i);
  }
}

// clamps r and r2 and adds the derivative terms s2 and dg
static inline void corr_finish(const Ctulm& o, double t, int k, double fi, CorrAt& c) {
  c.r = c.r > 1.0 ? 1.0 : c.r;
  c.r = c.r < -1.0 ? -1.0 : c.r;
  c.r2 = c.r2 > 1.0 ? 1.0 : c.r2;
  double q = o.thZp_num[k] - o.thZp_den[k] * t;
  double fi2 = fi * fi;
  c.s2 = q * q * (fi2 * fi);
  c.dg = o.fdet[k] == 0.0 ? 0.0 : o.fdet[k] * fi2;
}

// r0 = gam_region(o, o.th0), f0 = ff(th0, k0) and f0i = 1 / f0, fixed for
// one theta0
static inline CorrAt corr_at(const Ctulm& o, double t, int k, int r0, double f0, double f0i) {
  CorrAt c;
  if (rho_outside(o, t)) {
    c.r = c.r2 = c.s2 = c.dg = TULM_NAN;
    return c;
  }
  double f = o.ff(t, k), fi = 1.0 / f;
  int rt = gam_region(o, t);
  if (t == o.th0 || (rt != 0 && rt == r0)) {
    c.r = 1.0;
    c.r2 = 1.0;
  } else if (rt == 1) {
    c.r = o.rho_first;
    c.r2 = o.rho_first * o.rho_first;
  } else if (rt == 2) {
    c.r = o.rho_last;
    c.r2 = o.rho_last * o.rho_last;
  } else {
    corr_moving(o, t, k, r0 != 0, f, fi, f0, f0i, c.r, c.r2);
  }
  corr_finish(o, t, k, fi, c);
  return c;
}
static inline CorrAt corr_at(const Ctulm& o, double t, int k) {
  double f0 = o.ff(o.th0, o.k0);
  return corr_at(o, t, k, gam_region(o, o.th0), f0, 1.0 / f0);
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
static EmuprFixed emupr_fixed(const Ctulm& o) {
  EmuprFixed e;
  e.r0 = gam_region(o, o.th0);
  e.f0 = o.ff(o.th0, o.k0);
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
static inline Law cond_law(const Ctulm& o, const EmuprFixed& e, const CorrAt& c) {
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
static inline double emupr_tail(const Ctulm& o, const EmuprFixed& e, const Law& L) {
  if (!L.ok) return 0.0;
  double x = L.x;
  double fkv = std::fabs(x) >= 1.0 ? 0.0 : cosine_law::cos_power(o.d - 2, 1.0 - x * x) * e.cf;
  double g = -L.G, sv;
  if (e.table && g > -TULM_ONE && g < TULM_ONE) sv = e.tab->at(g);
  else sv = sF_of(o, o.d - 3, g);
  return fkv * L.iV * L.T * sv;
}

// Emupr at a finite t of interval k != k0, t != th0
static inline double emupr_at(const Ctulm& o, double t, int k, const EmuprFixed& e) {
  return emupr_tail(o, e, cond_law(o, e, corr_at(o, t, k, e.r0, e.f0, e.f0i)));
}

// emupr_at at the nodes x[0 .. count) of one stretch of interval k, in
// place.  When every node is an ordinary point of a moving region (not th0,
// finite, inside the curve) the geometry and the conditional law of all
// nodes come first, in one loop without branches on the data, which the
// processor overlaps across nodes; fk and sF follow in a second loop.  The
// same operations as emupr_at, so the same values; any other stretch takes
// emupr_at node by node.
static void emupr_block(const Ctulm& o, int k, const EmuprFixed& e, double* x, int count) {
  bool regular = k != o.k0 && count <= 16;
  for (int i = 0; regular && i < count; i++) {
    double t = x[i];
    regular = !(std::fabs(t - o.th0) < TULM_ZERO) && !is_inf(t) && !rho_outside(o, t) && t != o.th0 &&
              gam_region(o, t) == 0;
  }
  if (!regular) {
    for (int i = 0; i < count; i++) {
      double t = x[i];
      x[i] = (k == o.k0 || std::fabs(t - o.th0) < TULM_ZERO || is_inf(t)) ? 0.0 : emupr_at(o, t, k, e);
    }
    return;
  }
  const bool own = e.r0 != 0;
  Law L[16];
  for (int i = 0; i < count; i++) {
    double t = x[i];
    double f = o.ff(t, k), fi = 1.0 / f;
    CorrAt c;
    corr_moving(o, t, k, own, f, fi, e.f0, e.f0i, c.r, c.r2);
    corr_finish(o, t, k, fi, c);
    L[i] = cond_law(o, e, c);
  }
  for (int i = 0; i < count; i++) x[i] = emupr_tail(o, e, L[i]);
}

void Ctulm::igeo(double* x, int count, void* ex) {
  GeoCtx* c = static_cast<GeoCtx*>(ex);
  const Ctulm& o = *c->obj;
  o.counters.geo_neval += count;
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

double Ctulm::sl_geo(double* err) {
  if (err) *err = 0.0;
  counters.reset_geo();
  if (th0out) return cap1(geo_ex());
  if (std::fabs(w0) >= wmax) return 1.0;
  // w0 is negated for the second sign of each pair; put it back on any exit
  struct Restore {
    double& v;
    double saved;
    ~Restore() { v = saved; }
  } restore = {w0, w0};
  double S = 0.0, E = 0.0, e = 0.0;
  if (th0 < xs[m - 2]) {
    S += geo(xs[m - 2], &e);
    E += e;
    w0 = -w0;
    S += geo(xs[m - 2], &e);
    E += e;
  }
  double L = kfirst >= 0 ? xs[kfirst] : -TULM_INF;
  if (th0 > L) {
    S += geo(L, &e);
    E += e;
    w0 = -w0;
    S += geo(L, &e);
    E += e;
  }
  if (err) *err = E;
  return cap1(S);
}

double Ctulm::geo(double t, double* err) const {
  *err = 0.0;
  double r;
  if (vu) r = cov->diagonal() ? geo_vu_D(t, err) : geo_vu_ND(t, err);
  else r = cov->diagonal() ? geo_vk_D(t, err) : geo_vk_ND(t, err);
  return cap1(r);
}

double Ctulm::geo_ex() const { return vu ? geo_vu_ex() : geo_vk_ex(); }

// tube formula for the whole curve
double Ctulm::geo_vu_ex() const {
  return 2.0 * cosine_law::F(d - 1, -wmax) + std::pow(1.0 - wmax * wmax, d / 2.0 - 1.0) * gam_length / M_PI;
}

double Ctulm::geo_vu_ND(double t, double* err) const {
  *err = 0.0;
  Walk w;
  if (!walk_setup(*this, t, w)) return 0.0;
  Cond c(*this);
  double o = walk_first_rho(*this, w);
  double B = c.hi > o ? cosine_law::F(d - 2, -(c.z > o ? c.umin : c.u(o))) : 0.0;
  double S = walk_pieces(*this, w, &Ctulm::geo_vu_NDab, err);
  return cap1(B + S);
}

double Ctulm::geo_vu_NDab(int k, double a, double b, int hilo, double* err) const {
  *err = 0.0;
  if (std::fabs(a - b) < TULM_ZERO || a == b) return 0.0;
  Cond c(*this);
  int dd = d - 2;
  double ra = rho(a, k), rb = rho(b, k);
  double rmax = std::max(ra, rb), rmin = std::min(ra, rb);
  if (c.lo > rmax || rmin > c.hi) return 0.0;
  double P = 0.0;
  // the increase of the single-point exceedance probability over the piece
  // is at most its value at the piece's best correlation
  double ubest = ra > rb ? (c.z > rb ? c.umin : c.u(rb)) : (rb > c.z ? c.umin : c.u(rb));
  if (geo_tail_negligible(ubest)) {
  } else if (ra > rb) {
    if (ra > c.z) {
      double P1 = ra > c.hi ? 1.0 : cosine_law::F(dd, c.u(ra));
      double P2 = c.z > rb ? cosine_law::F(dd, c.umin) : cosine_law::F(dd, c.u(rb));
      P = P1 - P2;
    }
  } else {
    if (c.z > ra) {
      double P1 = c.lo > ra ? 1.0 : cosine_law::F(dd, c.u(ra));
      double P2 = rb > c.z ? cosine_law::F(dd, c.umin) : cosine_law::F(dd, c.u(rb));
      P = P1 - P2;
    }
  }
  if (geo_negligible(*this, c, k, ra, rb)) return cap1(P);
  bool clipped = false;
  if (rmax > c.hi) {
    rmax = c.hi;
    clipped = true;
  }
  if (c.lo > rmin) {
    rmin = c.lo;
    clipped = true;
  }
  double cc = cc_of(*this, k);
  if (c.z - cc > rmax || rmin > c.z + cc) return P;
  if (rmax > c.z + cc) {
    rmax = c.z + cc;
    clipped = true;
  }
  if (c.z - cc > rmin) {
    rmin = c.z - cc;
    clipped = true;
  }
  double t1 = a, t2 = b;
  if (clipped) {
    t1 = rho_inv(rmax, k, hilo);
    t2 = rho_inv(rmin, k, hilo);
  }
  double tlo = std::min(t1, t2), thi = std::max(t1, t2);
  bool split = false;
  double tz = 0.0;
  if ((c.z - rmax) * (c.z - rmin) < 0.0) {
    tz = rho_inv(c.z, k, hilo);
    split = !(std::fabs(tz - thi) < TULM_ZERO || std::fabs(tz - tlo) < TULM_ZERO || is_inf(tz));
  }
  double I = 0.0, E = 0.0;
  if (split) {
    I = quad(*this, k, thi, tz, &E) + quad(*this, k, tz, tlo, &E);
  } else {
    I = quad(*this, k, thi, tlo, &E);
  }
  *err = E;
  return cap1(P + I);
}

double Ctulm::geo_vu_D(double t, double* err) const {
  *err = 0.0;
  Walk w;
  if (!walk_setup(*this, t, w)) return 0.0;
  Cond c(*this);
  double r = rho(t);
  if (r > c.hi) return 0.0;
  double B = cosine_law::F(d - 2, -(c.z > r ? c.umin : c.u(r)));
  double S = 0.0, E = 0.0;
  for (int j = w.h; walk_visits(w, j); j += w.f) {
    double ta, tb;
    walk_ends(*this, w, j, ta, tb);
    double rn = rho(ta, j);
    double rf = w.f == 1 ? rho(tb, j) : (j < 1 ? rho(-TULM_INF, 0) : rho(tb, j));
    if (c.lo > rn) break;
    if (rf > c.hi) continue;
    double q1, q2;
    rho_range(*this, j, ta, tb, rn, rf, q1, q2);
    if (geo_negligible(*this, c, j, q1, q2)) continue;
    bool clipped = false;
    if (rn > c.hi) {
      rn = c.hi;
      clipped = true;
    }
    if (c.lo > rf) {
      rf = c.lo;
      clipped = true;
    }
    double cc = cc_of(*this, j);
    if (c.z - cc > rn || rf > c.z + cc) continue;
    if (rn > c.z + cc) {
      rn = c.z + cc;
      clipped = true;
    }
    if (c.z - cc > rf) {
      rf = c.z - cc;
      clipped = true;
    }
    double t1, t2;
    if (clipped) {
      t1 = rho_inv(rn, j, 1);
      t2 = rho_inv(rf, j, 1);
    } else {
      t1 = j <= 0 ? -TULM_INF : xs[j - 1];
      t2 = xs[j];
    }
    double tlo = std::min(t1, t2), thi = std::max(t1, t2);
    bool split = false;
    double tz = 0.0;
    if ((c.z - rf) * (c.z - rn) < 0.0) {
      tz = rho_inv(c.z, j, 1);
      split = !(std::fabs(tz - thi) < TULM_ZERO || std::fabs(tz - tlo) < TULM_ZERO || is_inf(tz));
    }
    if (split) {
      S += quad(*this, j, thi, tz, &E);
      S += quad(*this, j, tz, tlo, &E);
    } else {
      S += quad(*this, j, thi, tlo, &E);
    }
  }
  *err = E;
  return cap1(B + S);
}

// crossing intensity of the conditional process at t (variance unknown)
double Ctulm::Emupr(double t, int k) const {
  if (k == k0 || std::fabs(t - th0) < TULM_ZERO || is_inf(t)) return 0.0;
  return emupr_at(*this, t, k, emupr_fixed(*this));
}

// ---- variance known ----

double Ctulm::geo_vk_ex() const {
  return 2.0 * (Rf_pnorm5(-wmax, 0.0, 1.0, 1, 0) + (gam_length / 2.5066282746310002) * Rf_dnorm4(wmax, 0.0, 1.0, 0));
}

// Rice-formula intensity at level wmax of the conditional process
double Ctulm::Emupr_vk(double t, int k) const {
  if (k == k0 || std::fabs(t - th0) < TULM_ZERO || is_inf(t)) return 0.0;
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

double Ctulm::amu_by_Omega(double t, int k) const {
  if (k == k0 || std::fabs(t - th0) < TULM_ZERO) return TULM_INF;
  double r = rho(t, k);
  double R2 = rhosq(t, k);
  double D = std::fabs(w0 - r * wmax);
  if (D < TULM_ZERO) return 0.0;
  double a = 1.0 - R2;
  if (!(a > 0.0)) return TULM_INF;   // t coincides with th0 to rounding
  if (is_inf(t)) {
    double e = rhosq_max[k];
    if (e - R2 < 0.0) return 0.0;
    return std::sqrt((e - R2) / (1.0 - e) / a) * D;
  }
  double s2 = drhosq(t, k);
  double v = dgsq(t, k) - s2 / a;
  if (v <= 0.0) return TULM_INF;
  return std::sqrt(s2 / v) * D / a;
}

// Trims a stretch [a, b] of interval k (a the end nearer th0, b possibly
// -Inf) to where the integrand is not negligible, and integrates it, split
// at tz when `split` is set.  amA, amB are amu_by_Omega at a and b.
static double vk_stretch(const Ctulm& o, int k, double a, double b, double amA, double amB, bool split, double tz,
                         double* err) {
  const tulm_cfun am = &Ctulm::amu_by_Omega;
  double I = 0.0;
  if (split) {
    if (amA > 7.5) a = o.bisect(a, tz, am, k, 7.0, o.step_theta);
    if (amB > 7.5 && !is_inf(b)) b = o.bisect(tz, b, am, k, 7.0, o.step_theta);
    I += quad(o, k, a, tz, err);
    I += quad(o, k, tz, b, err);
    return I;
  }
  if (amA > 7.5 && amB < 6.5) {
    if (is_inf(b)) {
      double s = std::min(-1.0, a);
      // the limit at -Inf is below 6.5, so a few doublings suffice; the cap
      // only guards against a numerically hopeless curve
      int i = 0;
      while (o.amu_by_Omega(s, k) > 6.8 && i < 400) {
        s *= 2.0;
        i++;
      }
      if (i < 400) a = o.bisect(a, s, am, k, 7.0, o.step_theta);
    } else {
      a = o.bisect(a, b, am, k, 7.0, o.step_theta);
    }
  }
  if (amA < 6.5 && amB > 7.5 && !is_inf(b)) b = o.bisect(a, b, am, k, 7.0, o.step_theta);
  I += quad(o, k, a, b, err);
  return I;
}

double Ctulm::geo_vk_ND(double t, double* err) const {
  *err = 0.0;
  Walk w;
  if (!walk_setup(*this, t, w)) return 0.0;
  Cond c(*this);
  double o = walk_first_rho(*this, w);
  double B = Rf_pnorm5(-(c.z > o ? c.ukmin : c.uk(o)), 0.0, 1.0, 1, 0);
  double S = walk_pieces(*this, w, &Ctulm::geo_vk_NDab, err);
  return cap1(B + S);
}

double Ctulm::geo_vk_NDab(int k, double a, double b, int hilo, double* err) const {
  *err = 0.0;
  if (std::fabs(a - b) < TULM_ZERO || a == b) return 0.0;
  Cond c(*this);
  double ra = rho(a, k), rb = rho(b, k);
  double E1 = 0.0, E2 = 0.0;
  if (ra > rb) {
    if (ra > c.z) {
      E1 = ra >= 1.0 ? TULM_INF : c.uk(ra);
      E2 = c.z > rb ? c.ukmin : c.uk(rb);
    }
  } else {
    if (c.z > ra) {
      E1 = c.uk(ra);
      E2 = rb > c.z ? c.ukmin : c.uk(rb);
    }
  }
  // P <= Phi(-E2) <= phi(E2) / E2 (Mills), negligible far in the tail
  double P = 0.0;
  if (!(cfg.fast && E2 > 1.0 && Rf_dnorm4(E2, 0.0, 1.0, 0) / E2 < geo_tau())) P = Rf_pnorm5(E1, 0.0, 1.0, 1, 0) - Rf_pnorm5(E2, 0.0, 1.0, 1, 0);
  if (geo_negligible(*this, c, k, ra, rb)) return cap1(P);
  double amA = amu_by_Omega(a, k), amB = amu_by_Omega(b, k);
  bool split = false;
  double tz = 0.0;
  if ((rb - c.z) * (ra - c.z) < 0.0) {
    tz = rho_inv(c.z, k, hilo);
    split = !(std::fabs(tz - a) < TULM_ZERO || std::fabs(tz - b) < TULM_ZERO || is_inf(tz));
  } else if (amA > 6.5 && amB > 6.5) {
    return cap1(P);
  }
  double E = 0.0;
  P += vk_stretch(*this, k, a, b, amA, amB, split, tz, &E);
  *err = E;
  return cap1(P);
}

double Ctulm::geo_vk_D(double t, double* err) const {
  *err = 0.0;
  Walk w;
  if (!walk_setup(*this, t, w)) return 0.0;
  Cond c(*this);
  double r = rho(t);
  double B = Rf_pnorm5(-(c.z > r ? c.ukmin : c.uk(r)), 0.0, 1.0, 1, 0);
  double S = 0.0, E = 0.0;
  for (int j = w.h; walk_visits(w, j); j += w.f) {
    double ta, tb;
    walk_ends(*this, w, j, ta, tb);
    double ra = rho(ta, j), rb = rho(tb, j);
    double q1, q2;
    rho_range(*this, j, ta, tb, ra, rb, q1, q2);
    if (geo_negligible(*this, c, j, q1, q2)) continue;
    double amA = amu_by_Omega(ta, j), amB = amu_by_Omega(tb, j);
    bool split = false;
    double tz = 0.0;
    if ((c.z - ra) * (c.z - rb) < 0.0) {
      tz = rho_inv(c.z, j, 1);
      split = !(std::fabs(tz - ta) < TULM_ZERO || std::fabs(tz - tb) < TULM_ZERO || is_inf(tz));
    }
    if (!split && amA > 6.5 && amB > 6.5) continue;
    S += vk_stretch(*this, j, ta, tb, amA, amB, split, tz, &E);
  }
  *err = E;
  return cap1(B + S);
}

// ===================================================================
// Geometric SL for (theta0, alpha0)
// ===================================================================

// With theta0 and alpha0 fixed, one standardised component x of the
// response is still free, |x| <= w_a0.  Given x, the statistics w0 and wmax
// of the theta-only problem are known; the joint SL is the two tails beyond
// +-w_a0 plus the integral over x of density(x) times the theta-only SL.

double Ctulm::prden(double x, double* acc_err) {
  double dens;
  if (vu) dens = fk_of(*this, th0out ? d : d - 1, x);
  else dens = Rf_dnorm4(sqrt_rss_a0 * x, 0.0, 1.0, 0);
  double c = 0.0, b = 0.0;
  if (!th0out) {
    c = cx_a0 * x + c0_a0;
    b = c * c;
  }
  double D = rss_a0 * (1.0 - x * x) + b;
  double S;
  if (vu) {
    w0 = c / std::sqrt(D);
    S = 1.0 - rss / D;
  } else {
    w0 = c;
    S = D - rss;
  }
  wmax = std::sqrt(std::max(0.0, S));
  double e = 0.0, v;
  // The inner statistic attains its maximum at theta0 (possible only by
  // rounding next to the ends of the range): its SL is then 1, as in the
  // theta-only dispatch.
  if (std::fabs(w0) < wmax) v = sl_geo(&e);
  else v = 1.0;
  if (acc_err) *acc_err += e * dens;
  return v * dens;
}

// Callback of the outer integral.  An error or an R condition raised by the
// inner engines must not unwind through the integrator's C frames: it is
// kept in the context, the remaining points are filled with 0, and sl_geo2
// raises it again once the integrator has returned.
void Ctulm::igeo2(double* x, int count, void* ex) {
  Geo2Ctx* ctx = static_cast<Geo2Ctx*>(ex);
  for (int i = 0; i < count; i++) {
    if (ctx->fail) {
      x[i] = 0.0;
      continue;
    }
    try {
      x[i] = ctx->obj->prden(x[i], &ctx->err);
    } catch (...) {
      ctx->fail = std::current_exception();
      x[i] = 0.0;
    }
  }
  ctx->count += count;
}

// The joint SL at the hypothesis as it is set up: the quantities it reads
// besides the per-theta0 tables (which follow from th0 and the response).
static void geo2_key(const Ctulm& o, double* k) {
  k[0] = o.th0;
  k[1] = o.a0;
  k[2] = (double)o.y_version;
  k[3] = o.acc;
  k[4] = o.acc_geo;
  k[5] = o.w_a0;
  k[6] = o.rss_a0;
  k[7] = o.sqrt_rss_a0;
  k[8] = o.cx_a0;
  k[9] = o.c0_a0;
  k[10] = o.rss;
  k[11] = o.th0out ? 1.0 : 0.0;
}

double Ctulm::sl_geo2(double* err) {
  // every SL is a unit of the long searches (intervals, regions): let the
  // user interrupt between them
  Rcpp::checkUserInterrupt();
  // the fast path answers a repeated evaluation at the same hypothesis (the
  // alpha centre of a slice and the ends of a bracket are evaluated again by
  // their callers) from the last few results, and leaves w0 and wmax as the
  // evaluation left them
  double key[12];
  geo2_key(*this, key);
  if (cfg.fast) {
    for (int j = 0; j < geo2_n; j++) {
      const Geo2Memo& e = geo2_memo[j];
      bool same = true;
      for (int i = 0; i < 12 && same; i++) same = key[i] == e.key[i];
      if (same) {
        w0 = e.w0;
        wmax = e.wmax;
        if (err) *err = e.err;
        return e.val;
      }
    }
  }
  double e2 = 0.0;
  double v = sl_geo2_eval(&e2);
  if (cfg.fast) {
    Geo2Memo& e = geo2_memo[geo2_next];
    geo2_next = (geo2_next + 1) % GEO2_MEMO;
    if (geo2_n < GEO2_MEMO) geo2_n++;
    std::copy(key, key + 12, e.key);
    e.val = v;
    e.err = e2;
    e.w0 = w0;
    e.wmax = wmax;
  }
  if (err) *err = e2;
  return v;
}

double Ctulm::sl_geo2_eval(double* err) {
  counters.geo2_nsl++;
  double B;
  if (vu) B = cosine_law::F(th0out ? d : d - 1, -w_a0);
  else B = Rf_pnorm5(-sqrt_rss_a0 * w_a0, 0.0, 1.0, 1, 0);
  Geo2Ctx ctx;
  ctx.obj = this;
  ctx.err = 0.0;
  ctx.count = 0;
  double I = 0.0, Eq = 0.0;
  // An empty range (w_a0 = 0), or a zero scale with the variance known,
  // contributes nothing to the integral term.
  if (w_a0 > 0.0 && (vu || sqrt_rss_a0 > 0.0)) {
    double lo = -w_a0, hi = w_a0;
    double epsabs = acc / 2.0;
    if (!vu) epsabs /= sqrt_rss_a0;
    double epsrel = acc_geo / 2.0;
    int limit = 100, lenw = 400, neval = 0, ier = 0, last = 0;
    int iwork[100];
    double work[400];
    // the outer integrand has kinks where the inner statistic reaches its
    // bound, so it keeps the adaptive rule on the fast path too
    Rdqags(igeo2, &ctx, &lo, &hi, &epsabs, &epsrel, &I, &Eq, &neval, &ier, &limit, &lenw, &last, iwork,
           work);
    counters.geo2_neval += ctx.count;
    if (ctx.fail) std::rethrow_exception(ctx.fail);
  }
  double E = (ctx.count > 0 ? ctx.err / ctx.count : 0.0) + Eq;
  if (!vu) {
    I *= sqrt_rss_a0;
    E *= sqrt_rss_a0;
  }
  if (err) *err = E;
  return std::min(1.0, I + 2.0 * B);
}

// A rough joint SL that steers the searches of the region (it is never
// returned as an SL): the same integrand on a fixed rule, one 15-point
// Gauss-Kronrod pair on each half of the range; *err receives the sum of
// their error estimates.
double Ctulm::sl_geo2_rough(double* err) {
  Rcpp::checkUserInterrupt();
  double B;
  if (vu) B = cosine_law::F(th0out ? d : d - 1, -w_a0);
  else B = Rf_pnorm5(-sqrt_rss_a0 * w_a0, 0.0, 1.0, 1, 0);
  double I = 0.0, E = 0.0;
  if (w_a0 > 0.0 && (vu || sqrt_rss_a0 > 0.0)) {
    Geo2Ctx ctx;
    ctx.obj = this;
    ctx.err = 0.0;
    ctx.count = 0;
    const quadrature::IntegrFn f = {igeo2, &ctx};
    const int np = cfg.rough_panels;
    for (int j = 0; j < np && !ctx.fail; j++) {
      double a = -w_a0 + 2.0 * w_a0 * j / np, b = j == np - 1 ? w_a0 : -w_a0 + 2.0 * w_a0 * (j + 1) / np;
      quadrature::Gk15Result g = quadrature::gk15(f, a, b);
      I += g.value;
      E += g.abserr;
    }
    counters.geo2_rough_neval += ctx.count;
    if (ctx.fail) std::rethrow_exception(ctx.fail);
  }
  if (!vu) {
    I *= sqrt_rss_a0;
    E *= sqrt_rss_a0;
  }
  if (err) *err = E;
  return std::min(1.0, I + 2.0 * B);
}

// ===================================================================
// Monte-Carlo SL
// ===================================================================

// The conditional likelihood-ratio SL by simulation.  Draws are made in the
// coordinates of the basis whose first axis is g0 = gam(th0) (the identity
// basis when th0 lies outside the data range), so that conditioning on the
// statistic at th0 fixes the first coordinate.

namespace {

// R's generator state is read before the first draw and written back when the
// loop ends, also when it is left by an interrupt or an error.
class MCRngGuard {
 public:
  MCRngGuard() : active(true) { GetRNGstate(); }
  ~MCRngGuard() { release(); }
  void release() {
    if (active) {
      active = false;
      PutRNGstate();
    }
  }

 private:
  bool active;
  MCRngGuard(const MCRngGuard&);
  MCRngGuard& operator=(const MCRngGuard&);
};

double mc_clock() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

const int MC_FIRST = 1000000;      // first checkpoint (never a stop)
const int MC_STEP = 2000000;       // later checkpoints; earliest stop
const int MC_MAX = 10000000;       // hard cap on the number of draws
const int MC_POLL = 100000;        // draws between checks for a user interrupt

inline bool mc_checkpoint(int i) { return i == MC_FIRST || i % MC_STEP == 0; }

// One draw of the response direction given the conditioning value s0: the
// first coordinate is s0 unless th0 lies outside the data range, the others
// are independent standard normals; with the variance unknown the random
// part is a unit vector before s0 is put in place.
inline void mc_draw(Vector<double>& yv, int d, bool th0out, bool vu, double s0) {
  yv[0] = th0out ? norm_rand() : 0.0;
  for (int j = 1; j < d; j++) yv[j] = norm_rand();
  if (vu) {
    double s = 0.0;
    for (int j = 0; j < d; j++) s += yv[j] * yv[j];
    double r = 1.0 / std::sqrt(s);
    for (int j = 0; j < d; j++) yv[j] *= r;
  }
  if (!th0out) yv[0] = s0;
}

}  // namespace

// Does max over theta of <y, gam(theta)>^2 reach W?  Intervals are visited
// from the right; L carries <y, M q_f(theta)> at the left end of the interval
// last visited, so each interval needs one inner product b(j) = <y, M q1[j]>
// (and model type 2 u() = <y, M u1>).
template <class B, class U>
static bool max_reaches(const Ctulm& o, double W, B b_of, U u_of) {
  const int m = o.m;
  const std::vector<double>& xs = o.xs;
  double L = (xs[m - 1] - xs[m - 2]) * b_of(m - 1);
  if (L * L / o.ff_left[m - 1] >= W) return true;
  if (m - 2 <= o.kfirst) return false;
  for (int j = m - 2; j > o.kfirst; j--) {
    double b = b_of(j);
    double g = xs[j] * b + L;                 // <y, M qx[j]>
    double num = o.fx1[j] * g - o.fxx[j] * b;
    double den = o.f11[j] * g - o.fx1[j] * b;
    double ts = num / den;                    // stationary point on the line of interval j
    if (j > 0) {
      L = g - xs[j - 1] * b;
      if (o.fdet[j] > 0.0 && xs[j - 1] < ts && ts < xs[j]) {
        if ((g * den - b * num) / o.fdet[j] >= W) return true;
      } else if (L * L / o.ff_left[j] >= W) {
        return true;
      }
    } else {
      // model type 2: interval 0 reaches to theta = -Inf, where the curve
      // tends to u1
      double h;
      if (o.fdet[0] > 0.0 && ts < xs[0]) h = (g * den - b * num) / o.fdet[0];
      else {
        double u = u_of();
        h = u * u;
      }
      if (h >= W) return true;
    }
  }
  return false;
}

bool Ctulm::m_ge_w(double W, const Vector<double>& yv) const {
  return max_reaches(*this, W, [&](int j) { return dot(yv, Mq1[j]); }, [&]() { return dot(yv, Mu1); });
}

// Draws in O(n) (a general Sigma adds one triangular solve, O(n^2)).  In the
// reduced space a draw is y = s0 g0 + z, z a standard normal vector
// (variance known) or a uniform unit vector (variance unknown) in the
// complement of g0; away from the data range (th0out) y is z itself,
// standard normal or uniform on the whole sphere.  All that the test above
// needs of y are the inner products <y, q1[k]>, and q1[k] = Q W 1_(k), with W
// the whitening by the root of Sigma, 1_(k) the indicator of the
// observations of groups k..m-1 and Q the orthonormal rows spanning the
// complement of the fixed regressors.  With e standard normal in
// observation space, Q e is standard normal in the reduced space and
// Q^T Q e = P e, P the projection off the fixed regressors; so y is
// represented by an observation-space vector Y in the range of P,
// <y, q1[k]> = <W^T Y, 1_(k)>, and one pass of suffix sums over the groups
// gives all of them.  g0 is represented by G0 = P W c / |P W c|,
// c = (x - th0)_+ (the same direction as gam(th0)).  The draws have the same
// law as the draws in the M coordinates; the random stream differs (n normal
// deviates per draw instead of d).
namespace {
struct McFast {
  const Ctulm& o;
  int n, m, nfix;
  const double* fix[2];
  std::vector<double> G0, e, Y, w, b;
  explicit McFast(const Ctulm& obj) : o(obj), n(obj.n), m(obj.m), nfix(0) {
    if (o.model_type == 0) nfix = 2;
    else if (o.model_type == 1) nfix = 1;
    fix[0] = &o.u1[0];
    fix[1] = nfix > 1 ? &o.u2[0] : NULL;
    G0.assign(n, 0.0);
    e.assign(n, 0.0);
    Y.assign(n, 0.0);
    w.assign(n, 0.0);
    b.assign(m + 1, 0.0);
  }
  void project(std::vector<double>& v) const {
    for (int f = 0; f < nfix; f++) {
      const double* u = fix[f];
      double s = 0.0;
      for (int i = 0; i < n; i++) s += u[i] * v[i];
      for (int i = 0; i < n; i++) v[i] -= s * u[i];
    }
  }
  // w = W^T v, W the object's whitening
  void whiten_t(const std::vector<double>& v, std::vector<double>& out) const { o.cov->whiten_t(&v[0], &out[0]); }
  // G0 for the current th0, from the same combination of the vectors
  // (x - xc)^p 1_(k) that gives gam(th0) in closed form: on the stretches
  // where gam is constant (next to the last data value; between the first
  // two for model type 0; below the data for model type 1) that is the
  // constant vector, so a th0 far out does not lose G0 to cancellation in
  // the projection.  The coefficients are scaled to at most 1 in size.
  // set_theta0 has checked that gam(th0) is defined and not zero; false
  // when G0 still comes out zero or not finite.
  bool setup() {
    if (o.th0out) return true;
    Ctulm::Src G;
    double sg = 0.0;
    if (!o.gam_src(o.th0, o.k0, G, sg)) return false;
    double cmax = 0.0;
    for (int t = 0; t < G.len; t++) cmax = std::max(cmax, std::fabs(G.c[t]));
    if (!(cmax > 0.0) || !R_FINITE(cmax)) return false;
    std::vector<double> c(n, 0.0), a(n, 0.0);
    for (int t = 0; t < G.len; t++) {
      double ct = G.c[t] / cmax;
      if (ct == 0.0) continue;
      for (int i = o.gb[G.k[t]]; i < n; i++) c[i] += ct * (G.p[t] == 0 ? 1.0 : o.xo[i] - o.xc);
    }
    o.cov->whiten(&c[0], &a[0]);
    project(a);
    double amax = 0.0;
    for (int i = 0; i < n; i++) amax = std::max(amax, std::fabs(a[i]));
    if (!(amax > 0.0) || !R_FINITE(amax)) return false;
    double s = 0.0;
    for (int i = 0; i < n; i++) {
      a[i] /= amax;
      s += a[i] * a[i];
    }
    double r = 1.0 / std::sqrt(s);
    for (int i = 0; i < n; i++) G0[i] = a[i] * r;
    return true;
  }
  // one draw given s0; fills b[k] = <y, q1[k]>, k = 0..m
  void draw(bool vu, double s0) {
    for (int i = 0; i < n; i++) e[i] = norm_rand();
    project(e);
    if (o.th0out) {
      double sc = 1.0;
      if (vu) {
        double q = 0.0;
        for (int i = 0; i < n; i++) q += e[i] * e[i];
        sc = 1.0 / std::sqrt(q);
      }
      for (int i = 0; i < n; i++) Y[i] = sc * e[i];
    } else {
      double t = 0.0;
      for (int i = 0; i < n; i++) t += e[i] * G0[i];
      double q = 0.0;
      for (int i = 0; i < n; i++) {
        e[i] -= t * G0[i];
        q += e[i] * e[i];
      }
      double sc = vu ? 1.0 / std::sqrt(q) : 1.0;
      for (int i = 0; i < n; i++) Y[i] = s0 * G0[i] + sc * e[i];
    }
    whiten_t(Y, w);
    b[m] = 0.0;
    for (int g = m - 1; g >= 0; g--) {
      int beg = g == 0 ? 0 : o.ixs[g - 1] + 1, end = o.ixs[g];
      double s = 0.0;
      for (int j = beg; j <= end; j++) s += w[j];
      b[g] = b[g + 1] + s;
    }
  }
  bool reaches(double W) const {
    return max_reaches(o, W, [&](int j) { return b[j]; }, [&]() { return b[0] / o.rs11; });
  }
};
}  // namespace

// One draw and its test: the O(n) draw in observation space, or, on the
// reference path, the draw in the M coordinates.
static bool mc_one(const Ctulm& o, McFast& mf, Vector<double>& yv, bool quick, double W, double s0) {
  if (quick) {
    mf.draw(o.vu, s0);
    return mf.reaches(W);
  }
  mc_draw(yv, o.d, o.th0out, o.vu, s0);
  return o.m_ge_w(W, yv);
}

// The observation-space direction G0 of the O(n) draws for the current th0
// (empty away from the data range or when it cannot be formed).
std::vector<double> mc_direction(const Ctulm& o) {
  McFast mf(o);
  if (o.th0out || !mf.setup()) return std::vector<double>();
  return mf.G0;
}

double Ctulm::sl_mc(McTable& table, McListener* show) {
  table = McTable();
  table.theta = th0;
  table.target = acc;
  if (show) show->begin(*this, table);
  double start = mc_clock();
  double W, s0;
  if (vu) {
    W = wmax * wmax / (1.0 - w0 * w0);
    s0 = w0 / std::sqrt(1.0 - w0 * w0);
  } else {
    W = wmax * wmax;
    s0 = w0;
  }
  // the O(n) draws; the draws in the M coordinates are the slow reference
  McFast mf(*this);
  bool quick = cfg.fast;
  if (quick && !mf.setup()) throw_error(_("gam(th0) is the zero vector, so cannot get matrix M"));
  if (!quick) mc_reference();
  Vector<double> yv(quick ? 1 : d, 0.0);
  int i, hits = 0;
  {
    MCRngGuard rng;
    for (i = 1;; i++) {
      if (mc_one(*this, mf, yv, quick, W, s0)) hits++;
      if (i % MC_POLL == 0) Rcpp::checkUserInterrupt();
      if (mc_checkpoint(i)) {
        double p = (double)hits / i;
        double se = std::sqrt((1.0 - p) * p / i);
        table.rows.push_back(McRow{i, p, 2.0 * se});
        if (show) show->row(*this, table);
        if ((acc > 2.0 * se && i >= MC_STEP) || i >= MC_MAX) break;
      }
      if (cfg.mc_cap > 0 && i >= cfg.mc_cap) break;
    }
    rng.release();
  }
  table.elapsed = mc_clock() - start;
  if (show) show->end(*this, table);
  return (double)hits / i;
}

double Ctulm::sl_mc2(McTable& table, McListener* show) {
  table = McTable();
  table.joint = true;
  table.theta = th0;
  table.alpha = a0;
  table.target = acc;
  if (show) show->begin(*this, table);
  // probability that the conditioning variable falls beyond +-w_a0, where
  // every draw reaches the observed statistic
  double B;
  if (vu) B = cosine_law::F(th0out ? d : d - 1, -w_a0);
  else B = Rf_pnorm5(-sqrt_rss_a0 * w_a0, 0.0, 1.0, 1, 0);
  double start = mc_clock();
  double S = 0.0, S2 = 0.0;
  double J = vu ? 2.0 * w_a0 : 2.0 * w_a0 * sqrt_rss_a0;
  int kf = th0out ? d : d - 1;
  // the O(n) draws; the draws in the M coordinates are the slow reference
  McFast mf(*this);
  bool quick = cfg.fast;
  if (quick && !mf.setup()) throw_error(_("gam(th0) is the zero vector, so cannot get matrix M"));
  if (!quick) mc_reference();
  Vector<double> yv(quick ? 1 : d, 0.0);
  int i;
  {
    MCRngGuard rng;
    for (i = 1;; i++) {
      double x = (unif_rand() - 0.5) * 2.0 * w_a0;
      double w, D;
      if (th0out) {
        w = 0.0;
        D = (1.0 - x * x) * rss_a0;
      } else {
        double c = cx_a0 * x + c0_a0;
        D = c * c + (1.0 - x * x) * rss_a0;
        w = vu ? c / std::sqrt(D) : c;
      }
      double Q = vu ? 1.0 - rss / D : D - rss;
      if (Q < 0.0) Q = 0.0;
      double W, s0;
      if (vu) {
        W = Q / (1.0 - w * w);
        s0 = w / std::sqrt(1.0 - w * w);
      } else {
        W = Q;
        s0 = w;
      }
      if (mc_one(*this, mf, yv, quick, W, s0)) {
        double t = vu ? fk_of(*this, kf, x) : Rf_dnorm4(x * sqrt_rss_a0, 0.0, 1.0, 0);
        S += t;
        S2 += t * t;
      }
      if (i % MC_POLL == 0) Rcpp::checkUserInterrupt();
      if (mc_checkpoint(i)) {
        double mean = S / i;
        double var = S2 / i - mean * mean;
        double se = std::sqrt((var > 0.0 ? var : 0.0) / i);
        table.rows.push_back(McRow{i, J * mean + 2.0 * B, J * se});
        if (show) show->row(*this, table);
        if ((acc > J * se && i >= MC_STEP) || i >= MC_MAX) break;
      }
      if (cfg.mc_cap > 0 && i >= cfg.mc_cap) break;
    }
    rng.release();
  }
  table.elapsed = mc_clock() - start;
  if (show) show->end(*this, table);
  return J * S / i + 2.0 * B;
}
