// Exact maximum-likelihood fit: the change-point maximising <Wy, gam>^2,
// found interval by interval in closed form, and the estimates at it.
#include "tulm.h"
#include "report.h"

// Steps 1 to 3 of the fit: the scan over the data intervals.  It depends on
// the response only through Wy, so the fast path keeps its result with a copy
// of the Wy it was run on and reuses it while Wy is unchanged (a hypothesis
// set-up asks for it once per theta0).
double Ctulm::mle_value(double* out, Estimates* est) const {
  double th, best;
  int kh;
  bool hit = cfg.fast && response.scan.ok && (int)response.scan.Wy.size() == d;
  for (int i = 0; hit && i < d; i++)
    if (!(response.scan.Wy[i] == response.Wy[i])) hit = false;
  if (hit) {
    th = response.scan.th;
    kh = response.scan.kh;
    best = response.scan.best;
  } else {
    mle_scan(th, kh, best);
    if (cfg.fast) {
      response.scan.Wy.assign(&response.Wy[0], &response.Wy[0] + d);
      response.scan.th = th;
      response.scan.kh = kh;
      response.scan.best = best;
      response.scan.ok = true;
    }
  }
  return mle_at(th, kh, best, out, est);
}

Estimates Ctulm::estimates(double* out) const {
  Estimates e;
  mle_value(out, &e);
  return e;
}

double Ctulm::mle(bool print, double* out) const {
  if (!print) return mle_value(out);
  Estimates e;
  double t = mle_value(out, &e);
  report::estimates(*this, e);
  return t;
}

namespace {

// a candidate maximum of <Wy, gam>^2: its value and change-point
struct Candidate {
  double v, t;
};

// 1. interval m-1, where gam is the constant gam_last; b = <Wy, q1[m-1]>
// and c = (xs[m-1] - xs[m-2]) b
double last_interval_value(const Ctulm& o, double b, double c) {
  int m = o.m;
  // (b^2 / |q1|^2 rather than c^2 / ff_left: the gap cancels, which keeps
  // the value exact however short the last interval is)
  return o.design.f11[m - 1] > 0.0 && o.design.ff_left[m - 1] > 0.0 ? b * b / o.design.f11[m - 1] : c * c / o.design.ff_left[m - 1];
}

// 2. the maximum over data interval k: the stationary point ts where it
// lies inside, else the interval's left end; a1 = <Wy, q1[k]>, ax = <Wy,
// qx[k]>, c = <Wy, q_f(xs[k-1], k)>
Candidate interval_max(const Ctulm& o, int k, double a1, double ax, double c) {
  const std::vector<double>& xs = o.design.xs;
  double den = o.design.f11[k] * ax - o.design.fx1[k] * a1;
  double num = o.design.fx1[k] * ax - o.design.fxx[k] * a1;
  double ts = num / den;
  double vs = (ax * den - a1 * num) / o.design.fdet[k];
  if (k >= 1) {
    if (xs[k - 1] < ts && ts < xs[k]) return {vs, ts};
    if (o.model_type == 0 && k == 2) {
      // at xs[1] the change-point regressor is a multiple of the first
      // group's direction gam_first: its product with Wy directly (from
      // c and ff_left it would cancel when xs[0] and xs[1] are close)
      double t = dot(o.response.Wy, o.design.gam_first);
      return {t * t, xs[1]};
    }
    return {c * c / o.design.ff_left[k], xs[k - 1]};
  }
  if (ts < xs[0]) return {vs, ts};
  Vector<double> g = o.design.gam(-TULM_INF, 0);
  double t = dot(o.response.Wy, g);
  return {t * t, -TULM_INF};
}

// 3. snapping to a data value
void snap_to_data(const std::vector<double>& xs, int m, double& th, int& kh) {
  if (kh >= 1 && std::fabs(xs[kh - 1] - th) < TULM_ZERO) th = xs[kh - 1];
  if (kh < m && std::fabs(xs[kh] - th) < TULM_ZERO) {
    kh++;
    th = xs[kh - 1];
  }
}

// the estimates of one model
struct Coefs {
  double a, bp, b;
};

// the fixed-regressor part of the response r = irsy - yc as a line a_f +
// b_f x (model type 0) or a constant a_f (type 1); none for type 2
Coefs fixed_part(const Ctulm& o, const Vector<double>& yc) {
  double c[2];
  o.design.fixed.coefficients(o.response.irsy, yc, c);
  Coefs f = {c[0], 0.0, c[1]};
  return f;
}

// the estimates at (th, kh) from the whitened response less its fixed part
Coefs free_estimates(const Ctulm& o, double th, int kh, const Vector<double>& irsy) {
  Coefs e = {0.0, 0.0, 0.0};
  if (o.model_type == 0) {
    Vector<double> vsf = o.sf(th, kh), vsfc = o.sfc(th, kh);
    Vector<double> vgfr = o.gfr(th, kh), vgsm = o.gsm(th, kh), vgbar = o.gbar(th, kh);
    double A = dot(irsy, vgbar), S = dot(irsy, vgsm), R = dot(irsy, vgfr);
    double Fv = o.cov->diagonal() ? 0.0 : dot(vsfc, vgfr);
    double G = dot(o.design.fixed.col(0), vgsm), H = dot(o.design.fixed.col(0), vgfr);
    double I = std::sqrt(o.design.fixed.gram(0, 0) - G * G - H * H);
    double J = std::sqrt(dot(vsfc, vsfc) - Fv * Fv);
    double K = std::sqrt(dot(vsf, vsf));
    e.a = A / I;
    e.bp = (S - e.a * G) / J;
    e.b = (R - e.a * H - e.bp * Fv) / K;
  } else if (o.model_type == 1) {
    Vector<double> vsf = o.sf(th, kh);
    double D = dot(o.design.fixed.basis(0), vsf), c1 = dot(o.design.fixed.basis(0), irsy), c2 = dot(vsf, irsy), T = dot(vsf, vsf);
    e.b = (c2 - D * c1) / (T - D * D);
    e.bp = 0.0;
    e.a = (c1 - e.b * D) / o.design.fixed.rs11();
  } else if (!(std::fabs(th) > TULM_DBL_MAX)) {
    Vector<double> vsf = o.sf(th, kh);
    e.b = dot(vsf, irsy) / dot(vsf, vsf);
  }
  return e;
}

// estimates below 2^-40 of the response's range are 0 (relative: with a
// known variance the response keeps the units Sigma gives it)
void zero_small(const Vector<double>& y, int n, Coefs& e) {
  double ylo = TULM_INF, yhi = -TULM_INF;
  for (int i = 0; i < n; i++) {
    ylo = std::min(ylo, y[i]);
    yhi = std::max(yhi, y[i]);
  }
  double az = TULM_ZERO * (yhi - ylo);
  if (std::fabs(e.a) < az) e.a = 0.0;
  if (std::fabs(e.bp) < az) e.bp = 0.0;
  if (std::fabs(e.b) < az) e.b = 0.0;
}

// the estimates at an exact fit of the nuisance part (theta undefined)
Coefs degenerate_estimates(const Ctulm& o) {
  if (o.model_type == 0) {
    double b = (o.response.y[o.design.ixs[1]] - o.response.y[o.design.ixs[0]]) / (o.design.xs[1] - o.design.xs[0]);
    return {TULM_NAN, b, b};
  }
  if (o.model_type == 1) return {o.response.y[0], 0.0, 0.0};
  return {0.0, 0.0, 0.0};
}

}  // namespace

