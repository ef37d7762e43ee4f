// The response's state: the response and its whitened form, their sums
// with the fixed regressors, the projection on the reduced space and the
// group sums of Sigma^-1 y, and the cache of the change-point scan of the
// maximum-likelihood estimate.  Filled by the object's set_response
// (response.cpp).
#ifndef TULM_RESPONSE_H
#define TULM_RESPONSE_H

#include <tnt/tnt.h>
#include <vector>

// The change-point scan of the last projected response it was run on (its
// Wy), with the maximiser found: the estimate is not scanned again for the
// same response.
struct MleScanCache {
  bool ok = false;
  std::vector<double> Wy;
  double th = 0.0, best = 0.0;
  int kh = 0;
};

class Response {
 public:
  TNT::Vector<double> y, irsy;     // the response (model orientation) and whitened (n)
  TNT::Vector<double> Wy;          // its projection on the reduced space (d)
  double s1y = 0.0, sxy = 0.0, syy = 0.0;   // <irsy, irS 1>, <irsy, irS x>, |irsy|^2
  double yy = 0.0;                 // |Wy|^2
  double rss = 0.0;                // residual sum of squares at the fit
  double y_floor = 0.0;            // rounding level of the whitened response (set_sy)
  bool exact_fit = false;          // the fit leaves no residual beyond rounding
  // counts the responses set: keys the caches of values computed for one
  unsigned long y_version = 0;
  // prefix / suffix sums of (x - xc)^p (Sigma^-1 y)
  std::vector<double> tpre[2], tsuf[2];
  std::vector<double> yq1, yqx;    // <Wy, q1[k]> and <Wy, qx[k]>, k = 0..m
  // the one member written from const functions: a cache, no result depends
  // on whether it is filled
  mutable MleScanCache scan;
};

#endif
