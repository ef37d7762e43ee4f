// Confidence sets: root finding, the confidence interval for theta, the
// alpha bounds at a fixed theta and the joint confidence region.
#include "tulm.h"
#include <functional>
#include <iomanip>

// ===================================================================
// Root finding
// ===================================================================

// Shared halving loop; g is the difference to the target (taken by
// reference: a stateful g keeps what it records).  Returns the end of the
// final bracket on the side that the sign of tol asks for; other, when
// given, receives the bracket's other end.
template <class G>
static double halve(double x1, double x2, double g1, double tol, G&& g, bool& converged, double* other = NULL) {
  double a = x1, b = x2, fa = g1;
  converged = true;
  if (std::fabs(x1 - x2) > std::fabs(tol)) {
    int i = 0;
    while (true) {
      double mid = 0.5 * (a + b);
      double gm = g(mid);
      if (fa * gm <= 0.0) {
        if (fa == gm) {
          fa = gm;
          a = mid;
        } else {
          b = mid;
        }
      } else {
        fa = gm;
        a = mid;
      }
      i++;
      if (std::fabs(a - b) <= std::fabs(tol)) break;
      if (i >= 50) {
        converged = false;
        break;
      }
    }
  }
  bool take_a = tol < 0.0 ? fa <= 0.0 : fa >= 0.0;
  if (other) *other = take_a ? b : a;
  return take_a ? a : b;
}

static bool cannot_start(double g1, double g2) {
  double p = g1 * g2;
  return p > 0.0 || g1 == g2 || ISNAN(p);
}

double Ctulm::bisect(double x1, double x2, tulm_fun f, int k, double target, double tol) {
  double g1 = (this->*f)(x1, k) - target;
  double g2 = (this->*f)(x2, k) - target;
  if (cannot_start(g1, g2)) {
    if (!quiet) Rcpp::Rcout << _("'bisect' to find x such that f(x)=0 starting from input values:") << std::endl;
    if (!quiet) Rcpp::Rcout << "x1, x2, f(x1), f(x2) =  " << x1 << " " << x2 << " " << g1 << " " << g2 << std::endl;
    throw_error(_("'bisect' cannot find interim point from starting values"));
  }
  bool ok;
  double r = halve(x1, x2, g1, tol, [&](double x) { return (this->*f)(x, k) - target; }, ok);
  if (!ok) {
    // the bracket has been halved 50 times: its end is as close as the
    // rounding of the function allows
    tulm_warning(_("'bisect' failed to reach tolerance after maximum number of iterations"));
  }
  return r;
}

double Ctulm::bisect(double x1, double x2, tulm_cfun f, int k, double target, double tol) const {
  double g1 = (this->*f)(x1, k) - target;
  double g2 = (this->*f)(x2, k) - target;
  if (cannot_start(g1, g2)) {
    if (!quiet) {
      Rcpp::Rcout << "const " << _("'bisect' to find x such that f(x)=0 starting from input values:") << std::endl;
      Rcpp::Rcout << "x1, x2, f(x1), f(x2) =  " << x1 << " " << x2 << " " << g1 << " " << g2 << std::endl;
      Rcpp::Rcout << "y " << y << std::endl;
    }
    throw_error(_("'bisect' const  cannot find interim point from starting values"));
  }
  bool ok;
  double r = halve(x1, x2, g1, tol, [&](double x) { return (this->*f)(x, k) - target; }, ok);
  if (!ok) {
    tulm_warning(_("'bisect' const  failed to reach tolerance after maximum number of iterations"));
  }
  return r;
}

double Ctulm::bisect_sl(double x1, double x2, METHOD method, double tol, double* other) {
  double s1 = sl(x1, method, false);
  double s2 = sl(x2, method, false);
  return bisect_sl_from(x1, x2, s1, s2, method, tol, other);
}

// bisect_sl with the SLs at the two starting values already known; other,
// when given, receives the other end of the final bracket (NaN: none)
double Ctulm::bisect_sl_from(double x1, double x2, double s1, double s2, METHOD method, double tol,
                             double* other) {
  double g1 = s1 - SL;
  double g2 = s2 - SL;
  if (other) *other = TULM_NAN;
  if (std::fabs(g1) < TULM_ZERO && std::fabs(g1 - g2) < TULM_ZERO) return 0.5 * (x1 + x2);
  if (cannot_start(g1, g2) || std::fabs(g1 * g2) > 1.0) {
    if (!quiet) {
      Rcpp::Rcout << _("'bisect_sl' to find x such that sl(x) = critical SL, starting from input values:")
                  << std::endl;
      Rcpp::Rcout << "x1, x2, sl(x1), sl(x2) =  " << to_user(x1) << " " << to_user(x2) << " " << g1 + SL << " "
                  << g2 + SL << std::endl;
    }
    throw_error(_("'bisect_sl' cannot find interim point from starting values"));
  }
  bool ok;
  double r = halve(x1, x2, g1, tol, [&](double x) { return sl(x, method, false) - SL; }, ok, other);
  if (!ok) {
    tulm_warning(_("'bisect_sl' failed to reach tolerance after maximum number of iterations"));
  }
  return r;
}

// ===================================================================
// Confidence interval for theta
// ===================================================================

namespace {

void ci_alloc_failed(int place) {
  Rcpp::Rcout << _("message: ") << place << std::endl;
  throw_error(_("memory allocation failed"));
}

// The walk along the theta axis shared by both searches: the ends found so
// far, whether the last probe was inside the set (SL > critical SL) and
// where that probe was.  A status change between two consecutive probes is
// located by bisection on the SL; the end kept is the bracket end outside
// the set.
struct CiWalk {
  Ctulm& o;
  METHOD method;
  std::vector<double>& ends;
  bool inside;
  double prev;
  bool have_last;     // the SL at last_t is known
  double last_t, last_s;

  // side_probes: probes answered by sl_joint_side (the joint search of the
  // region's theta range), which decides clear probes without the full SL
  bool side_probes;

  CiWalk(Ctulm& obj, METHOD meth, std::vector<double>& e, bool side = false)
      : o(obj), method(meth), ends(e), inside(false), prev(0.0), have_last(false), last_t(0.0), last_s(0.0),
        side_probes(side) {}

  // per end, the inside end of the bisection's final bracket (NaN: the end
  // was not bisected); refine() narrows those brackets further
  std::vector<double> inner;
  double bis_other = TULM_NAN;   // inside end of the last bisection's bracket

  void push(double v, double in = TULM_NAN) {
    try {
      ends.push_back(v);
      inner.resize(ends.size() - 1, TULM_NAN);
      inner.push_back(in);
    } catch (std::bad_alloc&) {
      ci_alloc_failed(11);
    }
  }
  void push_bisected(double v) { push(v, bis_other); }
  void pop() {
    ends.pop_back();
    if (inner.size() > ends.size()) inner.resize(ends.size());
  }

  // SL of theta0 = t; a repeated probe at the same point reuses its value
  // (the last value, and the one value set aside by keep()).
  bool have_kept = false;
  double kept_t = 0.0, kept_s = 0.0;
  double sl(double t) {
    if (have_last && t == last_t) return last_s;
    double s;
    if (have_kept && t == kept_t) {
      s = kept_s;
    } else {
      o.counters.ci_nsl++;
      s = side_probes ? o.sl_joint_side(t) : o.sl(t, method, false);
    }
    have_last = true;
    last_t = t;
    last_s = s;
    return s;
  }
  void keep(double t, double s) {
    have_kept = true;
    kept_t = t;
    kept_s = s;
  }

  // Crossing between a and b; the evaluations that bisect_sl makes are
  // counted from the halvings needed to bring the bracket below tol_theta.
  // bisect_sl halves at most 50 times, so a wider bracket (a turning point
  // far out, a start value doubled far to the left) is first narrowed here
  // by the same halving rule.
  // sa, sb: the SLs at a and b when known (NaN: not known)
  double bisect(double a, double b, double sa = TULM_NAN, double sb = TULM_NAN) {
    double tol = -o.tol_theta;
    const double wmax = std::ldexp(std::fabs(tol), 48);
    if (std::fabs(a - b) > wmax) {
      sa = TULM_NAN;
      double ga = sl(a) - o.SL;
      while (std::fabs(a - b) > wmax) {
        double mid = 0.5 * (a + b);
        if (!(std::fmin(a, b) < mid && mid < std::fmax(a, b))) break;
        double gm = sl(mid) - o.SL;
        if (ga * gm <= 0.0 && !(ga == 0.0 && gm == 0.0)) {
          b = mid;
        } else {
          a = mid;
          ga = gm;
        }
      }
    }
    double w = std::fabs(a - b);
    long k = 0;
    while (w > std::fabs(tol) && k < 50) {
      w *= 0.5;
      k++;
    }
    have_last = have_kept = false;
    if (!ISNAN(sa) && !ISNAN(sb)) {
      o.counters.ci_nsl += k;
      return o.bisect_sl_from(a, b, sa, sb, method, tol, &bis_other);
    }
    o.counters.ci_nsl += 2 + k;
    return o.bisect_sl(a, b, method, tol, &bis_other);
  }

