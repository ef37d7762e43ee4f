// The geometric "clr" SL of (theta0, alpha0) as a class over the engines'
// inputs (engine_geo2.cpp): the SL, its rough form that steers the region's
// searches, and the outer integrand with its callback.
#ifndef TULM_ENGINE_GEO2_H
#define TULM_ENGINE_GEO2_H

#include "engine_inputs.h"
#include "geo_engine.h"
#include <exception>

// The theta-only SL (the single-SL geometric engine) at the inner
// statistics (w0, wmax) of a point of the outer integral, with its error
// bound in *err.
class ThetaSl {
 public:
  virtual double at(double w0, double wmax, double* err) = 0;

 protected:
  ~ThetaSl() {}
};

// The single-SL geometric engine over the same inputs as that SL.
class GeoThetaSl : public ThetaSl {
 public:
  explicit GeoThetaSl(const SlInputs& in) : in(in) {}
  double at(double w0, double wmax, double* err) override { return GeoEngine(in, w0, wmax).sl(err); }

 private:
  const SlInputs in;
};

// The inner statistics that a point x of the outer integral gives: w0 and
// wmax of the theta-only problem.
struct InnerStats {
  double w0, wmax;
};

// A joint SL: its value, the integration error bound, and the inner
// statistics of the last point evaluated (the hypothesis's own where no
// point was).
struct Geo2Sl {
  double value, err;
  InnerStats last;
};

struct Geo2Ctx;

class Geo2Engine : public SlInputs {
 public:
  Geo2Engine(const SlInputs& in, Geo2MemoCache& memo, ThetaSl& theta_sl)
      : SlInputs(in), memo(memo), theta_sl(theta_sl) {}
  // the joint SL; on the fast path a repeated hypothesis is answered from
  // the memo
  Geo2Sl sl() const;
  // the rough joint SL (never returned as an SL)
  Geo2Sl rough() const;
  // the outer integrand at x: density(x) times the theta-only SL; *acc_err,
  // when given, gains the inner error bound times density(x); w receives
  // the inner statistics at x
  double prden(double x, double* acc_err, InnerStats& w) const;
  // QUADPACK's callback over prden (ex: a Geo2Ctx)
  static void igeo2(double* x, int count, void* ex);
  // the same over phi, x = w_a0 sin(phi): prden(x) w_a0 cos(phi)
  static void igeo2_phi(double* phi, int count, void* ex);

 private:
  Geo2Sl eval() const;
  // the outer integral over |x| <= w_a0 into *I and its error estimate
  // into *E, on the adaptive rule (tolerances divided by tighten) or on the
  // fixed rule in phi
  void outer_adaptive(Geo2Ctx& ctx, double tighten, double* I, double* E) const;
  void outer_fixed(Geo2Ctx& ctx, int panels, double* I, double* E) const;
  void key(double* k) const;
  Geo2MemoCache& memo;
  ThetaSl& theta_sl;
};

// Integration context for the joint-hypothesis outer integral.
struct Geo2Ctx {
  const Geo2Engine* eng;
  double err;
  int count;
  double w;                  // w_a0, for the map x = w sin(phi)
  InnerStats last;           // the inner statistics of the last point evaluated
  std::exception_ptr fail;   // first failure inside the integrand, re-raised after the integrator
};

#endif
