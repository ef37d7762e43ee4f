// The correlation geometry of the curve gam: the correlation rho(t) of
// gam(t) with g0 = gam(th0), its square, the derivatives the crossing
// intensities use, and the inverse of rho on a data interval.
#include "correlation.h"
#include "report_engine.h"
#include "engine_util.h"
#include "errors.h"
#include "nls.h"
#include "bracket.h"
#include <algorithm>
#include <cfloat>

using namespace engine;

// For t in interval k the curve is gam(t) = q_f(t, k)/sqrt(ff(t, k)); its
// correlation with g0 = gam(th0) is a ratio of a linear function of t and
// sqrt(ff).  Everything below works from the per-interval scalar tables,
// whose row k each function asks for first (hyp.rows).

double Correlation::rho(double t, int k) const {
  hyp.rows.need(k);
  if (rho_outside(*this, t)) return TULM_NAN;
  int rt = gam_region(*this, t), r0 = gam_region(*this, hyp.th0);
  if (t == hyp.th0 || (rt != 0 && rt == r0)) return 1.0;
  double r;
  if (rt == 1) r = hyp.rho_first;
  else if (rt == 2) r = hyp.rho_last;
  else if (r0 != 0) r = (hyp.qa0[k] - design.sx(t, k) * hyp.q10[k]) / std::sqrt(design.ff(t, k));
  else r = (hyp.f0a[k] - design.sx(t, k) * hyp.f01[k]) / std::sqrt(design.ff(t, k) * design.ff(hyp.th0, hyp.k0));
  // next to th0 rounding can carry a correlation past +-1, where the
  // conditional laws have no meaning (1 - rho^2 < 0): keep it in [-1, 1]
  if (r > 1.0) return 1.0;
  if (r < -1.0) return -1.0;
  return r;
}

double Correlation::rho(double t) const { return rho(t, design.interval_of(t)); }

double Correlation::rhosq(double t, int k) const {
  hyp.rows.need(k);
  if (rho_outside(*this, t)) return TULM_NAN;
  int rt = gam_region(*this, t), r0 = gam_region(*this, hyp.th0);
  if (t == hyp.th0 || (rt != 0 && rt == r0)) return 1.0;
  double r2;
  if (rt == 1) {
    r2 = hyp.rho_first * hyp.rho_first;
  } else if (rt == 2) {
    r2 = hyp.rho_last * hyp.rho_last;
  } else if (r0 != 0) {
    double c = hyp.qa0[k] - design.sx(t, k) * hyp.q10[k];
    r2 = c * c / design.ff(t, k);
  } else {
    double c = hyp.f0a[k] - design.sx(t, k) * hyp.f01[k];
    r2 = (c / design.ff(t, k)) * (c / design.ff(hyp.th0, hyp.k0));
  }
  return r2 > 1.0 ? 1.0 : r2;
}

double Correlation::drho(double t, int k) const {
  hyp.rows.need(k);
  if (rho_outside(*this, t)) return TULM_NAN;
  if (is_inf(t)) return 0.0;
  double f = design.ff(t, k);
  double D = (hyp.zp_num[k] - hyp.zp_den[k] * design.sx(t, k)) / (std::sqrt(f) * f);
  return hyp.th0 > t ? -D : D;
}

double Correlation::drhosq(double t, int k) const {
  hyp.rows.need(k);
  if (rho_outside(*this, t)) return TULM_NAN;
  if (is_inf(t)) return 0.0;
  double f = design.ff(t, k);
  double c = hyp.zp_num[k] - hyp.zp_den[k] * design.sx(t, k);
  return c * c / (f * f * f);
}

double Correlation::dgsq(double t, int k) const {
  if (rho_outside(*this, t)) return TULM_NAN;
  if (design.fdet[k] == 0.0) return 0.0;
  double f = design.ff(t, k);
  return design.fdet[k] / (f * f);
}

// t lies in interval k (end points included)
static inline bool in_interval(const Correlation& o, double t, int k) {
  if (k > 0) return o.design.xs[k - 1] <= t && t <= o.design.xs[k];
  return t <= o.design.xs[0];
}

// rho(x, k) = s to within TULM_ZERO: *t = x
static inline bool rho_hits(const Correlation& o, double x, int k, double s, double& t) {
  if (std::fabs(o.rho(x, k) - s) < TULM_ZERO) {
    t = x;
    return true;
  }
  return false;
}

// s = 1 on a moving interval k: th0 itself, or the end of an interval next
// to the constant region of th0
static inline bool rho_inv_one(const Correlation& o, int k, double& t) {
  if (in_interval(o, o.hyp.th0, k)) {
    t = o.hyp.th0;
    return true;
  }
  if (k == o.m - 2 && o.hyp.k0 == o.m - 1) {
    t = o.design.xs[o.m - 2];
    return true;
  }
  if (k == o.kfirst + 1 && o.hyp.k0 == o.kfirst) {
    t = o.design.xs[o.kfirst];
    return true;
  }
  return false;
}

// the points of interval k that are tried before the quadratic: its ends,
// the turning point Z of rho, and for s = 0 the zero of rho
static inline bool rho_inv_special(const Correlation& o, double s, int k, double& t) {
  if (rho_hits(o, o.design.xs[k], k, s, t)) return true;
  double Z = o.design.xa[k] + o.hyp.zp_num[k] / o.hyp.zp_den[k];
  if (k > 0) {
    if (rho_hits(o, o.design.xs[k - 1], k, s, t)) return true;
    if (o.design.xs[k - 1] < Z && Z < o.design.xs[k] && rho_hits(o, Z, k, s, t)) return true;
  } else {
    if (rho_hits(o, -TULM_INF, 0, s, t)) return true;
    if (Z < o.design.xs[0] && rho_hits(o, Z, k, s, t)) return true;
  }
  if (std::fabs(s) < TULM_ZERO) {
    double t0 = o.design.xa[k] + o.hyp.f0a[k] / o.hyp.f01[k];
    if (in_interval(o, t0, k)) {
      t = t0;
      return true;
    }
  }
  return false;
}

