// The cosine law of dimension k: its density constant, distribution
// function and integrated distribution function, and the table of the last.
#include <Rcpp.h>
#include <Rmath.h>
#include "constants.h"
#include "errors.h"
#include "nls.h"
#include "cosine_law.h"

namespace cosine_law {

double get_C(int k) {
  if (k % 2 != 0) {
    int h = (k - 1) / 2;
    double c = 1.0;
    for (int b = h; b >= 1; b--) c = c * b / (b - 0.5);
    return c / M_PI;
  }
  if (k < 4) return 0.5;
  double p = 1.0;
  for (int j = k / 2 - 1; j >= 1; j--) p = p * (j + 0.5) / j;
  return 0.5 * p;
}

double F(int k, double x) {
  if (x < -TULM_ONE) return 0.0;
  if (x > TULM_ONE) return 1.0;
  return Rf_pt(x * std::sqrt(k / (1.0 - x * x)), (double)k, 1, 0);
}

double sF_closed(int k, double x, double ck) {
  double a = 1.0 - x * x;
  return x * F(k, x) + ck * std::pow(a, 0.5 * k) / k;
}

double sF_series(int k, double x) {
  double a = 1.0 - x * x;
  // the term ratios i / (i + 3), i = 1 .. 60
  static const std::vector<double> ratio = [] {
    std::vector<double> r(64, 0.0);
    for (int i = 1; i < 64; i++) r[i] = (double)i / (i + 3);
    return r;
  }();
  if (k % 2 == 0) {
    int j = k / 2;
    double S = 0.0;
    if (j > 0) {
      double c = a / 2.0;
      for (int i = 1; i <= 2 * j - 1; i += 2) {
        S += c;
        c = c * a * ratio[i];
      }
    }
    return (x + 1.0 - S) / 2.0;
  }
  int j = (k - 1) / 2;
  double S = 0.0;
  if (j > 0) {
    double c = a / 3.0;
    for (int i = 2; i <= 2 * j; i += 2) {
      S += c;
      c = c * a * ratio[i];
    }
  }
  return (std::asin(x) * x + (1.0 - S) * std::sqrt(a)) / M_PI + x / 2.0;
}

void sF_invalid() { throw_error(_("'sF': invalid input")); }

double sF(int k, double x) {
  if (k < 0 || std::isnan(x)) sF_invalid();
  if (x <= -TULM_ONE) return 0.0;
  if (x >= TULM_ONE) return 1.0;
  // in high dimensions the sum runs over many terms: the closed form instead
  if (k > 60) return sF_closed(k, x, get_C(k));
  return sF_series(k, x);
}

// The table.  In high dimensions sF costs a t-distribution function and a
// power at every integration node; its derivative is F(k, x), so a cubic
// Hermite table built once per dimension interpolates it to rounding: the
// interpolation error is at most h^4 / 384 times the largest fourth
// derivative of sF, the second derivative of f_k.  With f_k = c_k b^p,
// b = 1 - x^2, p = k/2 - 1, that is f_k'' = 2 c_k p b^(p-2) ((2p - 1) x^2 - 1),
// bounded for k >= 6 (the table is used from there on); its maximum is taken
// over a fine grid, with a margin.
namespace {
// absolute error allowed in the table (sF takes values in [0, 1])
const double SF_TABLE_EPS = 1e-15;
const int SF_TABLE_MIN = 64;
const int SF_TABLE_MAX = 1 << 20;
}  // namespace

SfTable sf_table(int k) {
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
  SfTable t;
  t.v.assign(N + 1, 0.0);
  t.d.assign(N + 1, 0.0);
  for (int i = 0; i <= N; i++) {
    double x = -1.0 + i * h;
    if (i == N) x = 0.0;
    if (x <= -TULM_ONE) continue;   // sF and F are 0 there
    double a = 1.0 - x * x;
    double Fx = Rf_pt(x * std::sqrt(k / a), (double)k, 1, 0);
    t.v[i] = x * Fx + ck * std::pow(a, 0.5 * k) / k;
    t.d[i] = Fx;
  }
  t.h = h;
  t.ih = (double)N;
  t.k = k;
  return t;
}

}  // namespace cosine_law

void SfTableCache::rebuild(int k) { t_ = cosine_law::sf_table(k); }
