// The fixed regressors (see fixed_columns.h): their Gram matrix and
// orthonormal basis, and the projection of a vector on their span.
#include "fixed_columns.h"
#include <cmath>

using TNT::Vector;

static double dot_(const Vector<double>& a, const Vector<double>& b) {
  double s = 0.0;
  int len = a.size();
  for (int i = 0; i < len; i++) s += a[i] * b[i];
  return s;
}

void FixedColumns::clear() {
  count_ = 0;
  w_.clear();
  u_.clear();
  g_.clear();
  rs11_ = 0.0;
}

void FixedColumns::assign(const std::vector< Vector<double> >& cols, int fixed_count) {
  size_t k = cols.size();
  count_ = fixed_count;
  w_ = cols;
  g_.assign(k * k, 0.0);
  for (size_t i = 0; i < k; i++)
    for (size_t j = 0; j < k; j++) g_[i * k + j] = dot_(w_[i], w_[j]);
  rs11_ = k > 0 ? std::sqrt(g_[0]) : 0.0;
  // classical Gram-Schmidt: u_j = (w_j - sum_i <w_j, u_i> u_i) / |.|, the
  // length from the Gram matrix, |w_j|^2 - sum_i <w_j, u_i>^2
  u_.assign(k, Vector<double>());
  for (size_t j = 0; j < k; j++) {
    const Vector<double>& w = w_[j];
    int n = w.size();
    Vector<double> v(n);
    for (int p = 0; p < n; p++) v[p] = w[p];
    double q = g_[j * k + j];
    for (size_t i = 0; i < j; i++) {
      double c = dot_(w, u_[i]);
      q -= c * c;
      for (int p = 0; p < n; p++) v[p] -= c * u_[i][p];
    }
    double r = 1.0 / std::sqrt(q);
    for (int p = 0; p < n; p++) v[p] *= r;
    u_[j] = v;
  }
}

Vector<double> FixedColumns::residual(const Vector<double>& v) const {
  int n = v.size();
  Vector<double> r(n);
  for (int i = 0; i < n; i++) r[i] = v[i];
  if (count_ == 0) return r;
  if (count_ <= 2) {
    // the line's columns: both coefficients in one update (0 for the
    // second when only the constant is fixed)
    const Vector<double>& u1 = u_[0];
    const Vector<double>& u2 = u_[1];
    for (int pass = 0; pass < 2; pass++) {
      double c1 = dot_(u1, r);
      double c2 = count_ == 2 ? dot_(u2, r) : 0.0;
      for (int i = 0; i < n; i++) r[i] -= c1 * u1[i] + c2 * u2[i];
    }
    return r;
  }
  std::vector<double> c(count_);
  for (int pass = 0; pass < 2; pass++) {
    for (int j = 0; j < count_; j++) c[j] = dot_(u_[j], r);
    for (int j = 0; j < count_; j++)
      for (int i = 0; i < n; i++) r[i] -= c[j] * u_[j][i];
  }
  return r;
}

void FixedColumns::coefficients(const Vector<double>& y, const Vector<double>& yc, double* coef) const {
  for (int j = 0; j < size(); j++) coef[j] = 0.0;
  if (count_ == 0) return;
  int n = y.size();
  const Vector<double>& u1 = u_[0];
  double c1 = 0.0, c2 = 0.0;
  for (int i = 0; i < n; i++) c1 += u1[i] * (y[i] - yc[i]);
  if (count_ == 2) {
    // back-substitution in the triangular factor of (col(0), col(1))
    const Vector<double>& u2 = u_[1];
    for (int i = 0; i < n; i++) c2 += u2[i] * (y[i] - yc[i]);
    double c = dot_(w_[1], u1), r = 1.0 / std::sqrt(gram(1, 1) - c * c);
    coef[1] = c2 * r;
    coef[0] = (c1 - coef[1] * c) / rs11_;
  } else {
    coef[0] = c1 / rs11_;
  }
}
