// The object's entries to the exact maximum-likelihood fit (estimation.h):
// the scan through the response's cache, the estimates at its result, and
// the estimates table on the console.
#include "tulm.h"
#include "estimation.h"
#include "report.h"

double Ctulm::mle_value(double* out, Estimates* est) const {
  MleScan s = mle_scan_cached(design, response, kfirst, cfg.fast);
  if (out) *out = s.best;
  if (!est) return mle_theta(design, response, s);
  *est = mle_estimates(design, response, vu, s);
  return est->theta;
}

Estimates Ctulm::estimates(double* out) const {
  Estimates e;
  mle_value(out, &e);
  return e;
}

double Ctulm::mle(bool print, double* out) const {
  if (!print) return mle_value(out);
  Estimates e;
  double t = mle_value(out, &e);
  report::estimates(*this, e);
  return t;
}

std::vector<double> Ctulm::covariate_estimates(const Estimates& e) const {
  std::vector<double> g = covariate_coefficients(design, response, e);
  for (double& v : g) v *= units.y_scale;
  return g;
}
