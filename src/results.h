// The values the computations return and the report (report.h) formats:
// the method of an SL, the estimates, the Monte-Carlo table and the SL with
// what its line shows.
#ifndef TULM_RESULTS_H
#define TULM_RESULTS_H

#include <vector>

// Methods of inference and their internal variants.
enum METHOD { GEO = 0, GEO2 = 1, AF = 2, AF2 = 3, MC = 4, INIT = 5 };

// The maximum-likelihood estimates, model orientation and standard units.
struct Estimates {
  double theta, alpha, beta_prime, beta, variance;
};
// The same in the user's units and orientation of x: beta_prime and beta are
// the slopes left and right of theta as the estimates table heads them.
struct UserEstimates {
  double theta, alpha, beta_prime, beta, variance;
};
// One checkpoint of a Monte-Carlo SL: draws so far, the estimated SL and
// twice its standard error.
struct McRow {
  int iteration;
  double sl, acc;
};
// The Monte-Carlo table: the hypothesis (model units), the target accuracy,
// the checkpoints and the seconds the draws took.
struct McTable {
  bool joint = false;
  double theta = 0.0, alpha = 0.0, target = 0.0;
  std::vector<McRow> rows;
  double elapsed = 0.0;
};
// An SL with what its line shows: the hypothesis as asked where it was taken
// at a far bound (model orientation and units), the method and the
// integration error bound of the geometric method; exact: the exact-fit rule
// gave it; th0: the object's change-point hypothesis after the computation.
struct SlResult {
  double value = 1.0, err = 0.0;
  METHOD method = GEO;
  bool joint = false, exact = false;
  double theta = 0.0, alpha = 0.0, th0 = 0.0;
  McTable mc;                     // the Monte-Carlo table (method MC)
};

#endif
