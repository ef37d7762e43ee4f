// The object's entries to the exact maximum-likelihood fit (estimation.h):
// the scan through the response's cache, the estimates at its result, and
// the estimates table on the console.
#include "tulm.h"
#include "estimation.h"
#include "report.h"

namespace {

// the alpha-profile vectors the estimates of the model read at (th, kh)
ProfileVectors profile_vectors(const Ctulm& o, double th, int kh) {
  if (o.model_type == 0) return {o.sf(th, kh), o.sfc(th, kh), o.gfr(th, kh), o.gsm(th, kh), o.gbar(th, kh)};
  if (o.model_type == 1 || !(std::fabs(th) > TULM_DBL_MAX)) return {o.sf(th, kh), {}, {}, {}, {}};
  return ProfileVectors();
}

}  // namespace

double Ctulm::mle_value(double* out, Estimates* est) const {
  MleScan s = mle_scan_cached(design, response, kfirst, cfg.fast);
  if (out) *out = s.best;
  if (!est) return mle_theta(design, response, s);
  *est = mle_estimates(design, response, vu, s, profile_vectors(*this, s.th, s.kh));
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
