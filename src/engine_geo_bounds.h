// The negligible-stretch test of the geometric "clr" engine.
#ifndef TULM_ENGINE_GEO_BOUNDS_H
#define TULM_ENGINE_GEO_BOUNDS_H

#include "conditional_laws.h"

namespace engine {

// true: the crossing intensity over data interval k, where rho stays in
// [r1, r2], integrates to less than geo_tau and need not be computed
bool geo_negligible(const GeoEngine& o, const Cond& c, int k, double r1, double r2);
// true: a run of intervals where rho stays in [r1, r2] adds less than
// geo_tau_arc times its arc (and, with points, every single-point increase
// of its pieces is below geo_tau); false on the reference walk
bool geo_run_negligible(const GeoEngine& o, const Cond& c, double r1, double r2, bool points);
double geo_tau_arc(const GeoEngine& o);
// geo_negligible for the stretch [ta, tb] of interval k, where rho stays
// in [r1, r2], and with runs (cfg.geo_runs) also true where it adds less
// than geo_tau_arc times its arc by that bound with its derivative factor
// bounded on the stretch (sF(d - 3, -G) or phi(o), engine_geo_bounds.cpp)
bool geo_stretch_negligible(const GeoEngine& o, const Cond& c, int k, double ta, double tb, double r1, double r2);

}  // namespace engine

#endif
