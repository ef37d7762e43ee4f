// The alpha-profile functions: at a change-point t in data interval k, the
// orthonormal basis of the model space (whitened) that the profile over the
// intercept alpha at t is taken in.  Functions of the design alone
// (alpha_profile.cpp).
#ifndef TULM_ALPHA_PROFILE_H
#define TULM_ALPHA_PROFILE_H

#include <tnt/tnt.h>

#include "design.h"

namespace alpha_profile {

// irS (x - t) 1 on the right of interval k, and on its complement
TNT::Vector<double> sf(const Design& design, double t, int k);
TNT::Vector<double> sfc(const Design& design, double t, int k);
// the unit directions of the slope right of t, left of t (free of the
// right one), and of the intercept free of them (gbar; gbar_prime free of
// gfr only)
TNT::Vector<double> gfr(const Design& design, double t, int k);
TNT::Vector<double> gsm(const Design& design, double t, int k);
TNT::Vector<double> gbar(const Design& design, double t, int k);
TNT::Vector<double> gbar_prime(const Design& design, double t, int k);
// the first d entries of v with the ones below TULM_ZERO in size set to 0
void clean_first(TNT::Vector<double>& v, int d);

}  // namespace alpha_profile

#endif
