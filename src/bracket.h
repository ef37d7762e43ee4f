// Root bracketing and bisection: the halving of a bracket [x1, x2] on
// whose ends a function g differs in sign, down to a tolerance on x.  The
// functions here are free of the model object: they read only their
// arguments and the callable g, and return the root (with a status that
// the caller turns into its error or warning).
#ifndef TULM_BRACKET_H
#define TULM_BRACKET_H

#include <cmath>
#include <cstddef>
#include <Rmath.h>
#include "constants.h"

namespace bracket {

enum Status {
  FOUND,        // the bracket was halved below the tolerance
  NO_BRACKET,   // g does not change sign between the starting values
  NO_TOLERANCE  // halved 50 times without reaching the tolerance
};

// g1, g2 (the differences to the target at the starting values) do not
// bracket a root: the same sign, equal, or not a number
inline bool cannot_start(double g1, double g2) {
  double p = g1 * g2;
  return p > 0.0 || g1 == g2 || ISNAN(p);
}

// Shared halving loop; g is the difference to the target (taken by
// reference: a stateful g keeps what it records).  Returns the end of the
// final bracket on the side that the sign of tol asks for; other, when
// given, receives the bracket's other end.
template <class G>
double halve(double x1, double x2, double g1, double tol, G&& g, bool& converged, double* other = NULL) {
  double a = x1, b = x2, fa = g1;
  converged = true;
  if (std::fabs(x1 - x2) > std::fabs(tol)) {
    int i = 0;
    while (true) {
      double mid = 0.5 * (a + b);
      double gm = g(mid);
      if (fa * gm <= 0.0) {
        if (fa == gm) {
          fa = gm;
          a = mid;
        } else {
          b = mid;
        }
      } else {
        fa = gm;
        a = mid;
      }
      i++;
      if (std::fabs(a - b) <= std::fabs(tol)) break;
      if (i >= 50) {
        converged = false;
        break;
      }
    }
  }
  bool take_a = tol < 0.0 ? fa <= 0.0 : fa >= 0.0;
  if (other) *other = take_a ? b : a;
  return take_a ? a : b;
}

// Root of g between x1 and x2, with g1 = g(x1) and g2 = g(x2) known.
// NO_BRACKET: no root bracketed (the value returned is NaN).
template <class G>
double root(double x1, double x2, double g1, double g2, double tol, G&& g, Status& status, double* other = NULL) {
  if (cannot_start(g1, g2)) {
    status = NO_BRACKET;
    return TULM_NAN;
  }
  bool ok;
  double r = halve(x1, x2, g1, tol, g, ok, other);
  status = ok ? FOUND : NO_TOLERANCE;
  return r;
}

// Crossing of an SL, g = SL - critical SL, between x1 and x2 with g1 and
// g2 known; other, when given, receives the other end of the final
// bracket (NaN: none).  Both values at the critical level within TULM_ZERO
// (zero): the midpoint.  A product of the differences above 1 (an SL
// outside [0, 1]) brackets nothing.
template <class G>
double sl_root(double x1, double x2, double g1, double g2, double tol, double zero, G&& g, Status& status,
               double* other = NULL) {
  if (other) *other = TULM_NAN;
  status = FOUND;
  if (std::fabs(g1) < zero && std::fabs(g1 - g2) < zero) return 0.5 * (x1 + x2);
  if (std::fabs(g1 * g2) > 1.0) {
    status = NO_BRACKET;
    return TULM_NAN;
  }
  // the start test, the halving and the status as for any root
  return root(x1, x2, g1, g2, tol, g, status, other);
}

}  // namespace bracket

#endif
