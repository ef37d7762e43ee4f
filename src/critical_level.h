// The critical level of the tests and the quantities derived from it that
// the confidence sets and the approximate-F slices read: the quantiles of
// the F and chi-squared laws with 3 (joint hypothesis) and 2 (change-point)
// degrees of freedom, and the residual sums of squares S0max they bound.
#ifndef TULM_CRITICAL_LEVEL_H
#define TULM_CRITICAL_LEVEL_H

struct CriticalLevel {
  double SL = 0.0;        // the level
  double SL_q = 0.0;      // the level the quantiles belong to (-1: none yet)
  // upper SL quantiles of F(3, d - 2), chi^2(3), F(2, d - 2), chi^2(2)
  double qf3 = 0.0, qchisq3 = 0.0, qf2 = 0.0, qchisq2 = 0.0;
  // the largest residual sum of squares of a hypothesis inside the set,
  // joint (3) and change-point (2), variance unknown (vu) and known (vk)
  double S0max3_vu = 0.0, S0max3_vk = 0.0, S0max2_vu = 0.0, S0max2_vk = 0.0;
};

// The critical level s (0 < s < 1) for d reduced dimensions and the fit's
// residual sum of squares rss; the quantiles of in_force are kept when they
// belong to s.
CriticalLevel critical_level(double s, int d, double rss, const CriticalLevel& in_force);

#endif
