// Confidence sets: root finding, the alpha-profile basis functions and the
// alpha0 set-up, the confidence interval for theta, the alpha bounds at a
// fixed theta and the joint confidence region.
#include "tulm.h"
#include "bracket.h"
#include "interval_search.h"
#include <functional>
#include <iomanip>

using bracket::halve;
using interval_search::ci_start;

// ===================================================================
// Alpha-profile functions: orthonormal basis of the model space at t
// ===================================================================

Vector<double> Ctulm::sf(double t, int k) const {
  Vector<double> v(n);
  const Vector<double> a = irS_ind(k, true, true);
  const Vector<double> b = irS_ind(k, false, true);
  for (int i = 0; i < n; i++) v[i] = a[i] - t * b[i];
  return v;
}

Vector<double> Ctulm::sfc(double t, int k) const {
  Vector<double> v(n);
  const Vector<double> a = irS_ind(k, true, false);
  const Vector<double> b = irS_ind(k, false, false);
  for (int i = 0; i < n; i++) v[i] = a[i] - t * b[i];
  return v;
}

Vector<double> Ctulm::gfr(double t, int k) const {
  if (t >= xs[m - 1]) return nan_n;
  if (xs[m - 2] <= t && t < xs[m - 1]) return ulast;
  Vector<double> v = sf(t, k);
  normalise(v);
  return v;
}

Vector<double> Ctulm::gsm(double t, int k) const {
  if (t <= xs[0]) return nan_n;
  if (cov->diagonal()) {
    if (xs[0] < t && t < xs[1]) return ufirst;
    Vector<double> v = sfc(t, k);
    normalise(v);
    return v;
  }
  if (xs[0] < t && t <= xs[1]) {
    Vector<double> g = gfr(t, k);
    double c = dot(vfirst, g);
    double r = 1.0 / std::sqrt(vfirst_sq - c * c);
    Vector<double> v(n);
    for (int i = 0; i < n; i++) v[i] = (vfirst[i] - c * g[i]) * r;
    return v;
  }
  Vector<double> a = sfc(t, k), b = sf(t, k);
  double c = dot(a, b) / dot(b, b);
  for (int i = 0; i < n; i++) a[i] = a[i] - c * b[i];
  normalise(a);
  return a;
}

Vector<double> Ctulm::gbar_prime(double t, int k) const {
  if (t >= xs[m - 1] || (model_type == 0 && t <= xs[0])) return nan_n;
  Vector<double> g = gfr(t, k);
  double c = dot(u1, g);
  Vector<double> v(n);
  for (int i = 0; i < n; i++) v[i] = u1[i] - c * g[i];
  normalise(v);
  return v;
}

Vector<double> Ctulm::gbar(double t, int k) const {
  if (t >= xs[m - 1] || (model_type == 0 && t <= xs[0])) return nan_n;
  Vector<double> g = gfr(t, k);
  double c1 = dot(u1, g);
  Vector<double> s = gsm(t, k);
  double c2 = dot(u1, s);
  Vector<double> v(n);
  for (int i = 0; i < n; i++) v[i] = (u1[i] - c2 * s[i]) - c1 * g[i];
  normalise(v);
  return v;
}

static void clean_first(Vector<double>& v, int d) {
  for (int i = 0; i < d; i++)
    if (std::fabs(v[i]) < TULM_ZERO) v[i] = 0.0;
}

