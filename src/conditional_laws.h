// The shorthand of the geometric engine's conditional laws for the current
// w0 and wmax: the band of correlations where the level can be reached and
// the standardised levels at a correlation.
#ifndef TULM_CONDITIONAL_LAWS_H
#define TULM_CONDITIONAL_LAWS_H

#include "geo_engine.h"
#include <cmath>

namespace engine {

// Shorthand of the conditional laws for the current w0 and wmax.
struct Cond {
  double w0, wmax, z, lo, hi, umin, ukmin;
  explicit Cond(const GeoEngine& o) : w0(o.w0), wmax(o.wmax) {
    z = w0 / wmax;
    double c = std::sqrt((1.0 - wmax * wmax) * (1.0 - w0 * w0));
    lo = w0 * wmax - c;
    hi = w0 * wmax + c;
    umin = std::sqrt((wmax * wmax - w0 * w0) / (1.0 - w0 * w0));
    ukmin = std::sqrt(wmax * wmax - w0 * w0);
  }
  // cosine argument of the conditional law at correlation r (variance unknown)
  double u(double r) const { return (wmax - r * w0) / std::sqrt((1.0 - w0 * w0) * (1.0 - r * r)); }
  // standardised level at correlation r (variance known)
  double uk(double r) const { return (wmax - r * w0) / std::sqrt(1.0 - r * r); }
};

}  // namespace engine

#endif
