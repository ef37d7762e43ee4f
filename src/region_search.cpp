// The joint (theta, alpha) confidence region (see region_search.h): the
// theta intervals of the region, the rows of alpha slices over them, and
// the members cr, cr_rows, cr_region and ci_joint that compute and report it.
#include "region_search.h"
#include "interval_search.h"
#include "object_sl.h"
#include "geo_engine.h"
#include "cosine_law.h"
#include "report.h"
#include "joint_bound.h"
#include "alpha_bounds.h"
#include "bracket.h"

namespace region_search {

namespace {

// Most lattice rows a region may have; a smaller increment is refused.
const double CR_MAX_ROWS = 100000.0;

// Row buffer that grows instead of overflowing.
void cr_push(std::vector<double>& rows, double t, double lo, double hi) {
  try {
    rows.push_back(t);
    rows.push_back(lo);
    rows.push_back(hi);
  } catch (std::bad_alloc& e) {
    report::alloc_failed(15, e.what());
  }
}

// The region's progress on the console.
class RegionConsole : public RegionListener {
 public:
  void theta_start() override { report::region_theta_start(); }
  void alpha_start() override { report::region_alpha_start(); }
  void marker(int percent) override { report::region_marker(percent); }
  void end() override { report::region_progress_end(); }
};

// The rows of the region over its theta intervals: at each interval's ends,
// at the data values inside it and on the lattice of the user's theta.
class RegionRows {
 public:
  RegionRows(Ctulm& o, METHOD method, double inc, RegionListener* show, std::vector<double>& rows)
      : o(o), bounds{o, method}, inc(inc), show(show), rows(rows), first(o.design.xs[0]), last(o.design.xs[o.m - 1]) {}
  int run(std::vector<double>& ends);

 private:
  Ctulm& o;
  const SliceBounds bounds;
  const double inc;
  RegionListener* show;
  std::vector<double>& rows;
  const double first, last;
  double expect_rows = 1.0;
  // the progress markers: their theta values and whether they were shown
  bool armed = false;
  double mk1 = 0.0, mk2 = 0.0, mk3 = 0.0;
  bool done1 = false, done2 = false, done3 = false;