void Ctulm::set_alpha0(double alpha0, METHOD method) {
  if (std::fabs(alpha0) > TULM_DBL_MAX || ISNAN(alpha0)) throw_error(_("invalid 'alpha0' value"));
  a0 = alpha0;
  Vector<double> r(n);
  for (int i = 0; i < n; i++) r[i] = irsy[i] - a0 * irS1[i];
  bool coeffs = method != AF && method != AF2;
  if (model_type == 0 || model_type == 1) {
    double raw;
    if (model_type == 0) {
      if (th0out) {
        // the line through (th0, a0): in the basis u1, u2 of the fixed
        // regressors r = (R1, p2) + rc and h = irSx - th0 irS1 = (H1, sh),
        // so the RSS is |rc|^2 + (R1 sh - p2 H1)^2 / (H1^2 + sh^2), with no
        // large terms cancelling when th0 and a0 are far out
        Vector<double> rc = fixed_free(irsy);
        double c = dot(irSx, u1), sh = std::sqrt(std::max(0.0, sxx - c * c));
        double p1 = 0.0, p2 = 0.0;
        for (int i = 0; i < n; i++) {
          p1 += u1[i] * (irsy[i] - rc[i]);
          p2 += u2[i] * (irsy[i] - rc[i]);
        }
        double R1 = p1 - a0 * rs11, H1 = c - th0 * rs11;
        double cr, den;
        if (std::fabs(H1) > TULM_DBL_MAX) {
          // th0 infinite: the lines through it are the constant ones
          cr = p2;
          den = 1.0;
        } else {
          double sc = std::max(std::fabs(H1), sh);
          cr = (R1 * (sh / sc) - p2 * (H1 / sc));
          den = (H1 / sc) * (H1 / sc) + (sh / sc) * (sh / sc);
        }
        raw = dot(rc, rc) + cr * cr / den;
      } else {
        Vector<double> s = gsm(th0, k0), g = gfr(th0, k0), b = gbar(th0, k0);
        clean_first(s, d);
        clean_first(g, d);
        clean_first(b, d);
        double rs = dot(r, s), rg = dot(r, g);
        raw = dot(r, r) - rs * rs - rg * rg;
        if (coeffs) {
          double D = dot(u1, g) * dot(u2, s) - dot(u1, s) * dot(u2, g);
          cx_a0 = -std::sqrt(std::max(0.0, raw)) * D;
          c0_a0 = dot(r, b) * D + ygam0;
        }
      }
    } else {
      if (th0out) {
        // the constant a0: |rc|^2 + (p1 - a0 rs11)^2, rc free of u1
        Vector<double> rc = fixed_free(irsy);
        double p1 = 0.0;
        for (int i = 0; i < n; i++) p1 += u1[i] * (irsy[i] - rc[i]);
        double R1 = p1 - a0 * rs11;
        raw = dot(rc, rc) + R1 * R1;
      } else {
        Vector<double> g = gfr(th0, k0), bp = gbar_prime(th0, k0);
        clean_first(g, d);
        clean_first(bp, d);
        double rg = dot(r, g);
        raw = dot(r, r) - rg * rg;
        if (coeffs) {
          double D = dot(u1, g);
          cx_a0 = -std::sqrt(std::max(0.0, raw)) * D;
          c0_a0 = dot(r, bp) * D + ygam0;
        }
      }
    }
    rss_a0 = raw;
    sqrt_rss_a0 = std::sqrt(std::max(0.0, raw));
  }
  // rounding of the data is 0 (relative to the response's own size)
  if (rss_a0 <= d * y_floor * y_floor) rss_a0 = 0.0;
  if (rss_a0 == 0.0) sqrt_rss_a0 = 0.0;
  if (rss == 0.0) w_a0 = 1.0;
  else w_a0 = std::sqrt(std::max(0.0, 1.0 - rss / rss_a0));
}

std::vector<double> Ctulm::user_ends(const std::vector<double>& ends) const {
  std::vector<double> u(ends);
  if (model < 1) std::reverse(u.begin(), u.end());
  for (size_t i = 0; i < u.size(); i++) u[i] = to_user(u[i]);
  return u;
}

// ===================================================================
// Alpha bounds at a fixed theta
// ===================================================================

// Inner products of the constant and of the response with the model basis
// at a change-point t inside the data range: cg = <irS1, gfr>, yg = <irsy,
// gfr> and, for model type 0, cs = <irS1, gsm>, ys = <irsy, gsm> (else 0).
static void alpha_proj(const Ctulm& o, double t, double& cg, double& yg, double& cs, double& ys) {
  int i = o.interval_of(t);
  Vector<double> g = o.gfr(t, i);
  cg = dot(o.irS1, g);
  yg = dot(o.irsy, g);
  cs = ys = 0.0;
  if (o.model_type == 0) {
    Vector<double> sv = o.gsm(t, i);
    cs = dot(o.irS1, sv);
    ys = dot(o.irsy, sv);
  }
}

