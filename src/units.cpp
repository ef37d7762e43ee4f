// The object's units and orientation of x (see units.h).
#include <Rcpp.h>
#include <algorithm>
#include "units.h"
#include "constants.h"

std::vector<double> Units::user_ends(const std::vector<double>& ends) const {
  size_t len = ends.size();
  std::vector<double> user(len);
  for (size_t i = 0; i < len; i++) user[i] = to_user(ends[row((int)i, (int)len)]);
  return user;
}

// x' = (x - c) / s with c the midpoint and s the half-range of the x values.
void Units::set_x(std::vector<double>& x) {
  int n = (int)x.size();
  double lo = TULM_INF, hi = -TULM_INF;
  bool finite = true;
  for (int i = 0; i < n; i++) {
    double v = x[i];
    if (!R_FINITE(v)) finite = false;
    else {
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
  }
  if (finite && hi > lo) {
    double c = lo / 2.0 + hi / 2.0, s = hi / 2.0 - lo / 2.0;
    if (s > 0.0 && R_FINITE(s) && R_FINITE(c)) {
      x_shift = c;
      x_scale = s;
      // the ends map to -1 and 1 exactly; every value stays in [-1, 1]
      for (int i = 0; i < n; i++) {
        double v = x[i];
        x[i] = v == lo ? -1.0 : v == hi ? 1.0 : std::max(-1.0, std::min(1.0, (v - c) / s));
      }
    }
  }
}

// Sigma' = Sigma / (a power of 4 near its largest diagonal entry): the
// division is exact, and so is the y scale of a known variance, its root.
bool Units::set_Sigma(double dmax, bool known) {
  bool scaled = false;
  if (dmax > 0.0 && R_FINITE(dmax)) {
    int e = 2 * (int)std::floor(std::log2(dmax) / 2.0 + 0.5);
    Sigma_scale = std::ldexp(1.0, std::max(-1074, std::min(1022, e)));
    scaled = true;
  }
  if (known) y_scale = std::sqrt(Sigma_scale);
  return scaled;
}

std::vector<double> Units::user_rows(const std::vector<double>& rows, int nr) const {
  std::vector<double> u(3 * (size_t)nr);
  for (int r = 0; r < nr; r++) {
    int i = row(r, nr);
    u[3 * r] = to_user(rows[3 * i]) + 0.0;
    u[3 * r + 1] = a_user(rows[3 * i + 1]);
    u[3 * r + 2] = a_user(rows[3 * i + 2]);
  }
  return u;
}
