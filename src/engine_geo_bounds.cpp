// Bounds of the geometric "clr" engine: the stretches of a data interval
// whose crossing-intensity integral is negligible, the negligible upper tail
// of the cosine law, and a bound on the SL of a change-point by the
// observed statistics alone (the interval search's shortcut).
#include "geo_engine.h"
#include "engine_util.h"
#include "engine_geo_bounds.h"
#include <algorithm>

using namespace engine;

// c_(d-2) sF(d-3, 0), the constant of the intensity bounds (variance
// unknown), kept for the dimension it was computed for
static double intensity_const(const SlInputs& o) {
  if (o.geo_bounds.bc_d != o.d) {
    o.geo_bounds.bc = cosine_law::get_C(o.d - 2) * sF_of(o, o.d - 3, 0.0);
    o.geo_bounds.bc_d = o.d;
  }
  return o.geo_bounds.bc;
}

// per-stretch threshold: the stretches and pieces left out add up to at
// most 1e-9 each way (at most 4 (m + 2) of them)
double GeoEngine::geo_tau() const { return 1e-9 / (4.0 * (m + 2.0)); }

// true: the upper tail beyond u of the cosine law of dimension d - 2 is below
// geo_tau, by tail(u) <= c_k (1 - u^2)^(k/2) / (k u) (s / u >= 1 on [u, 1])
bool GeoEngine::geo_tail_negligible(double u) const {
  if (!cfg.fast || d < 4 || !(u > 0.0)) return false;
  if (u >= 1.0) return true;
  int k = d - 2;
  if (geo_bounds.tc_d != k) {
    geo_bounds.tc = cosine_law::get_C(k);
    geo_bounds.tc_d = k;
  }
  return geo_bounds.tc * std::pow(1.0 - u * u, 0.5 * k) / (k * u) < geo_tau();
}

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
namespace {
// The bound of geo_negligible on the intensity per unit of arc where rho
// stays in [r1, r2]: `none` when there is no bound, `zero` when the level
// cannot be reached there, else `b` (the factor 2 for the rounding of the
// tables included).
struct Density {
  bool none, zero;
  double b;
};
}  // namespace

static Density intensity_density(const GeoEngine& o, const Cond& c, double r1, double r2) {
  Density D = {true, false, 0.0};
  const int d = o.d;
  double rlo = std::max(-1.0, std::min(r1, r2)), rhi = std::min(1.0, std::max(r1, r2));
  if (!(rlo <= rhi)) return D;
  if (!(c.wmax >= std::fabs(c.w0)) || !(c.wmax > 0.0) || (o.vu && std::fabs(c.w0) >= 1.0)) return D;
  double rc = std::min(std::max(c.z, rlo), rhi);
  double a_c = 1.0 - rc * rc;
  if (!(a_c > 0.0)) return D;
  double smin = std::sqrt(std::max(0.0, 1.0 - std::max(rlo * rlo, rhi * rhi)));
  double dmin = c.wmax - std::max(rlo * c.w0, rhi * c.w0);
  double bound;
  if (o.vu) {
    if (d < 4) return D;
    D.none = false;
    // outside the band [lo, hi] the level cannot be reached: u >= 1
    D.zero = true;
    if (rhi < c.lo || rlo > c.hi) return D;
    double h = 1.0 - c.w0 * c.w0;
    double uc = (c.wmax - rc * c.w0) / std::sqrt(h * a_c);
    D.none = !(uc >= 0.0);
    if (D.none || uc >= 1.0) return D;
    D.zero = false;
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
    if (!(uc >= 0.0)) return D;
    D.none = false;
    double A = smin > 0.0 ? Rf_dnorm4(uc, 0.0, 1.0, 0) / smin : TULM_INF;
    double B = TULM_INF;
    if (dmin > 0.0) {
      double ug = std::max(uc, 1.0);
      B = ug * Rf_dnorm4(ug, 0.0, 1.0, 0) / dmin;
    }
    bound = std::min(A, B) / 2.5066282746310002;
  }
  D.b = 2.0 * bound;
  return D;
}