// The least-squares intercept at the change-point t (the slopes profiled
// out); a straight line at the ends of the change-point axis.
double Ctulm::a_ls(double t, bool& degenerate) {
  double a;
  degenerate = (model_type == 0 && t <= xs[0]) || t >= xs[m - 1];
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
  if (exact_fit) {
    double y0 = y[ixs[0]], y1 = y[ixs[1]];
    return y0 + (y1 - y0) / (xs[1] - xs[0]) * (t - xs[0]);
  }
  bool degenerate;
  double a = a_ls(t, degenerate);
  if (method != GEO || degenerate) return a;

  if (t != th0) set_theta0(t, GEO2);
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
  if (best >= SL) return a;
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
    if (SL / 64.0 > prev) break;
    prev = best - 1.0;
  }
  return a - 10.0 * h;
}

// Ends of the approximate-F slice at t: the roots of e a^2 - 2 d a + f = 0.
// The stored slice belongs to one t, one response and one critical level.
double Ctulm::a_af(double t, int dir) {
  if (t == af_th && af_yv == y_version && af_SL == SL) return dir >= 0 ? af_ahi : af_alo;
  double e, dd, f;
  if ((model_type == 0 && t <= xs[0]) || t >= xs[m - 1]) {
    double S = vu ? S0max3_vu : S0max3_vk;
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
    double S = vu ? S0max2_vu : S0max2_vk;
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
  af_th = t;
  af_yv = y_version;
  af_SL = SL;
  af_ahi = (dd + r) / e;
  af_alo = (dd - r) / e;
  return dir >= 0 ? af_ahi : af_alo;
}

// ahigh(method, t) through the cache of a_sl: the stored value belongs to
// one t, one response, one critical level, one accuracy and one method.
double Ctulm::a_centre(METHOD method, double t) {
  if (t == ahigh_th && ahigh_yv == y_version && ahigh_SL == SL && ahigh_acc == acc && ahigh_method == (int)method)
    return ahigh_a;
  double c = ahigh(method, t);
  ahigh_th = t;
  ahigh_a = c;
  ahigh_yv = y_version;
  ahigh_SL = SL;
  ahigh_acc = acc;
  ahigh_method = (int)method;
  return c;
}

// One end of the alpha slice at t (dir = +1 upper, -1 lower).
double Ctulm::a_sl(METHOD method, double t, int dir) {
  if (exact_fit) return ahigh(method, t);
  if (method == AF) return a_af(t, dir);
  double c = a_centre(method, t);
  double s = sl(t, c, method, false);
  if (s < SL) throw_error(_("'a_sl' initial point below critical SL"));
  if (cfg.fast && method == GEO) return a_sl_fast(t, dir, c, s);
  // A response without spread gives a zero step and tolerance; fall back to
  // fixed ones so that the walk and the bisection end.
  double base = step_alpha > 0.0 ? step_alpha : 0.5;
  double tol = tol_alpha > 0.0 ? tol_alpha : base / 4096.0;
  double step = dir * base;
  double a = a_af(t, dir), inner = c;
  if (ISNAN(a) || (a - c) * dir < TULM_ZERO) a = c + step;
  int walked = 0;
  while (sl(t, a, method, false) > SL) {
    inner = a;
    a = a + step;
    // far outside the first guess: widen the step so that the walk ends
    if (++walked >= 64) step *= 2.0;
  }
  return bisect(a, inner, &Ctulm::sl_a, 1, SL, -tol);
}

// Joint SL of (th0, a) by the geometric method, for the theta0 currently set.
double Ctulm::sl_a(double a, int) {
  set_alpha0(a, GEO2);
  return sl_geo2(NULL);
}

// ---- the fast slice end ----
//
// a_sl's answer is the end, outside the slice, of the last bracket of a
// walk and a halving that start from fixed points (the centre c and the
// approximate-F end); only the signs of the joint SL minus SL at the points
// they visit decide it.  The slice is an interval around c: along the
// direction dir the SL stays above SL up to one crossing and below it after
// that.  So the crossing is first bracketed closely by a few evaluations next
// to its prediction from the previous rows; the walk and the halving are then
// replayed with the signs read off that bracket, and a point inside the
// bracket is evaluated.  The result is that of the plain search.

namespace {

// The walk and the halving of a_sl from the start point a (outward) and the
// centre, on the function g (SL minus SL, or a value of the same sign).
// false: the search cannot start (a and inner then hold its ends).
template <class G>
bool slice_search(double& a, double& inner, double step, double tol, G& g, double& r, bool& converged) {
  int walked = 0;
  while (g(a) > 0.0) {
    inner = a;
    a = a + step;
    if (++walked >= 64) step *= 2.0;
  }
  double g1 = g(a), g2 = g(inner);
  double p = g1 * g2;
  if (p > 0.0 || g1 == g2 || ISNAN(p)) return false;
  r = halve(a, inner, g1, -tol, g, converged);
  return true;
}

// Signs for a crossing assumed at ur (outward coordinate from c): the
// search's path if the crossing lies there; lo and hi receive the closest
// points it visits on either side.
struct AssumedSign {
  double c, dir, ur, gc;
  double lo, hi, lo_a, hi_a;     // (and the points themselves)
  AssumedSign(double c_, double dir_, double ur_, double gc_)
      : c(c_), dir(dir_), ur(ur_), gc(gc_), lo(0.0), hi(TULM_INF), lo_a(c_), hi_a(TULM_NAN) {}
  double operator()(double a) {
    if (a == c) return gc;
    double u = (a - c) * dir;
    if (u < ur) {
      if (u > lo) {
        lo = u;
        lo_a = a;
      }
      return 1.0;
    }
    if (u < hi) {
      hi = u;
      hi_a = a;
    }
    return -1.0;
  }
};

}  // namespace

double Ctulm::a_sl_fast(double t, int dir, double c, double s) {
  double base = step_alpha > 0.0 ? step_alpha : 0.5;
  double tol = tol_alpha > 0.0 ? tol_alpha : base / 4096.0;
  const double eps = tol / 8.0;   // width of the bracket aimed at
  // evaluated points (alpha, SL - critical SL), in the state sl(t, c) left:
  // th0 = t, so that only alpha0 changes from here on
  std::vector<double> pa, pg;
  pa.push_back(c);
  pg.push_back(s - SL);
  // the crossing lies between uin (SL above SL) and uout (at or below), in
  // the outward coordinate u = (alpha - c) dir
  double uin = 0.0, gin = s - SL, uout = TULM_INF, gout = 0.0;
  double u_last = 0.0;
  // a sign against a single crossing: nothing is read off any more
  bool broken = false;
  auto eval = [&](double a) -> double {
    for (size_t i = 0; i < pa.size(); i++)
      if (pa[i] == a) return pg[i];
    set_alpha0(a, GEO2);
    // (as the SL dispatch: past this statistic the SL is far below any level)
    double v = !vu && rss_a0 - rss > 1e4 ? 0.0 : sl_geo2(NULL);
    counters.as_nsl++;
    double g = v - SL;
    pa.push_back(a);
    pg.push_back(g);
    double u = (a - c) * dir;
    if (g > 0.0) {
      if (u >= uout) broken = true;
      else if (u > uin) {
        uin = u;
        gin = g;
      }
    } else if (u >= 0.0) {
      if (u <= uin) broken = true;
      else if (u < uout) {
        uout = u;
        gout = g;
      }
    }
    u_last = u;
    return g;
  };
  // the sign of the SL minus SL at a: read off the bracket where it is known
  auto sign = [&](double a) -> double {
    for (size_t i = 0; i < pa.size(); i++)
      if (pa[i] == a) return pg[i];
    double u = (a - c) * dir;
    if (broken) return eval(a);
    if (u >= 0.0 && u <= uin) return 1.0;
    if (u >= uout) return -1.0;
    return eval(a);
  };
  auto at = [&](double u) { return c + dir * u; };

  // prediction of the end from the previous rows of this region: the ends
  // are smooth in theta between data values and bend at them, so only the
  // rows from the data value at or below t on are extrapolated (the last
  // two rows when there are fewer)
  std::vector<double>& H = as_hist[dir > 0 ? 1 : 0];
  if (!H.empty() && H[H.size() - 3] > t) H.clear();
  size_t nh = H.size() / 3;
  double guess = TULM_NAN, slope = TULM_NAN;
  if (nh >= 1 && H[3 * nh - 3] == t) {
    guess = H[3 * nh - 2];   // the same row again
    slope = H[3 * nh - 1];
  } else if (nh >= 1) {
    int k = interval_of(t);   // xs[k-1] < t <= xs[k]
    double xb = k >= 1 ? xs[k - 1] : -TULM_INF;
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
  if (!R_FINITE(guess) || !((guess - c) * dir > eps)) {
    guess = a_af(t, dir);
    if (ISNAN(guess) || (guess - c) * dir < TULM_ZERO) guess = c + dir * base;
  }
  if (!(slope < 0.0) || !R_FINITE(slope)) slope = TULM_NAN;

  // the crossing of the rough SL next to the guess, by secant steps (the
  // first with the slope of the previous row): a closer guess
  {
    double ur = (guess - c) * dir, uq = 0.0, gq = s - SL;
    bool hq = !R_FINITE(slope);
    for (int it = 0; it < 6; it++) {
      set_alpha0(at(ur), GEO2);
      double g = (!vu && rss_a0 - rss > 1e4 ? 0.0 : sl_geo2_rough(NULL)) - SL;
      double sq = hq ? (g - gq) / (ur - uq) : slope;
      if (!(sq < 0.0) || !R_FINITE(sq)) break;
      double un = std::min(ur - g / sq, 4.0 * ur + base);
      if (!(un > 0.0) || !R_FINITE(at(un))) break;
      bool close = std::fabs(un - ur) < 0.25 * eps;
      uq = ur;
      gq = g;
      hq = true;
      ur = un;
      if (close) break;
    }
    guess = at(ur);
  }

  // bracket the crossing to a width of eps: secant steps (the first one
  // with the slope of the previous row), each pushed past the estimated
  // crossing by half the width aimed at, so that the next evaluation is
  // likely on the other side; regula falsi and halving as safeguards
  double u0 = (guess - c) * dir;
  double step = dir * base;
  double a0 = a_af(t, dir);
  if (ISNAN(a0) || (a0 - c) * dir < TULM_ZERO) a0 = c + step;

  // the search's path with the crossing at the guess; when its closest
  // points on either side are confirmed, the path is that of the crossing
  // itself and nothing more is evaluated
  bool confirmed = false;
  {
    AssumedSign as(c, (double)dir, u0, s - SL);
    double a = a0, inner = c, r;
    bool conv;
    if (slice_search(a, inner, step, tol, as, r, conv) && R_FINITE(as.hi)) {
      bool lo_ok = as.lo_a == c ? s > SL : eval(as.lo_a) > 0.0;
      confirmed = lo_ok && eval(as.hi_a) <= 0.0 && !broken;
    }
  }
  if (pa.size() == 1) eval(at(u0));
  double up = 0.0, gp = s - SL;      // the evaluation before the last
  if (pa.size() >= 3) {
    up = (pa[pa.size() - 2] - c) * dir;
    gp = pg[pg.size() - 2];
  }
  double ul = u_last, gl = pg.back();
  // without a slope and with one evaluation: secant with c
  bool have_prev = pa.size() >= 3 || !R_FINITE(slope);
  int guard = 0, slow = 0;
  double w_prev = TULM_INF;
  while (!confirmed && !broken && !(uout - uin <= eps) && guard++ < 40) {
    double sl_ = have_prev ? (gl - gp) / (ul - up) : slope;
    double r = sl_ < 0.0 && R_FINITE(sl_) ? ul - gl / sl_ : TULM_NAN;
    double next;
    if (!R_FINITE(uout)) {
      // inside points only: outward, at least eps, at most 4 times as far as
      // the outermost inside point came from the centre
      double lo = uin + 0.5 * eps, hi = 4.0 * uin + base;
      next = R_FINITE(r) ? r + 0.5 * eps : 2.0 * uin + eps;
      next = std::min(std::max(next, lo), hi);
    } else {
      double w = uout - uin;
      if (!(R_FINITE(r) && uin < r && r < uout)) r = uin + w * gin / (gin - gout);
      if (!R_FINITE(r)) r = uin + 0.5 * w;
      next = gl > 0.0 ? r + 0.5 * eps : r - 0.5 * eps;
      if (w > 0.5 * w_prev) slow++;
      else slow = 0;
      if (slow >= 3) {
        next = uin + 0.5 * w;
        slow = 0;
      }
      w_prev = w;
      double lo = uin + 0.25 * eps, hi = uout - 0.25 * eps;
      if (lo < hi) next = std::min(std::max(next, lo), hi);
      else next = uin + 0.5 * w;
    }
    if (!(next > 0.0) || !R_FINITE(at(next)) || at(next) == at(ul)) break;
    up = ul;
    gp = gl;
    eval(at(next));
    ul = u_last;
    gl = pg.back();
    have_prev = true;
  }

  // the plain search, replayed on the known signs
  double a = a0, inner = c, r = 0.0;
  bool ok = true;
  if (!slice_search(a, inner, step, tol, sign, r, ok)) {
    double g1 = eval(a), g2 = eval(inner);
    if (!quiet) Rcpp::Rcout << _("'bisect' to find x such that f(x)=0 starting from input values:") << std::endl;
    if (!quiet) Rcpp::Rcout << "x1, x2, f(x1), f(x2) =  " << a << " " << inner << " " << g1 << " " << g2 << std::endl;
    throw_error(_("'bisect' cannot find interim point from starting values"));
  }
  if (!ok) tulm_warning(_("'bisect' failed to reach tolerance after maximum number of iterations"));

  // this row's end and slope for the prediction of the next
  double end = R_FINITE(uout) ? at(0.5 * (uin + uout)) : r;
  double sl_end = R_FINITE(uout) && uout > uin ? (gout - gin) / (uout - uin) : TULM_NAN;
  // (a wider secant than the final bracket, where there is one)
  for (size_t i = 1; i < pa.size() && R_FINITE(uout); i++) {
    double ui = (pa[i] - c) * dir, um = 0.5 * (uin + uout);
    if (std::fabs(ui - um) > 4.0 * eps) {
      double sw = (pg[i] - 0.5 * (gin + gout)) / (ui - um);
      if (sw < 0.0) sl_end = sw;
      break;
    }
  }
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
  return r;
}

// A value on the same side of SL as sl(t, GEO2): the joint SL at the
// least-squares alpha is at least its two closed-form tails (the outer
// integral is not negative), and where they alone exceed SL by a wide margin
// the climb of ahigh ends at once, at an alpha whose SL is at least as
// large: the probe is inside.  Every other probe gets the SL itself.
double Ctulm::sl_joint_side(double t) {
  if (!cfg.fast || exact_fit || model_type == 2 || !(SL < 0.9)) return sl(t, GEO2, false);
  Rcpp::checkUserInterrupt();
  set_theta0(t, GEO2);
  if (!(std::fabs(w0) < wmax)) return 1.0;
  bool degenerate;
  double a = a_ls(th0, degenerate);
  if (R_FINITE(a) && std::fabs(a) <= TULM_DBL_MAX) {
    set_alpha0(a, degenerate ? GEO2 : INIT);
    double B;
    if (vu) B = cosine_law::F(th0out ? d : d - 1, -w_a0);
    else B = Rf_pnorm5(-sqrt_rss_a0 * w_a0, 0.0, 1.0, 1, 0);
    if (2.0 * B > SL + 0.05) return std::min(1.0, 2.0 * B);
    // a rough SL far above SL, with a wide margin over its error estimate
    double re = 0.0;
    double est = sl_geo2_rough(&re);
    // (margins: three error estimates of the rough rule, which overstate its
    // error by far, and a fifth of the distance to the nearer end of [0, 1])
    double gap = 0.2 * std::min(SL, 1.0 - SL);
    if (R_FINITE(est) && R_FINITE(re) && est - 3.0 * re > SL + gap) return est;
    // a rough SL far below SL, and for the climb of ahigh the rough maximum
    // over alpha next to the least-squares value far below it too: the SL
    // at the alpha the climb ends at is no larger, the probe is outside
    double below = SL - gap;
    if (R_FINITE(est) && R_FINITE(re) && est + 3.0 * re < below) {
      double mx = est, me = re;
      if (!degenerate) mx = rough_max_alpha(a, est, me);
      if (R_FINITE(mx) && R_FINITE(me) && mx + 3.0 * me < below) return mx;
    }
  }
  return sl(t, GEO2, false);
}

// The largest rough joint SL along alpha at th0, uphill from a (rough SL f0
// there) in steps of step_alpha, then by golden sections to an eighth of the
// step; err receives the error estimate at the point found.
double Ctulm::rough_max_alpha(double a, double f0, double& err) {
  double h = step_alpha > 0.0 ? step_alpha : 0.5;
  double tol = tol_alpha > 0.0 ? tol_alpha : h / 4096.0;
  double e = err;
  // one Gauss-Kronrod pair over the whole range (with its larger error
  // estimate) is enough to tell a maximum far below SL
  struct Panels {
    int& p;
    int saved;
    ~Panels() { p = saved; }
  } panels = {cfg.rough_panels, cfg.rough_panels};
  cfg.rough_panels = 1;
  auto f = [&](double al, double& ee) {
    set_alpha0(al, GEO2);
    return !vu && rss_a0 - rss > 1e4 ? 0.0 : sl_geo2_rough(&ee);
  };
  double e1;
  double f1 = f(a + h, e1);
  if (!(f1 > f0)) {
    double em;
    double fm = f(a - h, em);
    if (!(fm > f0)) {
      // a is the best of the three: the maximum lies within one step
    } else {
      h = -h;
      f1 = fm;
      e1 = em;
    }
  }
  double best = f0, be = e;
  if (f1 > f0) {
    // uphill until the SL falls
    int k = 0;
    double fa = f1, ea = e1;
    a = a + h;
    while (k++ < 400) {
      double en;
      double fn = f(a + h, en);
      if (!(fn > fa)) break;
      a = a + h;
      fa = fn;
      ea = en;
    }
    best = fa;
    be = ea;
  }
  // golden sections on [a - |h|, a + |h|]
  const double gr = 0.5 * (std::sqrt(5.0) - 1.0);
  double lo = a - std::fabs(h), hi = a + std::fabs(h);
  double x1 = hi - gr * (hi - lo), x2 = lo + gr * (hi - lo);
  double ea1, ea2;
  double g1 = f(x1, ea1), g2 = f(x2, ea2);
  // (the SL is flat at its maximum: an eighth of a step is close enough)
  for (int k = 0; k < 60 && hi - lo > std::max(0.25 * tol, 0.125 * std::fabs(h)); k++) {
    if (g1 > g2) {
      hi = x2;
      x2 = x1;
      g2 = g1;
      ea2 = ea1;
      x1 = hi - gr * (hi - lo);
      g1 = f(x1, ea1);
    } else {
      lo = x1;
      x1 = x2;
      g1 = g2;
      ea1 = ea2;
      x2 = lo + gr * (hi - lo);
      g2 = f(x2, ea2);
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
  err = be;
  return best;
}

// The joint theta search of the region: ci_geo's dense joint lattice with
// its probes answered by sl_joint_side (crossings still bisected on the
// full SL).
int Ctulm::ci_joint(double inc, std::vector<double>& ends) {
  ci_start(*this, ends);
  return ci_geo(GEO2, inc, ends, true);
}

// ===================================================================
// Joint confidence region
// ===================================================================

// Most lattice rows a region may have; a smaller increment is refused.
static const double CR_MAX_ROWS = 100000.0;

// Row buffer that grows instead of overflowing.
static void cr_push(std::vector<double>& rows, double t, double lo, double hi) {
  try {
    rows.push_back(t);
    rows.push_back(lo);
    rows.push_back(hi);
  } catch (std::bad_alloc& e) {
    alloc_failed(15, e.what());
  }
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
  if ((xs[m - 1] - xs[0] + 2.0) * x_scale / inc > CR_MAX_ROWS)
    throw_error(_("'increment' too small: the region would have too many rows"));
  if (progress && method == GEO) {
    Rcpp::Rcout << "   " << _("getting theta-boundaries...") << std::endl;
    tulm_flush_console();
  }
  std::vector<double> tmp;
  try {
    tmp.assign(2 * m, 0.0);
  } catch (std::bad_alloc& e) {
    alloc_failed(13, e.what());
  }
  int nci;
  if (cfg.fast && method == GEO && !exact_fit && model_type != 2) {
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
    alloc_failed(14, e.what());
  }
  return cr_region(method, inc, progress, print, ends, rows);
}

int Ctulm::cr_region(METHOD method, double inc, bool progress, bool print, std::vector<double> ends,
                     std::vector<double>& rows) {
  int nci = (int)ends.size() / 2;
  double first = xs[0], last = xs[m - 1];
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
  rows.clear();
  double expect_rows = 1.0;
  try {
    double cap = L * x_scale / inc + 1.0 + m + 2.0 * nci + 2.0;
    if (!(cap <= 2.0 * CR_MAX_ROWS)) cap = 2.0 * CR_MAX_ROWS;
    expect_rows = cap;
    rows.reserve(3 * (size_t)cap);
  } catch (std::bad_alloc& e) {
    alloc_failed(15, e.what());
  }
  double that = mle(false, NULL);
  // the slice ends predicted from the previous rows belong to this region
  as_hist[0].clear();
  as_hist[1].clear();

  if (exact_fit && !ISNAN(that) && that != first) {
    double a = ahigh(AF, that);
    cr_push(rows, that, a, a);
  } else {
    bool armed = progress && method == GEO && nci > 0;
    double mk1 = 0.0, mk2 = 0.0, mk3 = 0.0;
    bool done1 = false, done2 = false, done3 = false;
    if (progress && method == GEO) {
      Rcpp::Rcout << "   " << _("getting alpha-boundaries...");
      tulm_flush_console();
    }
    if (armed) {
      double lo_ = model_type == 0 ? std::max(first, ends[0]) : ends[0];
      double hi_ = std::min(last, ends[2 * nci - 1]);
      double mid = (lo_ + hi_) / 2.0;
      mk1 = (lo_ + mid) / 2.0;
      mk2 = mid;
      mk3 = (mid + hi_) / 2.0;
    }
    // row with a searched slice at t
    auto searched = [&](double t) {
      double a_lo = a_sl(method, t, -1);
      double a_hi = a_sl(method, t, 1);
      cr_push(rows, t, a_lo, a_hi);
      if (row_hook) row_hook(std::min(1.0, (double)rows.size() / (3.0 * expect_rows)));
    };
    for (int k = 0; k < nci; k++) {
      double lo = ends[2 * k], hi = ends[2 * k + 1];
      // a. left end
      if (lo == first - 1.0) {
        searched(lo);
      } else if (lo == last || (model_type == 0 && lo == first)) {
        double tp = lo + std::fabs(nudge_theta * lo);
        double a = ahigh(method, tp);
        cr_push(rows, lo, a, a);
        searched(tp);
      } else {
        double a = ahigh(method, lo);
        cr_push(rows, lo, a, a);
      }
      // b. data segments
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
            if (xj == last) searched(xj - std::fabs(nudge_theta * xj));
            searched(xj);
            if (model_type == 0 && xj == first) searched(xj + std::fabs(nudge_theta * xj));
            u = xj;
          } else if (xj >= hi) {
            u = xj;
          }
        }
        if (j < m - 1) v = std::min(v, xs[j + 1]);
        // rows on the lattice floor(u) + k inc of the user's theta (R: in
        // the model's orientation); P is the row in the object's units
        const double xo = x_origin();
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
        if (armed) {
          if (!done1 && P > mk1) {
            Rcpp::Rcout << "  25%...";
            tulm_flush_console();
            done1 = true;
          }
          if (!done2 && P > mk2) {
            Rcpp::Rcout << "  50%...";
            tulm_flush_console();
            done2 = true;
          }
          if (!done3 && P > mk3) {
            Rcpp::Rcout << "  75%...";
            tulm_flush_console();
            done3 = true;
          }
        }
      }
      // c. right end
      if (hi == last + 1.0) {
        searched(hi);
      } else if (hi == last || (model_type == 0 && hi == first)) {
        double tp = hi - std::fabs(nudge_theta * hi);
        searched(tp);
        double a = ahigh(method, tp);
        cr_push(rows, hi, a, a);
      } else {
        double a = ahigh(method, hi);
        cr_push(rows, hi, a, a);
      }
    }
  }
  int nr = (int)(rows.size() / 3);

  if (progress && method == GEO) Rcpp::Rcout << std::endl << std::endl;
  if (print) {
    Rcpp::Rcout << " " << (1.0 - SL) * 100.0
                << _("-percent joint confidence region for  (theta, alpha)  by method  ")
                << (method == GEO ? "CLR" : "AF") << std::endl
                << std::endl;
    Rcpp::Rcout << std::setw(10) << "theta" << std::setw(16) << "min. alpha" << std::setw(15) << "max. alpha"
                << std::endl
                << std::endl;
    bool mirrored = model < 1;
    for (int r = 0; r < nr; r++) {
      int i = mirrored ? nr - 1 - r : r;
      double t = rows[3 * i];
      // adding 0 prints a zero theta as "0", never "-0"
      double T = to_user(t) + 0.0;
      Rcpp::Rcout << std::setw(10) << T << "," << std::setw(14) << a_user(rows[3 * i + 1]) << ","
                  << std::setw(14) << a_user(rows[3 * i + 2]) << std::endl;
      bool gap = false;
      for (int k = 0; k < nci; k++)
        if (t == ends[2 * k + (mirrored ? 0 : 1)]) gap = true;
      if (gap) Rcpp::Rcout << std::endl;
    }
    tulm_flush_console();
  }
  return nr;
}
