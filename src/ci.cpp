// The confidence interval for theta: the set of theta0 whose SL exceeds
// the critical SL, as intervals (ci_ends), by the "clr" search (ci_geo,
// interval_search.h) or by the "af" walk over the turning points of |w0|
// (ci_af); ci reports it.  The SLs come from the object's engines through
// ObjectSl (object_sl.h), the one place where the searches meet them.
#include "tulm.h"
#include "geo_engine.h"
#include "interval_search.h"
#include "object_sl.h"
#include "report.h"

using interval_search::CiWalk;
using interval_search::ci_start;

void Ctulm::ci_ends(METHOD method, double inc, std::vector<double>& ends) {
  ci_start(*this, ends);
  if (response.exact_fit) {
    // the data lie on a broken line: the set is the estimate itself
    double t = mle(false, NULL);
    if (ISNAN(t)) {
      ends.push_back(-TULM_INF);
      ends.push_back(TULM_INF);
    } else if (model_type == 1 && t == design.xs[0]) {
      ends.push_back(-TULM_INF);
      ends.push_back(t);
    } else {
      ends.push_back(t);
      ends.push_back(t);
    }
  } else if (method == GEO || method == GEO2) {
    ci_geo(method, inc, ends);
  } else if (method == AF || method == AF2) {
    ci_af(method, ends);
  }
}

int Ctulm::ci(METHOD method, double inc, bool print, double* out) {
  std::vector<double> ends;
  ci_ends(method, inc, ends);
  int nint = (int)(ends.size() / 2);

  if (print) report::interval_line(1.0 - crit.SL, units.user_ends(ends), method);

  if (out) {
    // callers of the output form provide room for m intervals
    if (nint > m) throw_error(_("the confidence set for theta has more intervals than distinct x values"));
    for (int i = 0; i < 2 * nint; i++) out[i] = ends[i];
  }
  return nint;
}

int Ctulm::ci_geo(METHOD method, double inc, std::vector<double>& ends, bool side_probes) {
  if (!(inc > 0.0) || !R_FINITE(inc)) throw_error(_("grid increment must be positive and finite"));
  ObjectSl f(*this, method, side_probes);
  interval_search::GeoSearch search(*this, f, method, inc, ends, side_probes);
  return search.run();
}

int Ctulm::ci_af(METHOD method, std::vector<double>& ends) {
  ObjectSl f(*this, method);
  CiWalk w(*this, f, method, ends);
  const double x0 = design.xs[0], xl = design.xs[m - 1];
  double pts[3];
  int np;

  // region left of the data
  if (model_type == 0 || model_type == 1) {
    double s = w.sl(x0 - 1.0);
    w.inside = s > crit.SL;
    if (w.inside) w.push(-TULM_INF);
    w.prev = x0 - 1.0;
    if (model_type == 0) w.first_interval(design.xs[1], x0);
  } else {
    double sinf = w.sl(-TULM_INF);
    w.inside = sinf > crit.SL;
    if (w.inside) w.push(-TULM_INF);
    double T = response.yq1[0], S = response.yqa[0];
    interval_search::turning_points(S, T, design.f11[0], design.fa1[0], design.faa[0], design.xa[0], -TULM_INF, x0,
                                    pts, &np);
    pts[np++] = x0;
    w.cross_from_left(pts[0], w.sl(pts[0]));
    for (int i = 1; i < np; i++) w.probe(pts[i]);
  }

  // data intervals up to the last but one, at their turning points
  int i0 = std::max(0, kfirst);
  w.prev = design.xs[i0];
  for (int j = i0 + 1; j <= m - 2; j++) {
    interval_search::turning_points(response.yqa[j], response.yq1[j], design.f11[j], design.fa1[j], design.faa[j],
                                    design.xa[j], design.xs[j - 1], design.xs[j], pts, &np);
    for (int i = 0; i < np; i++) w.probe(pts[i]);
    w.probe(design.xs[j]);
  }
  // the last data interval, where the SL is constant
  w.probe(0.5 * (design.xs[m - 2] + xl));

  // region right of the data
  w.right_region(xl);
  if (method == AF) w.refine();
  return (int)(ends.size() / 2);
}
