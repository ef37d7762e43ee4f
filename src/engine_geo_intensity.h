// The one integral of the crossing intensity over a stretch (QUADPACK or
// the Gauss-Kronrod pairs of the fast path).
#ifndef TULM_ENGINE_GEO_INTENSITY_H
#define TULM_ENGINE_GEO_INTENSITY_H

#include "geo_engine.h"

namespace engine {

// One QUADPACK call of the crossing intensity of interval k between the
// finite end `from` and `to` (which may be -Inf).  Adds the error estimate
// to *err and returns the absolute value of the integral.
double quad(const GeoEngine& o, int k, double from, double to, double* err);

}  // namespace engine

#endif