  // Ends to the scale of their own piece.  The walk's bisections stop at
  // tol_theta, a fixed fraction of the range of x; a piece much narrower
  // than the range would keep that absolute error.  Each bisected end of a
  // bounded piece keeps its final bracket (outside end written, inside end
  // in `inner`), and the wider of the piece's two brackets is halved on the
  // SL until both are below half a millionth of the piece's width (the
  // width measured between the outside ends, so never less than the true
  // one), or until the bracket cannot be split in floating point.  The end
  // written stays on the outside (SL <= critical SL), as in the walk.  An
  // unbounded piece, or an end placed at a data value, is left as it is.
  void refine() {
    if (side_probes || inner.size() != ends.size()) return;
    for (size_t i = 0; i + 1 < ends.size(); i += 2) {
      double lo = ends[i], hi = ends[i + 1];
      if (!R_FINITE(lo) || !R_FINITE(hi) || !(hi > lo)) continue;
      double ilo = inner[i], ihi = inner[i + 1];
      bool klo = R_FINITE(ilo) && lo < ilo && ilo <= hi;
      bool khi = R_FINITE(ihi) && lo <= ihi && ihi < hi;
      for (int it = 0; it < 400 && (klo || khi); it++) {
        Rcpp::checkUserInterrupt();
        double tol = 0.5e-6 * (hi - lo);
        double blo = klo ? ilo - lo : 0.0, bhi = khi ? hi - ihi : 0.0;
        if (blo <= tol && bhi <= tol) break;
        bool at_lo = blo >= bhi;
        double out = at_lo ? lo : hi, in = at_lo ? ilo : ihi;
        double mid = 0.5 * (out + in);
        double s = (mid == out || mid == in) ? TULM_NAN : sl(mid);
        if (ISNAN(s)) {
          (at_lo ? klo : khi) = false;
          continue;
        }
        if (s > o.SL) in = mid;
        else out = mid;
        if (at_lo) {
          lo = out;
          ilo = in;
        } else {
          hi = out;
          ihi = in;
        }
      }
      ends[i] = lo;
      ends[i + 1] = hi;
    }
    have_last = have_kept = false;
  }

  // Crossing check at a probe t with SL s against the previous probe; real:
  // s is the SL itself (not a status shown otherwise), which the bisection
  // then need not compute again (nor that of the previous probe, if real).
  double prev_s = TULM_NAN, prev_s_t = TULM_NAN;   // a known SL and where (NaN: none)
  void cross(double t, double s, bool real = false) {
    double sb = real && !side_probes ? s : TULM_NAN;
    double sa = prev_s_t == prev ? prev_s : TULM_NAN;
    if (!inside && s > o.SL) {
      push_bisected(bisect(prev, t, sa, sb));
      inside = true;
    } else if (inside && s < o.SL) {
      push_bisected(bisect(prev, t, sa, sb));
      inside = false;
    }
    prev = t;
    prev_s = sb;
    prev_s_t = t;
  }

  void probe(double t) { cross(t, sl(t), true); }

  // a probe that may lie at the previous probe itself (the common end of
  // two spans): a change of status there is placed at t
  void probe_at(double t) {
    if (prev != t) {
      probe(t);
      return;
    }
    double s = sl(t);
    if ((!inside && s > o.SL) || (inside && s < o.SL)) {
      push(t);
      inside = !inside;
    }
    prev_s = s;
    prev_s_t = t;
  }

  // a span [p, q] shown on one side of the critical level without its SLs
  void settled(double p, double q, bool in) {
    if (inside != in) {
      push(p);
      inside = in;
    }
    prev = q;
    prev_s_t = TULM_NAN;
  }

  // The first data interval of model type 0, where the SL is constant: its
  // status is judged by one probe at t, a change being placed at xs[0].
  void first_interval(double t, double x0) {
    double s1 = sl(t);
    if (!inside && s1 > o.SL) {
      push(x0);
      inside = true;
    } else if (inside && s1 < o.SL) {
      push(x0);
      inside = false;
    }
    prev = t;
  }

  // The region right of the data, represented by one probe at xs[m-1] + 1;
  // a change of status there is placed at xs[m-1] exactly.  A probe with SL
  // equal to the critical level counts as outside here, so that an open
  // interval is always closed.
  void right_region(double xl) {
    double s2 = sl(xl + 1.0);
    if (inside && s2 <= o.SL) {
      push(xl);
    } else if (!inside && s2 > o.SL) {
      push(xl);
      push(TULM_INF);
    } else if (inside) {
      push(TULM_INF);
    }
    inside = false;
  }

  // First finite probe p of model type 2, coming from -Inf (status of the
  // SL at -Inf): a crossing there has no finite left bracket end yet.  The
  // SL tends to its value at -Inf, so a start value is doubled towards -Inf
  // until the SL is on the other side of the critical level than at p.
  void cross_from_left(double p, double s) {
    bool enter = !inside && s > o.SL;
    bool leave = inside && s < o.SL;
    if (!enter && !leave) {
      prev = p;
      return;
    }
    double t = std::min(p, -1.0);
    bool found = false;
    for (int i = 0; i < 64 && R_FINITE(2.0 * t); i++) {
      t *= 2.0;
      double st = sl(t);
      if ((enter && st <= o.SL) || (leave && st >= o.SL)) {
        found = true;
        break;
      }
    }
    if (found) {
      push_bisected(bisect(t, p));
    } else if (enter) {
      // inside as far to the left as the SL can be told from its limit
      push(-TULM_INF);
    } else {
      // the interval from -Inf ends beyond any point reached: drop it
      pop();
    }
    inside = enter;
    prev = p;
  }
};

void ci_turning_points(double S, double T, double f11, double fx1, double fxx, double a, double b,
                       double* pts, int* np) {
  // Turning points of R(theta) = (S - theta T)^2 / ff(theta) inside (a, b):
  // the root of the numerator and the other stationary point.
  double r1 = S / T;
  double r2 = (fx1 * S - fxx * T) / (f11 * S - fx1 * T);
  double lo = std::min(r1, r2), hi = std::max(r1, r2);
  if (ISNAN(r1)) lo = hi = r2;
  if (ISNAN(r2)) lo = hi = r1;
  *np = 0;
  if (R_FINITE(lo) && a < lo && lo < b) pts[(*np)++] = lo;
  if (R_FINITE(hi) && a < hi && hi < b && hi != lo) pts[(*np)++] = hi;
}

}  // namespace

// empties `ends` for a new search (room for every interval) and its SL count
static void ci_start(Ctulm& o, std::vector<double>& ends) {
  ends.clear();
  try {
    ends.reserve(2 * o.m);
  } catch (std::bad_alloc&) {
    ci_alloc_failed(11);
  }
  o.counters.ci_nsl = 0;
}

