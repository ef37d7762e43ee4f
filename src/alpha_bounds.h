// The alpha bounds at a fixed change-point theta: the least-squares
// intercept, the centre of the slice (ahigh's climb along the joint SL),
// the ends of the approximate-F slice in closed form, the ends of the exact
// slice {alpha : SL(theta, alpha) > SL} by a walk and a halving (and its
// fast form, a safeguarded secant search from the crossing predicted by the
// previous rows), and the rough
// joint SL's maximum over alpha that the joint theta search uses to tell
// far-outside probes.  The entry points are Ctulm members (tulm.h); the
// classes here hold the state of their two longer searches.
#ifndef TULM_ALPHA_BOUNDS_H
#define TULM_ALPHA_BOUNDS_H

#include "tulm.h"

namespace alpha_bounds {

// Inner products of the constant and of the response with the model basis
// at a change-point t inside the data range: cg = <irS1, gfr>, yg = <irsy,
// gfr> and, for model type 0, cs = <irS1, gsm>, ys = <irsy, gsm> (else 0).
void alpha_proj(const Ctulm& o, double t, double& cg, double& yg, double& cs, double& ys);

// The tolerance of the clr slice ends, on both paths: tol_alpha / 1024.
double end_tolerance(const Ctulm& o);

// One end of the clr slice at t (dir = +1 upper, -1 lower) from its centre
// c, where the joint SL is s (th0 = t set by that SL): the search of
// Ctulm::a_sl_fast.  The crossing of the critical SL is predicted from the
// previous rows (o.as_hist), or from the approximate-F end moved to the
// rough SL's crossing, and found to end_tolerance by a safeguarded secant
// search on a bracket of joint SLs.
class SliceEnd {
 public:
  SliceEnd(Ctulm& o, double t, int dir, double c, double s);
  double run();

 private:
  Ctulm& o;
  const double t;
  const int dir;
  const double c, s;
  double base, eps;
  // the crossing lies between uin (SL above SL) and uout (at or below), in
  // the outward coordinate u = (alpha - c) dir
  double uin, gin, uout, gout;
  // a sign against a single crossing
  bool broken;
  // the previous rows' ends of this direction and their number
  std::vector<double>& H;
  size_t nh;
  double guess, slope;
  bool from_rows;   // the guess extrapolates previous rows

  double at(double u) const { return c + dir * u; }
  double eval(double u);
  void predict();
  void rough_crossing();
  double secant(double u0, double& sl_end);
  void record(double end, double sl_end);
};

// The largest rough joint SL along alpha at th0 (Ctulm::rough_max_alpha):
// uphill from a in steps of h, then golden sections to an eighth of the step.
class RoughMax {
 public:
  RoughMax(Ctulm& o, double a, double h, double tol) : o(o), a(a), h(h), tol(tol) {}
  // the maximum from the rough SL f0 (error estimate e) at a; err receives
  // the error estimate at the point found
  double run(double f0, double e, double& err);

 private:
  Ctulm& o;
  double a, h;
  const double tol;
  double value(double al, double& ee);
  void first_step(double f0, double& f1, double& e1);
  void climb(double f1, double e1, double& best, double& be);
  void golden(double& best, double& be);
};

}  // namespace alpha_bounds

#endif
