// The alpha-profile functions: at a change-point t in data interval k, the
// orthonormal basis of the model space (whitened) that the profile over the
// intercept alpha at t is taken in.
#include "tulm.h"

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
  double c = dot(fixed.basis(0), g);
  Vector<double> v(n);
  for (int i = 0; i < n; i++) v[i] = fixed.basis(0)[i] - c * g[i];
  normalise(v);
  return v;
}

Vector<double> Ctulm::gbar(double t, int k) const {
  if (t >= xs[m - 1] || (model_type == 0 && t <= xs[0])) return nan_n;
  Vector<double> g = gfr(t, k);
  double c1 = dot(fixed.basis(0), g);
  Vector<double> s = gsm(t, k);
  double c2 = dot(fixed.basis(0), s);
  Vector<double> v(n);
  for (int i = 0; i < n; i++) v[i] = (fixed.basis(0)[i] - c2 * s[i]) - c1 * g[i];
  normalise(v);
  return v;
}

// the first d entries of v with the ones below TULM_ZERO in size set to 0
void Ctulm::clean_first(Vector<double>& v, int d) {
  for (int i = 0; i < d; i++)
    if (std::fabs(v[i]) < TULM_ZERO) v[i] = 0.0;
}
