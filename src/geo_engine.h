// The geometric "clr" SL of a change-point over the engines' inputs.
// Conditional on <U, g0> = w0 the SL is assembled side by side and sign by
// sign from closed-form terms and integrals of the crossing intensity of the
// conditional process at level wmax over the stretches of each data
// interval where crossings are possible (engine_geo.cpp: variance unknown,
// engine_geo_vk.cpp: known; engine_walk.cpp: the walk along the data
// intervals; engine_geo_intensity.cpp: the integrand and its integral;
// engine_geo_bounds.cpp: the negligible stretches and the bound on the SL
// by the observed statistics).
#ifndef TULM_GEO_ENGINE_H
#define TULM_GEO_ENGINE_H

#include "correlation.h"
#include <string>

class GeoEngine : public Correlation {
 public:
  // the SL at the hypothesis's observed statistics, or at given ones (the
  // joint engine's inner SL)
  explicit GeoEngine(const SlInputs& in) : Correlation(in), w0(in.hyp.w0), wmax(in.hyp.wmax) {}
  GeoEngine(const SlInputs& in, double w0, double wmax) : Correlation(in), w0(w0), wmax(wmax) {}

  // <U, g0> the conditional laws are taken at: the observed w0, or its
  // negative for the second sign of a pair of sides; and the level wmax
  const double w0, wmax;

  // the SL, both sides of th0 and both signs of w0; err, when given,
  // receives the integration error bound
  double sl(double* err) const { return sl_reaching(TULM_INF, err); }
  // A lower bound of the SL that may stop once it reaches `reach`: every
  // term of the SL (the single-point exceedance probabilities and the
  // integrals of the crossing intensity, which is non-negative) adds a
  // non-negative amount, so every partial sum lies below the whole SL.
  // The walk stops after the first stretch at which the sum reaches
  // `reach` (the diagonal Sigma's walks; the others sum every stretch);
  // below `reach` the value is the SL itself.
  double sl_reaching(double reach, double* err) const;
  // one side, towards t, for the current sign (stopping at `reach` alike)
  double geo(double t, double* err, double reach) const;
  // th0 outside the data: the tube formula for the whole curve
  double geo_ex() const;

  // ---- variance unknown ----
  double geo_vu_ex() const;
  double geo_vu_ND(double t, double* err) const;
  double geo_vu_NDab(int k, double a, double b, int hilo, double* err) const;
  double geo_vu_D(double t, double* err, double reach) const;
  double Emupr(double t, int k) const;

  // ---- variance known ----
  double geo_vk_ex() const;
  double geo_vk_ND(double t, double* err) const;
  double geo_vk_NDab(int k, double a, double b, int hilo, double* err) const;
  double geo_vk_D(double t, double* err, double reach) const;
  double Emupr_vk(double t, int k) const;
  double amu_by_Omega(double t, int k) const;

  // the integrand's node block, the integrator's callback (ex: a GeoCtx)
  static void igeo(double* x, int count, void* ex);

  // ---- bounds (engine_geo_bounds.cpp) ----
  // Negligible stretches: a stretch whose crossing intensity is bounded
  // below geo_tau per unit of the length design.arc of gam in total is not
  // integrated; with cfg.geo_runs neither are the runs of intervals and the
  // stretches bounded below geo_tau_arc per unit of their arc
  // (engine_geo_bounds.h); the tally's geo_skipped counts them for the last
  // SL.
  double geo_tau() const;
  bool geo_tail_negligible(double u) const;
  // bound on the SL of a change-point by |w0| alone, and the largest |w0|
  // at which it is at most a target
  double geo_sl_bound(double w, double wm) const;
  double ci_wstar(double wm, double target) const;

 private:
  // the same inputs with the other sign of w0
  GeoEngine(const GeoEngine& e, double w) : Correlation(e), w0(w), wmax(e.wmax) {}
};

// Integration context for the crossing-intensity integrals.
// (an aggregate: GeoCtx c = {engine, k}; leaves failed false and msg empty)
struct GeoCtx {
  const GeoEngine* obj;
  int k;
  bool failed;                     // an error was raised inside the integrand
  std::string msg;                 // its message, raised again after the integrator returns
};

#endif
