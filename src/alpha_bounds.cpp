// The alpha bounds at a fixed change-point theta (see alpha_bounds.h): the
// least-squares intercept, the slice centre, the approximate-F and the clr
// slice ends, the fast clr slice end, the side of the joint SL for the
// probes of the joint theta search and the rough SL's maximum over alpha.
#include "alpha_bounds.h"
#include "alpha_profile.h"
#include "bracket.h"
#include "report.h"

namespace {

// The rough joint SL on one panel (one Gauss-Kronrod pair over the whole
// range) while it lives; the panels set before come back after.
class OnePanel {
 public:
  explicit OnePanel(int& panels) : p(panels), saved(panels) { p = 1; }
  ~OnePanel() { p = saved; }
  OnePanel(const OnePanel&) = delete;
  OnePanel& operator=(const OnePanel&) = delete;

 private:
  int& p;
  const int saved;
};

}  // namespace

namespace alpha_bounds {

// Inner products of the constant and of the response with the model basis
// at a change-point t inside the data range: cg = <irS1, gfr>, yg = <irsy,
// gfr> and, for model type 0, cs = <irS1, gsm>, ys = <irsy, gsm> (else 0).
void alpha_proj(const Ctulm& o, double t, double& cg, double& yg, double& cs, double& ys) {
  int i = o.design.interval_of(t);
  Vector<double> g = alpha_profile::gfr(o.design, t, i);
  cg = dot(o.design.fixed.col(0), g);
  yg = dot(o.response.irsy, g);
  cs = ys = 0.0;
  if (o.model_type == 0) {
    Vector<double> sv = alpha_profile::gsm(o.design, t, i);
    cs = dot(o.design.fixed.col(0), sv);
    ys = dot(o.response.irsy, sv);
  }
}

}  // namespace alpha_bounds

using alpha_bounds::alpha_proj;

// The least-squares intercept at the change-point t (the slopes profiled
// out); a straight line at the ends of the change-point axis.
double Ctulm::a_ls(double t, bool& degenerate) {
  const double s11 = design.fixed.gram(0, 0), sx1 = design.fixed.gram(1, 0), sxx = design.fixed.gram(1, 1);
  const double s1y = response.s1y, sxy = response.sxy;
  double a;
  degenerate = (model_type == 0 && t <= design.xs[0]) || t >= design.xs[m - 1];
  if (degenerate) {
    if (model_type == 0) {
      double f = sx1 - t * s11;
      a = s1y / s11 - f * (sxy - t * s1y - s1y * f / s11) / (s11 * (sxx - 2.0 * t * sx1 + t * t * s11) - f * f);
    } else {
      a = s1y / s11;
    }
  } else {
    double cg, yg, cs, ys;
    alpha_proj(*this, t, cg, yg, cs, ys);
    if (model_type == 0) {
      a = (s1y - cg * yg - ys * cs) / (s11 - cg * cg - cs * cs);
    } else {
      a = (s1y - cg * yg) / (s11 - cg * cg);
    }
  }
  return a;
}

// An alpha central to the slice at t: the least-squares intercept at the
// change-point t; for the 'clr' method inside the data range, moved uphill
// along the joint SL until it reaches the critical level.
double Ctulm::ahigh(METHOD method, double t) {
  if (response.exact_fit) {
    double y0 = response.y[design.ixs[0]], y1 = response.y[design.ixs[1]];
    return y0 + (y1 - y0) / (design.xs[1] - design.xs[0]) * (t - design.xs[0]);
  }
  bool degenerate;
  double a = a_ls(t, degenerate);
  if (method != GEO || degenerate) return a;

  if (t != hyp.th0) set_theta0(t, GEO2);
  double h = step_alpha;
  set_alpha0(a, INIT);
  double p0 = sl_geo2(NULL);
  set_alpha0(a + h, INIT);
  double p1 = sl_geo2(NULL);
  double best, prev;
  if (p0 > p1) {
    best = p0;
    prev = p0 - 1.0;
    h = -h;
  } else {
    best = p1;
    a = a + h;
    prev = p0;
  }
  if (best >= crit.SL) return a;
  while (std::fabs(h) > tol_alpha / 2.0) {
    if (best > prev) {
      double cur = best, sv;
      while (true) {
        a = a + h;
        set_alpha0(a, INIT);
        sv = sl_geo2(NULL);
        if (sv > cur) cur = sv;
        else break;
      }
      prev = cur;
      best = sv;
    }
    h = -h / 2.0;
    if (crit.SL / 64.0 > prev) break;
    prev = best - 1.0;
  }
  return a - 10.0 * h;
}

