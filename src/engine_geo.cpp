// The geometric "clr" SL of a change-point.  Conditional on <U, g0> = w0 the
// SL is assembled side by side and sign by sign from closed-form terms (the
// largest single-point exceedance probability along the curve) and
// integrals of a crossing intensity over the stretches of each data
// interval where crossings of wmax are possible.  This file assembles the SL
// with the variance unknown; the variance known is engine_geo_vk.cpp, the
// walk along the data intervals engine_walk.cpp, the integrand
// engine_geo_intensity.cpp.
#include "geo_engine.h"
#include "engine_util.h"
#include "engine_walk.h"
#include "engine_geo_bounds.h"
#include "engine_geo_intensity.h"
#include <algorithm>

using namespace engine;

static inline double cc_of(const SlInputs& o, double wmax, int k) {
  o.hyp.rows.need(k);
  return std::sqrt((1.0 - o.hyp.rhosq_max[k]) * (1.0 - wmax * wmax)) / wmax;
}

double GeoEngine::sl_reaching(double reach, double* err) const {
  if (err) *err = 0.0;
  if (tally) tally->reset_geo();
  if (hyp.th0out) return cap1(geo_ex());
  if (std::fabs(w0) >= wmax) return 1.0;
  // the second sign of each pair takes the other sign of w0, and each pair
  // starts with the sign the one before ended with
  const GeoEngine other(*this, -w0);
  const GeoEngine* g = this;
  double S = 0.0, E = 0.0, e = 0.0;
  // one side and sign, with what is left to reach
  auto add = [&](double t) {
    if (S >= reach) return;
    S += g->geo(t, &e, reach - S);
    E += e;
  };
  if (hyp.th0 < design.xs[m - 2]) {
    add(design.xs[m - 2]);
    g = g == this ? &other : this;
    add(design.xs[m - 2]);
  }
  double L = kfirst >= 0 ? design.xs[kfirst] : -TULM_INF;
  if (hyp.th0 > L) {
    add(L);
    g = g == this ? &other : this;
    add(L);
  }
  if (err) *err = E;
  return cap1(S);
}

double GeoEngine::geo(double t, double* err, double reach) const {
  *err = 0.0;
  double r;
  if (vu) r = diagonal ? geo_vu_D(t, err, reach) : geo_vu_ND(t, err);
  else r = diagonal ? geo_vk_D(t, err, reach) : geo_vk_ND(t, err);
  return cap1(r);
}

double GeoEngine::geo_ex() const { return vu ? geo_vu_ex() : geo_vk_ex(); }

// tube formula for the whole curve
double GeoEngine::geo_vu_ex() const {
  return 2.0 * cosine_law::F(d - 1, -wmax) + std::pow(1.0 - wmax * wmax, d / 2.0 - 1.0) * design.gam_length / M_PI;
}

double GeoEngine::geo_vu_ND(double t, double* err) const {
  *err = 0.0;
  Walk w;
  if (!walk_setup(*this, t, w)) return 0.0;
  Cond c(*this);
  double o = walk_first_rho(*this, w);
  double B = c.hi > o ? cosine_law::F(d - 2, -(c.z > o ? c.umin : c.u(o))) : 0.0;
  double S = walk_pieces(*this, w, &GeoEngine::geo_vu_NDab, err);
  return cap1(B + S);
}


// The increase of the single-point exceedance probability over a monotone
// piece of interval k, from correlation ra at its near end to rb at its far
// end: at most its value at the piece's best correlation, so 0 where that
// tail is negligible.
static inline double vu_point_increase(const GeoEngine& o, const Cond& c, double ra, double rb) {
  int dd = o.d - 2;
  double P = 0.0;
  double ubest = ra > rb ? (c.z > rb ? c.umin : c.u(rb)) : (rb > c.z ? c.umin : c.u(rb));
  if (o.geo_tail_negligible(ubest)) {
  } else if (ra > rb) {
    if (ra > c.z) {
      double P1 = ra > c.hi ? 1.0 : cosine_law::F(dd, c.u(ra));
      double P2 = c.z > rb ? cosine_law::F(dd, c.umin) : cosine_law::F(dd, c.u(rb));
      P = P1 - P2;
    }
  } else {
    if (c.z > ra) {
      double P1 = c.lo > ra ? 1.0 : cosine_law::F(dd, c.u(ra));
      double P2 = rb > c.z ? cosine_law::F(dd, c.umin) : cosine_law::F(dd, c.u(rb));
      P = P1 - P2;
    }
  }
  return P;
}

