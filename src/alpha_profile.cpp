// The alpha-profile functions: at a change-point t in data interval k, the
// orthonormal basis of the model space (whitened) that the profile over the
// intercept alpha at t is taken in: functions of the design.
#include "covariance.h"   // the whitening is diagonal (gsm); first, as it brings R's headers
#include "alpha_profile.h"
#include "vector_helpers.h"

using TNT::Vector;

namespace alpha_profile {

Vector<double> sf(const Design& design, double t, int k) {
  const int n = design.n;
  Vector<double> v(n);
  const Vector<double> a = design.irS_ind(k, true, true);
  const Vector<double> b = design.irS_ind(k, false, true);
  for (int i = 0; i < n; i++) v[i] = a[i] - t * b[i];
  return v;
}

Vector<double> sfc(const Design& design, double t, int k) {
  const int n = design.n;
  Vector<double> v(n);
  const Vector<double> a = design.irS_ind(k, true, false);
  const Vector<double> b = design.irS_ind(k, false, false);
  for (int i = 0; i < n; i++) v[i] = a[i] - t * b[i];
  return v;
}

Vector<double> gfr(const Design& design, double t, int k) {
  const int m = design.m;
  if (t >= design.xs[m - 1]) return design.nan_n;
  if (design.xs[m - 2] <= t && t < design.xs[m - 1]) return design.ulast;
  Vector<double> v = sf(design, t, k);
  normalise(v);
  return v;
}

Vector<double> gsm(const Design& design, double t, int k) {
  const int n = design.n;
  if (t <= design.xs[0]) return design.nan_n;
  if (design.cov->diagonal()) {
    if (design.xs[0] < t && t < design.xs[1]) return design.ufirst;
    Vector<double> v = sfc(design, t, k);
    normalise(v);
    return v;
  }
  if (design.xs[0] < t && t <= design.xs[1]) {
    Vector<double> g = gfr(design, t, k);
    double c = dot(design.vfirst, g);
    double r = 1.0 / std::sqrt(design.vfirst_sq - c * c);
    Vector<double> v(n);
    for (int i = 0; i < n; i++) v[i] = (design.vfirst[i] - c * g[i]) * r;
    return v;
  }
  Vector<double> a = sfc(design, t, k), b = sf(design, t, k);
  double c = dot(a, b) / dot(b, b);
  for (int i = 0; i < n; i++) a[i] = a[i] - c * b[i];
  normalise(a);
  return a;
}

Vector<double> gbar_prime(const Design& design, double t, int k) {
  const int n = design.n, m = design.m;
  if (t >= design.xs[m - 1] || (design.model_type == 0 && t <= design.xs[0])) return design.nan_n;
  Vector<double> g = gfr(design, t, k);
  double c = dot(design.fixed.basis(0), g);
  Vector<double> v(n);
  for (int i = 0; i < n; i++) v[i] = design.fixed.basis(0)[i] - c * g[i];
  normalise(v);
  return v;
}

Vector<double> gbar(const Design& design, double t, int k) {
  const int n = design.n, m = design.m;
  if (t >= design.xs[m - 1] || (design.model_type == 0 && t <= design.xs[0])) return design.nan_n;
  Vector<double> g = gfr(design, t, k);
  double c1 = dot(design.fixed.basis(0), g);
  Vector<double> s = gsm(design, t, k);
  double c2 = dot(design.fixed.basis(0), s);
  Vector<double> v(n);
  for (int i = 0; i < n; i++) v[i] = (design.fixed.basis(0)[i] - c2 * s[i]) - c1 * g[i];
  normalise(v);
  return v;
}

// the first d entries of v with the ones below TULM_ZERO in size set to 0
void clean_first(Vector<double>& v, int d) {
  for (int i = 0; i < d; i++)
    if (std::fabs(v[i]) < TULM_ZERO) v[i] = 0.0;
}

}  // namespace alpha_profile