// (c0 - (t - xa[k]) c1)^2 = L ff(t, k), with g0 in the representation that is valid:
// the root in interval k where rho is s to within tol_rho (of two, the
// larger for hilo >= 0)
static bool rho_inv_quadratic(const Correlation& o, double s, int k, int hilo, double& t) {
  const int m = o.m, k0 = o.hyp.k0, kfirst = o.kfirst;
  double c1, c0, L;
  if (k0 == m - 1 || k0 == kfirst || (kfirst >= 0 && o.hyp.th0 == o.design.xs[kfirst]) || (kfirst < 0 && k0 == 0)) {
    c1 = o.hyp.q10[k];
    c0 = o.hyp.qa0[k];
    L = s * s;
  } else {
    c1 = o.hyp.f01[k];
    c0 = o.hyp.f0a[k];
    L = s * s * o.design.ff(o.hyp.th0, k0);
  }
  double A = L * o.design.f11[k] - c1 * c1;
  double B = c0 * c1 - L * o.design.fa1[k];
  double C = L * o.design.faa[k] - c0 * c0;
  double disc = B * B - A * C;
  // (the roots about the interval's anchor)
  const double a = o.design.xa[k];
  if (disc <= 0.0) {
    double r = a + -B / A;
    if (in_interval(o, r, k) && std::fabs(o.rho(r, k) - s) < o.tol_rho) {
      t = r;
      return true;
    }
  } else {
    double sq = std::sqrt(disc);
    double t1 = a + (-B - sq) / A, t2 = a + (sq - B) / A;
    bool v1 = in_interval(o, t1, k) && std::fabs(o.rho(t1, k) - s) < o.tol_rho;
    bool v2 = in_interval(o, t2, k) && std::fabs(o.rho(t2, k) - s) < o.tol_rho;
    if (v1 && v2) {
      t = hilo >= 0 ? std::max(t1, t2) : std::min(t1, t2);
      return true;
    }
    if (v1) {
      t = t1;
      return true;
    }
    if (v2) {
      t = t2;
      return true;
    }
  }
  return false;
}

// The fallback where the quadratic's roots fail the check against tol_rho
// (its coefficients cancel to rounding on a short interval, or a level
// clipped to the band lies a rounding outside the interval's range): rho is
// continuous on a finite interval and has at most one turning point Z in
// it, so on each monotone piece a change of sign of rho - s at the piece's
// ends (where rho is accurate) brackets the root, which halving finds; the
// piece on the side hilo asks for is tried first.  A level within tol_rho
// of rho at an end, with no change of sign, takes that end.
static bool rho_inv_bisect(const Correlation& o, double s, int k, int hilo, double& t) {
  if (k < 1) return false;
  double a = o.design.xs[k - 1], b = o.design.xs[k];
  double Z = o.design.xa[k] + o.hyp.zp_num[k] / o.hyp.zp_den[k];
  double ends[3] = {a, b, b};
  int np = 1;
  if (a < Z && Z < b) {
    ends[1] = Z;
    np = 2;
  }
  double best = TULM_INF, tbest = TULM_NAN;
  for (int i = 0; i < np; i++) {
    int j = hilo >= 0 ? np - 1 - i : i;
    double p = ends[j], q = ends[j + 1];
    double gp = o.rho(p, k) - s, gq = o.rho(q, k) - s;
    if (std::fabs(gp) < best) best = std::fabs(gp), tbest = p;
    if (std::fabs(gq) < best) best = std::fabs(gq), tbest = q;
    if (bracket::cannot_start(gp, gq)) continue;
    bool conv;
    double tol = 4.0 * DBL_EPSILON * std::max(std::fabs(p), std::fabs(q)) + TULM_ZERO2;
    t = bracket::halve(p, q, gp, tol, [&](double u) { return o.rho(u, k) - s; }, conv);
    return true;
  }
  if (best < o.tol_rho) {
    t = tbest;
    return true;
  }
  return false;
}

// the inverse on a valid interval k (false: none)
static bool rho_inv_find(const Correlation& o, double s, int k, int hilo, double& t) {
  // the two constant-region intervals: only their ends can be hit
  if (k == o.m - 1) return rho_hits(o, o.design.xs[o.m - 2], k, s, t);
  if (k == o.kfirst) return rho_hits(o, o.design.xs[o.kfirst], k, s, t);
  if (s == 1.0) return rho_inv_one(o, k, t);
  if (rho_inv_special(o, s, k, t)) return true;
  return rho_inv_quadratic(o, s, k, hilo, t) || rho_inv_bisect(o, s, k, hilo, t);
}

double Correlation::rho_inv(double s, int k, int hilo) const {
  hyp.rows.need(k);
  double t;
  if (k >= 0 && k >= kfirst && k < m && rho_inv_find(*this, s, k, hilo, t)) return t;
  // no inverse: diagnostic dump, then the error
  if (!quiet) report::rho_inv_failed(*this, s, k, hilo);
  throw_error(_("'rho_inv' no inverse for given 'rho' in data interval"));
}