// The first steps of the tests of one stretch of data interval k: +1 when
// it is negligible at once (no arc, or the level out of reach), -1 when no
// bound can be had, 0 with the density bound D and the interval's arc L.
static int stretch_density(const GeoEngine& o, const Cond& c, int k, double r1, double r2, Density& D, double& L) {
  if (k < 0 || k > o.m) return -1;
  L = o.design.arc[k];
  if (!(L >= 0.0) || !R_FINITE(L)) return -1;
  if (L == 0.0) return 1;
  D = intensity_density(o, c, r1, r2);
  if (D.none) return -1;
  if (D.zero) return 1;
  return 0;
}

bool engine::geo_negligible(const GeoEngine& o, const Cond& c, int k, double r1, double r2) {
  if (!o.cfg.fast) return false;
  Density D;
  double L;
  int s = stretch_density(o, c, k, r1, r2, D, L);
  if (s != 0) return s > 0;
  if (D.b * L < o.geo_tau()) {
    if (o.tally) o.tally->geo_skipped++;
    return true;
  }
  return false;
}

// The budget of the runs per unit of arc: each sign's two sides run over
// the curve once, and the runs and single stretches skipped at this density
// (geo_run_negligible, geo_stretch_negligible) are disjoint pieces of it, so
// they leave out at most 1e-9 / 4 of each sign's SL, whatever the number of
// intervals; with geo_tau's 1e-9 in all, the SL moves by at most 1.5e-9.
double engine::geo_tau_arc(const GeoEngine& o) {
  double L = o.design.gam_length;
  return L > 0.0 && R_FINITE(L) ? 1e-9 / (4.0 * L) : 0.0;
}

// A run of intervals on which rho stays in [r1, r2]: its integrals are at
// most the density bound times its arc, below geo_tau_arc per unit of arc;
// with points (general Sigma) each of its monotone pieces adds a
// single-point increase of at most the tail at the u nearest the level,
// u(rc) with rc the point of [r1, r2] nearest z (u falls up to z and rises
// beyond), which must be below geo_tau as for a single piece.
bool engine::geo_run_negligible(const GeoEngine& o, const Cond& c, double r1, double r2, bool points) {
  if (!o.cfg.fast || !o.cfg.geo_runs) return false;
  Density D = intensity_density(o, c, r1, r2);
  if (D.none) return false;
  if (!D.zero && !(D.b < geo_tau_arc(o))) return false;
  if (!points) return true;
  double rlo = std::max(-1.0, std::min(r1, r2)), rhi = std::min(1.0, std::max(r1, r2));
  double rc = std::min(std::max(c.z, rlo), rhi);
  if (!(rc < 1.0 && rc > -1.0)) return false;
  if (o.vu) return o.geo_tail_negligible(c.z == rc ? c.umin : c.u(rc));
  double uk = c.z == rc ? c.ukmin : c.uk(rc);
  return uk > 1.0 && Rf_dnorm4(uk, 0.0, 1.0, 0) / uk < o.geo_tau();
}

