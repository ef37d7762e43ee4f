// The dispatch of a significance level to its engine: hypotheses far out
// taken at their limits, the exact-fit rules, and the check that an SL is
// finite.
#include "tulm.h"
#include "report.h"
#include "engine_af.h"
#include <algorithm>

double Ctulm::sl_checked(const SlResult& r) const {
  if (ISNAN(r.value) || std::fabs(r.value) > TULM_DBL_MAX) {
    if (!quiet) report::sl_undefined(*this, r);
    throw_error(_("the SL is not defined here: its computation gave no finite value"));
  }
  return r.value;
}

// Far hypotheses.  Beyond about 1e11 times the size of the data the SL of a
// change-point has reached its limit (to about 1e-10), while further out the
// rounding of the set-up grows and its squares overflow at last; the
// same holds for alpha0 beyond 1e100 times the size of the response, where
// the SL is 0.  Such values, infinite ones included, are taken at these
// bounds.  native: the SL of a single change-point, whose set-up takes the
// infinite limits themselves where they have a meaning of their own: both
// for the broken line (beyond the data), +Inf for the model with a level
// (a constant) and both for the model without (-Inf: the no-change limit).
static double far_theta(const Ctulm& o, double t, bool native) {
  if (ISNAN(t)) return t;
  double size = std::max(1.0, std::max(std::fabs(o.design.xs[0]), std::fabs(o.design.xs[o.m - 1])));
  double lim = 1e11 * std::max(size, o.design.xs[o.m - 1] - o.design.xs[0]);
  if (!(std::fabs(t) > lim)) return t;
  if (native && (o.model_type != 1 || t > 0)) return t > 0 ? TULM_INF : -TULM_INF;
  return t > 0 ? lim : -lim;
}

static double far_alpha(const Ctulm& o, double a) {
  if (ISNAN(a)) return a;
  double size = 1.0;
  for (int i = 0; i < o.n; i++) size = std::max(size, std::fabs(o.response.y[i]));
  double lim = 1e100 * size;
  if (std::fabs(a) > lim) return a > 0 ? lim : -lim;
  return a;
}

// The result of an SL before its computation: every SL is a unit of the
// long searches (intervals, regions), so the user may interrupt between them.
static SlResult sl_begin(METHOD method, bool joint) {
  Rcpp::checkUserInterrupt();
  SlResult r;
  r.method = method;
  r.joint = joint;
  return r;
}

// The SL of a change-point theta0 when the data are fitted exactly: 1 at
// the fitted change-point (or, for the model with a level, left of the data
// when the fit is a straight line there), 0 elsewhere.
static double exact_fit_sl(const Ctulm& o, double theta0) {
  // the exact-fit rule never reaches set_theta0, which rejects a NaN
  if (ISNAN(theta0)) throw_error(_("invalid 'theta0' value"));
  double t = o.mle(false, NULL);
  double s;
  if (ISNAN(t)) s = 1.0;
  else if (t == theta0) s = 1.0;
  else if (o.model_type == 1 && t == o.design.xs[0]) s = theta0 <= t ? 1.0 : 0.0;
  else s = 0.0;
  return s;
}

// The SL of (theta0, alpha0) when the data are fitted exactly: 1 on the
// fitted line, 0 off it.
static double exact_fit_sl(Ctulm& o, double theta0, double alpha0, METHOD method) {
  // the same input checks as set_theta0 and set_alpha0 on the other path
  if (ISNAN(theta0)) throw_error(_("invalid 'theta0' value"));
  if (std::fabs(alpha0) > TULM_DBL_MAX || ISNAN(alpha0)) throw_error(_("invalid 'alpha0' value"));
  double t = o.mle(false, NULL);
  double s;
  if (ISNAN(t) || (t == o.design.xs[0] && theta0 <= t)) {
    double y0 = o.response.y[o.design.ixs[0]], y1 = o.response.y[o.design.ixs[1]];
    double b = (y1 - y0) / (o.design.xs[1] - o.design.xs[0]);
    s = std::fabs(alpha0 - (y0 + b * (theta0 - o.design.xs[0]))) < TULM_ZERO ? 1.0 : 0.0;
  } else {
    o.set_theta0(theta0, method);
    o.set_alpha0(alpha0, method);
    s = o.hyp.rss_a0 < TULM_ZERO ? 1.0 : 0.0;
  }
  return s;
}

