// An upper bound, in closed form, of the joint "clr" SL of (theta0, alpha0)
// over every alpha0 at once, for a theta0 inside the data with the variance
// unknown: the region's theta search settles a probe outside without any
// joint SL when the bound lies below the critical level.
#ifndef TULM_JOINT_BOUND_H
#define TULM_JOINT_BOUND_H

#include "engine_inputs.h"

namespace joint_bound {

// What the bound reads of the hypotheses (theta0, alpha) at one theta0,
// t = alpha - alpha-hat(theta0):
//   rss_a0(t) = r0 + e t^2 (r0 the profile RSS at theta0),
//   the outer coefficients cx_a0 = -sqrt(rss_a0) Dc, c0_a0(t) = c0 + k t,
// and Cq >= sqrt(c0^2 / r0 + k^2 / e), the bound of |c0_a0| / sqrt(rss_a0)
// over every t (Cauchy-Schwarz).
struct AlphaFamily {
  double r0, Dc, Cq;
};

// The bound of max over alpha of the joint SL (see joint_bound.cpp) where
// it is at most target; 1 where it is not (its sum stops as soon as that
// is clear either way) or where there is none.
// (theta0 inside the data: the caller checks)
double max_over_alpha(const SlInputs& in, const AlphaFamily& f, double target);

// The largest |w0| (the theta-only statistic, the variance unknown) up to
// which the bound over alpha, at its worst over the theta0 of a data
// interval with that |w0|, stays below target (see joint_bound.cpp); -1
// where there is none.
double w_star(const SlInputs& in, double target);

}  // namespace joint_bound

#endif