// Ends of the approximate-F slice at t: the roots of e a^2 - 2 d a + f = 0.
// The stored slice belongs to one t, one response and one critical level.
double Ctulm::a_af(double t, int dir) {
  const AfSliceCache& fc = af_cache;
  if (t == fc.th && fc.yv == response.y_version && fc.SL == crit.SL) return dir >= 0 ? fc.ahi : fc.alo;
  const double s11 = design.fixed.gram(0, 0), sx1 = design.fixed.gram(1, 0), sxx = design.fixed.gram(1, 1);
  const double s1y = response.s1y, sxy = response.sxy, syy = response.syy;
  double e, dd, f;
  if ((model_type == 0 && t <= design.xs[0]) || t >= design.xs[m - 1]) {
    double S = vu ? crit.S0max3_vu : crit.S0max3_vk;
    if (model_type == 0) {
      double h = sx1 - t * s11;
      double q = sxx - 2.0 * t * sx1 + t * t * s11;
      double l = sxy - t * s1y;
      e = s11 - h * h / q;
      dd = s1y - h * l / q;
      f = syy - l * l / q - S;
    } else {
      e = s11;
      dd = s1y;
      f = syy - S;
    }
  } else {
    double S = vu ? crit.S0max2_vu : crit.S0max2_vk;
    double cg, yg, cs, ys;
    alpha_proj(*this, t, cg, yg, cs, ys);
    if (model_type == 0) {
      e = s11 - cs * cs - cg * cg;
      dd = s1y - ys * cs - cg * yg;
      f = syy - ys * ys - yg * yg - S;
    } else {
      e = s11 - cg * cg;
      dd = s1y - cg * yg;
      f = syy - yg * yg - S;
    }
  }
  double disc = dd * dd - f * e;
  if (std::fabs(disc) < TULM_ZERO) disc = 0.0;
  double r = disc < 0.0 ? TULM_NAN : std::sqrt(disc);
  af_cache.th = t;
  af_cache.yv = response.y_version;
  af_cache.SL = crit.SL;
  af_cache.ahi = (dd + r) / e;
  af_cache.alo = (dd - r) / e;
  return dir >= 0 ? af_cache.ahi : af_cache.alo;
}

// ahigh(method, t) through the cache of a_sl: the stored value belongs to
// one t, one response, one critical level, one accuracy and one method.
double Ctulm::a_centre(METHOD method, double t) {
  const AhighCache& hc = ahigh_cache;
  if (t == hc.th && hc.yv == response.y_version && hc.SL == crit.SL && hc.acc == acc && hc.method == (int)method)
    return ahigh_cache.a;
  double c = ahigh(method, t);
  ahigh_cache.th = t;
  ahigh_cache.a = c;
  ahigh_cache.yv = response.y_version;
  ahigh_cache.SL = crit.SL;
  ahigh_cache.acc = acc;
  ahigh_cache.method = (int)method;
  return c;
}

// One end of the alpha slice at t (dir = +1 upper, -1 lower).
double Ctulm::a_sl(METHOD method, double t, int dir) {
  if (response.exact_fit) return ahigh(method, t);
  if (method == AF) return a_af(t, dir);
  if (cfg.fast && method == GEO && !response.exact_fit) {
    // any alpha inside the slice starts the fast search: the least-squares
    // alpha where its SL reaches SL (the second end finds it in the joint
    // SLs' memo), else the climb's centre
    bool degenerate;
    double a = a_ls(t, degenerate);
    if (!degenerate && R_FINITE(a)) {
      set_theta0(t, GEO2);
      set_alpha0(a, GEO2);
      double s0 = sl_geo2(NULL);
      if (s0 >= crit.SL) return a_sl_fast(t, dir, a, s0);
    }
  }
  double c = a_centre(method, t);
  double s = sl(t, c, method, false);
  if (s < crit.SL) throw_error(_("'a_sl' initial point below critical SL"));
  if (cfg.fast && method == GEO) return a_sl_fast(t, dir, c, s);
  return a_sl_plain(method, t, dir, c);
}

