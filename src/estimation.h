// The exact maximum-likelihood fit of the broken line: the change-point
// maximising <Wy, gam>^2, found data interval by data interval in closed
// form, and the estimates at it.  Functions of the design and the response
// (estimation.cpp); the object's entries mle_value, estimates, mle and MLE
// call them.
#ifndef TULM_ESTIMATION_H
#define TULM_ESTIMATION_H

#include <tnt/tnt.h>
#include <vector>

#include "design.h"
#include "response.h"
#include "results.h"

// The scan's result: the change-point th in data interval kh and the
// maximised statistic best = <Wy, gam(th)>^2.
struct MleScan {
  double th, best;
  int kh;
};

// The scan over the data intervals from kfirst + 1 on.
MleScan mle_scan(const Design& design, const Response& response, int kfirst);
// The same through the response's cache (fast: it depends on the response
// only through Wy, so its result is kept with a copy of the Wy it was run on
// and reused while Wy is unchanged; a hypothesis set-up asks for it once per
// theta0).
MleScan mle_scan_cached(const Design& design, const Response& response, int kfirst, bool fast);

// The estimated change-point at the scan's result: tiny values are 0, and an
// exactly fitted nuisance part leaves it undefined (NaN).
double mle_theta(const Design& design, const Response& response, const MleScan& s);

// The estimates at the scan's result (vu: the variance is estimated from the
// residual sum of squares, else 1).
Estimates mle_estimates(const Design& design, const Response& response, bool vu, const MleScan& s);

// The covariates' coefficients at the estimates e (model orientation, the
// object's units): gamma = R^-1 H' (W y - W X beta), W Z = H R, X beta the
// fitted line; empty without covariates.
std::vector<double> covariate_coefficients(const Design& design, const Response& response, const Estimates& e);

// Residual sum of squares at the fit, from the residual vector in the
// reduced space (Wy less its projection on gam at the estimate), not as
// yy - <Wy, gam>^2, which cancels when the fit is close.
double rss_at_fit(const Design& design, const Response& response, int kfirst);

#endif