  double set_ends(std::vector<double>& ends) const;
  void reserve(double L, int nci);
  void arm(const std::vector<double>& ends, int nci);
  void searched(double t);
  void centre_row(double t, double at);
  void left_end(double lo);
  void right_end(double hi);
  void segments(double lo, double hi);
  void lattice(double u, double v);
  void markers(double P);
};

// The infinite ends one below the first and one above the last data value,
// the ends within TULM_ZERO of these values set to them; returns the total
// length of the intervals.
double RegionRows::set_ends(std::vector<double>& ends) const {
  int nci = (int)ends.size() / 2;
  if (nci > 0) {
    if (ends[0] == -TULM_INF) ends[0] = first - 1.0;
    if (ends[2 * nci - 1] == TULM_INF) ends[2 * nci - 1] = last + 1.0;
  }
  double L = 0.0;
  for (int i = 0; i < 2 * nci; i++) {
    if (std::fabs(ends[i] - first) < TULM_ZERO) ends[i] = first;
    if (std::fabs(ends[i] - last) < TULM_ZERO) ends[i] = last;
  }
  for (int i = 0; i < nci; i++) L += ends[2 * i + 1] - ends[2 * i];
  return L;
}

// room for the rows expected: the lattice over the length L, the data
// values and the interval ends
void RegionRows::reserve(double L, int nci) {
  rows.clear();
  try {
    double cap = L * o.units.x_scale / inc + 1.0 + o.m + 2.0 * nci + 2.0;
    if (!(cap <= 2.0 * CR_MAX_ROWS)) cap = 2.0 * CR_MAX_ROWS;
    expect_rows = cap;
    rows.reserve(3 * (size_t)cap);
  } catch (std::bad_alloc& e) {
    report::alloc_failed(15, e.what());
  }
}

// the markers at a quarter, half and three quarters of the theta range
// (within the data range)
void RegionRows::arm(const std::vector<double>& ends, int nci) {
  armed = show && nci > 0;
  if (!armed) return;
  double lo_ = o.model_type == 0 ? std::max(first, ends[0]) : ends[0];
  double hi_ = std::min(last, ends[2 * nci - 1]);
  double mid = (lo_ + hi_) / 2.0;
  mk1 = (lo_ + mid) / 2.0;
  mk2 = mid;
  mk3 = (mid + hi_) / 2.0;
}

// row with a searched slice at t
void RegionRows::searched(double t) {
  double a_lo = bounds.lower(t);
  double a_hi = bounds.upper(t);
  cr_push(rows, t, a_lo, a_hi);
  if (o.row_hook) o.row_hook(std::min(1.0, (double)rows.size() / (3.0 * expect_rows)));
}

// row at t holding the slice centre at `at` as both its ends
void RegionRows::centre_row(double t, double at) {
  double a = bounds.centre(at);
  cr_push(rows, t, a, a);
}

// a. left end
void RegionRows::left_end(double lo) {
  if (lo == first - 1.0) {
    searched(lo);
  } else if (lo == last || (o.model_type == 0 && lo == first)) {
    double tp = lo + std::fabs(o.hyp.nudge_theta * lo);
    centre_row(lo, tp);
    searched(tp);
  } else {
    centre_row(lo, lo);
  }
}

// c. right end
void RegionRows::right_end(double hi) {
  if (hi == last + 1.0) {
    searched(hi);
  } else if (hi == last || (o.model_type == 0 && hi == first)) {
    double tp = hi - std::fabs(o.hyp.nudge_theta * hi);
    searched(tp);
    centre_row(hi, tp);
  } else {
    centre_row(hi, hi);
  }
}

// b. data segments: the data values inside (lo, hi), each followed by the
// lattice rows up to the next data value
void RegionRows::segments(double lo, double hi) {
  const int m = o.m;
  const std::vector<double>& xs = o.design.xs;
  int c = -1, ch = -1;
  for (int j = 0; j < m; j++) {
    if (xs[j] <= lo) c = j;
    if (xs[j] <= hi) ch = j;
  }
  for (int j = c; j <= ch; j++) {
    double u = lo, v = hi;
    if (j >= 0) {
      double xj = xs[j];
      if (lo < xj && xj < hi) {
        if (xj == last) searched(xj - std::fabs(o.hyp.nudge_theta * xj));
        searched(xj);
        if (o.model_type == 0 && xj == first) searched(xj + std::fabs(o.hyp.nudge_theta * xj));
        u = xj;
      } else if (xj >= hi) {
        u = xj;
      }
    }
    if (j < m - 1) v = std::min(v, xs[j + 1]);
    lattice(u, v);
  }
}

// rows on the lattice floor(u) + k inc of the user's theta (R: in the
// model's orientation) inside (u, v); P is the row in the object's units
void RegionRows::lattice(double u, double v) {
  const double xo = o.units.x_origin();
  const double x_scale = o.units.x_scale, tol_theta = o.tol_theta;
  auto to_obj = [&](double R) { return (R - xo) / x_scale; };
  double R = std::floor(u * x_scale + xo);
  double P = to_obj(R);
  while (P < u + tol_theta) {
    if (R + inc == R) throw_error(_("'increment' too small for the theta values"));
    R += inc;
    P = to_obj(R);
  }
  while (P < v - tol_theta) {
    searched(std::fabs(R) < TULM_ZERO * inc ? to_obj(0.0) : P);
    if (R + inc == R) throw_error(_("'increment' too small for the theta values"));
    R += inc;
    P = to_obj(R);
  }
  markers(P);
}

// the markers the rows have passed (P: the next lattice row)
void RegionRows::markers(double P) {
  if (!armed) return;
  if (!done1 && P > mk1) {
    show->marker(25);
    done1 = true;
  }
  if (!done2 && P > mk2) {
    show->marker(50);
    done2 = true;
  }
  if (!done3 && P > mk3) {
    show->marker(75);
    done3 = true;
  }
}

int RegionRows::run(std::vector<double>& ends) {
  int nci = (int)ends.size() / 2;
  double L = set_ends(ends);
  reserve(L, nci);
  double that = o.mle(false, NULL);
  // the slice ends predicted from the previous rows belong to this region
  o.as_hist[0].clear();
  o.as_hist[1].clear();

  if (o.response.exact_fit && !ISNAN(that) && that != first) {
    double a = bounds.exact(that);
    cr_push(rows, that, a, a);
  } else {
    if (show) show->alpha_start();
    arm(ends, nci);
    for (int k = 0; k < nci; k++) {
      double lo = ends[2 * k], hi = ends[2 * k + 1];
      left_end(lo);
      segments(lo, hi);
      right_end(hi);
    }
  }
  int nr = (int)(rows.size() / 3);
  if (show) show->end();
  return nr;
}

}  // namespace

int region_rows(Ctulm& o, METHOD method, double inc, RegionListener* show, std::vector<double>& ends,
                std::vector<double>& rows) {
  RegionRows r(o, method, inc, show, rows);
  return r.run(ends);
}

}  // namespace region_search

