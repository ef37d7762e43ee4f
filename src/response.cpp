// The response's state (class Response, response.h): the raw response
// whitened, its sums with the fixed regressors, its projection and its
// group sums.
#include "response.h"
#include "constants.h"
#include "covariance.h"
#include "errors.h"
#include "nls.h"
#include "units.h"

#include <algorithm>
#include <cmath>

using TNT::Vector;

std::vector<double> whitened_y(const std::vector<double>& y_in, bool centre, const Design& design,
                               const Units& units, double& shift) {
  int n = design.n;
  for (int i = 0; i < n; i++) {
    double v = y_in[i];
    if (std::fabs(v) > TULM_DBL_MAX || ISNAN(v)) throw_error(_("invalid y value"));
  }
  // the models with a constant take y from its midrange, before the
  // whitening: an offset far above the noise leaves no rounding behind
  shift = 0.0;
  if (centre) {
    double lo = y_in[0], hi = y_in[0];
    for (int i = 1; i < n; i++) {
      lo = std::min(lo, y_in[i]);
      hi = std::max(hi, y_in[i]);
    }
    shift = lo / 2.0 + hi / 2.0;
  }
  std::vector<double> raw(n);
  for (int i = 0; i < n; i++) raw[i] = y_in[units.row(i, n)] - shift;
  // (with covariates their share stays: the response's state keeps it)
  std::vector<double> z(n);
  design.cov->whiten_data(&raw[0], &z[0]);
  return z;
}

void Response::set(const Design& design, const Covariance& cov, const Units& units, const double* v) {
  int n = design.n, d = design.d;
  for (int i = 0; i < n; i++)
    if (std::fabs(v[i]) > TULM_DBL_MAX || ISNAN(v[i])) throw_error(_("invalid value in 'irSy' vector"));
  for (int i = 0; i < n; i++) irsy[i] = v[units.row(i, n)];
  // (v is whitened without the covariates taken off)
  if (cov.covariates() > 0) cov.split_covariates(&irsy[0], zh);
  // Sigma^-1 y = W' irsy, and the response y = W^-1 irsy (W the whitening)
  std::vector<double> t(n);
  cov.unwhiten(&irsy[0], &y[0]);
  s1y = 0.0;
  sxy = 0.0;
  syy = 0.0;
  y_floor = 0.0;
  const Vector<double>& irS1 = design.fixed.col(0);
  const Vector<double>& irSx = design.fixed.col(1);
  for (int i = 0; i < n; i++) {
    s1y += irsy[i] * irS1[i];
    sxy += irsy[i] * irSx[i];
    syy += irsy[i] * irsy[i];
    y_floor = std::max(y_floor, std::fabs(irsy[i]));
  }
  // the data's own precision: a residual this small is rounding of the
  // response (2^-44 of its largest whitened value; an offset is not part of
  // it for the models with a constant, whitened_y takes it off)
  y_floor *= 5.684341886080802e-14;
  // The projections and the group sums of the response take it without its
  // part in the fixed regressors, which they remove anyway: an offset (or a
  // trend) far larger than the noise would otherwise cancel in them.
  Vector<double> yc = design.fixed.residual(irsy);
  cov.whiten_t(&yc[0], &t[0]);
  Wy = design.Qapply(yc);
  wy_stamp++;
  yy = 0.0;
  for (int i = 0; i < d; i++) yy += Wy[i] * Wy[i];
  // sums of Sigma^-1 y over the group suffixes
  group_sums(design, t);
}

// The response's Gram sums: the reduced-space inner products <b(p, k), y>
// from the group sums of Sigma^-1 y on b(p, k)'s side (the design's Gram
// sums, gram_sums.cpp, for the rest).
double Response::gram_y(const Design& design, int p, int k) const {
  int model_type = design.model_type, m = design.m;
  bool fa = design.flips(p, k);
  // the side's sums of t (x - xa[k])^p, from those about its inner end
  double raw = 0.0;
  if (fa) raw = p == 0 ? tpa[0][k] : tpa[1][k] + (design.xs[k - 1] - design.xa[k]) * tpa[0][k];
  else if (k < m) raw = p == 0 ? tsa[0][k] : tsa[1][k] + (design.xs[k] - design.xa[k]) * tsa[0][k];
  if (model_type == 2) return raw;
  double a0, a1;
  design.side_products(p, k, a0, a1);
  double m0 = design.m0(), m1 = design.m1(), m2 = design.m2();
  double sg = fa ? -1.0 : 1.0;
  if (model_type == 1) return sg * (raw - a0 * ty0 / m0);
  double e = m1 / m0;
  return sg * (raw - a0 * ty0 / m0 - (a1 - a0 * e) * (ty1 - ty0 * e) / (m2 - m1 * e));
}

double Response::gram_y(const Design& design, const Design::Src& a) const {
  double s = 0.0;
  for (int i = 0; i < a.len; i++)
    if (a.c[i] != 0.0) s += a.c[i] * gram_y(design, a.p[i], a.k[i]);
  return s;
}

// the group sums about the sides' inner ends, as the design's (moved by
// the gap to the next group at each step)
void Response::group_sums(const Design& design, const std::vector<double>& t) {
  int m = design.m;
  const std::vector<int>& gb = design.gb;
  const std::vector<double>& xs = design.xs;
  std::vector<double> gt(m, 0.0);
  long double u0 = 0.0L, u1 = 0.0L;
  for (int k = 0; k < m; k++)
    for (int i = gb[k]; i < gb[k + 1]; i++) {
      gt[k] += t[i];
      u0 += t[i];
      u1 += t[i] * (design.xo[i] - design.xc);
    }
  ty0 = (double)u0;
  ty1 = (double)u1;
  for (int r = 0; r < 2; r++) {
    tsa[r].assign(m + 1, 0.0);
    tpa[r].assign(m + 1, 0.0);
  }
  long double s0 = 0.0L, s1 = 0.0L;
  for (int k = m - 1; k >= 0; k--) {
    if (k + 1 < m) s1 += ((long double)xs[k + 1] - xs[k]) * s0;
    s0 += gt[k];
    tsa[0][k] = (double)s0;
    tsa[1][k] = (double)s1;
  }
  s0 = s1 = 0.0L;
  for (int k = 1; k <= m; k++) {
    if (k >= 2) s1 -= ((long double)xs[k - 1] - xs[k - 2]) * s0;
    s0 += gt[k - 1];
    tpa[0][k] = (double)s0;
    tpa[1][k] = (double)s1;
  }
  yq1.assign(m + 1, 0.0);
  yqa.assign(m + 1, 0.0);
  for (int k = 0; k <= m; k++) {
    yq1[k] = gram_y(design, 0, k);
    yqa[k] = gram_y(design, 1, k);
  }
}
