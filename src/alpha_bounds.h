// The alpha bounds at a fixed change-point theta: the least-squares
// intercept, the centre of the slice (ahigh's climb along the joint SL),
// the ends of the approximate-F slice in closed form, the ends of the exact
// slice {alpha : SL(theta, alpha) > SL} by a walk and a halving (and its
// fast form, which brackets the crossing next to its prediction from the
// previous rows and replays the walk on the known signs), and the rough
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

// One end of the clr slice at t (dir = +1 upper, -1 lower) from its centre
// c, where the joint SL is s (th0 = t set by that SL): the search of
// Ctulm::a_sl_fast.  The crossing of the critical SL is predicted from the
// previous rows (o.as_hist), moved to the crossing of the rough SL, then
// bracketed to a width of eps by evaluations of the joint SL; the plain
// walk and halving are replayed on the signs read off the bracket.
class SliceEnd {
 public:
  SliceEnd(Ctulm& o, double t, int dir, double c, double s);
  double run();

 private:
  Ctulm& o;
  const double t;
  const int dir;
  const double c, s;
  double base, tol, eps;
  // evaluated points (alpha, SL - critical SL)
  std::vector<double> pa, pg;
  // the crossing lies between uin (SL above SL) and uout (at or below), in
  // the outward coordinate u = (alpha - c) dir
  double uin, gin, uout, gout;
  double u_last;
  // a sign against a single crossing: nothing is read off any more
  bool broken;
  // the previous rows' ends of this direction and their number
  std::vector<double>& H;
  size_t nh;
  double guess, slope;
  // the start of the walk (the approximate-F end, or one step out) and its step
  double a_start, step;
  bool confirmed;

  double at(double u) const { return c + dir * u; }
  double eval(double a);
  double sign(double a);
  void predict();
  void rough_crossing();
  void confirm(double u0);
  void close_bracket(double u0);
  double replay();
  void record(double r);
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