void Ctulm::mle_scan(double& th_out, int& kh_out, double& best_out) const {
  // 1.
  double b = response.yq1[m - 1];   // <Wy, q1[k]>
  double c = (design.xs[m - 1] - design.xs[m - 2]) * b;
  double best = last_interval_value(*this, b, c);
  double th = design.xs[m - 2];
  int kh = m - 1;
  // 2. scan to the left
  int kmin = kfirst + 1;
  for (int k = m - 2; k >= kmin; k--) {
    double a1 = response.yq1[k];
    double ax = design.xs[k] * a1 + c;
    if (k > 0) c = ax - design.xs[k - 1] * a1;
    Candidate cand = interval_max(*this, k, a1, ax, c);
    if (cand.v > best) {
      best = cand.v;
      th = cand.t;
      kh = k;
    }
  }
  // 3.
  snap_to_data(design.xs, m, th, kh);
  th_out = th;
  kh_out = kh;
  best_out = best;
}

double Ctulm::mle_at(double th, int kh, double best, double* out, Estimates* est) const {
  // 4.
  if (out) *out = best;
  // the returned estimate: tiny values are 0, and an exactly fitted
  // nuisance part leaves theta undefined
  bool degenerate = response.yy <= d * response.y_floor * response.y_floor;
  if (!est) return degenerate ? TULM_NAN : thresh(th);

  // 5. estimates at (th, kh) from the response less its fixed-regressor part
  // (a line a_f + b_f x, or a constant), which is added back at the end: an
  // offset far larger than the noise would otherwise cancel in the slopes.
  Vector<double> yc = design.fixed.residual(response.irsy);
  Coefs f = fixed_part(*this, yc);
  Coefs e = free_estimates(*this, th, kh, yc);
  if (model_type == 0) {
    e.a += f.a + f.b * th;
    e.bp += f.b;
    e.b += f.b;
  } else if (model_type == 1) {
    e.a += f.a;
  }
  double var = vu ? response.rss / (d - 2) : 1.0;
  double thp = thresh(th);
  zero_small(response.y, n, e);
  // (var is 0 only at an exact fit: rss is zeroed below the data's precision)
  if (degenerate) {
    thp = TULM_NAN;
    e = degenerate_estimates(*this);
  }

  est->theta = thp;
  est->alpha = e.a;
  est->beta_prime = e.bp;
  est->beta = e.b;
  est->variance = var;
  return thp;
}

// Residual sum of squares at the fit, from the residual vector in the
// reduced space (Wy less its projection on gam at the estimate), not as
// yy - <Wy, gam>^2, which cancels when the fit is close.
double Ctulm::rss_at_fit() const {
  double th, best;
  int kh;
  mle_scan(th, kh, best);
  double fallback = response.yy - best;   // (a NaN stays: the fit is undefined)
  if (ISNAN(th) && !(model_type == 2)) return fallback;
  Vector<double> g = design.gam(th, kh);
  if (ISNAN(g[0])) return fallback;
  double gg = dot(g, g);
  if (!(gg > 0.0) || !R_FINITE(gg)) return fallback;
  double c = dot(response.Wy, g) / gg, s = 0.0;
  for (int i = 0; i < d; i++) {
    double e = response.Wy[i] - c * g[i];
    s += e * e;
  }
  return s;
}