// The plain search of a slice end from the centre c: the walk out from the
// approximate-F end and the halving to end_tolerance.
double Ctulm::a_sl_plain(METHOD method, double t, int dir, double c) {
  // A response without spread gives a zero step and tolerance; fall back to
  // fixed ones so that the walk and the bisection end.
  double base = step_alpha > 0.0 ? step_alpha : 0.5;
  double tol = alpha_bounds::end_tolerance(*this);
  double step = dir * base;
  double a = a_af(t, dir), inner = c;
  if (ISNAN(a) || (a - c) * dir < TULM_ZERO) a = c + step;
  int walked = 0;
  while (sl(t, a, method, false) > crit.SL) {
    inner = a;
    a = a + step;
    // far outside the first guess: widen the step so that the walk ends
    if (++walked >= 64) step *= 2.0;
  }
  return bisect(a, inner, &Ctulm::sl_a, 1, crit.SL, -tol);
}

// Joint SL of (th0, a) by the geometric method, for the theta0 currently set.
double Ctulm::sl_a(double a, int) {
  set_alpha0(a, GEO2);
  return sl_geo2(NULL);
}

// ---- the fast slice end ----
//
// The slice is an interval around the centre c: along the direction dir the
// joint SL stays above SL up to one crossing and below it after that.  The
// crossing is found to end_tolerance by a safeguarded secant search on a
// bracket: the first point is the crossing predicted from the previous rows
// (or the approximate-F end moved to the rough SL's crossing), the first
// step takes the previous row's slope, and each later one the secant of the
// last two points, replaced by regula falsi (Illinois) when it leaves the
// bracket and by halving when the bracket fails to shrink.  The search ends
// when the bracket is narrower than the tolerance or a secant step inside it
// is (the secant's error is then far below its step).  The reference path
// (a_sl with fast off) walks and halves to the same tolerance.

