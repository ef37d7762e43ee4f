// The "af" SLs: the approximate F (variance unknown) or chi-square
// (variance known) laws of the likelihood-ratio statistic, for a
// change-point and for (theta0, alpha0).
#include "engine_af.h"

#include <Rmath.h>
#include <cmath>

double af_sl(const Response& response, const Hypothesis& hyp, int d, bool vu, int k) {
  double q = 1.0 + (hyp.th0out ? 1.0 : 0.0) + (k == 2 ? 1.0 : 0.0);
  double S0 = response.yy - hyp.ygam0 * hyp.ygam0;
  if (!vu) return 1.0 - Rf_pchisq(std::fabs(S0 - response.rss), q, 1, 0);
  return 1.0 - Rf_pf(((d - 2) / q) * std::fabs(S0 / response.rss - 1.0), q, (double)(d - 2), 1, 0);
}

double af_sl2(const Response& response, const Hypothesis& hyp, int d, bool vu) {
  double q = 2.0 + (hyp.th0out ? 1.0 : 0.0);
  if (!vu) return 1.0 - Rf_pchisq(std::fabs(hyp.rss_a0 - response.rss), q, 1, 0);
  return 1.0 - Rf_pf(((d - 2) / q) * std::fabs(hyp.rss_a0 / response.rss - 1.0), q, (double)(d - 2), 1, 0);
}