// A sharper test of one stretch [ta, tb] of interval k, where rho stays in
// [r1, r2], through the derivative factor the bounds above take at its
// largest.  With a = 1 - rho^2, s2 = rho'^2, dg = |gam'|^2,
// D = |w0 - rho wmax| and delta = wmax - rho w0, the laws' factors
// l = h - delta^2 / a and v = dg - s2 / a give
//   variance unknown: G^2 = s2 D^2 / (a^2 l v) = s2 D^2 / (Dn (a dg - s2)),
//     Dn = a h - delta^2 = (1 - wmax^2)(1 - w0^2) - (rho - w0 wmax)^2,
//     and the intensity carries sF(d - 3, -G) <= sF(d - 3, -Glo);
//   variance known: o^2 = s2 D^2 / (a^2 v) = s2 D^2 / (a (a dg - s2)),
//     and the intensity is at most its term in phi(o) <= phi(0) exp(-olo^2 / 2).
// On the stretch s2 = c(t)^2 / f^3 with c linear and f the convex quadratic
// ff, so s2 >= min(c(ta)^2, c(tb)^2) / max(f)^3 when c keeps its sign;
// dg = fdet / f^2 <= fdet / min(f)^2; a <= 1 - min rho^2; D >= its value at
// the end of [r1, r2] nearest z (D is linear in rho, 0 at z); Dn <= its
// value nearest w0 wmax.  The lower bound is shrunk by 1e-6 for the rounding
// of the tables and not taken within a < 1e-9 of th0.  0: no bound.
static double derivative_factor_lower(const GeoEngine& o, const Cond& c, int k, double ta, double tb, double r1,
                                      double r2) {
  if (k == o.hyp.k0 || k < 0 || k > o.m) return 0.0;
  double lo = std::min(ta, tb), hi = std::max(ta, tb);
  if (!(R_FINITE(lo) && R_FINITE(hi) && lo < hi)) return 0.0;
  const Design& D = o.design;
  double fdet = D.fdet[k];
  if (!(fdet > 0.0)) return 0.0;
  o.hyp.rows.need(k);
  double fa = D.ff(lo, k), fb = D.ff(hi, k);
  double fmin = std::min(fa, fb), fmax = std::max(fa, fb);
  if (D.f11[k] > 0.0) {
    double tv = D.xa[k] + D.fa1[k] / D.f11[k];
    if (lo < tv && tv < hi) fmin = std::min(fmin, D.ff(tv, k));
  }
  if (!(fmin > 0.0)) return 0.0;
  double ca = o.hyp.zp_num[k] - o.hyp.zp_den[k] * D.sx(lo, k), cb = o.hyp.zp_num[k] - o.hyp.zp_den[k] * D.sx(hi, k);
  if (!(ca * cb > 0.0)) return 0.0;
  double cm = std::min(std::fabs(ca), std::fabs(cb));
  double s2min = cm * cm / (fmax * fmax * fmax);
  if (!(s2min > 2.0 * TULM_ZERO2)) return 0.0;
  const double slack = 1e-14;
  double rlo = std::max(-1.0, std::min(r1, r2) - slack), rhi = std::min(1.0, std::max(r1, r2) + slack);
  if (!(rlo <= rhi)) return 0.0;
  if (!(1.0 - std::max(rlo * rlo, rhi * rhi) >= 1e-9)) return 0.0;
  double rabs = rlo > 0.0 ? rlo : (rhi < 0.0 ? -rhi : 0.0);
  double amax = 1.0 - rabs * rabs;
  double adg = amax * (fdet / (fmin * fmin));
  double den = std::max(adg - s2min, 1e-12 * adg);
  if (rlo <= c.z && c.z <= rhi) return 0.0;
  double rn = c.z < rlo ? rlo : rhi;
  double Dmin = std::fabs(c.w0 - rn * c.wmax);
  if (!(Dmin > 2.0 * TULM_ZERO)) return 0.0;
  double q;
  if (o.vu) {
    double m0 = c.w0 * c.wmax, rm = std::min(std::max(m0, rlo), rhi);
    q = (1.0 - c.wmax * c.wmax) * (1.0 - c.w0 * c.w0) - (rm - m0) * (rm - m0);
  } else {
    q = amax;
  }
  if (!(q > 0.0)) return 0.0;
  double g = std::sqrt(s2min * Dmin * Dmin / (q * den)) * (1.0 - 1e-6);
  return g > 0.0 ? g : 0.0;
}

bool engine::geo_stretch_negligible(const GeoEngine& o, const Cond& c, int k, double ta, double tb, double r1,
                                    double r2) {
  if (!o.cfg.fast || !o.cfg.geo_runs) return geo_negligible(o, c, k, r1, r2);
  // geo_negligible's test, then the sharper one, from one density bound
  Density D;
  double L;
  int s = stretch_density(o, c, k, r1, r2, D, L);
  if (s != 0) return s > 0;
  if (!(D.b * L < o.geo_tau())) {
    if (o.vu && o.d < 4) return false;
    double g = derivative_factor_lower(o, c, k, ta, tb, r1, r2);
    if (!(g > 0.0)) return false;
    double ratio;
    if (o.vu) ratio = g >= 1.0 ? 0.0 : sF_of(o, o.d - 3, -g) / sF_of(o, o.d - 3, 0.0);
    else ratio = std::exp(-0.5 * g * g);
    if (!(D.b * ratio < geo_tau_arc(o))) return false;
  }
  if (o.tally) o.tally->geo_skipped++;
  return true;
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
double GeoEngine::geo_sl_bound(double w, double wm) const {
  w = std::fabs(w);
  if (!(wm > w) || !(wm > 0.0)) return 1.0;
  double NB = diagonal ? 4.0 : 4.0 + 4.0 * (m + 1.0);
  double L = design.gam_length;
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
double GeoEngine::ci_wstar(double wm, double target) const {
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
