// The walk along the theta axis that both interval searches share (see
// ci_walk.h).
#include "ci_walk.h"
#include "report.h"

namespace interval_search {

void ci_start(Ctulm& o, std::vector<double>& ends) {
  ends.clear();
  try {
    ends.reserve(2 * o.m);
  } catch (std::bad_alloc&) {
    report::alloc_failed(11);
  }
  o.counters.ci_nsl = 0;
}

void turning_points(double S, double T, double f11, double fa1, double faa, double xa, double a, double b,
                    double* pts, int* np) {
  // Turning points of R(theta) = (S - (theta - xa) T)^2 / ff(theta) inside
  // (a, b), the forms about the anchor xa: the root of the numerator and the
  // other stationary point.
  double r1 = xa + S / T;
  double r2 = xa + (fa1 * S - faa * T) / (f11 * S - fa1 * T);
  double lo = std::min(r1, r2), hi = std::max(r1, r2);
  if (ISNAN(r1)) lo = hi = r2;
  if (ISNAN(r2)) lo = hi = r1;
  *np = 0;
  if (R_FINITE(lo) && a < lo && lo < b) pts[(*np)++] = lo;
  if (R_FINITE(hi) && a < hi && hi < b && hi != lo) pts[(*np)++] = hi;
}

// ===================================================================
// The walk
// ===================================================================

void CiWalk::push(double v, double in, double go, double gi) {
  try {
    ends.push_back(v);
    inner.resize(ends.size() - 1, TULM_NAN);
    g_out.resize(ends.size() - 1, TULM_NAN);
    g_in.resize(ends.size() - 1, TULM_NAN);
    inner.push_back(in);
    g_out.push_back(go);
    g_in.push_back(gi);
  } catch (std::bad_alloc&) {
    report::alloc_failed(11);
  }
}

void CiWalk::pop() {
  ends.pop_back();
  if (inner.size() > ends.size()) inner.resize(ends.size());
  if (g_out.size() > ends.size()) g_out.resize(ends.size());
  if (g_in.size() > ends.size()) g_in.resize(ends.size());
}

bool CiWalk::secant() const { return secant_ends && method == GEO && !side_probes && o.cfg.ci_secant; }

// The bracket of a crossing, xo outside the set (g = SL - critical SL at
// most 0 there: go) and xi inside it (gi > 0), narrowed until its width is
// at most tol.  Each step evaluates the SL at a point strictly inside the
// bracket and keeps the half whose ends differ in sign, as halving does, so
// the bracket holds a crossing at every step and the end written (xo) stays
// outside; only the choice of the point differs: the secant through the
// ends (the Illinois rule: an end kept twice in a row has its g halved in
// the secant, so that both ends move), moved a quarter of tol towards the
// farther end so that an accurate step closes the bracket from both sides,
// and a plain halving whenever two steps have not halved the width (so the
// width halves at least every third step, as fast as halving does up to a
// factor three on an SL with jumps).  false: the SL could not be evaluated
// (the bracket is left as it was when that happened).
bool CiWalk::narrow(double& xo, double& xi, double& go, double& gi, double tol) {
  double fo = go, fi = gi;   // the values the secant uses
  int last = 0;              // the end moved last: -1 outside, +1 inside
  double w_check = std::fabs(xi - xo);
  int since = 0;
  bool halve = false;
  for (int it = 0; it < 400; it++) {
    double w = std::fabs(xi - xo);
    if (!(w > tol)) break;
    Rcpp::checkUserInterrupt();
    double lo = std::fmin(xo, xi), hi = std::fmax(xo, xi);
    double t;
    if (!halve && fi > 0.0 && fo <= 0.0 && fi - fo > 0.0) {
      double r = -fo / (fi - fo);   // in [0, 1)
      t = xo + r * (xi - xo);
      double far = r < 0.5 ? xi : xo;
      t += (far > t ? 0.25 : -0.25) * tol;
      double m = std::fmin(0.25 * tol, 0.125 * w);
      t = std::fmin(hi - m, std::fmax(lo + m, t));
    } else {
      t = 0.5 * (xo + xi);
    }
    if (!(lo < t && t < hi)) t = 0.5 * (xo + xi);
    if (!(lo < t && t < hi)) break;   // not to be split in floating point
    halve = false;
    // (an SL the engines cannot give at a point that halving would not
    // have tried: the caller goes on by halving)
    double gt;
    try {
      gt = sl(t) - o.crit.SL;
    } catch (Rcpp::exception&) {
      have_last = have_kept = false;
      return false;
    }
    if (ISNAN(gt)) return false;
    if (gt > 0.0) {
      xi = t;
      gi = fi = gt;
      if (last == 1) fo *= 0.5;
      last = 1;
    } else {
      xo = t;
      go = fo = gt;
      if (last == -1) fi *= 0.5;
      last = -1;
    }
    if (++since == 2) {
      double wn = std::fabs(xi - xo);
      halve = wn > 0.5 * w_check;
      w_check = wn;
      since = 0;
    }
  }
  return true;
}

// The crossing between a and b by narrow (with the SLs there known, or
// computed here); done false: the halving of bracket.h is to be used (no
// bracket of a crossing, a tie at the critical level, no SL)
double CiWalk::bisect_secant(double a, double b, double sa, double sb, bool& done) {
  done = false;
  if (ISNAN(sa)) sa = sl(a);
  if (ISNAN(sb)) sb = sl(b);
  double ga = sa - o.crit.SL, gb = sb - o.crit.SL;
  if (ISNAN(ga) || ISNAN(gb) || std::fabs(ga * gb) > 1.0) return TULM_NAN;
  if (std::fabs(ga) < TULM_ZERO && std::fabs(ga - gb) < TULM_ZERO) return TULM_NAN;
  double xo, xi, go, gi;
  if (ga <= 0.0 && gb > 0.0) {
    xo = a, go = ga, xi = b, gi = gb;
  } else if (gb <= 0.0 && ga > 0.0) {
    xo = b, go = gb, xi = a, gi = ga;
  } else {
    return TULM_NAN;
  }
  if (!narrow(xo, xi, go, gi, o.tol_theta)) return TULM_NAN;
  done = true;
  bis_other = xi;
  bis_g_out = go;
  bis_g_in = gi;
  return xo;
}

double CiWalk::sl(double t) {
  if (have_last && t == last_t) return last_s;
  double s;
  if (have_kept && t == kept_t) {
    s = kept_s;
  } else {
    o.counters.ci_nsl++;
    s = f.probe(t);
  }
  have_last = true;
  last_t = t;
  last_s = s;
  return s;
}

void CiWalk::keep(double t, double s) {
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
double CiWalk::bisect(double a, double b, double sa, double sb) {
  double tol = -o.tol_theta;
  const double wmax = std::ldexp(std::fabs(tol), 48);
  if (std::fabs(a - b) > wmax) {
    sa = TULM_NAN;
    double ga = sl(a) - o.crit.SL;
    while (std::fabs(a - b) > wmax) {
      double mid = 0.5 * (a + b);
      if (!(std::fmin(a, b) < mid && mid < std::fmax(a, b))) break;
      double gm = sl(mid) - o.crit.SL;
      if (ga * gm <= 0.0 && !(ga == 0.0 && gm == 0.0)) {
        b = mid;
      } else {
        a = mid;
        ga = gm;
      }
    }
  }
  if (secant()) {
    bool done;
    double r = bisect_secant(a, b, sa, sb, done);
    if (done) return r;
    sa = sb = TULM_NAN;
  }
  bis_g_out = bis_g_in = TULM_NAN;
  double w = std::fabs(a - b);
  long k = 0;
  while (w > std::fabs(tol) && k < 50) {
    w *= 0.5;
    k++;
  }
  have_last = have_kept = false;
  if (!ISNAN(sa) && !ISNAN(sb)) {
    o.counters.ci_nsl += k;
    return f.crossing_from(a, b, sa, sb, tol, &bis_other);
  }
  o.counters.ci_nsl += 2 + k;
  return f.crossing(a, b, tol, &bis_other);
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
void CiWalk::refine() {
  if (side_probes || inner.size() != ends.size()) return;
  for (size_t i = 0; i + 1 < ends.size(); i += 2) {
    double lo = ends[i], hi = ends[i + 1];
    if (!R_FINITE(lo) || !R_FINITE(hi) || !(hi > lo)) continue;
    double ilo = inner[i], ihi = inner[i + 1];
    bool klo = R_FINITE(ilo) && lo < ilo && ilo <= hi;
    bool khi = R_FINITE(ihi) && lo <= ihi && ihi < hi;
    if (secant() && g_out.size() == ends.size() && g_in.size() == ends.size()) {
      // the Illinois rule on the brackets whose ends' SLs are known (the
      // target shrinks a little as the outside ends move in: a few rounds)
      double go_lo = g_out[i], gi_lo = g_in[i], go_hi = g_out[i + 1], gi_hi = g_in[i + 1];
      bool slo = klo && !ISNAN(go_lo) && !ISNAN(gi_lo), shi = khi && !ISNAN(go_hi) && !ISNAN(gi_hi);
      for (int round = 0; round < 8 && (slo || shi); round++) {
        Rcpp::checkUserInterrupt();
        double tol = 0.5e-6 * (hi - lo);
        bool wide = false;
        if (slo && ilo - lo > tol) {
          wide = true;
          if (!narrow(lo, ilo, go_lo, gi_lo, 0.5 * tol)) slo = false;
        }
        if (shi && hi - ihi > tol) {
          wide = true;
          if (!narrow(hi, ihi, go_hi, gi_hi, 0.5 * tol)) shi = false;
        }
        if (!wide) break;
      }
      // (an end whose SL could not be evaluated goes on by halving below)
      klo = klo && !slo;
      khi = khi && !shi;
    }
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
      if (s > o.crit.SL) in = mid;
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
void CiWalk::cross(double t, double s, bool real) {
  double sb = real && !side_probes ? s : TULM_NAN;
  double sa = prev_s_t == prev ? prev_s : TULM_NAN;
  if (!inside && s > o.crit.SL) {
    push_bisected(bisect(prev, t, sa, sb));
    inside = true;
  } else if (inside && s < o.crit.SL) {
    push_bisected(bisect(prev, t, sa, sb));
    inside = false;
  }
  prev = t;
  prev_s = sb;
  prev_s_t = t;
}

// a probe that may lie at the previous probe itself (the common end of
// two spans): a change of status there is placed at t
void CiWalk::probe_at(double t) {
  if (prev != t) {
    probe(t);
    return;
  }
  double s = sl(t);
  if ((!inside && s > o.crit.SL) || (inside && s < o.crit.SL)) {
    push(t);
    inside = !inside;
  }
  prev_s = s;
  prev_s_t = t;
}

// a span [p, q] shown on one side of the critical level without its SLs
void CiWalk::settled(double p, double q, bool in) {
  if (inside != in) {
    push(p);
    inside = in;
  }
  prev = q;
  prev_s_t = TULM_NAN;
}

// The first data interval of model type 0, where the SL is constant: its
// status is judged by one probe at t, a change being placed at xs[0].
void CiWalk::first_interval(double t, double x0) {
  double s1 = sl(t);
  if (!inside && s1 > o.crit.SL) {
    push(x0);
    inside = true;
  } else if (inside && s1 < o.crit.SL) {
    push(x0);
    inside = false;
  }
  prev = t;
}

// The region right of the data, represented by one probe at xs[m-1] + 1;
// a change of status there is placed at xs[m-1] exactly.  A probe with SL
// equal to the critical level counts as outside here, so that an open
// interval is always closed.
void CiWalk::right_region(double xl) {
  double s2 = sl(xl + 1.0);
  if (inside && s2 <= o.crit.SL) {
    push(xl);
  } else if (!inside && s2 > o.crit.SL) {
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
void CiWalk::cross_from_left(double p, double s) {
  bool enter = !inside && s > o.crit.SL;
  bool leave = inside && s < o.crit.SL;
  if (!enter && !leave) {
    prev = p;
    return;
  }
  double t = std::min(p, -1.0);
  bool found = false;
  for (int i = 0; i < 64 && R_FINITE(2.0 * t); i++) {
    t *= 2.0;
    double st = sl(t);
    if ((enter && st <= o.crit.SL) || (leave && st >= o.crit.SL)) {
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

}  // namespace interval_search