// With covariates the Monte-Carlo draws are made in the coordinates of the
// reduced space (the observation-space draws do not take the covariates off)
struct McCoordinates {
  Ctulm& o;
  bool saved;
  explicit McCoordinates(Ctulm& obj) : o(obj), saved(obj.cfg.fast) {
    if (o.design.p > 0) o.cfg.fast = false;
  }
  ~McCoordinates() { o.cfg.fast = saved; }
};

// the engine of the SL of a change-point, set up by set_theta0
static double sl_engine(Ctulm& o, METHOD method, SlResult& r, McListener* mc, double& err) {
  double s;
  switch (method) {
    case GEO:
      s = o.sl_geo(&err);
      break;
    case GEO2: {
      double a = o.ahigh(GEO, o.hyp.th0);
      o.set_alpha0(a, GEO2);
      s = o.sl_geo2(&err);
      break;
    }
    case AF:
      s = af_sl(o.response, o.hyp, o.d, o.vu, 0);
      break;
    case AF2:
      s = af_sl(o.response, o.hyp, o.d, o.vu, 2);
      break;
    case MC: {
      McCoordinates c(o);
      s = o.sl_mc(r.mc, mc);
      break;
    }
    default:
      s = 1.0;
  }
  return s;
}

// the engine of the joint SL, set up by set_theta0 and set_alpha0
static double sl_engine2(Ctulm& o, METHOD method, SlResult& r, McListener* mc, double& err) {
  double s;
  switch (method) {
    case GEO:
      // with a known variance a likelihood-ratio statistic past 1e4 has an
      // SL far below the smallest double (the chi-square tail alone is
      // exp(-5000)); the integrals of the geometric engine cannot be set
      // up there
      s = !o.vu && o.hyp.rss_a0 - o.response.rss > 1e4 ? 0.0 : o.sl_geo2(&err);
      break;
    case AF:
      s = af_sl2(o.response, o.hyp, o.d, o.vu);
      break;
    case MC: {
      McCoordinates c(o);
      s = o.sl_mc2(r.mc, mc);
      break;
    }
    default:
      s = 1.0;
  }
  return s;
}

SlResult Ctulm::sl_eval(double theta0, METHOD method, McListener* mc) {
  SlResult r = sl_begin(method, false);
  double s = 1.0, err = 0.0;
  // (-Inf of the model with a level is the straight line of any change-point
  // left of the data)
  double asked = theta0;
  if (!response.exact_fit) theta0 = far_theta(*this, theta0, true);
  bool far = theta0 != asked && !ISNAN(asked);
  if (response.exact_fit) {
    r.value = exact_fit_sl(*this, theta0);
    r.exact = true;
    r.theta = theta0;
    r.th0 = hyp.th0;
    return r;
  }
  set_theta0(theta0, method);
  s = 1.0;
  if (std::fabs(hyp.w0) < hyp.wmax) s = sl_engine(*this, method, r, mc, err);
  r.value = s;
  r.err = err;
  r.theta = far ? asked : hyp.th0;
  r.th0 = hyp.th0;
  return r;
}

SlResult Ctulm::sl_eval(double theta0, double alpha0, METHOD method, McListener* mc) {
  SlResult r = sl_begin(method, true);
  double s = 0.0, err = 0.0;
  bool exact = response.exact_fit;
  double asked = theta0, asked_a = alpha0;
  if (!exact) {
    theta0 = far_theta(*this, theta0, false);
    alpha0 = far_alpha(*this, alpha0);
  }
  bool far = theta0 != asked && !ISNAN(asked);
  if (exact) {
    s = exact_fit_sl(*this, theta0, alpha0, method);
  } else {
    set_theta0(theta0, method);
    set_alpha0(alpha0, method);
    s = sl_engine2(*this, method, r, mc, err);
  }
  r.value = s;
  r.err = err;
  r.exact = exact;
  r.theta = exact || far ? asked : hyp.th0;
  r.alpha = asked_a;
  r.th0 = hyp.th0;
  return r;
}
