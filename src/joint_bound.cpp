// The bound of the joint SL over alpha (joint_bound.h).
//
// With theta0 inside the data and the variance unknown, the joint SL at
// (theta0, alpha0) is (engine_geo2.cpp)
//   SL(alpha0) = 2 F(d-1, -W) + int_{|x| < W} f_(d-1)(x) S(x) dx,
//   W = w_a0 = sqrt(1 - rss / rss_a0),
// S(x) the theta-only SL at the inner statistics of x: with
// R = rss_a0 (1 - x^2), c = cx_a0 x + c0_a0 and D = R + c^2,
//   w0 = c / sqrt(D),  wmax^2 = 1 - rss / D.
// S is at most 1 and at most geo_sl_bound(|w0|, wmax) (engine_geo_bounds.cpp),
// which reads them through
//   u^2 = (wmax^2 - w0^2) / (1 - w0^2) = 1 - rss / R      (free of c)
// and |w0| itself: it falls with u and grows with |w0|, and |w0| grows with
// q = |c| / sqrt(R) (|w0| = q / sqrt(1 + q^2)).  Over every alpha0:
//   rss_a0 >= r0, so R >= r0 (1 - x^2) and u >= u_lo(x), u_lo^2 = 1 - rss / (r0 (1 - x^2));
//   |c| / sqrt(rss_a0) <= Dc |x| + Cq, so q <= q_hi(x) = (Dc |x| + Cq) / sqrt(1 - x^2).
// So S(x) <= Sb(x) = min(1, geo_sl_bound at (u_lo(x), q_hi(x))), the same
// for every alpha0, and as S <= 1, for every W' <= W
//   SL(alpha0) <= 2 F(d-1, -W') + 2 int_0^W' f_(d-1) Sb,
// the right side being non-increasing in W' (its derivative is
// 2 f_(d-1)(W') (Sb(W') - 1) <= 0).  W >= W0 = sqrt(1 - rss / r0) for every
// alpha0, so the right side at W' = W0 bounds the SL over every alpha0.
// Sb(x) grows with |x| (u_lo falls, q_hi grows), so on panels
// [x_j, x_j+1] of [0, W0] the integral is at most the sum of the panels'
// masses F(d-1, -x_j) - F(d-1, -x_j+1) times Sb(x_j+1), and the panels
// not summed yet at most their mass (Sb <= 1).
//   The SLs computed carry the errors of the theta-only engine (the budget
// of the interval search's wstar: acc_geo relative, 4 acc (m + 2) / n + 1e-9
// absolute), added to Sb here; the outer rule's own error is left to the
// caller's margin.
#include "joint_bound.h"
#include "geo_engine.h"
#include <cmath>

namespace joint_bound {

double max_over_alpha(const SlInputs& in, const AlphaFamily& f, double target) {
  const double rss = in.response.rss, r0 = f.r0;
  if (!in.vu || in.d < 4 || !(rss > 0.0) || !(r0 > rss) || !R_FINITE(r0) || !(f.Dc >= 0.0) ||
      !(f.Cq >= 0.0) || !R_FINITE(f.Dc) || !R_FINITE(f.Cq))
    return 1.0;
  const int k = in.d - 1;
  const double W0 = std::sqrt(1.0 - rss / r0);
  const double abs_err = 4.0 * in.acc * (in.m + 2.0) / in.n + 1e-9;
  // panels of at most a sixteenth of [0, W0] and half the cosine law's scale
  // 1 / sqrt(k), so that the step bound follows the density's fall
  const double width = std::min(W0 / 16.0, 0.5 / std::sqrt((double)k));
  const int panels = std::max(1, (int)std::ceil(W0 / width - 1e-9));
  GeoEngine eng(in);
  const double FW = cosine_law::F(k, -W0);
  double J = 2.0 * FW;
  double Fprev = cosine_law::F(k, 0.0);   // F(k, -x_j): the mass beyond x_j
  for (int j = 1; j <= panels; j++) {
    // the rest of the integral is at most its mass: done when even that
    // stays below the target
    if (J + 2.0 * (Fprev - FW) <= target) return J + 2.0 * (Fprev - FW);
    if (J > target) return 1.0;
    double x = j == panels ? W0 : W0 * j / panels;
    double Fx = j == panels ? FW : cosine_law::F(k, -x);
    double mass = Fprev - Fx;
    Fprev = Fx;
    double b1 = 1.0 - x * x;
    double u2 = 1.0 - rss / (r0 * b1);
    double Sb = 1.0;
    if (u2 > 0.0 && b1 > 0.0) {
      double q = (f.Dc * x + f.Cq) / std::sqrt(b1);
      double w = q / std::sqrt(1.0 + q * q);
      double wm = std::sqrt(w * w + u2 * (1.0 - w * w));
      double g = eng.geo_sl_bound(w, wm);
      if (R_FINITE(g)) Sb = std::min(1.0, g * (1.0 + in.acc_geo) + abs_err);
    }
    J += 2.0 * mass * Sb;
  }
  return J > target ? 1.0 : std::min(1.0, J);
}

// Over a data interval the bound reads theta0 through |w0| alone: at the
// least-squares alpha c0_a0 = ygam0 (the residual there is free of the
// direction b of alpha_bound, so <r, b> = 0), r0 = yy (1 - w0^2) and
// ygam0^2 / r0 = w0^2 / (1 - w0^2) with w0 = ygam0 / sqrt(yy); and
// Dc = |D| <= 1, D being the determinant of the inner products of two
// orthonormal pairs (the fixed regressors' basis and the slopes'
// directions; for the constant model one inner product of unit vectors).
// With Dc = 1 the bound grows with |w0| (r0 falls, Cq grows), so every
// theta0 of the interval with |w0| <= w_star has a joint SL below target.
double w_star(const SlInputs& in, double target) {
  const double yy = in.response.yy;
  if (!in.vu || !(yy > 0.0) || !(target > 0.0)) return -1.0;
  auto bound = [&](double w) {
    AlphaFamily f;
    f.r0 = yy * (1.0 - w * w) * (1.0 - 1e-9);
    f.Dc = 1.0 + 1e-8;
    f.Cq = std::sqrt(w * w / (1.0 - w * w) + f.Dc * f.Dc) * (1.0 + 1e-8);
    return max_over_alpha(in, f, target);
  };
  if (!(bound(0.0) < target)) return -1.0;
  double lo = 0.0, hi = 1.0;
  for (int i = 0; i < 50; i++) {
    double mid = 0.5 * (lo + hi);
    if (bound(mid) < target) lo = mid;
    else hi = mid;
  }
  // (room for the rounding of |w0| in closed form against the hypothesis's)
  return lo * (1.0 - 1e-9);
}

}  // namespace joint_bound