namespace {
// The stretch of a piece where crossings of wmax are possible: from tlo to
// thi, split at tz (where rho = z) when split is set.
struct Span {
  double tlo, thi, tz;
  bool split;
};
}  // namespace

// The correlations [rmin, rmax] of a monotone piece of interval k clipped
// to the band [lo, hi] where wmax can be reached and to z +- cc, and mapped
// back to t (the piece's ends t1, t2 when nothing was clipped); false: the
// clipped range is empty.
static inline bool vu_span(const Correlation& o, const Cond& c, int k, double rmax, double rmin, double t1, double t2,
                           int hilo, Span& s) {
  bool clipped = false;
  if (rmax > c.hi) {
    rmax = c.hi;
    clipped = true;
  }
  if (c.lo > rmin) {
    rmin = c.lo;
    clipped = true;
  }
  double cc = cc_of(o, c.wmax, k);
  if (c.z - cc > rmax || rmin > c.z + cc) return false;
  if (rmax > c.z + cc) {
    rmax = c.z + cc;
    clipped = true;
  }
  if (c.z - cc > rmin) {
    rmin = c.z - cc;
    clipped = true;
  }
  if (clipped) {
    t1 = o.rho_inv(rmax, k, hilo);
    t2 = o.rho_inv(rmin, k, hilo);
  }
  s.tlo = std::min(t1, t2);
  s.thi = std::max(t1, t2);
  s.split = false;
  s.tz = 0.0;
  if ((c.z - rmax) * (c.z - rmin) < 0.0) {
    s.tz = o.rho_inv(c.z, k, hilo);
    s.split = !(std::fabs(s.tz - s.thi) < TULM_ZERO || std::fabs(s.tz - s.tlo) < TULM_ZERO || is_inf(s.tz));
  }
  return true;
}

double GeoEngine::geo_vu_NDab(int k, double a, double b, int hilo, double* err) const {
  *err = 0.0;
  if (std::fabs(a - b) < TULM_ZERO || a == b) return 0.0;
  Cond c(*this);
  double ra = rho(a, k), rb = rho(b, k);
  double rmax = std::max(ra, rb), rmin = std::min(ra, rb);
  if (c.lo > rmax || rmin > c.hi) return 0.0;
  double P = vu_point_increase(*this, c, ra, rb);
  if (geo_stretch_negligible(*this, c, k, a, b, rmin, rmax)) return cap1(P);
  Span s;
  if (!vu_span(*this, c, k, rmax, rmin, a, b, hilo, s)) return P;
  double I = 0.0, E = 0.0;
  if (s.split) {
    I = quad(*this, k, s.thi, s.tz, &E) + quad(*this, k, s.tz, s.tlo, &E);
  } else {
    I = quad(*this, k, s.thi, s.tlo, &E);
  }
  *err = E;
  return cap1(P + I);
}

double GeoEngine::geo_vu_D(double t, double* err, double reach) const {
  *err = 0.0;
  Walk w;
  if (!walk_setup(*this, t, w)) return 0.0;
  Cond c(*this);
  double r = rho(t);
  if (r > c.hi) return 0.0;
  double B = cosine_law::F(d - 2, -(c.z > r ? c.umin : c.u(r)));
  double S = 0.0, E = 0.0;
  RunSkip skip(*this, c, w, false);
  for (int j = skip.next(w.h); walk_visits(w, j); j = skip.next(j + w.f)) {
    double ta, tb;
    walk_ends(*this, w, j, ta, tb);
    double rn = rho(ta, j);
    double rf = w.f == 1 ? rho(tb, j) : (j < 1 ? rho(-TULM_INF, 0) : rho(tb, j));
    if (c.lo > rn) break;
    if (rf > c.hi) continue;
    double q1, q2;
    rho_range(*this, j, ta, tb, rn, rf, q1, q2);
    if (geo_stretch_negligible(*this, c, j, ta, tb, q1, q2)) continue;
    Span s;
    if (!vu_span(*this, c, j, rn, rf, j <= 0 ? -TULM_INF : design.xs[j - 1], design.xs[j], 1, s)) continue;
    if (s.split) {
      S += quad(*this, j, s.thi, s.tz, &E);
      S += quad(*this, j, s.tz, s.tlo, &E);
    } else {
      S += quad(*this, j, s.thi, s.tlo, &E);
    }
    if (B + S >= reach) break;
  }
  *err = E;
  return cap1(B + S);
}