namespace alpha_bounds {

double end_tolerance(const Ctulm& o) {
  double base = o.step_alpha > 0.0 ? o.step_alpha : 0.5;
  double tol = o.tol_alpha > 0.0 ? o.tol_alpha : base / 4096.0;
  return tol / 1024.0;
}

// The state sl(t, c) left: th0 = t, so that only alpha0 changes from here on.
SliceEnd::SliceEnd(Ctulm& o_, double t_, int dir_, double c_, double s_)
    : o(o_), t(t_), dir(dir_), c(c_), s(s_), H(o_.as_hist[dir_ > 0 ? 1 : 0]) {
  base = o.step_alpha > 0.0 ? o.step_alpha : 0.5;
  eps = end_tolerance(o);
  uin = 0.0;
  gin = s - o.crit.SL;
  uout = TULM_INF;
  gout = 0.0;
  broken = false;
  nh = 0;
  guess = slope = TULM_NAN;
  from_rows = false;
}

// The joint SL minus SL at u (outward from c); the bracket [uin, uout]
// follows the signs (a sign against a single crossing marks the search broken).
double SliceEnd::eval(double u) {
  o.set_alpha0(at(u), GEO2);
  // (as the SL dispatch: past this statistic the SL is far below any level)
  double v = !o.vu && o.hyp.rss_a0 - o.response.rss > 1e4 ? 0.0 : o.sl_geo2(NULL);
  o.counters.as_nsl++;
  double g = v - o.crit.SL;
  if (g > 0.0) {
    if (u >= uout) broken = true;
    else if (u > uin) {
      uin = u;
      gin = g;
    }
  } else {
    if (u <= uin) broken = true;
    else if (u < uout) {
      uout = u;
      gout = g;
    }
  }
  return g;
}

// prediction of the end from the previous rows of this region: the ends
// are smooth in theta between data values and bend at them, so only the
// rows from the data value at or below t on are extrapolated (the last
// two rows when there are fewer)
void SliceEnd::predict() {
  if (!H.empty() && H[H.size() - 3] > t) H.clear();
  nh = H.size() / 3;
  if (nh >= 1 && H[3 * nh - 3] == t) {
    guess = H[3 * nh - 2];   // the same row again
    slope = H[3 * nh - 1];
  } else if (nh >= 1) {
    int k = o.design.interval_of(t);   // xs[k-1] < t <= xs[k]
    double xb = k >= 1 ? o.design.xs[k - 1] : -TULM_INF;
    size_t ns = 0;           // rows of this data interval, its left end included
    while (ns < nh && ns < 3 && H[3 * (nh - 1 - ns)] >= xb) ns++;
    if (ns < 2) ns = std::min(nh, (size_t)2);
    slope = H[3 * nh - 1];
    if (ns >= 3) {
      double t0 = H[3 * nh - 9], t1 = H[3 * nh - 6], t2 = H[3 * nh - 3];
      double a0 = H[3 * nh - 8], a1 = H[3 * nh - 5], a2 = H[3 * nh - 2];
      // quadratic through the last three ends (Newton form)
      double d1 = (a1 - a0) / (t1 - t0), d2 = (a2 - a1) / (t2 - t1);
      double d12 = (d2 - d1) / (t2 - t0);
      guess = a2 + (t - t2) * (d2 + d12 * (t - t1));
    } else if (ns == 2) {
      double t1 = H[3 * nh - 6], t2 = H[3 * nh - 3], a1 = H[3 * nh - 5], a2 = H[3 * nh - 2];
      guess = a2 + (t - t2) * (a2 - a1) / (t2 - t1);
    } else {
      guess = H[3 * nh - 2];
    }
  }
  from_rows = R_FINITE(guess) && (guess - c) * dir > eps;
  if (!from_rows) {
    guess = o.a_af(t, dir);
    if (ISNAN(guess) || (guess - c) * dir < TULM_ZERO) guess = c + dir * base;
  }
  if (!(slope < 0.0) || !R_FINITE(slope)) slope = TULM_NAN;
}

// the crossing of the rough SL next to the guess, by secant steps (the
// first with the slope of the previous row): a closer guess
void SliceEnd::rough_crossing() {
  double ur = (guess - c) * dir, uq = 0.0, gq = s - o.crit.SL;
  bool hq = !R_FINITE(slope);
  for (int it = 0; it < 6; it++) {
    o.set_alpha0(at(ur), GEO2);
    double g = (!o.vu && o.hyp.rss_a0 - o.response.rss > 1e4 ? 0.0 : o.sl_geo2_rough(NULL)) - o.crit.SL;
    double sq = hq ? (g - gq) / (ur - uq) : slope;
    if (!(sq < 0.0) || !R_FINITE(sq)) break;
    double un = std::min(ur - g / sq, 4.0 * ur + base);
    if (!(un > 0.0) || !R_FINITE(at(un))) break;
    bool close = std::fabs(un - ur) < 4.0 * eps;
    uq = ur;
    gq = g;
    hq = true;
    ur = un;
    if (close) break;
  }
  guess = at(ur);
}

// The safeguarded secant search from u0; returns the crossing (outward
// coordinate) and leaves in sl_end the slope of SL - SL there.
double SliceEnd::secant(double u0, double& sl_end) {
  double u1 = u0, g1 = eval(u0);
  // the point before: the previous row's slope, else the centre
  double up = 0.0, gp = s - o.crit.SL;
  // and the one before that, for the secant's error
  double upp = 0.0, gpp = 0.0;
  bool have_pp = false;
  bool with_slope = R_FINITE(slope);
  double w_prev = TULM_INF;
  int slow = 0;
  bool flip = false;   // Illinois: the end kept twice in a row is halved in weight
  int kept = 0;
  double r = u1;
  for (int it = 0; it < 100; it++) {
    if (broken) break;
    if (R_FINITE(uout) && uout - uin <= eps) {
      r = uin + (uout - uin) * gin / (gin - gout);
      if (!(r >= uin && r <= uout)) r = 0.5 * (uin + uout);
      break;
    }
    double sq = with_slope ? slope : (g1 - gp) / (u1 - up);
    bool secant_step = !with_slope;
    with_slope = false;
    // the second divided difference of the last three points
    double f2 = have_pp && u1 != upp ? (sq - (gp - gpp) / (up - upp)) / (u1 - upp) : TULM_NAN;
    double next = sq < 0.0 && R_FINITE(sq) ? u1 - g1 / sq : TULM_NAN;
    if (!R_FINITE(uout)) {
      // inside points only: outward, at most 4 times as far as the
      // outermost inside point came from the centre
      double lo = uin + 0.5 * eps, hi = 4.0 * uin + base;
      if (!R_FINITE(next)) next = 2.0 * uin + base;
      next = std::min(std::max(next, lo), hi);
    } else {
      double w = uout - uin;
      if (!(R_FINITE(next) && uin < next && next < uout)) {
        // regula falsi on the bracket, the end kept again weighted down
        double a = gin, b = gout;
        if (flip) {
          if (kept > 0) b *= 0.5;
          else a *= 0.5;
        }
        next = uin + w * a / (a - b);
        if (!R_FINITE(next) || !(uin < next && next < uout)) next = uin + 0.5 * w;
      } else if (std::fabs(next - u1) <= 0.5 * eps) {
        // a secant step inside the bracket below the tolerance
        r = next;
        break;
      } else if (secant_step && R_FINITE(f2)) {
        // the secant's error is about |f''/2f'| |next - u1| |next - up|
        // (f'' from the divided difference with the point before up):
        // close enough at a quarter of the tolerance, with a factor 4 to spare
        // on the estimate
        double e2 = std::fabs(f2 / sq) * std::fabs(next - u1) * std::fabs(next - up);
        if (4.0 * e2 <= eps) {
          r = next;
          break;
        }
      }
      if (w > 0.5 * w_prev) slow++;
      else slow = 0;
      if (slow >= 3) {
        next = uin + 0.5 * w;
        slow = 0;
      }
      w_prev = w;
    }
    if (!(next > 0.0) || !R_FINITE(at(next)) || at(next) == at(u1)) {
      r = R_FINITE(uout) ? 0.5 * (uin + uout) : next;
      break;
    }
    double uo = uout, ui = uin;
    upp = up;
    gpp = gp;
    have_pp = true;
    up = u1;
    gp = g1;
    u1 = next;
    g1 = eval(next);
    // which end moved: the other one has been kept
    int moved = uout != uo ? 1 : (uin != ui ? -1 : 0);
    flip = moved != 0 && moved == kept;
    kept = moved == 0 ? kept : moved;
    r = u1;
  }
  if (broken || !(r > 0.0) || !R_FINITE(r)) return TULM_NAN;
  sl_end = R_FINITE(uout) && uout > uin ? (gout - gin) / (uout - uin) : TULM_NAN;
  if (!(sl_end < 0.0)) sl_end = up != u1 ? (g1 - gp) / (u1 - up) : TULM_NAN;
  return r;
}

// this row's end and slope for the prediction of the next
void SliceEnd::record(double end, double sl_end) {
  if (nh >= 1 && H[3 * nh - 3] == t) {
    // the same theta again (a row repeated at a data value): one entry
    H[3 * nh - 2] = end;
    H[3 * nh - 1] = sl_end;
  } else {
    try {
      H.push_back(t);
      H.push_back(end);
      H.push_back(sl_end);
    } catch (std::bad_alloc&) {
      H.clear();
    }
  }
}

double SliceEnd::run() {
  predict();
  if (!from_rows) rough_crossing();
  double u0 = (guess - c) * dir;
  if (!(u0 > 0.0) || !R_FINITE(u0)) u0 = base;
  double sl_end = TULM_NAN;
  double r = secant(u0, sl_end);
  if (ISNAN(r)) {
    // a sign against a single crossing: the reference's walk and halving
    o.as_hist[dir > 0 ? 1 : 0].clear();
    return o.a_sl_plain(GEO, t, dir, c);
  }
  double end = at(r);
  record(end, sl_end);
  return end;
}

}  // namespace alpha_bounds

