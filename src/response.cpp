// Response, critical level and accuracy.
#include "tulm.h"

void Ctulm::set_y() {
  for (int i = 0; i < n; i++) {
    double v = y_in[i];
    if (std::fabs(v) > TULM_DBL_MAX || ISNAN(v)) throw_error(_("invalid y value"));
  }
  bool rev = model < 1;
  std::vector<double> u(n), v(n);
  for (int i = 0; i < n; i++) u[i] = rev ? y_in[n - 1 - i] : y_in[i];
  Vector<double> zv = irS_apply(u);
  std::vector<double> z(n);
  for (int i = 0; i < n; i++) z[i] = zv[i];
  // the response in standard units
  double c = pick_y_scale(z);
  for (int i = 0; i < n; i++) v[i] = (rev ? z[n - 1 - i] : z[i]) / c;
  rescale_y(c);
  set_sy(&v[0], INIT);
}

// A new response for the same design, in the order of the constructor's y:
// whitened with the object's root and set as if it had been given at
// construction (hypothesis, settings and caches reset).  The response is
// checked before anything changes, so a bad one leaves the object as it was.
void Ctulm::set_raw_y(const double* v) {
  for (int i = 0; i < n; i++)
    if (std::fabs(v[i]) > TULM_DBL_MAX || ISNAN(v[i])) throw_error(_("invalid y value"));
  std::vector<double> keep(y_in);
  double keep_c = y_scale, keep_a0 = a0;
  try {
    y_in.assign(v, v + n);
    set_y();
    set_theta0(th0, GEO2);
    set_alpha0(a0, GEO2);
    set_SL(0.05);
    set_acc(0.001);
  } catch (...) {
    // the old response, its scale and its hypothesis state again
    y_in.swap(keep);
    y_scale = keep_c;
    a0 = keep_a0;
    try {
      set_y();
      set_theta0(th0, GEO2);
      set_alpha0(a0, GEO2);
    } catch (...) {
    }
    throw;
  }
}

void Ctulm::set_sy(double* v, METHOD method) {
  for (int i = 0; i < n; i++)
    if (std::fabs(v[i]) > TULM_DBL_MAX || ISNAN(v[i])) throw_error(_("invalid value in 'irSy' vector"));
  bool rev = model < 1;
  for (int i = 0; i < n; i++) irsy[i] = rev ? v[n - 1 - i] : v[i];
  // Sigma^-1 y = W' irsy, and the response y = W^-1 irsy (W the whitening)
  std::vector<double> t(n);
  whiten_t(&irsy[0], &t[0]);
  unwhiten(&irsy[0], &y[0]);
  s1y = 0.0;
  sxy = 0.0;
  syy = 0.0;
  for (int i = 0; i < n; i++) {
    s1y += irsy[i] * irS1[i];
    sxy += irsy[i] * irSx[i];
    syy += irsy[i] * irsy[i];
  }
  Wy = Qapply(irsy);
  yy = 0.0;
  for (int i = 0; i < d; i++) yy += Wy[i] * Wy[i];
  // sums of Sigma^-1 y over the group suffixes
  response_sums(t);
  double r = 0.0;
  mle(false, &r);
  rss = yy - r;
  if (rss < TULM_ZERO) rss = 0.0;
  y_version++;
  if (method != INIT) {
    set_theta0(th0, method);
    set_alpha0(a0, method);
    set_SL(0.05);
    set_acc(0.001);
  }
}

void Ctulm::set_SL(double s) {
  if (ISNAN(s) || s <= 0.0 || s >= 1.0) throw_error(_("invalid 'SL' value"));
  if (s != SL_q) {
    SL = s;
    SL_q = s;
    double df2 = (double)(d - 2);
    qf3 = Rf_qf(1.0 - SL, 3.0, df2, 1, 0);
    qchisq3 = Rf_qchisq(1.0 - SL, 3.0, 1, 0);
    qf2 = Rf_qf(1.0 - SL, 2.0, df2, 1, 0);
    qchisq2 = Rf_qchisq(1.0 - SL, 2.0, 1, 0);
  }
  S0max3_vu = (3.0 * qf3 / (d - 2) + 1.0) * rss;
  S0max3_vk = qchisq3 + rss;
  S0max2_vu = (2.0 * qf2 / (d - 2) + 1.0) * rss;
  S0max2_vk = rss + qchisq2;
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
  tol_theta = pow2floor(acc_geo * (xs[m - 1] - xs[0]) / 64.0);
  double ymin = TULM_INF, ymax = -TULM_INF;
  for (int i = 0; i < n; i++) {
    if (y[i] < ymin) ymin = y[i];
    if (y[i] > ymax) ymax = y[i];
  }
  double R = ymax - ymin;
  tol_alpha = pow2floor(R * acc_geo / 64.0);
  double v = tol_theta;
  for (int k = std::max(kfirst, 0); k <= m - 3; k++) {
    double g = (xs[k + 1] - xs[k]) / ndiv;
    if (g < v) v = g;
  }
  step_theta = pow2floor(v);
  step_alpha = pow2floor(R / 128.0);
  exact_fit = vu && (rss / d < TULM_ZERO);
}
