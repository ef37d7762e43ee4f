// The walk of the geometric "clr" engine along the data intervals on one
// side of th0: where it starts and ends, the range of the correlation rho
// over an interval, and the sum of an engine's pieces over the visited
// intervals, each split at the stationary point of rho so that every piece
// is monotone (see geo_engine.h).
#include "engine_walk.h"
#include "engine_geo_bounds.h"
#include <algorithm>

using namespace engine;

void engine::rho_range(const Correlation& o, int k, double a, double b, double ra, double rb, double& r1, double& r2) {
  r1 = std::min(ra, rb);
  r2 = std::max(ra, rb);
  o.hyp.rows.need(k);
  double A = o.design.xa[k] + o.hyp.zp_num[k] / o.hyp.zp_den[k];
  double lo = std::min(a, b), hi = std::max(a, b);
  if (R_FINITE(A) && lo < A && A < hi) {
    double rA = o.rho(A, k);
    r1 = std::min(r1, rA);
    r2 = std::max(r2, rA);
  }
}

bool engine::walk_setup(const SlInputs& o, double t, Walk& w) {
  if (std::fabs(o.hyp.th0 - t) < TULM_ZERO) return false;
  w.f = t > o.hyp.th0 ? 1 : -1;
  if (w.f == 1) {
    w.h = o.hyp.k0 + 1;
    w.g = o.m - 2;
  } else {
    w.h = o.hyp.k0 - 1;
    w.g = o.kfirst + 1;
  }
  if (o.hyp.th0 > t && o.hyp.k0 > 0 && o.hyp.th0 == o.design.xs[o.hyp.k0 - 1]) w.h = o.hyp.k0 - 2;
  if (o.kfirst >= 0 && t > o.hyp.th0 && o.design.xs[o.kfirst] > o.hyp.th0) w.h = o.kfirst + 2;
  if (o.hyp.th0 > t && o.hyp.th0 > o.design.xs[o.m - 2]) w.h = o.m - 3;
  // an upper side that starts at or beyond the last data value has no point
  // to evaluate (only reachable by direct calls, not through sl_geo)
  if (w.f == 1 && w.h > o.m - 1) return false;
  return true;
}

// the rounding of rho from its tables, well below 1e-14 away from +-1
static const double rho_slack = 1e-14;

int RunSkip::next(int j) {
  if (!o.cfg.fast || !o.cfg.geo_runs) return j;
  if (rest > 0) {
    rest--;
    return j;
  }
  while (walk_visits(w, j)) {
    int j2 = j + w.f * (len - 1);
    if (!walk_visits(w, j2)) j2 = w.g;
    double a, b;
    walk_ends(o, w, j, a, b);
    double rs = o.rho(a, j), r1, r2;
    if (j2 == j) {
      rho_range(o, j, a, b, rs, o.rho(b, j), r1, r2);
    } else {
      double a2, b2;
      walk_ends(o, w, j2, a2, b2);
      double re = o.rho(b2, j2), A = o.design.arc_sum(j, j2);
      r1 = 0.5 * (rs + re - A) - rho_slack;
      r2 = 0.5 * (rs + re + A) + rho_slack;
    }
    if (geo_run_negligible(o, c, r1, r2, points)) {
      if (o.tally) o.tally->geo_skipped += (j2 - j) * w.f + 1;
      j = j2 + w.f;
      if (len < (1 << 29)) len *= 2;
      wait = 1;
    } else if (len > 1) {
      len /= 2;
    } else {
      rest = wait - 1;
      wait = std::min(2 * wait, 16);
      return j;
    }
  }
  return j;
}

double engine::walk_pieces(const GeoEngine& o, const Walk& w, piece_fun piece, double* err) {
  double S = 0.0, E = 0.0;
  Cond c(o);
  RunSkip skip(o, c, w, true);
  for (int j = skip.next(w.h); walk_visits(w, j); j = skip.next(j + w.f)) {
    double a, b, e1 = 0.0, e2 = 0.0;
    walk_ends(o, w, j, a, b);
    o.hyp.rows.need(j);
    double A = o.design.xa[j] + o.hyp.zp_num[j] / o.hyp.zp_den[j];
    if ((j <= 0 || A > o.design.xs[j - 1]) && A < o.design.xs[j]) {
      S += (o.*piece)(j, a, A, -w.f, &e1);
      S += (o.*piece)(j, A, b, w.f, &e2);
    } else {
      S += (o.*piece)(j, a, b, 1, &e1);
    }
    E += e1 + e2;
  }
  *err = E;
  return S;
}
