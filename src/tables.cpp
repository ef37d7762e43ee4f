// Tabulated cosine-distribution function sF for the crossing-intensity
// integrands.  In high dimensions sF(k, x) = x F(k, x) + c_k (1 - x^2)^(k/2) / k
// costs a t-distribution function and a power at every integration node.  Its
// derivative is F(k, x), so a cubic Hermite table built once per dimension
// interpolates it to rounding: the interpolation error is at most
// h^4 / 384 times the largest fourth derivative of sF, the second derivative
// of f_k.  With f_k = c_k b^p, b = 1 - x^2, p = k/2 - 1, that is
// f_k'' = 2 c_k p b^(p-2) ((2p - 1) x^2 - 1), bounded for k >= 6 (the table is
// used from there on); its maximum is taken over a fine grid, with a margin.
#include "tulm.h"

namespace {
// absolute error allowed in the table (sF takes values in [0, 1])
const double SF_TABLE_EPS = 1e-15;
const int SF_TABLE_MIN = 64;
const int SF_TABLE_MAX = 1 << 20;
}  // namespace

void Ctulm::sF_table(int k) const {
  double ck = get_C(k);
  double p = 0.5 * k - 1.0, bound = 0.0;
  for (int i = 0; i <= 4096; i++) {
    double x = i / 4096.0, b = 1.0 - x * x;
    double v = std::fabs(2.0 * ck * p * std::pow(b, p - 2.0) * ((2.0 * p - 1.0) * x * x - 1.0));
    if (v > bound) bound = v;
  }
  bound *= 2.0;
  double h = std::pow(384.0 * SF_TABLE_EPS / bound, 0.25);
  int N = (int)std::ceil(1.0 / h);
  if (N < SF_TABLE_MIN) N = SF_TABLE_MIN;
  if (N > SF_TABLE_MAX) N = SF_TABLE_MAX;
  h = 1.0 / N;
  std::vector<double> v(N + 1), dv(N + 1);
  for (int i = 0; i <= N; i++) {
    double x = -1.0 + i * h;
    if (i == N) x = 0.0;
    if (x <= -TULM_ONE) {
      v[i] = 0.0;
      dv[i] = 0.0;
      continue;
    }
    double a = 1.0 - x * x;
    double Fx = Rf_pt(x * std::sqrt(k / a), (double)k, 1, 0);
    v[i] = x * Fx + ck * std::pow(a, 0.5 * k) / k;
    dv[i] = Fx;
  }
  sFt_v.swap(v);
  sFt_d.swap(dv);
  sFt_h = h;
  sFt_ih = (double)N;
  sFt_k = k;
}

double Ctulm::sF_fast(int k, double x) const {
  if (k != sFt_k) sF_table(k);
  return sF_table_at(x);
}
