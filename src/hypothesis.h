// The hypothesis under test and what is derived from it: the change-point
// theta0 (th0, its data interval k0), the intercept alpha0 (a0), the
// statistics of the response along the direction gam(th0), the correlations
// at the ends of the data, the per-interval tables of the correlation
// geometry and the Monte-Carlo coordinates.  Filled by the object's
// set_theta0 and set_alpha0 (hypothesis.cpp).
#ifndef TULM_HYPOTHESIS_H
#define TULM_HYPOTHESIS_H

#include <tnt/tnt.h>
#include <vector>

class Hypothesis {
 public:
  double th0 = 0.0, a0 = 0.0;      // theta0 and alpha0 (model units)
  int k0 = 0;                      // the data interval of th0
  bool th0out = false;             // th0 outside the data range
  double nudge_theta = 0.0;        // relative step inward from an end of a theta interval (the region's rows)
  // ygam0 = <Wy, gam(th0)>, w0 the statistic from it (scaled by |Wy| when the
  // variance is unknown) and wmax the statistic's largest value over theta
  double w0 = 0.0, wmax = 0.0, ygam0 = 0.0;
  double rho_first = 0.0, rho_last = 0.0;   // correlations of gam(th0) with the end directions
  // the joint hypothesis: the line through (th0, a0) and its residual sums of squares
  double w_a0 = 0.0, cx_a0 = 0.0, c0_a0 = 0.0;
  double rss_a0 = 0.0, sqrt_rss_a0 = 0.0;
  // per-interval tables of the correlation with gam(th0) (m + 1 entries)
  std::vector<double> q10, qx0, thZp_num, thZp_den, f01, f0x, rhosq_max;
  std::vector<double> gr1, grx;    // design.gram_rows at gam(th0)'s combination
  // the Monte-Carlo coordinates of q1[k] (and u1) for th0
  std::vector< TNT::Vector<double> > Mq1;   // d each
  TNT::Vector<double> Mu1;                  // d
  bool mc_coords = false;          // Mq1 (and Mu1) hold the coordinates for the current th0
};

#endif