double Ctulm::a_sl_fast(double t, int dir, double c, double s) {
  alpha_bounds::SliceEnd search(*this, t, dir, c, s);
  return search.run();
}

// A value on the same side of SL as sl(t, GEO2): the joint SL at the
// least-squares alpha is at least its two closed-form tails (the outer
// integral is not negative), and where they alone exceed SL by a wide margin
// the climb of ahigh ends at once, at an alpha whose SL is at least as
// large: the probe is inside.  Then the rough SL far above or (with its
// maximum over alpha) far below SL, the joint SL at the least-squares alpha
// reaching SL, and the parabolic side test (argmax_side); every other probe
// gets the SL itself.
double Ctulm::sl_joint_side(double t) {
  if (!cfg.fast || response.exact_fit || model_type == 2 || !(crit.SL < 0.9)) return sl(t, GEO2, false);
  Rcpp::checkUserInterrupt();
  set_theta0(t, GEO2);
  if (!(std::fabs(hyp.w0) < hyp.wmax)) return 1.0;
  bool degenerate;
  double a = a_ls(hyp.th0, degenerate);
  if (R_FINITE(a) && std::fabs(a) <= TULM_DBL_MAX) {
    set_alpha0(a, degenerate ? GEO2 : INIT);
    double B;
    if (vu) B = cosine_law::F(hyp.th0out ? d : d - 1, -hyp.w_a0);
    else B = Rf_pnorm5(-hyp.sqrt_rss_a0 * hyp.w_a0, 0.0, 1.0, 1, 0);
    if (2.0 * B > crit.SL + 0.05) return std::min(1.0, 2.0 * B);
    // a rough SL far above SL, with a wide margin over its error estimate
    // (margins: three error estimates of the rough rule, which overstate its
    // error by far, and a fifth of the distance to the nearer end of [0, 1]);
    // first on the one-panel rule (the 3/7 pair, whose estimate can fall
    // short at SLs far below 1e-3 but not at SLs this far above SL), then on
    // the rough rule of rough_panels panels
    double gap = 0.2 * std::min(crit.SL, 1.0 - crit.SL);
    if (crit.SL > 1e-3) {
      OnePanel one(cfg.rough_panels);
      double re1 = 0.0;
      double est1 = sl_geo2_rough(&re1);
      if (R_FINITE(est1) && R_FINITE(re1) && est1 - 3.0 * re1 > crit.SL + gap) return est1;
    }
    double re = 0.0;
    double est = sl_geo2_rough(&re);
    if (R_FINITE(est) && R_FINITE(re) && est - 3.0 * re > crit.SL + gap) return est;
    // a rough SL far below SL, and for the climb of ahigh the rough maximum
    // over alpha next to the least-squares value far below it too: the SL
    // at the alpha the climb ends at is no larger, the probe is outside
    double below = crit.SL - gap;
    if (R_FINITE(est) && R_FINITE(re) && est + 3.0 * re < below) {
      double mx = est, me = re;
      if (!degenerate) mx = rough_max_alpha(a, est, me);
      if (R_FINITE(mx) && R_FINITE(me) && mx + 3.0 * me < below) return mx;
    }
    // the maximum over alpha is at least the joint SL at the least-squares
    // alpha: where that reaches SL the probe is inside (ahigh's climb would
    // stop there or at a larger SL), one joint SL instead of the climb's
    if (!degenerate && R_FINITE(est) && est >= crit.SL) {
      set_alpha0(a, GEO2);
      double s0 = sl_geo2(NULL);
      if (s0 >= crit.SL) return s0;
    }
    double v;
    if (!degenerate && argmax_side(a, v)) return v;
  }
  return sl(t, GEO2, false);
}

