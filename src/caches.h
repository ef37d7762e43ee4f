// Caches of values the object computes again for the same arguments: the
// alpha-bound slice ends and centres with the keys they belong to, the
// dimension constants of the geometric engines' negligibility bounds, and the
// last joint SLs of the geometric method.  No result depends on whether a
// cache is filled.
#ifndef TULM_CACHES_H
#define TULM_CACHES_H

#include "constants.h"
#include <algorithm>
#include <cstddef>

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

// Where the joint SL's maximum over alpha was last found by the side test
// of the region's theta probes: its offset from the least-squares alpha and
// the step the search ended with, for the response version yv and the
// critical level SL (a start for the next probe, which moves little).
struct ArgmaxCache {
  double off = 0.0, h = 0.0;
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

// The last joint SLs of the geometric method, each with the hypothesis it
// belongs to (the key: what the SL reads besides the per-theta0 tables) and
// the inner statistics w0, wmax its evaluation left.  A ring of the last
// SIZE stored.
class Geo2MemoCache {
 public:
  static const int SIZE = 16, KEY = 15;
  struct Entry {
    double key[KEY];
    double val, err, w0, wmax;
  };
  // the entry stored for key, or NULL
  const Entry* find(const double* key) const {
    for (int j = 0; j < n; j++) {
      const Entry& e = memo[j];
      bool same = true;
      for (int i = 0; i < KEY && same; i++) same = key[i] == e.key[i];
      if (same) return &e;
    }
    return NULL;
  }
  // store an SL for key, over the oldest when full
  void store(const double* key, double val, double err, double w0, double wmax) {
    Entry& e = memo[next];
    next = (next + 1) % SIZE;
    if (n < SIZE) n++;
    std::copy(key, key + KEY, e.key);
    e.val = val;
    e.err = err;
    e.w0 = w0;
    e.wmax = wmax;
  }

 private:
  Entry memo[SIZE];
  int n = 0, next = 0;
};

#endif
