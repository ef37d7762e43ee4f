// Set-up of a hypothesised change-point theta0: snapping, the observed
// statistics, and the per-interval tables of the SL engines.
#include "tulm.h"

// gam is one of the stored constant vectors at t
bool Ctulm::in_const_region(double t) const {
  if (xs[m - 2] <= t && t < xs[m - 1]) return true;
  if (model_type == 0 && xs[0] < t && t <= xs[1]) return true;
  if (model_type == 1 && t <= xs[0]) return true;
  if (model_type == 2 && std::fabs(t) > TULM_DBL_MAX) return true;
  return false;
}

void Ctulm::set_theta0(double theta0, METHOD method) {
  // 1.
  if (ISNAN(theta0)) throw_error(_("invalid 'theta0' value"));
  // 2. interval and snapping
  int kk;
  if (xs[0] - theta0 >= TULM_ZERO) {
    kk = 0;
  } else {
    kk = m;
    for (int j = 1; j < m; j++)
      if (xs[j] - theta0 >= TULM_ZERO) {
        kk = j;
        break;
      }
  }
  k0 = kk;
  th0 = std::fabs(theta0) < TULM_ZERO ? 0.0 : theta0;
  if (k0 >= 1 && std::fabs(xs[k0 - 1] - theta0) < TULM_ZERO) th0 = xs[k0 - 1];
  // 3.
  if (model_type == 0) th0out = th0 <= xs[0] || th0 >= xs[m - 1];
  else th0out = th0 >= xs[m - 1];
  // 4.
  double best = 0.0;
  mle(false, &best);
  if (vu) best /= yy;
  wmax = std::sqrt(best > 0.0 ? best : 0.0);   // NaN counts as 0
  // 5. g0 = gam(th0) = sg0 * (a combination G of the vectors b(p, k)) and
  // the change-point regressor F = q_f(th0); every inner product with them
  // comes from the Gram sums, O(1) each
  bool geo = method == GEO || method == GEO2 || method == INIT;
  Src G, F;
  double sg0 = 0.0;
  if (th0out) {
    ygam0 = 0.0;
    w0 = 0.0;
  } else {
    gam_src(th0, k0, G, sg0);
    F = src_qf(th0, k0);
    ygam0 = sg0 * gram_y(G);
    w0 = vu ? ygam0 / std::sqrt(yy) : ygam0;
  }
  // 6. tables of the geometric engines
  if (geo && !th0out) {
    Src L;
    double sl = 0.0;
    gam_src(xs[m - 2], m - 2, L, sl);
    rho_last = thresh(sl * sg0 * gram(L, G));
    if (model_type == 0) {
      gam_src(xs[1], 1, L, sl);
      rho_first = thresh(sl * sg0 * gram(L, G));
    } else if (model_type == 1) {
      gam_src(xs[0], 0, L, sl);   // gam_left
      rho_first = thresh(sl * sg0 * gram(L, G));
    } else {
      rho_first = thresh(sg0 * gram(src_1(0), G) / rs11);
    }
    bool cst = in_const_region(th0);
    double ff0 = ff(th0, k0);
    // inside a regular interval gam(th0) is the normalised F itself: the
    // products with G are those with F (the same terms in the same order)
    bool same = G.len == F.len;
    for (int i = 0; same && i < G.len; i++)
      same = G.c[i] == F.c[i] && G.p[i] == F.p[i] && G.k[i] == F.k[i];
    same = same && std::isfinite(th0);
    gr1.resize(m + 1);
    grx.resize(m + 1);
    gram_rows(G, &gr1[0], &grx[0]);
    for (int k = 0; k <= m; k++) {
      double g1 = gr1[k], gx = grx[k];
      q10[k] = thresh(sg0 * g1);
      qx0[k] = thresh(sg0 * gx);
      thZp_num[k] = thresh(qx0[k] * fx1[k] - fxx[k] * q10[k]);
      thZp_den[k] = thresh(f11[k] * qx0[k] - fx1[k] * q10[k]);
      // q_f at an infinite theta0 has infinite and undefined entries
      if (same) {
        f01[k] = thresh(g1);
        f0x[k] = thresh(gx);
      } else {
        f01[k] = std::isfinite(th0) ? thresh(gram(F, src_1(k))) : TULM_NAN;
        f0x[k] = std::isfinite(th0) ? thresh(gram(F, src_x(k))) : TULM_NAN;
      }
      double r;
      if (fdet[k] == 0.0) {
        r = 1.0;
      } else {
        if (cst)
          r = (fxx[k] * q10[k] * q10[k] - 2.0 * fx1[k] * q10[k] * qx0[k] + f11[k] * qx0[k] * qx0[k]) / fdet[k];
        else
          r = ((fxx[k] * f01[k] * f01[k] - 2.0 * fx1[k] * f01[k] * f0x[k] + f11[k] * f0x[k] * f0x[k]) / fdet[k]) /
              ff0;
        if (std::fabs(r) < TULM_ZERO) r = 0.0;
        if (r > TULM_ONE) r = 1.0;
      }
      rhosq_max[k] = r;
    }
  }
  // 7.
  // (relative for a known variance, where w0 keeps the units of the data)
  if (std::fabs(wmax - std::fabs(w0)) < TULM_ZERO * (vu ? 1.0 : wmax)) wmax = std::fabs(w0);
  // 8. the Monte-Carlo engine needs a defined, non-zero direction gam(th0);
  // its draws work in observation space and need no d-vector per interval.
  // The reference draws in the M coordinates build those tables (O(n d))
  // when they are used.
  mc_coords = false;
  if ((method == INIT || method == MC) && !th0out) {
    Vector<double> g0 = gam(th0, k0);
    threshold(g0);
    check_M(g0);
  }
  if (method == MC && !fast) mc_reference();
}
