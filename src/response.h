// The response's state: the response and its whitened form, their sums
// with the fixed regressors, the projection on the reduced space and the
// group sums of Sigma^-1 y, and the cache of the change-point scan of the
// maximum-likelihood estimate.  Filled by Response::set (response.cpp).
#ifndef TULM_RESPONSE_H
#define TULM_RESPONSE_H

#include <tnt/tnt.h>
#include <vector>

#include "design.h"

class Covariance;
class Units;

// The change-point scan of the last projected response it was run on (its
// Wy), with the maximiser found: the estimate is not scanned again for the
// same response.
struct MleScanCache {
  bool ok = false;
  unsigned long stamp = 0;   // the response's wy_stamp it was computed for
  int d = 0;
  double th = 0.0, best = 0.0;
  int kh = 0;
};

class Response {
 public:
  TNT::Vector<double> y, irsy;     // the response (model orientation) and whitened (n)
  TNT::Vector<double> Wy;          // its projection on the reduced space (d)
  // with covariates: the coordinates of the whitened response on the
  // covariates' basis H (irsy is the rest, outside span H)
  std::vector<double> zh;
  double s1y = 0.0, sxy = 0.0, syy = 0.0;   // <irsy, irS 1>, <irsy, irS x>, |irsy|^2
  double yy = 0.0;                 // |Wy|^2
  double rss = 0.0;                // residual sum of squares at the fit
  double y_floor = 0.0;            // rounding level of the whitened response (set_sy)
  bool exact_fit = false;          // the fit leaves no residual beyond rounding
  // counts the responses set: keys the caches of values computed for one
  unsigned long y_version = 0;
  // counts the projections Wy set (Response::set): keys the scan's cache
  unsigned long wy_stamp = 0;
  // the group sums of (x - a)^r t, t = Sigma^-1 y, r = 0, 1, over the suffix
  // k .. m-1 about xs[k] and the prefix 0 .. k-1 about xs[k-1] (as the
  // design's sa and pa); ty0, ty1 the sums of t and (x - xc) t over all
  std::vector<double> tsa[2], tpa[2];
  double ty0 = 0.0, ty1 = 0.0;
  std::vector<double> yq1, yqa;    // <Wy, q1[k]> and <Wy, qa[k]>, k = 0..m
  // the one member written from const functions: a cache, no result depends
  // on whether it is filled
  mutable MleScanCache scan;

  // The state from a whitened response v (the user's order, the units'
  // rows): irsy, y, the sums with the fixed regressors, Wy and the group
  // sums.  The fit's residual sum of squares and the hypothesis follow in
  // the object's set_sy.
  void set(const Design& design, const Covariance& cov, const Units& units, const double* v);
  // the group sums of t = Sigma^-1 y (internal order) and the projections
  // yq1, yqa from them
  void group_sums(const Design& design, const std::vector<double>& t);
  // the reduced-space inner product <b(p, k), y>, and of a combination of
  // the vectors b(p, k)
  double gram_y(const Design& design, int p, int k) const;
  double gram_y(const Design& design, const Design::Src& a) const;
};

// The raw response y_in (the user's order) checked, less its shift
// (returned in shift: the midrange when centre is set) and whitened, in the
// model's orientation: the response before its scale is chosen.
std::vector<double> whitened_y(const std::vector<double>& y_in, bool centre, const Design& design,
                               const Units& units, double& shift);

#endif
