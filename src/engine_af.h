// The "af" SLs: the approximate F (variance unknown) or chi-square
// (variance known) laws of the likelihood-ratio statistic (engine_af.cpp).
#ifndef TULM_ENGINE_AF_H
#define TULM_ENGINE_AF_H

#include "response.h"
#include "hypothesis.h"

// of the change-point th0 (k = 2: the variant with one more degree of
// freedom), d the residual dimension, vu the variance unknown
double af_sl(const Response& response, const Hypothesis& hyp, int d, bool vu, int k);
// of the pair (th0, a0)
double af_sl2(const Response& response, const Hypothesis& hyp, int d, bool vu);

#endif
