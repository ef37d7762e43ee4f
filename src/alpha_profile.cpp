// The alpha-profile functions: at a change-point t in data interval k, the
// orthonormal basis of the model space (whitened) that the profile over the
// intercept alpha at t is taken in.
#include "tulm.h"

// Linear in t for a fixed k, the two indicator vectors being combined entry by entry. The result
// is not normalised, so callers scale it or divide by its squared length.
Vector<double> Ctulm::sf(double t, int k) const {
  Vector<double> v(n);
  const Vector<double> a = design.irS_ind(k, true, true);
  const Vector<double> b = design.irS_ind(k, false, true);
  for (int i = 0; i < n; i++) v[i] = a[i] - t * b[i];
  return v;
}

Vector<double> Ctulm::sfc(double t, int k) const {
  Vector<double> v(n);
  const Vector<double> a = design.irS_ind(k, true, false);
  const Vector<double> b = design.irS_ind(k, false, false);
  for (int i = 0; i < n; i++) v[i] = a[i] - t * b[i];
  return v;
}

Vector<double> Ctulm::gfr(double t, int k) const {
  // Both early returns ignore k. From the last data value on there is no direction to normalise,
  // and the NaN vector carries that to the caller.
  if (t >= design.xs[m - 1]) return design.nan_n;
  if (design.xs[m - 2] <= t && t < design.xs[m - 1]) return design.ulast;
  Vector<double> v = sf(t, k);
  normalise(v);
  return v;
}

Vector<double> Ctulm::gsm(double t, int k) const {
  if (t <= design.xs[0]) return design.nan_n;
  // With a diagonal covariance sfc is only normalised, with no projection on sf taken out.
  if (cov->diagonal()) {
    if (design.xs[0] < t && t < design.xs[1]) return design.ufirst;
    Vector<double> v = sfc(t, k);
    normalise(v);
    return v;
  }
  if (design.xs[0] < t && t <= design.xs[1]) {
    Vector<double> g = gfr(t, k);
    double c = dot(design.vfirst, g);
    // g has unit length, so removing c * g leaves the squared length vfirst_sq - c * c: with 25
    // and c = 3, r is 1/4.
    double r = 1.0 / std::sqrt(design.vfirst_sq - c * c);
    Vector<double> v(n);
    for (int i = 0; i < n; i++) v[i] = (design.vfirst[i] - c * g[i]) * r;
    return v;
  }
  Vector<double> a = sfc(t, k), b = sf(t, k);
  // b is not normalised, hence the division by its squared length.
  double c = dot(a, b) / dot(b, b);
  for (int i = 0; i < n; i++) a[i] = a[i] - c * b[i];
  normalise(a);
  return a;
}

Vector<double> Ctulm::gbar_prime(double t, int k) const {
  if (t >= design.xs[m - 1] || (model_type == 0 && t <= design.xs[0])) return design.nan_n;
  Vector<double> g = gfr(t, k);
  double c = dot(design.fixed.basis(0), g);
  Vector<double> v(n);
  for (int i = 0; i < n; i++) v[i] = design.fixed.basis(0)[i] - c * g[i];
  normalise(v);
  return v;
}

// Both coefficients come from the untouched basis vector, which is valid because gsm and gfr are
// orthogonal. For other model types, t at or below xs[0] still gives NaN, through gsm.
Vector<double> Ctulm::gbar(double t, int k) const {
  if (t >= design.xs[m - 1] || (model_type == 0 && t <= design.xs[0])) return design.nan_n;
  Vector<double> g = gfr(t, k);
  double c1 = dot(design.fixed.basis(0), g);
  Vector<double> s = gsm(t, k);
  double c2 = dot(design.fixed.basis(0), s);
  Vector<double> v(n);
  for (int i = 0; i < n; i++) v[i] = (design.fixed.basis(0)[i] - c2 * s[i]) - c1 * g[i];
  normalise(v);
  return v;
}

// the first d entries of v with the ones below TULM_ZERO in size set to 0
void Ctulm::clean_first(Vector<double>& v, int d) {
  // A NaN entry fails the comparison and stays.
  for (int i = 0; i < d; i++)
    if (std::fabs(v[i]) < TULM_ZERO) v[i] = 0.0;
}