using region_search::RegionConsole;
using region_search::RegionListener;

namespace region_search {

namespace {

// The rough joint SL (engine_geo2.h) on one panel at (th0, a) for the theta0
// set, its error estimate in e; 0 past a known-variance statistic of 1e4 (as
// the SL dispatch).
double rough1(Ctulm& o, double a, double& e) {
  o.set_alpha0(a, GEO2);
  e = 0.0;
  if (!o.vu && o.hyp.rss_a0 - o.response.rss > 1e4) return 0.0;
  struct Panels {
    int& p;
    int saved;
    ~Panels() { p = saved; }
  } panels = {o.cfg.rough_panels, o.cfg.rough_panels};
  o.cfg.rough_panels = 1;
  return o.sl_geo2_rough(&e);
}

// The probes of the region's theta search.  Only their sides of SL count
// (the crossings too are halved on the signs alone), so a probe is answered
// by the first of: the closed-form bound of the joint SL over every alpha
// below SL (bounded_outside, joint_bound.h); the largest rough SL over
// alpha far below SL, by the margins of sl_joint_side (three error
// estimates and a fifth of SL); sl_joint_side.
// That largest value is bounded from the climb on the lattice a_ls + k h
// (h = step_alpha): at the best point b, with f(b -+ h) <= f(b), a
// function concave on [b - h, b + h] lies below the chords through its
// neighbours produced past b, so its maximum is at most 2 f(b) - min f(b -+
// h).  The rough SL is a smooth bump in alpha, concave around its top; the
// test asks for neighbours within 20% of f(b) (for a Gaussian bump, a step
// under 0.7 of its scale, so that [b - h, b + h] lies where it is concave),
// halving the step around b for a narrower top, and falls back on
// sl_joint_side otherwise.  The rest is ObjectSl's for the joint SL.
class JointProbe : public ObjectSl {
 public:
  explicit JointProbe(Ctulm& obj) : ObjectSl(obj, GEO2, true) {}
  // (after a probe inside the walk seldom meets one far outside next: the
  // climb's first rough SL is not spent there)
  double probe(double t) override {
    double v;
    if (bounded_outside(t, v) || (!last_inside && far_outside(t, v))) {
      last_inside = false;
      return v;
    }
    v = o.sl_joint_side(t);
    last_inside = v > o.crit.SL;
    return v;
  }
  // The crossings are halved on the signs alone (bracket::sl_root), so on
  // the fast path the probes' values, which are on the same side of SL as
  // the SLs, halve them as the SLs would.
  double crossing(double a, double b, double tol, double* other) override {
    if (!o.cfg.fast) return ObjectSl::crossing(a, b, tol, other);
    return crossing_from(a, b, probe(a), probe(b), tol, other);
  }
  double crossing_from(double a, double b, double sa, double sb, double tol, double* other) override {
    if (!o.cfg.fast) return ObjectSl::crossing_from(a, b, sa, sb, tol, other);
    return halve_sides(a, b, sa, sb, tol, other);
  }

