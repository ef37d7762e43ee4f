// The critical level's quantiles and residual-sum-of-squares bounds (see
// critical_level.h).
#include "critical_level.h"
#include <Rmath.h>

CriticalLevel critical_level(double s, int d, double rss, const CriticalLevel& in_force) {
  CriticalLevel c = in_force;
  if (s != c.SL_q) {
    c.SL = s;
    c.SL_q = s;
    double df2 = (double)(d - 2);
    // The lower tail is requested, so 1 - SL yields the upper SL quantile.
    c.qf3 = Rf_qf(1.0 - c.SL, 3.0, df2, 1, 0);
    c.qchisq3 = Rf_qchisq(1.0 - c.SL, 3.0, 1, 0);
    c.qf2 = Rf_qf(1.0 - c.SL, 2.0, df2, 1, 0);
    c.qchisq2 = Rf_qchisq(1.0 - c.SL, 2.0, 1, 0);
  }
  // Solves ((S0 - rss) / 3) / (rss / (d - 2)) = qf3 for S0: d = 12, rss = 10, qf3 = 3 give 19.
  c.S0max3_vu = (3.0 * c.qf3 / (d - 2) + 1.0) * rss;
  // With known variance the excess S0 - rss is bounded directly, without scaling by rss.
  c.S0max3_vk = c.qchisq3 + rss;
  c.S0max2_vu = (2.0 * c.qf2 / (d - 2) + 1.0) * rss;
  c.S0max2_vk = rss + c.qchisq2;
  return c;
}
