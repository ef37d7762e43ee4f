// The response's state, the critical level and the accuracy.
#include "tulm.h"

// The raw response y_in checked, less its shift (returned in shift) and
// whitened, in the model's orientation: the response before its scale is
// chosen (set_y).
std::vector<double> Ctulm::whitened_y(double& shift) const {
  for (int i = 0; i < n; i++) {
    double v = y_in[i];
    if (std::fabs(v) > TULM_DBL_MAX || ISNAN(v)) throw_error(_("invalid y value"));
  }
  // the models with a constant take y from its midrange, before the
  // whitening: an offset far above the noise leaves no rounding behind
  shift = 0.0;
  if (standardise && model_type != 2) {
    double lo = y_in[0], hi = y_in[0];
    for (int i = 1; i < n; i++) {
      lo = std::min(lo, y_in[i]);
      hi = std::max(hi, y_in[i]);
    }
    shift = lo / 2.0 + hi / 2.0;
  }
  std::vector<double> raw(n);
  for (int i = 0; i < n; i++) raw[i] = y_in[units.row(i, n)] - shift;
  Vector<double> zv = design.irS_apply(raw);
  std::vector<double> z(n);
  for (int i = 0; i < n; i++) z[i] = zv[i];
  return z;
}

// The response's state from a whitened response v (the user's order, the
// object's units): irsy, y, the sums with the fixed regressors, Wy and the
// group sums.  The fit's residual sum of squares and the hypothesis follow
// in set_sy.
void Ctulm::set_response(const double* v) {
  for (int i = 0; i < n; i++)
    if (std::fabs(v[i]) > TULM_DBL_MAX || ISNAN(v[i])) throw_error(_("invalid value in 'irSy' vector"));
  for (int i = 0; i < n; i++) response.irsy[i] = v[units.row(i, n)];
  // Sigma^-1 y = W' irsy, and the response y = W^-1 irsy (W the whitening)
  std::vector<double> t(n);
  cov->unwhiten(&response.irsy[0], &response.y[0]);
  response.s1y = 0.0;
  response.sxy = 0.0;
  response.syy = 0.0;
  response.y_floor = 0.0;
  const Vector<double>& irS1 = design.fixed.col(0);
  const Vector<double>& irSx = design.fixed.col(1);
  for (int i = 0; i < n; i++) {
    response.s1y += response.irsy[i] * irS1[i];
    response.sxy += response.irsy[i] * irSx[i];
    response.syy += response.irsy[i] * response.irsy[i];
    response.y_floor = std::max(response.y_floor, std::fabs(response.irsy[i]));
  }
  // the data's own precision: a residual this small is rounding of the
  // response (2^-44 of its largest whitened value; an offset is not part of
  // it for the models with a constant, set_y takes it off before whitening)
  response.y_floor *= 5.684341886080802e-14;
  // The projections and the group sums of the response take it without its
  // part in the fixed regressors, which they remove anyway: an offset (or a
  // trend) far larger than the noise would otherwise cancel in them.
  Vector<double> yc = design.fixed.residual(response.irsy);
  cov->whiten_t(&yc[0], &t[0]);
  response.Wy = design.Qapply(yc);
  response.yy = 0.0;
  for (int i = 0; i < d; i++) response.yy += response.Wy[i] * response.Wy[i];
  // sums of Sigma^-1 y over the group suffixes
  response_sums(t);
}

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