void Ctulm::ci_ends(METHOD method, double inc, std::vector<double>& ends) {
  ci_start(*this, ends);
  if (exact_fit) {
    // the data lie on a broken line: the set is the estimate itself
    double t = mle(false, NULL);
    if (ISNAN(t)) {
      ends.push_back(-TULM_INF);
      ends.push_back(TULM_INF);
    } else if (model_type == 1 && t == xs[0]) {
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

  if (print) {
    Rcpp::Rcout << _("confidence level,  confidence interval for theta,  and  method:") << std::endl;
    Rcpp::Rcout << "  " << 1.0 - SL << "    ";
    std::vector<double> u = user_ends(ends);
    for (int i = 0; i < nint; i++) {
      double lo = u[2 * i], hi = u[2 * i + 1];
      if (i > 0) Rcpp::Rcout << ",  ";
      Rcpp::Rcout << "[ ";
      if (std::isinf(lo)) Rcpp::Rcout << (lo < 0 ? "-Inf" : "Inf");
      else Rcpp::Rcout << lo + 0.0;   // + 0.0: no "-0" for a negated zero
      Rcpp::Rcout << ", ";
      if (std::isinf(hi)) Rcpp::Rcout << (hi < 0 ? "-Inf" : "Inf");
      else Rcpp::Rcout << hi + 0.0;
      Rcpp::Rcout << " ]";
    }
    Rcpp::Rcout << "    ";
    if (method == GEO) Rcpp::Rcout << "CLR";
    else if (method == AF) Rcpp::Rcout << "AF";
    Rcpp::Rcout << std::endl << std::endl;
  }

  if (out) {
    // callers of the output form provide room for m intervals
    if (nint > m) throw_error(_("the confidence set for theta has more intervals than distinct x values"));
    for (int i = 0; i < 2 * nint; i++) out[i] = ends[i];
  }
  return nint;
}

int Ctulm::ci_geo(METHOD method, double inc, std::vector<double>& ends, bool side_probes) {
  if (!(inc > 0.0) || !R_FINITE(inc)) throw_error(_("grid increment must be positive and finite"));
  // the joint-hypothesis variants probe just inside the end intervals
  bool joint = method == GEO2 || method == AF2;
  CiWalk w(*this, method, ends, side_probes);
  const double x0 = xs[0], xl = xs[m - 1];
  double that = mle(false, NULL);
  bool left_walked = false;

  // Model type 2, left of the data: q_f(t, 0) = qx[0] - t q1[0] is affine
  // in t, so gam(t) runs along one arc of a great circle, from its limit
  // direction at -Inf (angle 0) to gam(xs[0]) at the angle
  //   phi(t) = atan2(sqrt(fdet[0]), fx1[0] - t f11[0]),
  // increasing in t and inverted in closed form.  The region is walked at
  // equal steps of that angle (at least ndiv + 1 steps, and the estimate,
  // where the SL is 1, as a knot when it lies there), so the walk follows
  // the geometry however far out the set lies; a crossing between -Inf and
  // the first probe is bracketed by doubling as in the af search.  false:
  // the arc is degenerate (gam does not move there), for the old walk.
  auto left_arc = [&](CiWalk& wk, double est) -> bool {
    double sq = std::sqrt(fdet[0]);
    if (!(sq > 0.0) || !(f11[0] > 0.0)) return false;
    auto phi = [&](double t) { return std::atan2(sq, fx1[0] - t * f11[0]); };
    auto t_of = [&](double ph) { return (fx1[0] - sq / std::tan(ph)) / f11[0]; };
    double phi0 = phi(x0);
    if (!(phi0 > 0.0) || !R_FINITE(phi0)) return false;
    double sinf = wk.sl(-TULM_INF);
    wk.inside = sinf > SL;
    if (wk.inside) wk.push(-TULM_INF);
    double knot_t[3], knot_p[3];
    int nk = 0;
    knot_t[nk] = -TULM_INF;
    knot_p[nk++] = 0.0;
    if (R_FINITE(est) && est < x0 && phi(est) > 0.0) {
      knot_t[nk] = est;
      knot_p[nk++] = phi(est);
    }
    knot_t[nk] = x0;
    knot_p[nk++] = phi0;
    double hmax = phi0 / (ndiv + 1.0);
    bool first = true;
    double last = -TULM_INF;
    for (int i = 0; i + 1 < nk; i++) {
      double c0 = knot_p[i], c1 = knot_p[i + 1];
      double ns = std::max(ndiv + 1.0, std::ceil((c1 - c0) / hmax));
      for (double k = 0.0; k < ns; k += 1.0) {
        double t = k == 0.0 ? knot_t[i] : t_of(c0 + k * (c1 - c0) / ns);
        if (!R_FINITE(t) || !(t > last) || !(t < x0)) continue;
        Rcpp::checkUserInterrupt();
        last = t;
        if (first) {
          wk.cross_from_left(t, wk.sl(t));
          first = false;
        } else {
          wk.probe(t);
        }
      }
    }
    if (first) wk.prev = x0;
    left_walked = true;
    return true;
  };

  // the search by SL bounds (below) walks the arc left of the data of
  // model type 2 itself
  bool tree_mode = cfg.fast && !cfg.ci_dense && method == GEO && cfg.ci_tree && !side_probes && SL > 0.0 && SL < 1.0 &&
                   m - 2 > std::max(0, kfirst);
  bool left_tree = tree_mode && model_type == 2 && std::sqrt(fdet[0]) > 0.0 && f11[0] > 0.0 &&
                   std::atan2(std::sqrt(fdet[0]), fx1[0] - x0 * f11[0]) > 0.0;

  // region left of the data
  if (model_type == 0 || model_type == 1) {
    double s = w.sl(x0 - 1.0);
    w.inside = s > SL;
    if (w.inside) w.push(-TULM_INF);
    w.prev = x0 - 1.0;
    if (model_type == 0) w.first_interval(joint ? x0 + tol_theta / 2.0 : xs[1], x0);
  } else if (left_tree) {
    // (walked by the search by SL bounds)
  } else if (left_arc(w, that)) {
    // (the region left of the data is walked along its arc)
  } else {
    // the SL varies left of the data and tends to its value at -Inf
    double sinf = w.sl(-TULM_INF);
    double t = std::min(x0, -1.0);
    double s = 2.0;
    int nd = 0;
    while (std::fabs(s - sinf) > acc && nd < 18) {
      t *= 2.0;
      s = w.sl(t);
      nd++;
    }
    if (nd == 0) s = w.sl(t);
    w.inside = s > SL;
    if (w.inside) w.push(-TULM_INF);
    w.prev = t;
    double h = (x0 - t) / (ndiv + 0.5);
    for (int k = 0;; k++) {
      double p = t + k * h;
      if (!(p < x0)) break;
      w.probe(p);
    }
  }

  // main probes: the distinct x values with the estimate inserted (an
  // estimate left of the data has been probed there already)
  double L = that;
  if (model_type == 2 && !(that >= x0)) L = left_walked || left_tree ? TULM_NAN : w.prev;
  std::vector<double> G;
  try {
    G.reserve(m + 2);
  } catch (std::bad_alloc&) {
    ci_alloc_failed(12);
  }
  if (joint && model_type == 0) G.push_back(x0 + tol_theta / 2.0);
  if (joint && model_type == 1) G.push_back(x0 - 1.0);
  // an undefined estimate adds no probe
  bool placed = !R_FINITE(L);
  for (int i = model_type == 0 ? 1 : 0; i <= m - 2; i++) {
    if (!placed && L <= xs[i]) {
      G.push_back(L);
      placed = true;
    }
    if (xs[i] == L) continue;
    G.push_back(xs[i]);
  }
  if (!placed) G.push_back(L);
  if (joint) G.push_back(xl - tol_theta / 2.0);
  // strictly increasing (a trailing point below xs[m-2] in a very short last
  // gap is put in its place; a repeated point would give an empty gap)
  std::sort(G.begin(), G.end());
  G.erase(std::unique(G.begin(), G.end()), G.end());

  int ng = (int)G.size();

  // Sparse search.  Inside a data interval (xs[j-1], xs[j]) the unnormalised
  // regressor is affine in theta, so gam(theta) runs along an arc of a great
  // circle (shorter than pi) and w0(theta) = <Wy, gam(theta)> =
  // (S - theta T) / sqrt(ff(theta)) has at most one stationary point and one
  // root there (ci_turning_points): between them |w0| is monotone.  For a
  // fixed geometry of the curve around gam(theta0) the SL is an increasing
  // function of |w0|, so the values at the gap ends and at the turning points
  // of |w0| bracket the SL over the gap up to the change of that geometry
  // across one gap.  The geometric term is not bounded in closed form; it is
  // small and smooth, and the margin below covers it with room to spare
  // (measured: see the margin's rule in the loop).  A gap is left without
  // lattice probes only when all its bracket SLs lie on the same side of the
  // critical SL by more than that margin on the log-odds scale (at most
  // log(ci_margin), default 20); every other gap, and every gap outside the
  // data intervals, gets the dense lattice, so the ends found there are
  // exactly those of the dense search.  With no margin at all crossings are
  // missed.  Before all this, gaps far out are shown outside by a bound on
  // the SL (wstar below) and get no SL at all.
  // (only for the clr SL itself: the joint variant maximises a joint SL over
  // alpha, which is not a function of w0 and keeps the dense lattice)
  bool sparse = cfg.fast && !cfg.ci_dense && method == GEO;
  std::vector<double> tp;      // two turning points per data interval (NaN: none)
  std::vector<char> tp_ok;     // the interval's points are known
  std::vector<double> wS, wT;  // <Wy, q_f(t)> = S - t T on the data interval
  if (sparse) {
    try {
      tp.assign(2 * m, NA_REAL);
      tp_ok.assign(m, 0);
      wS.assign(m, 0.0);
      wT.assign(m, 0.0);
    } catch (std::bad_alloc&) {
      ci_alloc_failed(12);
    }
    int i0 = std::max(0, kfirst);
    double c = yqx[i0] - xs[i0] * yq1[i0];
    double pts[3];
    int np;
    if (left_tree) {
      // the arc left of the data (interval 0)
      ci_turning_points(yqx[0], yq1[0], f11[0], fx1[0], fxx[0], -TULM_INF, x0, pts, &np);
      for (int i = 0; i < np; i++) tp[0 + i] = pts[i];
      tp_ok[0] = 1;
      wS[0] = yqx[0];
      wT[0] = yq1[0];
    }
    for (int j = i0 + 1; j <= m - 2; j++) {
      double T = yq1[j];
      double S = c + T * xs[j - 1];
      ci_turning_points(S, T, f11[j], fx1[j], fxx[j], xs[j - 1], xs[j], pts, &np);
      for (int i = 0; i < np; i++) tp[2 * j + i] = pts[i];
      tp_ok[j] = 1;
      wS[j] = S;
      wT[j] = T;
      c = S - T * xs[j];
    }
  }
  // Gaps shown outside the set without any SL.  geo_sl_bound bounds the SL
  // by |w0| alone and grows with it; over a gap inside data interval j the
  // largest |w0| = |S - t T| / sqrt(ff(t)) is at an end or at a turning
  // point.  Where that largest |w0| stays below wstar, every SL of the gap
  // (lattice points and ends) is below the critical SL, with room for the
  // quadrature's error budget (acc / 2n absolute per stretch, acc_geo / 2
  // relative) and the stretches left out as negligible.
  double wstar = -1.0;
  counters.reset_ci_bound();
  if (sparse && SL > 0.0 && SL < 1.0) {
    double best = 0.0;
    mle(false, &best);
    if (vu) best /= yy;
    double wm = std::sqrt(best > 0.0 ? best : 0.0);
    double target = (SL - 4.0 * acc * (m + 2.0) / n - 1e-9) / (1.0 + acc_geo);
    wstar = ci_wstar(wm, target);
  }
  const double wscale = vu ? 1.0 / std::sqrt(yy) : 1.0;
  auto absw0 = [&](double t, int j) { return std::fabs(wS[j] - t * wT[j]) / std::sqrt(ff(t, j)) * wscale; };

  // ---- the search by bounds ----
  //
  // The SL of theta0 is the conditional probability, given <U, g0> = w0
  // with g0 = gam(theta0), that sup_t |<U, gam(t)>| reaches the observed
  // wmax (U uniform on the unit sphere, or standard normal when the
  // variance is known).  Write P_g(w, c) for that probability at the
  // direction g, given <U, g> = w, of the level c.  It is even in w,
  // non-decreasing in |w| and non-increasing in c.
  //
  // Geometry.  Let g1 = gam(theta1) and R the rotation in the plane of g
  // and g1 that takes g to g1 (the identity on the rest), phi their angle.
  // If U follows the law given <U, g> = w1 then RU follows the law given
  // <U, g1> = w1 (both laws are invariant under the rotations that fix
  // their direction), and sup_t |<RU, gam(t)>| = sup_t |<U, R'gam(t)>|:
  // the event of theta1 is that of g for the curve R'gam, every point of
  // which lies within the angle phi of the same point of gam.
  //   On the sphere the event sup_t |<U, gam(t)>| >= c says that U lies
  // within the angle acos(c) of the curve or of its mirror image; moving
  // the curve by at most phi changes that angle by at most phi, so
  //   P_g(w1, cos(acos(wmax) - phi)) <= SL(theta1) <= P_g(w1, cos(acos(wmax) + phi))
  // (the lower one 0 when phi >= acos(wmax)).  With the known variance
  // <U, R'gam(t)> - <U, gam(t)> is at most |P U| 2 sin(phi / 2), P the
  // projection on the plane, |P U|^2 = w1^2 + e^2 with e standard normal;
  // outside the probability eps = 2 Phi(-K) it is at most
  // delta = 2 sin(phi / 2) sqrt(w1^2 + K^2), and
  //   P_g(w1, wmax + delta) - eps <= SL(theta1) <= P_g(w1, wmax - delta) + eps.
  // phi is at most the length of the arc of the curve between g and g1,
  // which is known in closed form: on a data interval q_f(t) = qx - t q1
  // is affine in t, gam runs along a great circle, and the angle between
  // two of its points is gam_angle (arc[k] for a whole interval).
  //
  // Over a span [p, q] of the axis, g = gam(theta_m) at a point of it and
  // phi the longer arc from theta_m to an end: |w0(t)| = |S - t T| /
  // sqrt(ff(t)) has at most one root and one stationary point per
  // interval (ci_turning_points), so its range [wlo, whi] over the span is
  // that of its values at the ends, the data points and the turning
  // points inside.  By the monotonicity in |w|, every SL of the span lies
  // in [L, U], L the lower bound above at |w| = wlo, U the upper one at
  // |w| = whi, and both are SLs of the engine at theta_m with its
  // statistics (w0, wmax) replaced: the engine evaluates P_g to the SL's
  // own accuracy, so the bounds hold to that accuracy too.  The span is
  // outside when U <= SL (no SL above the critical level), inside when
  // L > SL, and either status is allowed when U - L < tol = acc (every SL
  // of the span then lies within tol of the critical level); there the
  // SLs at the span's ends decide, and a change between them is bisected.
  // Any other span is halved and the halves are bounded again: the arcs
  // shrink, U - L tends to the change of the SL over the span, and every
  // span is settled at last.  The walk below tries spans from left to
  // right, widening the next span after a settled one and halving after a
  // failed one.  A span that still is not settled when it cannot be
  // halved any more in floating point is taken inside: the set may grow
  // by it, it never loses a piece.  Spans whose largest |w0| stays below
  // wstar are outside by geo_sl_bound without any SL.  Whole stretches
  // that lie clearly on one side are settled at once, so a set that is
  // most of the line costs no more than one that is not.  (The dense
  // lattice, ci_dense or the reference path, stays as it was.)
  if (tree_mode) {
    const int ia = std::max(0, kfirst), ib = m - 2;   // span xs[ia] .. xs[ib], intervals ia+1 .. ib
    counters.ci_gaps.clear();
    const double tol_sl = std::max(acc, 1e-6);
    const double Kn = 4.0, eps = vu ? 0.0 : 2.0 * Rf_pnorm5(-Kn, 0.0, 1.0, 1, 0);
    // Variance unknown, the planar form: with U = w1 g + s1 V (V uniform on
    // the sphere orthogonal to g, s1 = sqrt(1 - w1^2)) the change
    // <U, R'gam(t) - gam(t)> is <P U, R'gam(t) - gam(t)>, P the projection
    // on the plane of g and g1 (R' - I vanishes off it), P U = w1 g + s1
    // <V, e> e, e the unit vector of the plane orthogonal to g; by Cauchy-
    // Schwarz the change is at most |P U| |R'gam(t) - gam(t)| <=
    // 2 sin(phi / 2) sqrt(w1^2 + s1^2 kappa^2) outside the probability
    // 2 F(d - 2, -kappa) that |<V, e>| > kappa (<V, e> has the cosine law
    // of dimension d - 2), as with the known variance.  kappa is chosen so
    // that this probability is tol / 32; the bound is used where it is
    // tighter than the one by angles.
    double kappa = -1.0, eps_kappa = 0.0;
    if (vu && d - 2 >= 1) {
      double lo = 0.0, hi = 1.0;
      for (int i = 0; i < 60; i++) {
        double mid = 0.5 * (lo + hi);
        if (2.0 * cosine_law::F(d - 2, -mid) > tol_sl / 32.0) lo = mid;
        else hi = mid;
      }
      kappa = hi;
      eps_kappa = 2.0 * cosine_law::F(d - 2, -kappa);
      if (!(kappa < 1.0) || !(eps_kappa <= tol_sl / 32.0)) kappa = -1.0;
    }
    std::vector<double> cum, ilo, ihi;   // arc length up to xs[k]; |w0| range of interval k
    try {
      cum.assign(m, 0.0);
      ilo.assign(m, 0.0);
      ihi.assign(m, 0.0);
    } catch (std::bad_alloc&) {
      ci_alloc_failed(12);
    }
    auto wrange = [&](int j, double p, double q, double& lo, double& hi) {
      double a1 = absw0(p, j), a2 = absw0(q, j);
      lo = std::min(a1, a2);
      hi = std::max(a1, a2);
      for (int i = 0; i < 2; i++) {
        double t = tp[2 * j + i];
        if (ISNAN(t) || !(p < t && t < q)) continue;
        double v = absw0(t, j);
        lo = std::min(lo, v);
        hi = std::max(hi, v);
      }
      if (ISNAN(a1) || ISNAN(a2)) lo = hi = TULM_NAN;
    };
    for (int k = ia + 1; k <= ib; k++) {
      cum[k] = cum[k - 1] + arc[k];
      wrange(k, xs[k - 1], xs[k], ilo[k], ihi[k]);
    }
    struct Item {
      double p, q;
      int type;   // +1 inside, -1 outside, 0 free (the SLs at p and q decide)
    };
    std::vector<Item> items;
    auto emit = [&](double p, double q, int type) {
      if (!items.empty() && type != 0 && items.back().type == type && items.back().q == p) {
        items.back().q = q;
        return;
      }
      items.push_back({p, q, type});
    };
    // the SL bounds of a span: engine at tm with (w0, wmax) replaced
    const double w_round = 64.0 * DBL_EPSILON;
    double wmax_obs = 0.0;   // the observed maximum wmax, as set_theta0 has it
    mle(false, &wmax_obs);
    if (vu) wmax_obs /= yy;
    wmax_obs = std::sqrt(wmax_obs > 0.0 ? wmax_obs : 0.0);
    bool lower_first = false, skipped = false, no_bound = false;
    int fails = 0;   // failed tries in a row
    double last_u = 1.0, last_l = 0.0;
    auto bounds = [&](double tm, double wlo, double whi, double phi, double& U, double& L) {
      set_theta0(tm, GEO);
      const double w00 = w0, wm0 = wmax;
      // the levels of the two bounds
      double c_u, c_l;
      double e_u = 0.0;   // probability left out by the bound (planar form)
      if (vu) {
        double ac = std::acos(std::min(1.0, wm0));
        c_u = std::cos(std::min(M_PI, ac + phi));
        c_l = ac > phi ? std::cos(ac - phi) : 1.0;
        // the planar form, where it is tighter
        if (kappa > 0.0) {
          double s1k = std::sqrt(std::max(0.0, 1.0 - wlo * wlo)) * kappa;
          double sh = 2.0 * std::sin(std::min(phi, M_PI) / 2.0) * std::sqrt(whi * whi + s1k * s1k);
          if (wm0 - sh > c_u && wm0 + sh < c_l) {
            c_u = wm0 - sh;
            c_l = wm0 + sh;
            e_u = eps_kappa;
          }
        }
      } else {
        double sh = 2.0 * std::sin(std::min(phi, M_PI) / 2.0) * std::sqrt(whi * whi + Kn * Kn);
        c_u = wm0 - sh;
        c_l = wm0 + sh;
      }
      double sg = w00 < 0.0 ? -1.0 : 1.0;
      // |w0| reaching wmax within its own rounding (a few units in the
      // last place of w0, which is computed to about that accuracy) counts
      // as reaching it: there the SL is 1 by definition, and the engine's
      // value an ulp below wmax (the limit of P_g as w tends to c, which
      // is below 1 at a corner of the curve) is only the rounding of w0
      // speaking.  Without this a stretch where |w0| stays at wmax (a flat
      // maximum of the profile) can be settled at no width at all.
      auto P = [&](double w, double c) -> double {
        if (!(c > w + w_round * c)) return 1.0;
        if (vu && !(c < 1.0)) return 0.0;
        w0 = sg * w;
        wmax = c;
        double e = 0.0, s;
        try {
          s = sl_geo(&e);
        } catch (Rcpp::exception&) {
          // the engine cannot evaluate this configuration: no bound here
          s = TULM_NAN;
        } catch (...) {
          w0 = w00;
          wmax = wm0;
          throw;
        }
        w0 = w00;
        wmax = wm0;
        counters.ci_nsl++;
        return s;
      };
      // the bound that is likelier to settle the span first (the side of
      // the span before); the other only when the first does not settle it
      // (the second is skipped where it cannot settle the span: after an
      // upper bound above SL + tol the span is neither outside nor free, so
      // only a lower bound above SL would settle it, unlikely next to an
      // outside span; after a lower bound below SL - tol likewise)
      // After two failures in a row both are computed.
      bool may_skip = fails < 2;
      skipped = false;
      if (lower_first) {
        L = std::max(0.0, P(wlo, c_l) - eps - e_u);
        if (L > SL) U = 1.0;
        else if (may_skip && L < SL - tol_sl) U = 1.0, skipped = true;
        else U = std::min(1.0, P(whi, c_u) + eps + e_u);
      } else {
        U = std::min(1.0, P(whi, c_u) + eps + e_u);
        if (U <= SL) L = 0.0;
        else if (may_skip && U > SL + tol_sl) L = 0.0, skipped = true;
        else L = std::max(0.0, P(wlo, c_l) - eps - e_u);
      }
      last_u = U;
      last_l = L;
    };
    // true: settled on one side (or free), false: to be halved
    auto try_span = [&](double p, double q, double tm, double wlo, double whi, double phi) -> bool {
      if (ISNAN(wlo) || ISNAN(whi)) return false;
      skipped = false;
      no_bound = false;
      // (the bound by |w0| alone is for change-points inside the data)
      if (wstar > 0.0 && whi < wstar && p >= x0) {
        counters.ci_certified++;
        emit(p, q, -1);
        lower_first = false;
        last_u = 0.0;
        return true;
      }
      // every |w0| of the span at wmax within its rounding (a flat maximum,
      // or the estimate's own neighbourhood when wmax is large): the SLs of
      // the span are 1 by definition, as in the bounds below
      if (wlo >= wmax_obs * (1.0 - w_round)) {
        emit(p, q, 1);
        lower_first = true;
        last_l = 1.0;
        return true;
      }
      double U, L;
      bounds(tm, wlo, whi, phi, U, L);
      if (cfg.ci_record) {
        double rec[7] = {p, q, tm, wlo, whi, U, L};
        counters.ci_gaps.insert(counters.ci_gaps.end(), rec, rec + 7);
      }
      if (ISNAN(U) || ISNAN(L)) {
        no_bound = true;
        return false;
      }
      if (U <= SL) emit(p, q, -1);
      else if (L > SL) emit(p, q, 1);
      else if (U - L < tol_sl) emit(p, q, 0);
      else return false;
      lower_first = L > SL;
      return true;
    };
    // interval of the axis that holds t, searched upwards from j
    auto interval_from = [&](int j, double t) {
      while (j < ib && xs[j] < t) j++;
      return j;
    };
    // |w0| range and arc lengths over [p, q] (p in interval jp), with tm
    // the midpoint: the longer arc from tm to an end
    auto span_stats = [&](int jp, double p, double q, double& wlo, double& whi, double& phi, double& tm) {
      tm = 0.5 * (p + q);
      wlo = TULM_INF;
      whi = 0.0;
      double a1 = 0.0, a2 = 0.0;   // arc p..tm, tm..q
      for (int j = jp; j <= ib; j++) {
        double xa = j == 0 ? -TULM_INF : xs[j - 1];
        double lo = std::max(p, xa), hi = std::min(q, xs[j]);
        if (lo > hi) break;
        double l, h;
        if (lo == xa && hi == xs[j]) {
          l = ilo[j];
          h = ihi[j];
        } else {
          wrange(j, lo, hi, l, h);
        }
        if (ISNAN(l) || ISNAN(h)) {
          wlo = whi = TULM_NAN;
          return;
        }
        wlo = std::min(wlo, l);
        whi = std::max(whi, h);
        if (hi <= tm) {
          a1 += lo == xa && hi == xs[j] ? arc[j] : gam_angle(lo, hi, j);
        } else if (lo >= tm) {
          a2 += lo == xa && hi == xs[j] ? arc[j] : gam_angle(lo, hi, j);
        } else {
          a1 += gam_angle(lo, tm, j);
          a2 += gam_angle(tm, hi, j);
        }
        if (hi == q) break;
      }
      phi = std::max(a1, a2);
    };
    // The reference point of the bounds of a span whose middle lies close
    // to an end of its data interval (within 2^-14 of the interval's width,
    // or 2 sqrt(eps) of the size of the x values, at most a quarter of the
    // width): the data value itself, with phi the longer arc from it to an end of the
    // span.  The bounds hold for any reference point on the curve and phi
    // the largest angle from it to the span's points; this one keeps the
    // engine away from theta0 just off a data value, where the short
    // stretch of the curve up to that value is not resolved (its SLs jump
    // between neighbouring floating-point values by far more than the
    // tolerance, and would settle spans either way at random).
    auto near_reference = [&](double p, double q, double tm, double& phi) {
      int j = interval_from(std::max(ia + 1, 1), tm);
      if (j < 1 || j > ib || !(xs[j - 1] <= p && q <= xs[j])) return tm;
      const double wj = xs[j] - xs[j - 1], big = std::fabs(xs[j - 1]) + std::fabs(xs[j]) + (xs[m - 1] - xs[0]);
      const double zone = std::min(0.25 * wj, std::max(std::ldexp(wj, -14), 2.0 * std::sqrt(DBL_EPSILON) * big));
      double xd;
      if (tm - xs[j - 1] <= zone) xd = xs[j - 1];
      else if (xs[j] - tm <= zone) xd = xs[j];
      else return tm;
      double a = std::max(xd < p ? gam_angle(xd, p, j) : 0.0, 0.0);
      double b = xd <= p ? gam_angle(xd, q, j) : gam_angle(p, xd, j);
      double ph = std::max(a, b);
      if (!(ph >= phi)) ph = std::max(ph, phi);
      phi = ph;
      return xd;
    };
    // Left to right: a span is tried at the current width; settled, the
    // walk moves on and widens the next span; not settled, the span is
    // halved and tried again.  Intervals whose largest |w0| is below wstar
    // are passed over without an SL.
    const double top = xs[ib];
    double pos = xs[ia];
    int jp = ia + 1;
    double h = xs[ia + 1] - xs[ia];
    // the angle along the arc left of the data and its inverse (model type 2)
    const double sq0 = std::sqrt(fdet[0]);
    auto left_phi = [&](double t) { return std::atan2(sq0, fx1[0] - t * f11[0]); };
    auto left_t = [&](double ph) { return (fx1[0] - sq0 / std::tan(ph)) / f11[0]; };
    double hphi = 0.0;
    const double h_floor = std::ldexp(xs[m - 1] - xs[0], -40);
    double run_end = -TULM_INF, run_w = 0.0;   // the last span taken inside unsettled
    double hphi_floor = 0.0;
    if (left_tree) {
      // Model type 2: the arc from the limit direction at -Inf (angle 0)
      // to gam(xs[0]) (angle phi(t) = atan2(sqrt(fdet[0]), fx1[0] - t f11[0]),
      // in closed form).  The stretch (-Inf, t] is one span, bounded at t
      // with the arc phi(t) and |w0| from its limit |T| / sqrt(f11[0]) at
      // -Inf, t and the turning points below t; t is moved out until that
      // span is settled, and the walk goes on from t.
      const double sq = std::sqrt(fdet[0]);
      auto phi = [&](double t) { return std::atan2(sq, fx1[0] - t * f11[0]); };
      auto t_of = [&](double ph) { return (fx1[0] - sq / std::tan(ph)) / f11[0]; };
      const double winf = std::fabs(wT[0]) / std::sqrt(f11[0]) * wscale;
      double tl = std::min(t_of(phi(x0) / 64.0), x0 - (xs[ib] - x0));
      bool done = false;
      for (int it = 0; it < 40 && !done && R_FINITE(tl); it++) {
        double l, hh;
        wrange(0, tl, tl, l, hh);
        double wlo = std::min(l, winf), whi = std::max(hh, winf);
        for (int i = 0; i < 2; i++) {
          double t = tp[i];
          if (ISNAN(t) || !(t < tl)) continue;
          double v = absw0(t, 0);
          wlo = std::min(wlo, v);
          whi = std::max(whi, v);
        }
        done = try_span(-TULM_INF, tl, tl, wlo, whi, phi(tl));
        if (!done) tl = t_of(0.5 * phi(tl));   // half the angle to the limit
      }
      if (!done || !R_FINITE(tl)) {
        // no settled span reaches -Inf: the status there is that of the SL
        // at -Inf, a change being placed at the first finite point
        if (!R_FINITE(tl)) tl = std::min(x0 - 1.0, t_of(phi(x0) / 64.0));
        items.clear();
        items.push_back({-TULM_INF, tl, 0});
      }
      pos = tl;
      jp = 0;
      hphi = (phi(x0) - phi(tl)) / (ndiv + 1.0);
      hphi_floor = std::ldexp(phi(x0), -40);
    }
    // (a guard against an endless walk: every failed span shrinks, so the
    // walk ends, but the count of its steps is capped all the same; the
    // rest of the axis is then taken inside)
    const double max_steps = 200.0 * (ib - ia + 1) + 1e5;
    double steps = 0.0;
    while (pos < top) {
      Rcpp::checkUserInterrupt();
      if (++steps > max_steps) {
        emit(pos, top, 1);
        counters.ci_unsettled++;
        tulm_warning(_("the interval search for theta reached its step limit: the rest of the data range is taken inside the set"));
        break;
      }
      jp = interval_from(jp, pos);
      if (pos == xs[jp]) jp = std::min(ib, jp + 1);
      // the rest of the interval below wstar: outside at no cost
      if (wstar > 0.0 && pos >= x0) {
        double l, hh;
        wrange(jp, pos, xs[jp], l, hh);
        if (hh < wstar) {
          counters.ci_certified++;
          emit(pos, xs[jp], -1);
          pos = xs[jp];
          continue;
        }
      }
      double q, wlo, whi, phi, tm, tref = TULM_NAN;
      bool arc0 = left_tree && jp == 0;   // on the arc left of the data: steps of angle
      if (arc0) {
        // the angle is the arc coordinate itself: tm at the middle angle,
        // the arcs to the ends are differences of angles
        double a0 = left_phi(pos), a1 = std::min(left_phi(x0), a0 + hphi);
        q = a1 >= left_phi(x0) ? x0 : left_t(a1);
        if (!(q > pos)) q = std::min(x0, std::nextafter(pos, TULM_INF));
        double am = 0.5 * (a0 + left_phi(q));
        tm = left_t(am);
        wrange(0, pos, q, wlo, whi);
        phi = std::max(left_phi(tm) - a0, left_phi(q) - left_phi(tm));
      } else {
        q = std::min(top, pos + h);
        if (!(q > pos)) q = std::min(top, std::nextafter(pos, TULM_INF));
        // a span that ends just beyond a data value ends there (never
        // longer than asked, so that a failed span always shrinks)
        int jq = interval_from(jp, q);
        if (jq - 1 >= 0 && xs[jq - 1] > pos && xs[jq - 1] >= pos + 0.75 * (q - pos) && xs[jq - 1] < q)
          q = xs[jq - 1];
        span_stats(jp, pos, q, wlo, whi, phi, tm);
        tref = near_reference(pos, q, tm, phi);
      }
      // A span that cannot be halved, or that fails at the finest width
      // (2^-40 of the data range, or of the angle of the arc left of the
      // data), is taken inside: the safe side.  Bounds that fail on spans
      // that fine come from SLs the engine does not resolve (theta0 a
      // rounding distance off a data value, where they jump by more than
      // the tolerance between neighbouring values), not from the arcs,
      // which are then far below anything the SL can see; halving further
      // would only crawl on, one unit in the last place at a time.  After
      // such a span the next one is tried twice as wide, so that a stretch
      // of them is crossed in steps that grow, and a settled span widens
      // the walk again as usual.  Next to a data value, where the bounds
      // are taken at the data value itself (near_reference) and halving a
      // span does not shrink its arc from there, a stretch of such spans
      // (the next one starting within four widths of the last) has the
      // finest width 1.5 times the last one taken: that stretch, no wider
      // than the zone around the data value, is crossed in a number of
      // steps that grows with the logarithm of its width, never one unit
      // in the last place at a time, and it is taken inside whole (the
      // safe side).
      double width = arc0 ? left_phi(q) - left_phi(pos) : q - pos;
      double finest_w = arc0 ? hphi_floor : h_floor;
      if (!arc0 && tref != tm && run_w > 0.0 &&
          (arc0 ? left_phi(pos) - left_phi(run_end) : pos - run_end) <= 4.0 * run_w)
        finest_w = std::max(finest_w, 1.5 * run_w);
      bool finest = width <= finest_w;
      auto take_inside = [&]() {
        emit(pos, q, 1);
        counters.ci_unsettled++;
        if (arc0) hphi = 2.0 * width;
        else h = 2.0 * width;
        run_end = q;
        run_w = width;
        pos = q;
        fails = 0;
      };
      if (!(pos < tm && tm < q)) {
        take_inside();
        continue;
      }
      if (try_span(pos, q, arc0 ? tm : tref, wlo, whi, phi)) {
        // a span settled with room to spare lets the next one grow faster
        bool roomy = lower_first ? last_l > 2.0 * SL : last_u < 0.25 * SL;
        double g = roomy ? 1.6 : 1.15;
        if (arc0) {
          hphi = g * (left_phi(q) - left_phi(pos));
          if (q == x0) h = xs[ia + 1] - xs[ia];
        } else {
          h = std::min(g * (q - pos), top - xs[ia]);
        }
        pos = q;
        fails = 0;
      } else if (finest || (no_bound && q - pos <= tol_theta)) {
        // not settled at the finest width, or no bound to be had on a span
        // this short: the safe side, the next span twice as wide (above)
        take_inside();
      } else {
        if (arc0) hphi = 0.7 * (left_phi(q) - left_phi(pos));
        else h = 0.7 * (q - pos);
        fails++;
        // a bound skipped: try the other one first next time
        if (skipped) lower_first = !lower_first;
      }
    }
    // the walk over the settled spans: a change of status between the SLs
    // at the ends of a free span is bisected; next to a span settled on one
    // side the status is that side's (a change there, which only the
    // rounding of the engine can bring, is placed at the common end)
    if (!left_tree) w.probe(xs[ia]);
    for (const Item& it : items) {
      if (it.type != 0) {
        w.settled(it.p, it.q, it.type > 0);
      } else if (!R_FINITE(it.p)) {
        // a free span from -Inf: the status of the SL at -Inf, a change
        // placed at the span's finite end
        w.inside = w.sl(-TULM_INF) > SL;
        if (w.inside) w.push(-TULM_INF);
        w.prev = it.q;
        w.prev_s_t = TULM_NAN;
        w.probe_at(it.q);
      } else {
        w.probe_at(it.p);
        w.probe_at(it.q);
      }
    }
    w.probe_at(xs[ib]);
    w.right_region(xl);
    w.refine();
    // More pieces than distinct x values: between two data values the SL
    // crosses the critical level at most at the turning points of |w0|, so
    // so many pieces come only from SLs that the engine cannot resolve
    // (rounding next to a data value).  The narrowest holes are closed, the
    // safe side, until the count is right.
    size_t np = ends.size() / 2;
    if (np > (size_t)m) {
      std::vector<std::pair<double, size_t> > holes;
      // (a hole on the arc left of the data measured by its angle, in the
      // units of the data range: far out a wide stretch of theta is a
      // short piece of the curve)
      const double ang = left_tree ? (xs[ib] - x0) / left_phi(x0) : 0.0;
      for (size_t i = 0; i + 1 < np; i++) {
        double a = ends[2 * i + 1], b = ends[2 * i + 2];
        double wd = left_tree && b <= x0 ? (left_phi(b) - left_phi(a)) * ang : b - a;
        holes.push_back({wd, i});
      }
      size_t nclose = np - (size_t)m;
      std::nth_element(holes.begin(), holes.begin() + (nclose - 1), holes.end());
      std::vector<char> close(np, 0);
      for (size_t k = 0; k < nclose; k++) close[holes[k].second] = 1;
      std::vector<double> kept;
      kept.reserve(2 * (size_t)m);
      for (size_t i = 0; i < np; i++) {
        if (i == 0 || !close[i - 1]) kept.push_back(ends[2 * i]);
        if (!close[i]) kept.push_back(ends[2 * i + 1]);
      }
      ends.swap(kept);
      counters.ci_unsettled += (long)nclose;
    }
    return (int)(ends.size() / 2);
  }

  // log odds of an SL, clamped so that 0 and 1 stay finite
  auto lodds = [](double s) {
    s = std::min(std::max(s, 1e-300), 1.0 - 1e-16);
    return std::log(s) - std::log1p(-s);
  };
  const double lcrit = lodds(SL), lmargin = std::log(cfg.ci_margin);
  // +1: clearly inside, -1: clearly outside, 0: near the critical SL, by a
  // margin of lm on the log-odds scale.  SLs above 0.999 count as 0.999: the
  // SL is 1 by definition where |w0| reaches wmax, and just off such a point
  // it falls continuously, so its log odds there say nothing of the gap.
  const double lcap = std::log(0.999) - std::log1p(-0.999);
  auto side = [&](double s, double lm) -> int {
    if (ISNAN(s)) return 0;
    double lo = std::min(lodds(s), lcap);
    if (lo > lcrit + lm) return 1;
    if (lo < lcrit - lm) return -1;
    return 0;
  };
  counters.reset_ci_lattice();
  int jd = 1;    // data interval (xs[jd-1], xs[jd]) that holds the current gap
  std::vector<double> cleared_parts;
  std::vector<double> lat_t, lat_s;   // lattice points of the gap whose SLs halving computed
  std::vector<double> pt, ps;         // halving: the points of the gap with known SLs, and the SLs
  // true: the gap (a, b) lies inside data interval jd (advanced to it),
  // whose turning points of |w0| are known
  auto known_gap = [&](double a, double b) {
    while (jd < m - 1 && xs[jd] < b) jd++;
    return a >= xs[0] && jd <= m - 2 && tp_ok[jd] && xs[jd - 1] <= a && b <= xs[jd];
  };

  for (int j = 1; j < ng; j++) {
    double a = G[j - 1], b = G[j];
    if (wstar > 0.0) {
      if (known_gap(a, b)) {
        double v[4] = {absw0(a, jd), absw0(b, jd), 0.0, 0.0};
        for (int i = 0; i < 2; i++) {
          double t = tp[2 * jd + i];
          if (!ISNAN(t) && a < t && t < b) v[2 + i] = absw0(t, jd);
        }
        bool below = true;   // (a NaN is not below)
        for (int i = 0; i < 4; i++) below = below && v[i] < wstar;
        if (below) {
          // a is outside: a set that was open closes between the last probe and a
          w.cross(a, -1.0);
          counters.ci_certified++;
          continue;
        }
      }
    }
    w.probe(a);
    // the gap's lattice: floor(a) + k h, from the first point beyond
    // a + tol_theta, below b
    double h = (model_type == 2 && j == 1 && a < x0) ? (b - a) / (ndiv + 0.5) : inc;
    while ((b - a) / h < ndiv + 1 && h > 0.0) h *= 0.5;
    bool lattice_ok = h > 0.0;
    // a step lost in the rounding of the lattice points (or a counter past
    // 2^53, where k + 1 == k) would never end the walk: an error once the
    // lattice is walked
    bool lattice_lost = false;
    double P0 = std::floor(a), lim = a + tol_theta, kfirst_lat = 0.0;
    if (lattice_ok) {
      double k = std::max(0.0, std::ceil((lim - P0) / h));
      if (!(k < 9007199254740992.0) || P0 + (k + 1.0) * h == P0 + k * h) {
        lattice_lost = true;
      } else {
        while (k > 0.0 && P0 + (k - 1.0) * h >= lim) k -= 1.0;
        while (P0 + k * h < lim) k += 1.0;
        kfirst_lat = k;
      }
    }
    lat_t.clear();
    lat_s.clear();
    bool bracketed = false;
    double blo = 0.0, bhi = 0.0;   // log-odds range of the gap's bracket SLs
    // parts of the gap shown on one side of the critical SL by halving, as
    // (p, q, side): their lattice points take that status without an SL
    cleared_parts.clear();
    int sd0 = 0;
    if (sparse && SL > 0.0 && SL < 1.0) {
      if (known_gap(a, b)) {
        // The margin scales with the angle gam(theta0) turns through over
        // the gap times sqrt(n), the scale on which the conditional law of
        // the statistic changes: over about 350 random problems (n = 10 to
        // 800, all model types, both variance cases, weights, AR(1) Sigma,
        // ties, levels 0.5 to 0.999) the lattice SL left its bracket towards
        // the critical level by at most 1.5 times that product (and by at
        // most 0.6 in all).  The margin is 6 times it, at least 0.05 and at
        // most log(ci_margin).  Over about 900 further random problems of
        // the same kinds (grid increments 0.05 to 1) this search, with the
        // halving below, found the dense search's ends every time.
        auto margin_of = [&](double p, double q) {
          double gang = gam_angle(p, q, jd);
          double lm = lmargin;
          if (cfg.ci_arc_k > 0.0) lm = std::min(lmargin, std::max(0.05, cfg.ci_arc_k * gang * std::sqrt((double)n)));
          return lm >= 0.0 ? lm : lmargin;
        };
        double lm = margin_of(a, b);
        double sa = w.last_s;
        int sd = side(sa, lm);
        bool skip = sd != 0;
        bool nan = ISNAN(sa);
        blo = bhi = lodds(sa);
        auto add = [&](double sv) {
          if (ISNAN(sv)) nan = true;
          double lo = lodds(sv);
          blo = std::min(blo, lo);
          bhi = std::max(bhi, lo);
          if (side(sv, lm) != sd) skip = false;
        };
        // the gap's points with known SLs, in order: a, turning points, b
        double kt[4], ks[4];
        int nk = 0;
        kt[nk] = a;
        ks[nk++] = sa;
        for (int i = 0; i < 2; i++) {
          double t = tp[2 * jd + i];
          if (ISNAN(t) || !(a < t && t < b)) continue;
          counters.ci_nsl++;
          double st = sl(t, method, false);
          add(st);
          kt[nk] = t;
          ks[nk++] = st;
        }
        // b last: its value stays cached for the next gap's first probe
        double sb = w.sl(b);
        add(sb);
        kt[nk] = b;
        ks[nk++] = sb;
        if (skip) continue;
        bracketed = !nan;
        // A gap whose bracket does not clear the margin is halved (at most
        // three times, at lattice points): the margin of a part scales with
        // its angle, and the parts' brackets come from their own ends,
        // turning points and split points.  A part whose known SLs all
        // clear its margin on one side is settled on that side.  If the
        // whole gap is settled on one side it needs no lattice; otherwise
        // the lattice is walked, its points in settled parts taking their
        // part's status and the split points keeping their SLs, so that
        // the walk meets the same status changes as the full lattice.
        if (bracketed && cfg.ci_refine > 0 && std::isinf(lmargin) == false) {
          double lhi = std::min(bhi, lcap), llo = std::min(blo, lcap);
          sd0 = llo > lcrit ? 1 : (lhi < lcrit ? -1 : 0);
          bool unsettled = false;   // some part keeps its lattice
          bool mixed = sd0 == 0;    // known SLs on both sides of the critical SL
          // stack of parts (p, q, depth); each part's bracket from the
          // points with known SLs in [p, q]
          pt.assign(kt, kt + nk);
          ps.assign(ks, ks + nk);
          struct Part {
            double p, q;
            int depth;
          };
          Part stack[16];
          int ns = 0;
          stack[ns++] = {a, b, 0};
          while (ns > 0) {
            Part P = stack[--ns];
            // the side that all known SLs of the part are on (0: not one),
            // and whether each clears the part's own margin there
            int pside = 2;
            bool clear = true;
            double lm_p = margin_of(P.p, P.q);
            for (size_t i = 0; i < pt.size(); i++) {
              if (!(pt[i] >= P.p && pt[i] <= P.q)) continue;
              double lo = std::min(lodds(ps[i]), lcap);
              int sv = lo > lcrit ? 1 : (lo < lcrit ? -1 : 0);
              pside = pside == 2 ? sv : (sv == pside ? pside : 0);
              if (sv == 0 || side(ps[i], lm_p) != sv) clear = false;
            }
            if (clear && (pside == 1 || pside == -1)) {
              cleared_parts.push_back(P.p);
              cleared_parts.push_back(P.q);
              cleared_parts.push_back(pside);
              continue;
            }
            // the split point: the lattice point nearest the middle of the
            // part, so that a gap that still needs its lattice reuses the
            // SL; a part with no lattice point inside needs no status
            double mid = TULM_NAN;
            if (lattice_ok && !lattice_lost) {
              double km = std::max(kfirst_lat, std::floor((0.5 * (P.p + P.q) - P0) / h + 0.5));
              for (double kk : {km, km + 1.0, km - 1.0}) {
                if (kk < kfirst_lat) continue;
                double t = P0 + kk * h;
                if (P.p < t && t < P.q && t < b) {
                  mid = t;
                  break;
                }
              }
              if (ISNAN(mid)) {
                bool inside_any = false;   // (the part is shorter than a step)
                double kk = std::max(kfirst_lat, std::ceil((P.p - P0) / h));
                for (int g = 0; g < 3 && !inside_any; g++, kk += 1.0) {
                  double t = P0 + kk * h;
                  inside_any = P.p < t && t < P.q && t < b;
                }
                if (!inside_any) continue;
              }
            }
            if (P.depth >= cfg.ci_refine || ISNAN(mid)) {
              unsettled = true;
              continue;
            }
            counters.ci_nsl++;
            double smid = sl(mid, method, false);
            lat_t.push_back(mid);
            lat_s.push_back(smid);
            double lmid = std::min(lodds(smid), lcap);
            if (ISNAN(smid)) {
              unsettled = true;
              continue;
            }
            if (!(sd0 > 0 ? lmid > lcrit : lmid < lcrit)) mixed = true;
            pt.push_back(mid);
            ps.push_back(smid);
            stack[ns++] = {P.p, mid, P.depth + 1};
            stack[ns++] = {mid, P.q, P.depth + 1};
          }
          // every lattice point shown on the one side of the whole gap
          if (!unsettled && !mixed) {
            counters.ci_refined++;
            continue;
          }
        }
        // the lattice starts again from a; b's value is kept for the next gap
        w.keep(a, sa);
        w.probe(a);
        w.keep(b, sb);
      }
    }
    // angle that gam(theta0) turns through over the gap
    double garc = bracketed ? gam_angle(a, b, jd) : 0.0;
    if (!lattice_ok) continue;
    if (lattice_lost) throw_error(_("grid step too small for the theta values"));
    double k = kfirst_lat;
    for (double P = P0 + k * h; P < b; P = P0 + k * h) {
      Rcpp::checkUserInterrupt();
      bool known = false;
      double kside = 0.0;
      for (size_t i = 0; i + 2 < cleared_parts.size() && !known; i += 3) {
        known = cleared_parts[i] <= P && P <= cleared_parts[i + 1];
        kside = cleared_parts[i + 2];
      }
      if (known) {
        counters.ci_known++;
        w.cross(P, kside > 0 ? 2.0 : -1.0);
        double k1 = k + 1.0;
        if (k1 == k || !(P0 + k1 * h > P)) throw_error(_("grid step too small for the theta values"));
        k = k1;
        continue;
      }
      double sP = TULM_NAN;
      bool have = false;
      for (size_t i = 0; i < lat_t.size() && !have; i++)
        if (lat_t[i] == P) {
          sP = lat_s[i];
          have = true;
        }
      if (!have) sP = w.sl(P);
      w.cross(P, sP, true);
      if (bracketed) {
        // how far the lattice SL leaves the bracket (the margin must cover it)
        double lo = lodds(sP);
        double ex = std::max(lo - bhi, blo - lo);
        counters.ci_excess = std::max(counters.ci_excess, ex);
        if (cfg.ci_record) {
          counters.ci_gaps.push_back(blo);
          counters.ci_gaps.push_back(bhi);
          counters.ci_gaps.push_back(lo);
          counters.ci_gaps.push_back(garc);
        }
      }
      double k1 = k + 1.0;
      if (k1 == k || !(P0 + k1 * h > P)) throw_error(_("grid step too small for the theta values"));
      k = k1;
    }
  }
  if (ng > 0) w.probe(G[ng - 1]);

  // region right of the data
  w.right_region(xl);
  if (method == GEO) w.refine();
  return (int)(ends.size() / 2);
}

int Ctulm::ci_af(METHOD method, std::vector<double>& ends) {
  CiWalk w(*this, method, ends);
  const double x0 = xs[0], xl = xs[m - 1];
  double pts[3];
  int np;

  // region left of the data
  if (model_type == 0 || model_type == 1) {
    double s = w.sl(x0 - 1.0);
    w.inside = s > SL;
    if (w.inside) w.push(-TULM_INF);
    w.prev = x0 - 1.0;
    if (model_type == 0) w.first_interval(xs[1], x0);
  } else {
    double sinf = w.sl(-TULM_INF);
    w.inside = sinf > SL;
    if (w.inside) w.push(-TULM_INF);
    double T = yq1[0], S = yqx[0];
    ci_turning_points(S, T, f11[0], fx1[0], fxx[0], -TULM_INF, x0, pts, &np);
    pts[np++] = x0;
    w.cross_from_left(pts[0], w.sl(pts[0]));
    for (int i = 1; i < np; i++) w.probe(pts[i]);
  }

  // data intervals up to the last but one, at their turning points
  int i0 = std::max(0, kfirst);
  double c = yqx[i0] - xs[i0] * yq1[i0];
  w.prev = xs[i0];
  for (int j = i0 + 1; j <= m - 2; j++) {
    double T = yq1[j];
    double S = c + T * xs[j - 1];
    ci_turning_points(S, T, f11[j], fx1[j], fxx[j], xs[j - 1], xs[j], pts, &np);
    for (int i = 0; i < np; i++) w.probe(pts[i]);
    w.probe(xs[j]);
    c = S - T * xs[j];
  }
  // the last data interval, where the SL is constant
  w.probe(0.5 * (xs[m - 2] + xl));

  // region right of the data
  w.right_region(xl);
  if (method == AF) w.refine();
  return (int)(ends.size() / 2);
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
