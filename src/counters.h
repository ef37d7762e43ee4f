// Work tallies of the computation: how many SLs, integrand evaluations and
// stretches each step took.  The benchmarks and the tests read them; no
// result depends on them.
#ifndef TULM_COUNTERS_H
#define TULM_COUNTERS_H

#include <vector>

struct Counters {
  // fast path's 3/7 pair: stretches it settled / passed on / skipped
  long gk7_acc = 0, gk7_rej = 0, gk7_skip = 0;
  // the last sl_geo: integrand evaluations, and negligible stretches not integrated
  long geo_neval = 0;
  long geo_skipped = 0;
  // the last interval search
  long ci_nsl = 0;                  // SL evaluations
  long ci_certified = 0;            // gaps shown outside by the |w0| bound (geo_sl_bound)
  long ci_unsettled = 0;            // spans taken inside as they could not be halved
  long ci_refined = 0;              // gaps cleared by halving
  long ci_known = 0;                // lattice points whose status halving showed
  std::vector<double> ci_gaps;      // (bracket low, high, lattice) log odds when ci_record is set
  double ci_excess = 0.0;           // largest log-odds excess of a lattice SL over its gap's bracket
  // joint geometric SL: SLs integrated (not served from the cache), evaluations
  // of their outer integrand, and of the rough SL's
  long geo2_nsl = 0, geo2_neval = 0;
  long geo2_rough_neval = 0;
  long as_nsl = 0;                  // joint SLs integrated by a_sl_fast

  void reset_gk7() { gk7_acc = gk7_rej = gk7_skip = 0; }
  void reset_geo() {
    geo_neval = 0;
    geo_skipped = 0;
  }
  void reset_ci_bound() {
    ci_certified = 0;
    ci_unsettled = 0;
  }
  void reset_ci_lattice() {
    ci_excess = 0.0;
    ci_gaps.clear();
    ci_refined = 0;
    ci_known = 0;
  }
};

#endif
