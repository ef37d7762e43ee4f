// Numerical constants of the package (shared by the object and the kernels).
#ifndef TULM_CONSTANTS_H
#define TULM_CONSTANTS_H

#include <limits>

// Numerical constants used throughout.
const double TULM_ZERO = 9.094947017729282e-13;      // 2^-40
const double TULM_ONE = 0.9999999999990905;          // 1 - 2^-40
const double TULM_ZERO2 = 8.271806125530277e-25;     // 2^-80
// x values closer than this fraction of their range are taken as tied (the
// only such rule; set_x merges them and warns once): with the interval
// forms of a diagonal Sigma (with or without covariates), whose sums keep
// the digits of short distances, and with a general Sigma's tables about
// one centre, which lose them to cancellation next to an end of the data
const double TULM_TIE = 1e-13;
const double TULM_TIE_GENERAL = 1e-5;
const double TULM_DBL_MAX = 1.7976931348623157e308;
const double TULM_INF = std::numeric_limits<double>::infinity();
const double TULM_NAN = std::numeric_limits<double>::quiet_NaN();

#endif