// The side of max over alpha of the joint SL at th0 against SL, for a probe
// that the closed forms and the rough SL leave open: the joint SL is a
// smooth bump in alpha, so from the start (the least-squares alpha a moved
// by the offset of the last probe's maximum) a climb brackets its top by
// three points in steps h, and parabolic steps close in on it.  Inside
// (true, v the SL) as soon as one point reaches SL; outside (true, v below
// SL) when the parabola's top lies below SL by a thousandth of it and the
// SL at the parabola's vertex agrees with that top to a tenth of the gap;
// false (left to ahigh's climb) otherwise.
bool Ctulm::argmax_side(double a, double& v) {
  ArgmaxCache& ac = argmax_cache;
  const bool warm = ac.yv == response.y_version && ac.SL == crit.SL && ac.h > 0.0;
  double h = warm ? ac.h : step_alpha;
  if (!(h > 0.0)) return false;
  const double tol = tol_alpha > 0.0 ? tol_alpha : h / 4096.0;
  h = std::max(h, 4.0 * tol);
  double b = warm ? a + ac.off : a;
  auto f = [this](double al) {
    set_alpha0(al, GEO2);
    return !vu && hyp.rss_a0 - response.rss > 1e4 ? 0.0 : sl_geo2(NULL);
  };
  double fb = f(b);
  if (fb >= crit.SL) {
    v = fb;
    return true;
  }
  double fp = f(b + h), fm = f(b - h);
  for (int it = 0; it < 8; it++) {
    // climb until b is the best of its three points
    for (int k = 0; k < 40 && (fp > fb || fm > fb); k++) {
      if (std::max(fp, fm) >= crit.SL) {
        v = std::max(fp, fm);
        return true;
      }
      if (fp > fb) {
        fm = fb;
        fb = fp;
        b += h;
        fp = f(b + h);
      } else {
        fp = fb;
        fb = fm;
        b -= h;
        fm = f(b - h);
      }
    }
    if (fp > fb || fm > fb) return false;
    if (std::max(fp, fm) >= crit.SL) {
      v = std::max(fp, fm);
      return true;
    }
    double den = fp - 2.0 * fb + fm;
    if (!(den < 0.0)) return false;
    double vx = b + 0.5 * h * (fm - fp) / den;
    double M = fb - (fp - fm) * (fp - fm) / (8.0 * den);
    double fv = f(vx);
    if (fv >= crit.SL) {
      v = fv;
      return true;
    }
    double gap = crit.SL - std::max(M, fv);
    if (M < crit.SL * (1.0 - 1e-3) && std::fabs(fv - M) <= 0.1 * gap) {
      ac.off = vx - a;
      ac.h = h;
      ac.yv = response.y_version;
      ac.SL = crit.SL;
      v = std::max(M, fv);
      return true;
    }
    // closer: three points around the better of b and the vertex
    if (fv > fb) {
      b = vx;
      fb = fv;
    }
    h *= 0.25;
    if (h < tol) return false;
    fp = f(b + h);
    fm = f(b - h);
  }
  return false;
}

