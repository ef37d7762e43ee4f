// The texts the SL engines show, declared apart from the model object's
// (report.h) so that the engines can include them over their inputs alone:
// the integrator's flag and the lines shown before an engine's errors.
// Defined in report.cpp with the other texts.
#ifndef TULM_REPORT_ENGINE_H
#define TULM_REPORT_ENGINE_H

struct SlInputs;
class Response;

namespace report {

// the starting values of a bisection of a const function that brackets no
// root (g1, g2: the differences to the target there), and the response
void bisect_const_no_start(const Response& r, double x1, double x2, double g1, double g2);
// the engines' integrator flag
void warn_integration_flag();
// the line shown before the error of an invalid argument k, x of the
// cosine law's sF (the dimension, the argument, whether the variance is
// unknown)
void sF_failed(bool vu, int k, double x);
// the lines shown before the error of a correlation s with no inverse on
// data interval k: the request, the hypothesis and the interval's tables
void rho_inv_failed(const SlInputs& o, double s, int k, int hilo);

}  // namespace report

#endif
