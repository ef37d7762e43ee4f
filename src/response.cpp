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
  yy = 0.0;
  for (int i = 0; i < d; i++) yy += Wy[i] * Wy[i];
  // sums of Sigma^-1 y over the group suffixes
  group_sums(design, t);
}

// The response's Gram sums: the reduced-space inner products <b(p, k), y>
// from the prefix and suffix sums of Sigma^-1 y (the design's Gram sums,
// gram_sums.cpp, for the rest).
double Response::gram_y(const Design& design, int p, int k) const {
  int model_type = design.model_type;
  bool fa = design.cov->diagonal() && design.gflip[k] && (model_type == 0 || (model_type == 1 && p == 0));
  double raw = fa ? tpre[p][design.gb[k]] : tsuf[p][design.gb[k]];
  if (model_type == 2) return raw;
  double a0, a1, m0, m1, m2;
  if (design.cov->diagonal()) {
    int la = fa ? 0 : design.gb[k], ha = fa ? design.gb[k] : design.n;
    a0 = design.range_sum(p, la, ha);
    a1 = design.range_sum(p + 1, la, ha);
    m0 = design.csuf[0][0];
    m1 = design.csuf[1][0];
    m2 = design.csuf[2][0];
  } else if (design.lowrank) {
    a0 = design.lowrank_D(p, k, 0, 0);
    a1 = design.lowrank_D(p, k, 1, 0);
    m0 = design.lr_m0;
    m1 = design.lr_m1;
    m2 = design.lr_m2;
  } else {
    int M = design.m + 1;
    a0 = p == 0 ? design.D00[(size_t)k * M] : design.D01[k];
    a1 = p == 0 ? design.D01[(size_t)k * M] : design.D11[(size_t)k * M];
    m0 = design.D00[0];
    m1 = design.D01[0];
    m2 = design.D11[0];
  }
  double y0 = tsuf[0][0], y1 = tsuf[1][0], sg = fa ? -1.0 : 1.0;
  if (model_type == 1) return sg * (raw - a0 * y0 / m0);
  double e = m1 / m0;
  return sg * (raw - a0 * y0 / m0 - (a1 - a0 * e) * (y1 - y0 * e) / (m2 - m1 * e));
}

double Response::gram_y(const Design& design, const Design::Src& a) const {
  double s = 0.0;
  for (int i = 0; i < a.len; i++)
    if (a.c[i] != 0.0) s += a.c[i] * gram_y(design, a.p[i], a.k[i]);
  return s;
}

void Response::group_sums(const Design& design, const std::vector<double>& t) {
  int n = design.n, m = design.m;
  for (int p = 0; p < 2; p++) {
    tpre[p].assign(n + 1, 0.0);
    tsuf[p].assign(n + 1, 0.0);
  }
  for (int i = 0; i < n; i++) {
    double z = design.xo[i] - design.xc;
    tpre[0][i + 1] = tpre[0][i] + t[i];
    tpre[1][i + 1] = tpre[1][i] + t[i] * z;
  }
  for (int i = n - 1; i >= 0; i--) {
    double z = design.xo[i] - design.xc;
    tsuf[0][i] = tsuf[0][i + 1] + t[i];
    tsuf[1][i] = tsuf[1][i + 1] + t[i] * z;
  }
  yq1.assign(m + 1, 0.0);
  yqx.assign(m + 1, 0.0);
  for (int k = 0; k <= m; k++) {
    double a = gram_y(design, 0, k);
    yq1[k] = a;
    yqx[k] = gram_y(design, 1, k) + design.xc * a;
  }
}