 private:
  // a lattice point b with the rough SLs (and error estimates) at b and at
  // its neighbours b + h (p) and b - h (m)
  struct Point3 {
    double b, f0, e0, fp, ep, fm, em;
  };
  bool climb(Point3& q, double h);
  bool far_outside(double t, double& v);
  // where the last climb ended: the top's offset from the least-squares
  // alpha and the step
  bool warm = false;
  double warm_off = 0.0, warm_h = 0.0;
  bool last_inside = false;   // the last probe's side
  bool bounded_outside(double t, double& v);
  double halve_sides(double a, double b, double sa, double sb, double tol, double* other);
};

// Ctulm::bisect_sl_from with the probes' values for the SLs
double JointProbe::halve_sides(double a, double b, double sa, double sb, double tol, double* other) {
  const double SL = o.crit.SL;
  bracket::Status st;
  double r = bracket::sl_root(a, b, sa - SL, sb - SL, tol, TULM_ZERO, [&](double x) { return probe(x) - SL; }, st,
                              other);
  if (st == bracket::NO_BRACKET) {
    if (!o.quiet) report::bisect_sl_no_start(o, a, b, sa - SL, sb - SL);
    throw_error(_("'bisect_sl' cannot find interim point from starting values"));
  }
  if (st == bracket::NO_TOLERANCE) tulm_warning(_("'bisect_sl' failed to reach tolerance after maximum number of iterations"));
  return r;
}

// A probe whose bound of the joint SL over every alpha (joint_bound.h)
// lies below SL with room for the outer rule's error (the fixed rule stays
// within max(1e-6, 1e-3 SL) of the converged integral; twice that here):
// outside, without any joint SL.
bool JointProbe::bounded_outside(double t, double& v) {
  if (!o.cfg.fast || !o.cfg.joint_alpha_bound || o.response.exact_fit || o.model_type == 2 || !o.vu ||
      !(o.crit.SL < 1.0))
    return false;
  Rcpp::checkUserInterrupt();
  const double target = (o.crit.SL - 2e-6) / (1.0 + 2e-3);
  double J = alpha_bound(o, t, target);
  if (!(J < target)) return false;
  v = J;
  return true;
}

// The climb on the lattice b + k h from b, where the rough SL is f0 (error
// e0) and f(b -+ h) = fm, fp: towards the larger neighbour while the SL
// grows; on return b is the best point and (fm, fp) its neighbours.  false:
// no top within 400 steps.
bool JointProbe::climb(Point3& q, double h) {
  if (!(q.fp > q.f0 || q.fm > q.f0)) return true;
  double dir = q.fp > q.f0 ? 1.0 : -1.0;
  // (fb, eb) the best point so far; (fl, el) its neighbour behind
  double fb = dir > 0.0 ? q.fp : q.fm, eb = dir > 0.0 ? q.ep : q.em, fl = q.f0, el = q.e0;
  double b = q.b + dir * h, fn = 0.0, en = 0.0;
  for (int k = 0;; k++) {
    if (k >= 400) return false;
    fn = rough1(o, b + dir * h, en);
    if (!(fn > fb)) break;
    fl = fb;
    el = eb;
    b += dir * h;
    fb = fn;
    eb = en;
  }
  q.b = b;
  q.f0 = fb;
  q.e0 = eb;
  q.fp = dir > 0.0 ? fn : fl;
  q.ep = dir > 0.0 ? en : el;
  q.fm = dir > 0.0 ? fl : fn;
  q.em = dir > 0.0 ? el : en;
  return true;
}

bool JointProbe::far_outside(double t, double& v) {
  // (where sl_joint_side takes the full SL itself)
  if (!o.cfg.fast || !o.cfg.joint_climb_bound || o.response.exact_fit || o.model_type == 2 || !(o.crit.SL < 0.9))
    return false;
  Rcpp::checkUserInterrupt();
  o.set_theta0(t, GEO2);
  if (!(std::fabs(o.hyp.w0) < o.hyp.wmax)) return false;
  bool degenerate;
  double a = o.a_ls(o.hyp.th0, degenerate);
  double h = o.step_alpha;
  if (degenerate || !R_FINITE(a) || !(std::fabs(a) <= TULM_DBL_MAX) || !(h > 0.0)) return false;
  const double a_ls = a;
  o.set_alpha0(a, INIT);
  double B;
  if (o.vu) B = cosine_law::F(o.hyp.th0out ? o.d : o.d - 1, -o.hyp.w_a0);
  else B = Rf_pnorm5(-o.hyp.sqrt_rss_a0 * o.hyp.w_a0, 0.0, 1.0, 1, 0);
  if (2.0 * B > o.crit.SL + 0.05) return false;
  const double below = o.crit.SL - 0.2 * std::min(o.crit.SL, 1.0 - o.crit.SL);
  // the climb starts where the last probe's ended (its top's offset from
  // the least-squares alpha and its step): the top moves little from probe
  // to probe.  A probe whose rough SL there is not far below SL is left to
  // sl_joint_side.
  if (warm) {
    a = a_ls + warm_off;
    h = warm_h;
  }
  Point3 q;
  q.b = a;
  q.f0 = rough1(o, a, q.e0);
  if (!(R_FINITE(q.f0) && R_FINITE(q.e0) && q.f0 + 3.0 * q.e0 < below)) return false;
  q.fp = rough1(o, a + h, q.ep);
  q.fm = rough1(o, a - h, q.em);
  if (!climb(q, h)) return false;
  // a top narrower than the step: the climb again at half the step, from
  // the best point, until its neighbours come within 20%
  for (int r = 0; r < 8 && !(std::min(q.fp, q.fm) >= 0.8 * q.f0); r++) {
    h *= 0.5;
    q.fp = rough1(o, q.b + h, q.ep);
    q.fm = rough1(o, q.b - h, q.em);
    if (!climb(q, h)) return false;
  }
  double lo = std::min(q.fp, q.fm), err = std::max(q.e0, std::max(q.ep, q.em));
  if (!(R_FINITE(q.f0) && R_FINITE(lo) && R_FINITE(err)) || !(lo >= 0.8 * q.f0)) return false;
  double top = 2.0 * q.f0 - lo;
  if (!(top + 3.0 * err < below)) return false;
  warm = true;
  warm_off = q.b - a_ls;
  warm_h = std::min(h, o.step_alpha);
  v = top;
  return true;
}

}  // namespace

double alpha_bound(Ctulm& o, double t, double target) {
  o.set_theta0(t, GEO2);
  if (!o.vu || o.hyp.th0out || o.response.exact_fit || o.model_type == 2) return 1.0;
  if (!(std::fabs(o.hyp.w0) < o.hyp.wmax)) return 1.0;
  bool degenerate;
  double a = o.a_ls(o.hyp.th0, degenerate);
  if (degenerate || !R_FINITE(a) || !(std::fabs(a) <= TULM_DBL_MAX)) return 1.0;
  // At the least-squares alpha (the minimiser of rss_a0 up to rounding):
  // r0, c0 and Dc = |cx_a0| / sqrt(rss_a0).  c0_a0 = <r, b> D + ygam0 with
  // r = irsy - alpha irS1 and b a unit vector free of the broken line's
  // slope directions (alpha_profile::gbar, gbar_prime), so its slope in
  // alpha is -<irS1, b> D = -<irS1 free of the slopes, b> D, at most
  // sqrt(e) Dc in size, e = |irS1 free of the slopes|^2 the curvature of
  // rss_a0 (Cauchy-Schwarz; equal for the line model): then
  // |c0_a0| / sqrt(rss_a0) <= sqrt(c0^2 / r0 + Dc^2) for every alpha
  // (Cauchy-Schwarz again).
  o.set_alpha0(a, GEO2);
  const double r0 = o.hyp.rss_a0, c0 = o.hyp.c0_a0, sr0 = o.hyp.sqrt_rss_a0;
  if (!(r0 > 0.0) || !(sr0 > 0.0) || !R_FINITE(r0) || !R_FINITE(c0)) return 1.0;
  const double Dc = std::fabs(o.hyp.cx_a0) / sr0;
  // (slack against the rounding of the least-squares alpha and of the
  // directions' cleaned entries)
  const double rmin = r0 * (1.0 - 1e-9);
  joint_bound::AlphaFamily f;
  f.r0 = rmin;
  f.Dc = Dc * (1.0 + 1e-8);
  f.Cq = std::sqrt(c0 * c0 / rmin + Dc * Dc) * (1.0 + 1e-8);
  return joint_bound::max_over_alpha(o.inputs(), f, target);
}

}  // namespace region_search

