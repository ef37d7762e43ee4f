// The walk of the geometric "clr" engine along the data intervals on one
// side of th0, which the engine's files share.
#ifndef TULM_ENGINE_WALK_H
#define TULM_ENGINE_WALK_H

#include "geo_engine.h"
#include "conditional_laws.h"
#include "constants.h"
#include <cmath>

namespace engine {

// One side of th0: direction f, first and last interval visited.
struct Walk {
  int f, h, g;
};

// r-range of data interval k between its ends a, b (b may be -Inf): the
// values at the ends and at the stationary point of rho when it lies inside
void rho_range(const Correlation& o, int k, double a, double b, double ra, double rb, double& r1, double& r2);
// Steps 1 to 3 of the walk; false when there is nothing to visit or evaluate.
bool walk_setup(const SlInputs& o, double t, Walk& w);

static inline bool walk_visits(const Walk& w, int j) { return (j - w.g) * w.f <= 0; }

// near and far end of a visited interval
static inline void walk_ends(const SlInputs& o, const Walk& w, int j, double& a, double& b) {
  if (w.f == 1) {
    a = o.design.xs[j - 1];
    b = o.design.xs[j];
  } else {
    a = o.design.xs[j];
    b = j <= 0 ? -TULM_INF : o.design.xs[j - 1];
  }
}

// The skips of the walk by runs of intervals on the fast path (with
// cfg.geo_runs): from a visited interval on, runs of consecutive intervals
// are tested at once by geo_run_negligible, the length doubled after a run
// skipped and halved after a run that is not (a gallop), and `next` returns
// the first interval that has to be evaluated on its own.  On a run of
// intervals j .. j2 whose summed arc is A, with rho rs at its near end and
// re at its far end, every point t has |rho(t) - rho(s)| <= angle(gam(t),
// gam(s)) <= the arc between them, so rho(t) <= min(rs + A1, re + A - A1)
// <= (rs + re + A) / 2 and likewise rho(t) >= (rs + re - A) / 2.  A single
// interval takes its exact range (rho_range).  points: the pieces of the
// walk carry single-point increases (general Sigma).  Where intervals
// keep failing the test (where the walk integrates) the test is tried only
// every 2, 4, .. up to 16 intervals; an interval taken untested is only
// evaluated, never dropped.
class RunSkip {
 public:
  RunSkip(const GeoEngine& o, const Cond& c, const Walk& w, bool points) : o(o), c(c), w(w), points(points) {}
  int next(int j);

 private:
  const GeoEngine& o;
  const Cond& c;
  const Walk& w;
  const bool points;
  int len = 1;
  int wait = 1, rest = 0;   // intervals to take untested: rest now, wait after the next failure
};

// The visited intervals of a side, each split at the stationary point of
// rho when that lies inside it, so that every piece is monotone; returns the
// summed pieces and their summed error estimate in *err.
typedef double (GeoEngine::*piece_fun)(int, double, double, int, double*) const;
double walk_pieces(const GeoEngine& o, const Walk& w, piece_fun piece, double* err);

// correlation at the first data point beyond the arc of th0
static inline double walk_first_rho(const Correlation& o, const Walk& w) {
  if (w.f == 1) return o.rho(o.design.xs[w.h - 1], w.h);
  return w.h < 0 ? o.rho(-TULM_INF, 0) : o.rho(o.design.xs[w.h], w.h);
}

}  // namespace engine

#endif
