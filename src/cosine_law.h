// The cosine law of dimension k: X = <U, e> for U uniform on the unit
// sphere of R^(k+1) and e a fixed unit vector.  X has density
// f_k(x) = c_k (1 - x^2)^(k/2 - 1) on (-1, 1), distribution function F(k, x)
// (that of a t variable with k degrees of freedom at x sqrt(k / (1 - x^2)))
// and integrated distribution function sF(k, x) = int_-1^x F(k, u) du.
// Stateless functions of (k, x); SfTableCache keeps the one table of sF the
// engines interpolate.
#ifndef TULM_COSINE_LAW_H
#define TULM_COSINE_LAW_H

#include <cmath>
#include <vector>

#include "constants.h"

namespace cosine_law {

// the density constant c_k = Gamma((k + 1) / 2) / (sqrt(pi) Gamma(k / 2)),
// by its product form (exact to rounding in every dimension)
double get_C(int k);

// F(k, x); 0 below -(1 - 2^-40), 1 above 1 - 2^-40
double F(int k, double x);

// b^(k/2 - 1) for the cosine density of dimension k, b = 1 - x^2: an integer
// or half-integer power, by repeated squaring (the integrands call this many
// thousand times per SL)
inline double cos_power(int k, double b) {
  int e = k / 2 - 1;   // integer part of the exponent (k even), or of k/2 - 1/2 - 1
  if (e < 0) return std::pow(b, k / 2.0 - 1.0);
  double p = 1.0, q = b;
  for (int j = e; j > 0; j >>= 1) {
    if (j & 1) p *= q;
    q *= q;
  }
  if (k % 2 != 0) p *= std::sqrt(b);
  return p;
}

// the density f_k(x) with its constant ck = get_C(k) given (callers that
// evaluate one dimension many times keep it); 0 for |x| >= 1
inline double fk(int k, double x, double ck) {
  if (std::fabs(x) >= 1.0) return 0.0;
  return cos_power(k, 1.0 - x * x) * ck;
}
inline double fk(int k, double x) { return fk(k, x, get_C(k)); }

// sF(k, x) for -1 < x < 1 in closed form, x F(k, x) + c_k (1 - x^2)^(k/2) / k
// (integration by parts), ck = get_C(k): the form for k > 60
double sF_closed(int k, double x, double ck);
// sF(k, x) for -1 < x < 1 and 0 <= k <= 60 as the finite sum of its
// expansion in powers of 1 - x^2
double sF_series(int k, double x);
// sF(k, x): 0 and 1 beyond -+(1 - 2^-40), the sum up to k = 60, the closed
// form above; an error for k < 0 or x NaN
double sF(int k, double x);

// A cubic Hermite table of sF(k, .) on [-1, 0] (sF' = F in closed form) on
// N + 1 equally spaced nodes, fine enough that the interpolant is within
// 1e-15 of sF (see sf_table); used for k >= 6.
struct SfTable {
  int k = -1;                      // its dimension (-1: none)
  double h = 0.0, ih = 0.0;        // spacing 1 / N and N
  std::vector<double> v, d;        // sF and F at the nodes
  // the interpolant at x, by sF(x) - sF(-x) = x on the positive side
  double at(double x) const {
    bool pos = x > 0.0;
    double u = pos ? -x : x;
    double s = (u + 1.0) * ih;
    int N = (int)v.size() - 1;
    int i = (int)s;
    if (i < 0) i = 0;
    if (i > N - 1) i = N - 1;
    double t = s - i;
    double t2 = t * t, t3 = t2 * t;
    double h00 = 2.0 * t3 - 3.0 * t2 + 1.0, h10 = t3 - 2.0 * t2 + t;
    double h01 = -2.0 * t3 + 3.0 * t2, h11 = t3 - t2;
    double r = h00 * v[i] + h01 * v[i + 1] + h * (h10 * d[i] + h11 * d[i + 1]);
    if (r < 0.0) r = 0.0;
    return pos ? x + r : r;
  }
};

// the table of dimension k >= 6
SfTable sf_table(int k);

// the error of sF for k < 0 or x NaN
[[noreturn]] void sF_invalid();

}  // namespace cosine_law

// The cosine-law values an object asks for repeatedly in one dimension: the
// table of sF and the constant of its closed form, each kept for the last
// dimension asked (the engines ask for one, d - 3).  A cache: its values are
// those of the functions above.
class SfTableCache {
 public:
  // the table of dimension k >= 6, built when another one is held
  const cosine_law::SfTable& table(int k) {
    if (k != t_.k) rebuild(k);
    return t_;
  }
  // sF(k, x); with tabulate set the table from k = 6 on inside (-1, 1)
  // (inline: the integrands call it at every node)
  double sF(int k, double x, bool tabulate) {
    if (k < 0 || std::isnan(x)) cosine_law::sF_invalid();
    if (x <= -TULM_ONE) return 0.0;
    if (x >= TULM_ONE) return 1.0;
    if (tabulate && k >= 6) return table(k).at(x);
    if (k > 60) return cosine_law::sF_closed(k, x, closed_const(k));
    return cosine_law::sF_series(k, x);
  }

 private:
  cosine_law::SfTable t_;
  int ck_k_ = -1;                  // dimension of the kept constant ck_
  double ck_ = 0.0;
  void rebuild(int k);             // (out of line: the callers inline table)
  double closed_const(int k) {
    if (k != ck_k_) {
      ck_ = cosine_law::get_C(k);
      ck_k_ = k;
    }
    return ck_;
  }
};

#endif