// The joint theta search of the region: ci_geo's joint lattice, its gaps
// below the joint w_star certified outside (lattice_search.cpp) and its
// probes and crossings answered by JointProbe; with fast off the dense
// lattice of the joint SLs themselves, the reference.
int Ctulm::ci_joint(double inc, std::vector<double>& ends) {
  // a new search: room for every interval, no SLs counted yet
  interval_search::ci_start(*this, ends);
  if (!(inc > 0.0) || !R_FINITE(inc)) throw_error(_("grid increment must be positive and finite"));
  region_search::JointProbe f(*this);
  interval_search::GeoSearch search(*this, f, GEO2, inc, ends, true);
  return search.run();
}

int Ctulm::cr(METHOD method, double inc, bool print, double* out) {
  std::vector<double> ends, rows;
  int nr = cr_rows(method, inc, print, print, ends, rows);
  if (out)
    for (int i = 0; i < 3 * nr; i++) out[i] = rows[i];
  return nr;
}

int Ctulm::cr_rows(METHOD method, double inc, bool progress, bool print, std::vector<double>& ends,
                   std::vector<double>& rows) {
  if (ISNAN(inc) || inc <= 0.0 || inc > TULM_DBL_MAX) throw_error(_("'increment' must be a positive number"));
  // inc is a step of theta in the user's units
  if ((design.xs[m - 1] - design.xs[0] + 2.0) * units.x_scale / inc > region_search::CR_MAX_ROWS)
    throw_error(_("'increment' too small: the region would have too many rows"));
  RegionConsole console;
  if (progress && method == GEO) console.theta_start();
  std::vector<double> tmp;
  try {
    tmp.assign(2 * m, 0.0);
  } catch (std::bad_alloc& e) {
    report::alloc_failed(13, e.what());
  }
  int nci;
  if (cfg.fast && method == GEO && !response.exact_fit && model_type != 2) {
    // the joint search with the clear probes decided in closed form
    std::vector<double> e;
    nci = ci_joint(0.2, e);
    if (nci > m) throw_error(_("the confidence set for theta has more intervals than distinct x values"));
    std::copy(e.begin(), e.end(), tmp.begin());
  } else {
    nci = ci(method == GEO ? GEO2 : AF2, 0.2, false, &tmp[0]);
  }
  try {
    ends.assign(tmp.begin(), tmp.begin() + 2 * nci);
  } catch (std::bad_alloc& e) {
    report::alloc_failed(14, e.what());
  }
  return cr_region(method, inc, progress, print, ends, rows);
}

// The rows for the given theta intervals, then the table when print.
int Ctulm::cr_region(METHOD method, double inc, bool progress, bool print, std::vector<double> ends,
                     std::vector<double>& rows) {
  RegionConsole console;
  RegionListener* show = progress && method == GEO ? &console : NULL;
  int nr = region_search::region_rows(*this, method, inc, show, ends, rows);
  if (print) report::region_table(*this, method, rows, nr, ends);
  return nr;
}
