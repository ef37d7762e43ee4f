// The alpha-profile functions (the orthonormal basis of the model space at
// a change-point) and the alpha0 set-up of a joint hypothesis; the interval
// ends in the user's orientation.
#include "tulm.h"
#include <functional>
#include <iomanip>


// ===================================================================
// Alpha-profile functions: orthonormal basis of the model space at t
// ===================================================================

Vector<double> Ctulm::sf(double t, int k) const {
  Vector<double> v(n);
  const Vector<double> a = irS_ind(k, true, true);
  const Vector<double> b = irS_ind(k, false, true);
  for (int i = 0; i < n; i++) v[i] = a[i] - t * b[i];
  return v;
}

Vector<double> Ctulm::sfc(double t, int k) const {
  Vector<double> v(n);
  const Vector<double> a = irS_ind(k, true, false);
  const Vector<double> b = irS_ind(k, false, false);
  for (int i = 0; i < n; i++) v[i] = a[i] - t * b[i];
  return v;
}

Vector<double> Ctulm::gfr(double t, int k) const {
  if (t >= xs[m - 1]) return nan_n;
  if (xs[m - 2] <= t && t < xs[m - 1]) return ulast;
  Vector<double> v = sf(t, k);
  normalise(v);
  return v;
}

Vector<double> Ctulm::gsm(double t, int k) const {
  if (t <= xs[0]) return nan_n;
  if (cov->diagonal()) {
    if (xs[0] < t && t < xs[1]) return ufirst;
    Vector<double> v = sfc(t, k);
    normalise(v);
    return v;
  }
  if (xs[0] < t && t <= xs[1]) {
    Vector<double> g = gfr(t, k);
    double c = dot(vfirst, g);
    double r = 1.0 / std::sqrt(vfirst_sq - c * c);
    Vector<double> v(n);
    for (int i = 0; i < n; i++) v[i] = (vfirst[i] - c * g[i]) * r;
    return v;
  }
  Vector<double> a = sfc(t, k), b = sf(t, k);
  double c = dot(a, b) / dot(b, b);
  for (int i = 0; i < n; i++) a[i] = a[i] - c * b[i];
  normalise(a);
  return a;
}

Vector<double> Ctulm::gbar_prime(double t, int k) const {
  if (t >= xs[m - 1] || (model_type == 0 && t <= xs[0])) return nan_n;
  Vector<double> g = gfr(t, k);
  double c = dot(u1, g);
  Vector<double> v(n);
  for (int i = 0; i < n; i++) v[i] = u1[i] - c * g[i];
  normalise(v);
  return v;
}

Vector<double> Ctulm::gbar(double t, int k) const {
  if (t >= xs[m - 1] || (model_type == 0 && t <= xs[0])) return nan_n;
  Vector<double> g = gfr(t, k);
  double c1 = dot(u1, g);
  Vector<double> s = gsm(t, k);
  double c2 = dot(u1, s);
  Vector<double> v(n);
  for (int i = 0; i < n; i++) v[i] = (u1[i] - c2 * s[i]) - c1 * g[i];
  normalise(v);
  return v;
}

static void clean_first(Vector<double>& v, int d) {
  for (int i = 0; i < d; i++)
    if (std::fabs(v[i]) < TULM_ZERO) v[i] = 0.0;
}

void Ctulm::set_alpha0(double alpha0, METHOD method) {
  if (std::fabs(alpha0) > TULM_DBL_MAX || ISNAN(alpha0)) throw_error(_("invalid 'alpha0' value"));
  a0 = alpha0;
  Vector<double> r(n);
  for (int i = 0; i < n; i++) r[i] = irsy[i] - a0 * irS1[i];
  bool coeffs = method != AF && method != AF2;
  if (model_type == 0 || model_type == 1) {
    double raw;
    if (model_type == 0) {
      if (th0out) {
        // the line through (th0, a0): in the basis u1, u2 of the fixed
        // regressors r = (R1, p2) + rc and h = irSx - th0 irS1 = (H1, sh),
        // so the RSS is |rc|^2 + (R1 sh - p2 H1)^2 / (H1^2 + sh^2), with no
        // large terms cancelling when th0 and a0 are far out
        Vector<double> rc = fixed_free(irsy);
        double c = dot(irSx, u1), sh = std::sqrt(std::max(0.0, sxx - c * c));
        double p1 = 0.0, p2 = 0.0;
        for (int i = 0; i < n; i++) {
          p1 += u1[i] * (irsy[i] - rc[i]);
          p2 += u2[i] * (irsy[i] - rc[i]);
        }
        double R1 = p1 - a0 * rs11, H1 = c - th0 * rs11;
        double cr, den;
        if (std::fabs(H1) > TULM_DBL_MAX) {
          // th0 infinite: the lines through it are the constant ones
          cr = p2;
          den = 1.0;
        } else {
          double sc = std::max(std::fabs(H1), sh);
          cr = (R1 * (sh / sc) - p2 * (H1 / sc));
          den = (H1 / sc) * (H1 / sc) + (sh / sc) * (sh / sc);
        }
        raw = dot(rc, rc) + cr * cr / den;
      } else {
        Vector<double> s = gsm(th0, k0), g = gfr(th0, k0), b = gbar(th0, k0);
        clean_first(s, d);
        clean_first(g, d);
        clean_first(b, d);
        double rs = dot(r, s), rg = dot(r, g);
        raw = dot(r, r) - rs * rs - rg * rg;
        if (coeffs) {
          double D = dot(u1, g) * dot(u2, s) - dot(u1, s) * dot(u2, g);
          cx_a0 = -std::sqrt(std::max(0.0, raw)) * D;
          c0_a0 = dot(r, b) * D + ygam0;
        }
      }
    } else {
      if (th0out) {
        // the constant a0: |rc|^2 + (p1 - a0 rs11)^2, rc free of u1
        Vector<double> rc = fixed_free(irsy);
        double p1 = 0.0;
        for (int i = 0; i < n; i++) p1 += u1[i] * (irsy[i] - rc[i]);
        double R1 = p1 - a0 * rs11;
        raw = dot(rc, rc) + R1 * R1;
      } else {
        Vector<double> g = gfr(th0, k0), bp = gbar_prime(th0, k0);
        clean_first(g, d);
        clean_first(bp, d);
        double rg = dot(r, g);
        raw = dot(r, r) - rg * rg;
        if (coeffs) {
          double D = dot(u1, g);
          cx_a0 = -std::sqrt(std::max(0.0, raw)) * D;
          c0_a0 = dot(r, bp) * D + ygam0;
        }
      }
    }
    rss_a0 = raw;
    sqrt_rss_a0 = std::sqrt(std::max(0.0, raw));
  }
  // rounding of the data is 0 (relative to the response's own size)
  if (rss_a0 <= d * y_floor * y_floor) rss_a0 = 0.0;
  if (rss_a0 == 0.0) sqrt_rss_a0 = 0.0;
  if (rss == 0.0) w_a0 = 1.0;
  else w_a0 = std::sqrt(std::max(0.0, 1.0 - rss / rss_a0));
}

std::vector<double> Ctulm::user_ends(const std::vector<double>& ends) const {
  std::vector<double> u(ends);
  if (model < 1) std::reverse(u.begin(), u.end());
  for (size_t i = 0; i < u.size(); i++) u[i] = to_user(u[i]);
  return u;
}
