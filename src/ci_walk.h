// The walk along the theta axis that the interval searches share: the ends
// of the set {theta0 : SL(theta0) > critical SL} found so far, located
// between probes by bisection on the SL, and the SLs it is given (ThetaSl).
#ifndef TULM_CI_WALK_H
#define TULM_CI_WALK_H

#include "tulm.h"

namespace interval_search {

// The SLs the search evaluates, and the engine's SL at a fixed theta0
// with its statistics replaced (the SL bounds of a span).
class ThetaSl {
 public:
  virtual ~ThetaSl() {}
  // SL of theta0 = t by the search's method
  virtual double at(double t) = 0;
  // the walk's probe at t: at(t), or a probe of the joint region's side
  virtual double probe(double t) = 0;
  // the crossing of the critical SL between a and b located by bisection
  // (bisect_sl), with the SLs at a and b known (from) or not; other
  // receives the inside end of the final bracket
  virtual double crossing(double a, double b, double tol, double* other) = 0;
  virtual double crossing_from(double a, double b, double sa, double sb, double tol, double* other) = 0;
  // theta0 = tm for the bounds; w0 and wmax receive its statistics
  virtual void centre(double tm, double& w0, double& wmax) = 0;
  // the engine's SL at the centre with (w0, wmax) replaced by (w, c)
  // (NaN: the engine cannot evaluate it), or a lower bound of it that has
  // reached `reach` (GeoEngine::sl_reaching); the centre's own are restored
  virtual double with_stats(double w, double c, double reach) = 0;
};

// empties `ends` for a new search (room for every interval) and the SL count
void ci_start(Ctulm& o, std::vector<double>& ends);

// Turning points of R(theta) = (S - theta T)^2 / ff(theta) inside (a, b):
// the root of the numerator and the other stationary point.
void turning_points(double S, double T, double f11, double fa1, double faa, double xa, double a, double b,
                    double* pts, int* np);

// The walk along the theta axis shared by both searches: the ends found so
// far, whether the last probe was inside the set (SL > critical SL) and
// where that probe was.  A status change between two consecutive probes is
// located by bisection on the SL; the end kept is the bracket end outside
// the set.
struct CiWalk {
  Ctulm& o;
  ThetaSl& f;
  METHOD method;
  std::vector<double>& ends;
  bool inside;
  double prev;
  bool have_last;     // the SL at last_t is known
  double last_t, last_s;

  // side_probes: probes answered by sl_joint_side (the joint search of the
  // region's theta range), which decides clear probes without the full SL
  bool side_probes;

  CiWalk(Ctulm& obj, ThetaSl& sls, METHOD meth, std::vector<double>& e, bool side = false)
      : o(obj), f(sls), method(meth), ends(e), inside(false), prev(0.0), have_last(false), last_t(0.0),
        last_s(0.0), side_probes(side) {}

  // per end, the inside end of the bisection's final bracket (NaN: the end
  // was not bisected), and SL - critical SL at the bracket's outside and
  // inside ends (NaN: not known); refine() narrows those brackets further
  std::vector<double> inner, g_out, g_in;
  double bis_other = TULM_NAN;   // inside end of the last bisection's bracket
  double bis_g_out = TULM_NAN, bis_g_in = TULM_NAN;   // and SL - critical SL at its two ends

  void push(double v, double in = TULM_NAN, double go = TULM_NAN, double gi = TULM_NAN);
  void push_bisected(double v) { push(v, bis_other, bis_g_out, bis_g_in); }
  void pop();

  // the ends by the Illinois rule (narrow) instead of halving: set by the
  // search by SL bounds (and taken while cfg.ci_secant is on)
  bool secant_ends = false;
  bool secant() const;
  bool narrow(double& xo, double& xi, double& go, double& gi, double tol);
  double bisect_secant(double a, double b, double sa, double sb, bool& done);

  // SL of theta0 = t; a repeated probe at the same point reuses its value
  // (the last value, and the one value set aside by keep()).
  bool have_kept = false;
  double kept_t = 0.0, kept_s = 0.0;
  double sl(double t);
  void keep(double t, double s);

  double bisect(double a, double b, double sa = TULM_NAN, double sb = TULM_NAN);
  void refine();

  double prev_s = TULM_NAN, prev_s_t = TULM_NAN;   // a known SL and where (NaN: none)
  void cross(double t, double s, bool real = false);
  void probe(double t) { cross(t, sl(t), true); }
  void probe_at(double t);
  void settled(double p, double q, bool in);
  void first_interval(double t, double x0);
  void right_region(double xl);
  void cross_from_left(double p, double s);
};

}  // namespace interval_search

#endif
