// Small helpers on TNT vectors: the inner product, the zeroing of entries
// below TULM_ZERO and the scaling to unit length.
#ifndef TULM_VECTOR_HELPERS_H
#define TULM_VECTOR_HELPERS_H

#include <tnt/tnt.h>
#include <cmath>

#include "constants.h"

inline double dot(const TNT::Vector<double>& a, const TNT::Vector<double>& b) {
  double s = 0.0;
  int len = a.size();
  for (int i = 0; i < len; i++) s += a[i] * b[i];
  return s;
}
inline void threshold(TNT::Vector<double>& v) {
  int len = v.size();
  for (int i = 0; i < len; i++)
    if (std::fabs(v[i]) < TULM_ZERO) v[i] = 0.0;
}
inline double thresh(double v) { return std::fabs(v) < TULM_ZERO ? 0.0 : v; }
inline void normalise(TNT::Vector<double>& v) {
  double s = 0.0;
  int len = v.size();
  for (int i = 0; i < len; i++) s += v[i] * v[i];
  double r = 1.0 / std::sqrt(s);
  for (int i = 0; i < len; i++) v[i] *= r;
}

#endif
