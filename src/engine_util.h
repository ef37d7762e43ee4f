// Small functions shared by the significance-level engines, over their
// inputs (engine_inputs.h: O is SlInputs or a class over it): the cosine law
// with the density constants, the constant regions of the curve
// gam, and the tail of the conditioning variable of the joint SL.  The
// cosine law itself is cosine_law.h.
#ifndef TULM_ENGINE_UTIL_H
#define TULM_ENGINE_UTIL_H

#include "engine_inputs.h"
#include "constants.h"
#include <Rmath.h>
#include <cmath>

namespace engine {

// f_k(x), the constant looked up among those of the object's dimensions
template <class O>
static inline double fk_of(const O& o, int k, double x) {
  if (std::fabs(x) >= 1.0) return 0.0;
  double c;
  // the constants kept are those of dimensions nc - 4 .. nc, nc = n less
  // the covariates (the dimensions the engines ask for follow d)
  const int nc = o.n - o.design.p;
  if (k == nc) c = o.C_n;
  else if (k >= nc - 4 && k <= nc - 1) c = o.C[nc - 1 - k];
  else c = cosine_law::get_C(k);
  return cosine_law::fk(k, x, c);
}

// the failure of sF_of: the diagnostic line unless quiet, then the error
[[noreturn]] void sF_failed(bool quiet, bool vu, int k, double x);

// sF(k, x), from the object's table on the fast path
template <class O>
static inline double sF_of(const O& o, int k, double x) {
  if (k < 0 || std::isnan(x)) sF_failed(o.quiet, o.vu, k, x);
  return o.sf_cache.sF(k, x, o.cfg.fast);
}

// Constant regions of gam: 2 = last region, 1 = first region, 0 = moving.
template <class O>
static inline int gam_region(const O& o, double t) {
  if (o.design.xs[o.m - 2] <= t && t < o.design.xs[o.m - 1]) return 2;
  switch (o.model_type) {
    case 0:
      return (o.design.xs[0] < t && t <= o.design.xs[1]) ? 1 : 0;
    case 1:
      return t <= o.design.xs[0] ? 1 : 0;
    default:
      return std::fabs(t) > TULM_DBL_MAX ? 1 : 0;
  }
}

// t lies where the curve is not defined (no correlation)
template <class O>
static inline bool rho_outside(const O& o, double t) {
  return t >= o.design.xs[o.m - 1] || (o.model_type == 0 && t < o.design.xs[0]);
}

static inline bool is_inf(double t) { return std::fabs(t) > TULM_DBL_MAX; }

// min(1, v) that lets a NaN through (the dispatch turns it into an error)
static inline double cap1(double v) { return v > 1.0 ? 1.0 : v; }

// The probability that the conditioning variable of the joint SL falls
// beyond +-w_a0 (one side), where every response reaches the observed
// statistic.
template <class O>
static inline double joint_tail(const O& o) {
  double B;
  if (o.vu) B = cosine_law::F(o.hyp.th0out ? o.d : o.d - 1, -o.hyp.w_a0);
  else B = Rf_pnorm5(-o.hyp.sqrt_rss_a0 * o.hyp.w_a0, 0.0, 1.0, 1, 0);
  return B;
}

}  // namespace engine

#endif
