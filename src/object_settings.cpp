// The object's critical level and accuracy settings.
#include "tulm.h"

void Ctulm::set_SL(double s) {
  if (ISNAN(s) || s <= 0.0 || s >= 1.0) throw_error(_("invalid 'SL' value"));
  crit = critical_level(s, d, response.rss, crit);
}

// 2^k for the largest k <= -1 with 2^k <= v (0.5 for v >= 0.5 or NaN).
static double pow2floor(double v) {
  if (ISNAN(v) || v >= 0.5) return 0.5;
  double p = 0.5;
  while (p > 0.0 && p > v) p *= 0.5;
  return p;
}

void Ctulm::set_acc(double a) {
  if (ISNAN(a) || a < 0.0 || a > 1.0) throw_error(_("invalid 'acc' value"));
  acc = a;
  tol_rho = 0.0001;
  ndiv = 10;
  acc_geo = std::min(0.01, 10.0 * a);
  tol_theta = pow2floor(acc_geo * (design.xs[m - 1] - design.xs[0]) / 64.0);
  double ymin = TULM_INF, ymax = -TULM_INF;
  for (int i = 0; i < n; i++) {
    if (response.y[i] < ymin) ymin = response.y[i];
    if (response.y[i] > ymax) ymax = response.y[i];
  }
  double R = ymax - ymin;
  tol_alpha = pow2floor(R * acc_geo / 64.0);
  double v = tol_theta;
  for (int k = std::max(kfirst, 0); k <= m - 3; k++) {
    double g = (design.xs[k + 1] - design.xs[k]) / ndiv;
    if (g < v) v = g;
  }
  step_theta = pow2floor(v);
  step_alpha = pow2floor(R / 128.0);
  // exact: the residuals at the fit are rounding of the data (set_sy)
  response.exact_fit = vu && response.rss == 0.0;
}
