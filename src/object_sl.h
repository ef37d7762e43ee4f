// The object's SLs of theta0 as the interval searches ask for them
// (interval_search::ThetaSl): the one place where the searches meet the
// object's engines (ci.cpp for the interval, region_search.cpp for the
// region's theta range).
#ifndef TULM_OBJECT_SL_H
#define TULM_OBJECT_SL_H

#include "tulm.h"
#include "geo_engine.h"
#include "interval_search.h"

// The object's SLs of theta0 for the interval search.
class ObjectSl : public interval_search::ThetaSl {
 public:
  ObjectSl(Ctulm& obj, METHOD meth, bool side = false) : o(obj), method(meth), side_probes(side) {}
  double at(double t) override { return o.sl(t, method, false); }
  double probe(double t) override { return side_probes ? o.sl_joint_side(t) : o.sl(t, method, false); }
  double crossing(double a, double b, double tol, double* other) override {
    return o.bisect_sl(a, b, method, tol, other);
  }
  double crossing_from(double a, double b, double sa, double sb, double tol, double* other) override {
    return o.bisect_sl_from(a, b, sa, sb, method, tol, other);
  }
  void centre(double tm, double& w0, double& wmax) override {
    o.set_theta0(tm, GEO);
    w0 = o.hyp.w0;
    wmax = o.hyp.wmax;
  }
  double with_stats(double w, double c, double reach) override {
    double e = 0.0;
    try {
      return GeoEngine(o.inputs(), w, c).sl_reaching(reach, &e);
    } catch (Rcpp::exception&) {
      // the engine cannot evaluate this configuration: no bound here
      return TULM_NAN;
    }
  }

 protected:
  Ctulm& o;
  METHOD method;
  bool side_probes;
};

#endif
