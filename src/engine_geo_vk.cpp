// The geometric "clr" SL of a change-point with the variance known: the
// walk of engine_geo.cpp with the normal law of the conditional process,
// each stretch trimmed to where its crossing intensity (Rice's formula) is
// not negligible by the ratio amu_by_Omega.
#include "geo_engine.h"
#include "engine_util.h"
#include "engine_walk.h"
#include "engine_geo_bounds.h"
#include "engine_geo_intensity.h"
#include "bracket.h"
#include "report_engine.h"
#include "errors.h"
#include "nls.h"
#include <algorithm>

using namespace engine;

// tube formula for the whole curve (the normal law)
double GeoEngine::geo_vk_ex() const {
  return 2.0 * (Rf_pnorm5(-wmax, 0.0, 1.0, 1, 0) + (design.gam_length / 2.5066282746310002) * Rf_dnorm4(wmax, 0.0, 1.0, 0));
}


// the standardised mean of the derivative process at t against its
// spread: past about 7 the crossing intensity there is negligible
double GeoEngine::amu_by_Omega(double t, int k) const {
  if (k == hyp.k0 || std::fabs(t - hyp.th0) < TULM_ZERO) return TULM_INF;
  double r = rho(t, k);
  double R2 = rhosq(t, k);
  double D = std::fabs(w0 - r * wmax);
  if (D < TULM_ZERO) return 0.0;
  double a = 1.0 - R2;
  if (!(a > 0.0)) return TULM_INF;   // t coincides with th0 to rounding
  if (is_inf(t)) {
    hyp.rows.need(k);
    double e = hyp.rhosq_max[k];
    if (e - R2 < 0.0) return 0.0;
    return std::sqrt((e - R2) / (1.0 - e) / a) * D;
  }
  double s2 = drhosq(t, k);
  double v = dgsq(t, k) - s2 / a;
  if (v <= 0.0) return TULM_INF;
  return std::sqrt(s2 / v) * D / a;
}

// The t between x1 and x2 where amu_by_Omega(t, k) reaches target, halved
// down to tol (bracket.h).  A bracket that does not start is an error, shown
// with its starting values unless quiet; the halving stopped at its step
// limit is a warning.
static double am_root(const GeoEngine& o, double x1, double x2, int k, double target, double tol) {
  double g1 = o.amu_by_Omega(x1, k) - target;
  double g2 = o.amu_by_Omega(x2, k) - target;
  bracket::Status st;
  double r = bracket::root(x1, x2, g1, g2, tol, [&](double x) { return o.amu_by_Omega(x, k) - target; }, st);
  if (st == bracket::NO_BRACKET) {
    if (!o.quiet) report::bisect_const_no_start(o.response, x1, x2, g1, g2);
    throw_error(_("'bisect' const  cannot find interim point from starting values"));
  }
  if (st == bracket::NO_TOLERANCE) {
    tulm_warning(_("'bisect' const  failed to reach tolerance after maximum number of iterations"));
  }
  return r;
}

// Trims a stretch [a, b] of interval k (a the end nearer th0, b possibly
// -Inf) to where the integrand is not negligible, and integrates it, split
// at tz when `split` is set.  amA, amB are amu_by_Omega at a and b.
static double vk_stretch(const GeoEngine& o, int k, double a, double b, double amA, double amB, bool split, double tz,
                         double* err) {
  double I = 0.0;
  if (split) {
    if (amA > 7.5) a = am_root(o, a, tz, k, 7.0, o.step_theta);
    if (amB > 7.5 && !is_inf(b)) b = am_root(o, tz, b, k, 7.0, o.step_theta);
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
      if (i < 400) a = am_root(o, a, s, k, 7.0, o.step_theta);
    } else {
      a = am_root(o, a, b, k, 7.0, o.step_theta);
    }
  }
  if (amA < 6.5 && amB > 7.5 && !is_inf(b)) b = am_root(o, a, b, k, 7.0, o.step_theta);
  I += quad(o, k, a, b, err);
  return I;
}

double GeoEngine::geo_vk_ND(double t, double* err) const {
  *err = 0.0;
  Walk w;
  if (!walk_setup(*this, t, w)) return 0.0;
  Cond c(*this);
  double o = walk_first_rho(*this, w);
  double B = Rf_pnorm5(-(c.z > o ? c.ukmin : c.uk(o)), 0.0, 1.0, 1, 0);
  double S = walk_pieces(*this, w, &GeoEngine::geo_vk_NDab, err);
  return cap1(B + S);
}

double GeoEngine::geo_vk_NDab(int k, double a, double b, int hilo, double* err) const {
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
  if (geo_stretch_negligible(*this, c, k, a, b, ra, rb)) return cap1(P);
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

double GeoEngine::geo_vk_D(double t, double* err, double reach) const {
  *err = 0.0;
  Walk w;
  if (!walk_setup(*this, t, w)) return 0.0;
  Cond c(*this);
  double r = rho(t);
  double B = Rf_pnorm5(-(c.z > r ? c.ukmin : c.uk(r)), 0.0, 1.0, 1, 0);
  double S = 0.0, E = 0.0;
  RunSkip skip(*this, c, w, false);
  for (int j = skip.next(w.h); walk_visits(w, j); j = skip.next(j + w.f)) {
    double ta, tb;
    walk_ends(*this, w, j, ta, tb);
    double ra = rho(ta, j), rb = rho(tb, j);
    double q1, q2;
    rho_range(*this, j, ta, tb, ra, rb, q1, q2);
    if (geo_stretch_negligible(*this, c, j, ta, tb, q1, q2)) continue;
    double amA = amu_by_Omega(ta, j), amB = amu_by_Omega(tb, j);
    bool split = false;
    double tz = 0.0;
    if ((c.z - ra) * (c.z - rb) < 0.0) {
      tz = rho_inv(c.z, j, 1);
      split = !(std::fabs(tz - ta) < TULM_ZERO || std::fabs(tz - tb) < TULM_ZERO || is_inf(tz));
    }
    if (!split && amA > 6.5 && amB > 6.5) continue;
    S += vk_stretch(*this, j, ta, tb, amA, amB, split, tz, &E);
    if (B + S >= reach) break;
  }
  *err = E;
  return cap1(B + S);
}