namespace alpha_bounds {

// the rough joint SL at (th0, al), its error estimate in ee
double RoughMax::value(double al, double& ee) {
  o.set_alpha0(al, GEO2);
  return !o.vu && o.hyp.rss_a0 - o.response.rss > 1e4 ? 0.0 : o.sl_geo2_rough(&ee);
}

// the first step from a: up, else down (h turned), else none (f1 <= f0)
void RoughMax::first_step(double f0, double& f1, double& e1) {
  f1 = value(a + h, e1);
  if (!(f1 > f0)) {
    double em;
    double fm = value(a - h, em);
    if (!(fm > f0)) {
      // a is the best of the three: the maximum lies within one step
    } else {
      h = -h;
      f1 = fm;
      e1 = em;
    }
  }
}

// uphill until the SL falls
void RoughMax::climb(double f1, double e1, double& best, double& be) {
  int k = 0;
  double fa = f1, ea = e1;
  a = a + h;
  while (k++ < 400) {
    double en;
    double fn = value(a + h, en);
    if (!(fn > fa)) break;
    a = a + h;
    fa = fn;
    ea = en;
  }
  best = fa;
  be = ea;
}

// golden sections on [a - |h|, a + |h|]; best and be take the larger of
// their last two points where it is larger
void RoughMax::golden(double& best, double& be) {
  const double gr = 0.5 * (std::sqrt(5.0) - 1.0);
  double lo = a - std::fabs(h), hi = a + std::fabs(h);
  double x1 = hi - gr * (hi - lo), x2 = lo + gr * (hi - lo);
  double ea1, ea2;
  double g1 = value(x1, ea1), g2 = value(x2, ea2);
  // (the SL is flat at its maximum: an eighth of a step is close enough)
  for (int k = 0; k < 60 && hi - lo > std::max(0.25 * tol, 0.125 * std::fabs(h)); k++) {
    if (g1 > g2) {
      hi = x2;
      x2 = x1;
      g2 = g1;
      ea2 = ea1;
      x1 = hi - gr * (hi - lo);
      g1 = value(x1, ea1);
    } else {
      lo = x1;
      x1 = x2;
      g1 = g2;
      ea1 = ea2;
      x2 = lo + gr * (hi - lo);
      g2 = value(x2, ea2);
    }
  }
  if (g1 > best) {
    best = g1;
    be = ea1;
  }
  if (g2 > best) {
    best = g2;
    be = ea2;
  }
}

double RoughMax::run(double f0, double e, double& err) {
  double e1;
  double f1;
  first_step(f0, f1, e1);
  double best = f0, be = e;
  if (f1 > f0) climb(f1, e1, best, be);
  golden(best, be);
  err = be;
  return best;
}

}  // namespace alpha_bounds


// The largest rough joint SL along alpha at th0, uphill from a (rough SL f0
// there) in steps of step_alpha, then by golden sections to an eighth of the
// step; err receives the error estimate at the point found.
double Ctulm::rough_max_alpha(double a, double f0, double& err) {
  double h = step_alpha > 0.0 ? step_alpha : 0.5;
  double tol = tol_alpha > 0.0 ? tol_alpha : h / 4096.0;
  double e = err;
  // one Gauss-Kronrod pair over the whole range (with its larger error
  // estimate) is enough to tell a maximum far below SL
  OnePanel one(cfg.rough_panels);
  alpha_bounds::RoughMax search(*this, a, h, tol);
  return search.run(f0, e, err);
}
