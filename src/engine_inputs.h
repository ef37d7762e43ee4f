// What the significance-level engines read: the object's state as const
// references (the design, the response, the hypothesis set up for the SL,
// the critical level, the settings and the scalars of the problem), the
// caches they may fill, and the tallies they add to.  An engine is a
// function or a class over these inputs that returns its result; it holds
// no state of its own.
#ifndef TULM_ENGINE_INPUTS_H
#define TULM_ENGINE_INPUTS_H

#include "design.h"
#include "response.h"
#include "hypothesis.h"
#include "critical_level.h"
#include "settings.h"
#include "counters.h"
#include "caches.h"
#include "cosine_law.h"

struct SlInputs {
  const Design& design;
  const Response& response;
  const Hypothesis& hyp;
  const CriticalLevel& crit;
  const Settings& cfg;
  // the problem's sizes: model type (0: no level, 1: level, 2: broken
  // line), observations, residual dimension, distinct x, first interval of
  // the curve; vu: the variance is unknown
  int model_type, n, d, m, kfirst;
  bool vu;
  bool quiet;                      // no diagnostic dumps
  // accuracy: of the SL, of the geometric integrals, of a correlation,
  // the step of the theta walk
  double acc, acc_geo, tol_rho, step_theta;
  const double* C;                 // density constants of dimensions n - 1 .. n - 4
  double C_n;                      // and of dimension n
  // caches (a value computed again gives the same result)
  SfTableCache& sf_cache;
  GeoBoundCache& geo_bounds;
  // the work tallies, or NULL where nobody counts
  Counters* tally;
  // Sigma is diagonal (the engines' closed forms for that case)
  bool diagonal;
};

#endif
