// Caches of values the object computes again for the same arguments: the
// alpha-bound slice ends and centres with the keys they belong to, and the
// dimension constants of the geometric engines' negligibility bounds.  No
// result depends on whether a cache is filled.
#ifndef TULM_CACHES_H
#define TULM_CACHES_H

#include "constants.h"

// The slice centre ahigh(method, t) last computed: a at th, for the
// response version yv, the critical level SL, the method and the accuracy
// acc in force then.
struct AhighCache {
  double th = 0.0, a = 0.0;
  unsigned long yv = 0;
  double SL = TULM_NAN;
  int method = -1;
  double acc = TULM_NAN;
};

// The approximate-F slice at th last computed, (alo, ahi), for the
// response version yv and the critical level SL.
struct AfSliceCache {
  double th = 0.0, alo = 0.0, ahi = 0.0;
  unsigned long yv = 0;
  double SL = TULM_NAN;
};

// The constants of the geometric engines' bounds for the dimension they
// were taken in: bc for d (geo_bound), tc for the tail's k (geo_tail_negligible).
struct GeoBoundCache {
  int bc_d = -1;
  double bc = 0.0;
  int tc_d = -1;
  double tc = 0.0;
};

#endif
