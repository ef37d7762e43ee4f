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
// zero below TULM_ZERO times a scale of at most 1: the size of the terms v
// comes from (a form of short distances keeps its digits where the scale
// is small; an absolute threshold would zero it)
inline double thresh(double v, double scale) {
  return std::fabs(v) < TULM_ZERO * (scale < 1.0 ? scale : 1.0) ? 0.0 : v;
}
inline void normalise(TNT::Vector<double>& v) {
  double s = 0.0;
  int len = v.size();
  for (int i = 0; i < len; i++) s += v[i] * v[i];
  double r = 1.0 / std::sqrt(s);
  for (int i = 0; i < len; i++) v[i] *= r;
}

#endif
