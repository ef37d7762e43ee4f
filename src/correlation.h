// The correlation geometry of the curve gam over the engines' inputs: the
// correlation rho(t) of gam(t) with g0 = gam(th0), its square, the
// derivatives the crossing intensities use, and the inverse of rho on a
// data interval.  The closed forms per data interval read the design's and
// the hypothesis' tables; the class holds nothing beyond its inputs.
#ifndef TULM_CORRELATION_H
#define TULM_CORRELATION_H

#include "engine_inputs.h"

class Correlation : public SlInputs {
 public:
  explicit Correlation(const SlInputs& in) : SlInputs(in) {}

  double rho(double t, int k) const;
  double rho(double t) const;        // in the data interval of t
  double rhosq(double t, int k) const;
  double drho(double t, int k) const;
  double drhosq(double t, int k) const;
  double dgsq(double t, int k) const;
  // t in interval k with rho(t) = s (of two, the larger for hilo >= 0);
  // an error when there is none
  double rho_inv(double s, int k, int hilo) const;
};

#endif
