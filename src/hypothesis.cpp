// Set-up of a hypothesis: the change-point theta0 (snapping, the observed
// statistics, the per-interval tables of the SL engines) and the intercept
// alpha0 at it (the residual sum of squares of the lines through the pair).
#include "hypothesis.h"
#include "alpha_profile.h"
#include "estimation.h"
#include "constants.h"
#include "errors.h"
#include "nls.h"
#include "vector_helpers.h"

using TNT::Vector;

namespace {

typedef Design::Src Src;

// gam is one of the stored constant vectors at t
bool in_const_region(const Design& design, const HypSizes& s, double t) {
  const int m = s.m, model_type = s.model_type;
  if (design.xs[m - 2] <= t && t < design.xs[m - 1]) return true;
  if (model_type == 0 && design.xs[0] < t && t <= design.xs[1]) return true;
  if (model_type == 1 && t <= design.xs[0]) return true;
  if (model_type == 2 && std::fabs(t) > TULM_DBL_MAX) return true;
  return false;
}

// 2. the data interval of theta0: the smallest k with theta0 less than
// TULM_ZERO below xs[k], m if none
int data_interval(const std::vector<double>& xs, int m, double theta0) {
  // the first j with xs[j] - theta0 >= TULM_ZERO, by halving: the rounded
  // difference does not decrease with xs[j], so the test is monotone in j
  int lo = 0, hi = m;
  while (lo < hi) {
    int mid = lo + (hi - lo) / 2;
    if (xs[mid] - theta0 >= TULM_ZERO) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}

// theta0 snapped to 0 and to the data value at the left end of interval k
double snap_theta0(const std::vector<double>& xs, int k, double theta0) {
  double t = std::fabs(theta0) < TULM_ZERO ? 0.0 : theta0;
  if (k >= 1 && std::fabs(xs[k - 1] - theta0) < TULM_ZERO) t = xs[k - 1];
  return t;
}

// the inner products of gam(th0) = sg0 G with the constant directions at
// the ends of the axis: rho_last, rho_first
void end_correlations(const Design& design, const HypSizes& s, const Src& G, double sg0, double& rho_last,
                      double& rho_first) {
  const std::vector<double>& xs = design.xs;
  const int m = s.m, model_type = s.model_type;
  Src L;
  double sl = 0.0;
  design.gam_src(xs[m - 2], m - 2, L, sl);
  rho_last = thresh(sl * sg0 * design.gram(L, G));
  if (model_type == 0) {
    design.gam_src(xs[1], 1, L, sl);
    rho_first = thresh(sl * sg0 * design.gram(L, G));
  } else if (model_type == 1) {
    design.gam_src(xs[0], 0, L, sl);   // gam_left
    rho_first = thresh(sl * sg0 * design.gram(L, G));
  } else {
    rho_first = thresh(sg0 * design.gram(design.src_1(0), G) / design.fixed.rs11());
  }
}

// inside a regular interval gam(th0) is the normalised F itself: the
// products with G are those with F (the same terms in the same order)
bool same_terms(const Src& G, const Src& F, double th0) {
  bool same = G.len == F.len;
  for (int i = 0; same && i < G.len; i++)
    same = G.c[i] == F.c[i] && G.p[i] == F.p[i] && G.k[i] == F.k[i];
  return same && std::isfinite(th0);
}

// the quadratic form of interval k's closed forms at (a, b), over fdet (the
// same about any anchor)
double interval_form(const Design& design, int k, double a, double b) {
  return (design.faa[k] * a * a - 2.0 * design.fa1[k] * a * b + design.f11[k] * b * b) / design.fdet[k];
}

}  // namespace

void Hypothesis::set_theta0(const Design& design, const Response& response, const HypSizes& s,
                            double theta0, METHOD method) {
  const int m = s.m, model_type = s.model_type;
  const bool vu = s.vu;
  Hypothesis& hyp = *this;
  // 1.
  if (ISNAN(theta0)) throw_error(_("invalid 'theta0' value"));
  // 2. interval and snapping
  hyp.k0 = data_interval(design.xs, m, theta0);
  hyp.th0 = snap_theta0(design.xs, hyp.k0, theta0);
  // 3.
  if (model_type == 0) hyp.th0out = hyp.th0 <= design.xs[0] || hyp.th0 >= design.xs[m - 1];
  else hyp.th0out = hyp.th0 >= design.xs[m - 1];
  // 4.
  double best = mle_scan_cached(design, response, s.kfirst, s.fast).best;
  if (vu) best /= response.yy;
  hyp.wmax = std::sqrt(best > 0.0 ? best : 0.0);   // NaN counts as 0
  // 5. g0 = gam(th0) = sg0 * (a combination G of the vectors b(p, k)) and
  // the change-point regressor F = q_f(th0); every inner product with them
  // comes from the Gram sums, O(1) each
  bool geo = method == GEO || method == GEO2 || method == INIT;
  Src G, F;
  double sg0 = 0.0;
  if (hyp.th0out) {
    hyp.ygam0 = 0.0;
    hyp.w0 = 0.0;
  } else {
    design.gam_src(hyp.th0, hyp.k0, G, sg0);
    F = design.src_qf(hyp.th0, hyp.k0);
    hyp.ygam0 = sg0 * response.gram_y(design, G);
    hyp.w0 = vu ? hyp.ygam0 / std::sqrt(response.yy) : hyp.ygam0;
  }
  // 6. tables of the geometric engines
  // (the theta-only SL on the fast path fills the rows as the walk reads them)
  if (geo && !hyp.th0out) set_geo_tables(design, s, G, F, sg0, method == GEO && s.fast && lazy_rows);
  // 7.
  // (relative for a known variance, where w0 keeps the units of the data)
  if (std::fabs(hyp.wmax - std::fabs(hyp.w0)) < TULM_ZERO * (vu ? 1.0 : hyp.wmax)) hyp.wmax = std::fabs(hyp.w0);
}

// 6. the per-interval tables of the geometric engines for g0 = sg0 G and
// F = q_f(th0): all rows now, or (lazy) each block of rows when first read
void Hypothesis::set_geo_tables(const Design& design, const HypSizes& s, const Src& G, const Src& F, double sg0,
                                bool lazy) {
  const int m = s.m;
  Hypothesis& hyp = *this;
  end_correlations(design, s, G, sg0, hyp.rho_last, hyp.rho_first);
  geo_in.G = G;
  geo_in.F = F;
  geo_in.sg0 = sg0;
  geo_in.cst = in_const_region(design, s, hyp.th0);
  geo_in.ff0 = design.ff(hyp.th0, hyp.k0);
  geo_in.same = same_terms(G, F, hyp.th0);
  geo_in.th0_finite = std::isfinite(hyp.th0);
  hyp.gr1.resize(m + 1);
  hyp.grx.resize(m + 1);
  if (lazy) {
    rows.start(this, &design, m);
  } else {
    rows.full();
    fill_geo_rows(design, 0, m);
  }
}

void Hypothesis::fill_geo_rows(const Design& design, int k1, int k2) {
  Hypothesis& hyp = *this;
  const Src &G = geo_in.G, &F = geo_in.F;
  const double sg0 = geo_in.sg0, ff0 = geo_in.ff0;
  const bool cst = geo_in.cst, same = geo_in.same, fin = geo_in.th0_finite;
  design.gram_rows(G, &hyp.gr1[0], &hyp.grx[0], k1, k2);
  for (int k = k1; k <= k2; k++) {
    double g1 = hyp.gr1[k], gx = hyp.grx[k];
    // (zero below 2^-40 of the sizes of their terms, as the design's forms)
    const double s0 = design.rs0[k], s1 = design.rs1[k];
    hyp.q10[k] = thresh(sg0 * g1, s0);
    hyp.qa0[k] = thresh(sg0 * gx, s1);
    hyp.zp_num[k] = thresh(hyp.qa0[k] * design.fa1[k] - design.faa[k] * hyp.q10[k], s0 * s1 * s1);
    hyp.zp_den[k] = thresh(design.f11[k] * hyp.qa0[k] - design.fa1[k] * hyp.q10[k], s0 * s0 * s1);
    // q_f at an infinite theta0 has infinite and undefined entries
    if (same) {
      hyp.f01[k] = thresh(g1, s0 * std::sqrt(ff0));
      hyp.f0a[k] = thresh(gx, s1 * std::sqrt(ff0));
    } else {
      hyp.f01[k] = fin ? thresh(design.gram(F, design.src_1(k)), s0 * std::sqrt(ff0)) : TULM_NAN;
      hyp.f0a[k] = fin ? thresh(design.gram(F, design.src_x(k)), s1 * std::sqrt(ff0)) : TULM_NAN;
    }
    double r;
    if (design.fdet[k] == 0.0) {
      r = 1.0;
    } else {
      r = cst ? interval_form(design, k, hyp.q10[k], hyp.qa0[k]) : interval_form(design, k, hyp.f01[k], hyp.f0a[k]) / ff0;
      if (std::fabs(r) < TULM_ZERO) r = 0.0;
      if (r > TULM_ONE) r = 1.0;
    }
    hyp.rhosq_max[k] = r;
  }
}

void GeoRowsCache::start(Hypothesis* h, const Design* d, int mm) {
  owner = h;
  design = d;
  m = mm;
  size_t nb = (size_t)(mm >> shift) + 1;
  if (stamp.size() != nb || ++epoch == 0) {
    stamp.assign(nb, 0);
    epoch = 1;
  }
  lazy = true;
}

// (a design built again since start, of another size, keeps the zeros its
// set-up gave the tables, until the next theta0)
void GeoRowsCache::fill_block(int b) const {
  int k1 = b << shift, k2 = std::min(m, k1 + (1 << shift) - 1);
  if (design->m == m && owner->q10.size() == (size_t)m + 1) owner->fill_geo_rows(*design, k1, k2);
  stamp[b] = epoch;
}

void GeoRowsCache::need_all() const {
  if (!lazy) return;
  for (int b = 0; b <= (m >> shift); b++)
    if (stamp[b] != epoch) fill_block(b);
}

namespace {

// The line model with th0 outside the data: the RSS of the line through
// (th0, a0).  In the basis u1, u2 of the fixed regressors r = (R1, p2) + rc
// and h = irSx - th0 irS1 = (H1, sh), so the RSS is
// |rc|^2 + (R1 sh - p2 H1)^2 / (H1^2 + sh^2), with no large terms
// cancelling when th0 and a0 are far out.
double rss_line_outside(const Design& design, const Response& response, const Hypothesis& hyp, int n) {
  const Vector<double>& irSx = design.fixed.col(1);
  const Vector<double>& u1 = design.fixed.basis(0);
  const Vector<double>& u2 = design.fixed.basis(1);
  const double sxx = design.fixed.gram(1, 1), rs11 = design.fixed.rs11();
  const Vector<double>& irsy = response.irsy;
  Vector<double> rc = design.fixed.residual(irsy);
  double cu = dot(irSx, u1), sh = std::sqrt(std::max(0.0, sxx - cu * cu));
  double p1 = 0.0, p2 = 0.0;
  for (int i = 0; i < n; i++) {
    p1 += u1[i] * (irsy[i] - rc[i]);
    p2 += u2[i] * (irsy[i] - rc[i]);
  }
  double R1 = p1 - hyp.a0 * rs11, H1 = cu - hyp.th0 * rs11;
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
  return dot(rc, rc) + cr * cr / den;
}

// The line model with th0 inside the data: the RSS of r = irsy - a0 irS1
// off the broken-line directions s, g at th0; with coeffs, also the
// coefficients cx_a0, c0_a0 of the joint statistic.
double rss_line_inside(const Design& design, Hypothesis& hyp, int d, const Vector<double>& r, bool coeffs) {
  const Vector<double>& u1 = design.fixed.basis(0);
  const Vector<double>& u2 = design.fixed.basis(1);
  Vector<double> s = alpha_profile::gsm(design, hyp.th0, hyp.k0);
  Vector<double> g = alpha_profile::gfr(design, hyp.th0, hyp.k0);
  Vector<double> b = alpha_profile::gbar(design, hyp.th0, hyp.k0);
  alpha_profile::clean_first(s, d);
  alpha_profile::clean_first(g, d);
  alpha_profile::clean_first(b, d);
  double rs = dot(r, s), rg = dot(r, g);
  double raw = dot(r, r) - rs * rs - rg * rg;
  if (coeffs) {
    double D = dot(u1, g) * dot(u2, s) - dot(u1, s) * dot(u2, g);
    hyp.cx_a0 = -std::sqrt(std::max(0.0, raw)) * D;
    hyp.c0_a0 = dot(r, b) * D + hyp.ygam0;
  }
  return raw;
}

// The constant model with th0 outside the data: the constant a0,
// |rc|^2 + (p1 - a0 rs11)^2, rc free of u1.
double rss_constant_outside(const Design& design, const Response& response, const Hypothesis& hyp, int n) {
  const Vector<double>& u1 = design.fixed.basis(0);
  const double rs11 = design.fixed.rs11();
  const Vector<double>& irsy = response.irsy;
  Vector<double> rc = design.fixed.residual(irsy);
  double p1 = 0.0;
  for (int i = 0; i < n; i++) p1 += u1[i] * (irsy[i] - rc[i]);
  double R1 = p1 - hyp.a0 * rs11;
  return dot(rc, rc) + R1 * R1;
}

// The constant model with th0 inside the data: the RSS of r off the
// direction g at th0, and with coeffs the joint statistic's coefficients.
double rss_constant_inside(const Design& design, Hypothesis& hyp, int d, const Vector<double>& r, bool coeffs) {
  const Vector<double>& u1 = design.fixed.basis(0);
  Vector<double> g = alpha_profile::gfr(design, hyp.th0, hyp.k0);
  Vector<double> bp = alpha_profile::gbar_prime(design, hyp.th0, hyp.k0);
  alpha_profile::clean_first(g, d);
  alpha_profile::clean_first(bp, d);
  double rg = dot(r, g);
  double raw = dot(r, r) - rg * rg;
  if (coeffs) {
    double D = dot(u1, g);
    hyp.cx_a0 = -std::sqrt(std::max(0.0, raw)) * D;
    hyp.c0_a0 = dot(r, bp) * D + hyp.ygam0;
  }
  return raw;
}

}  // namespace

// Set-up of a hypothesised alpha0 at the change-point th0: the residual sum
// of squares of the lines through (th0, alpha0) and the statistics of the
// joint SL engines.
void Hypothesis::set_alpha0(const Design& design, const Response& response, const HypSizes& s, double alpha0,
                            METHOD method) {
  const int model_type = s.model_type, n = s.n, d = s.d;
  Hypothesis& hyp = *this;
  const Vector<double>& irS1 = design.fixed.col(0);
  if (std::fabs(alpha0) > TULM_DBL_MAX || ISNAN(alpha0)) throw_error(_("invalid 'alpha0' value"));
  hyp.a0 = alpha0;
  Vector<double> r(n);
  for (int i = 0; i < n; i++) r[i] = response.irsy[i] - hyp.a0 * irS1[i];
  bool coeffs = method != AF && method != AF2;
  if (model_type == 0 || model_type == 1) {
    double raw;
    if (model_type == 0)
      raw = hyp.th0out ? rss_line_outside(design, response, hyp, n) : rss_line_inside(design, hyp, d, r, coeffs);
    else
      raw = hyp.th0out ? rss_constant_outside(design, response, hyp, n)
                       : rss_constant_inside(design, hyp, d, r, coeffs);
    hyp.rss_a0 = raw;
    hyp.sqrt_rss_a0 = std::sqrt(std::max(0.0, raw));
  }
  // rounding of the data is 0 (relative to the response's own size)
  if (hyp.rss_a0 <= d * response.y_floor * response.y_floor) hyp.rss_a0 = 0.0;
  if (hyp.rss_a0 == 0.0) hyp.sqrt_rss_a0 = 0.0;
  if (response.rss == 0.0) hyp.w_a0 = 1.0;
  else hyp.w_a0 = std::sqrt(std::max(0.0, 1.0 - response.rss / hyp.rss_a0));
}
