// The model object's root finders: a profile function of theta or alpha
// (bisect) and the SL of theta0 (bisect_sl, bisect_sl_from) brought to a
// target value by halving a bracket (bracket.h).  A bracket that does not
// start is an error, shown with its starting values unless quiet; the
// halving stopped at its step limit is a warning.
#include "tulm.h"
#include "bracket.h"
#include "report.h"

double Ctulm::bisect(double x1, double x2, tulm_fun f, int k, double target, double tol) {
  double g1 = (this->*f)(x1, k) - target;
  double g2 = (this->*f)(x2, k) - target;
  bracket::Status st;
  double r = bracket::root(x1, x2, g1, g2, tol, [&](double x) { return (this->*f)(x, k) - target; }, st);
  if (st == bracket::NO_BRACKET) {
    if (!quiet) report::bisect_no_start(x1, x2, g1, g2);
    throw_error(_("'bisect' cannot find interim point from starting values"));
  }
  if (st == bracket::NO_TOLERANCE) {
    // the bracket has been halved 50 times: its end is as close as the
    // rounding of the function allows
    tulm_warning(_("'bisect' failed to reach tolerance after maximum number of iterations"));
  }
  return r;
}

double Ctulm::bisect(double x1, double x2, tulm_cfun f, int k, double target, double tol) const {
  double g1 = (this->*f)(x1, k) - target;
  double g2 = (this->*f)(x2, k) - target;
  bracket::Status st;
  double r = bracket::root(x1, x2, g1, g2, tol, [&](double x) { return (this->*f)(x, k) - target; }, st);
  if (st == bracket::NO_BRACKET) {
    if (!quiet) report::bisect_const_no_start(response, x1, x2, g1, g2);
    throw_error(_("'bisect' const  cannot find interim point from starting values"));
  }
  if (st == bracket::NO_TOLERANCE) {
    tulm_warning(_("'bisect' const  failed to reach tolerance after maximum number of iterations"));
  }
  return r;
}

double Ctulm::bisect_sl(double x1, double x2, METHOD method, double tol, double* other) {
  double s1 = sl(x1, method, false);
  double s2 = sl(x2, method, false);
  return bisect_sl_from(x1, x2, s1, s2, method, tol, other);
}

// bisect_sl with the SLs at the two starting values already known; other,
// when given, receives the other end of the final bracket (NaN: none)
double Ctulm::bisect_sl_from(double x1, double x2, double s1, double s2, METHOD method, double tol,
                             double* other) {
  double g1 = s1 - crit.SL;
  double g2 = s2 - crit.SL;
  bracket::Status st;
  double r = bracket::sl_root(x1, x2, g1, g2, tol, TULM_ZERO, [&](double x) { return sl(x, method, false) - crit.SL; },
                              st, other);
  if (st == bracket::NO_BRACKET) {
    if (!quiet) report::bisect_sl_no_start(*this, x1, x2, g1, g2);
    throw_error(_("'bisect_sl' cannot find interim point from starting values"));
  }
  if (st == bracket::NO_TOLERANCE) {
    tulm_warning(_("'bisect_sl' failed to reach tolerance after maximum number of iterations"));
  }
  return r;
}
