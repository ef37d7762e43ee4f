// Exact maximum-likelihood fit: the change-point maximising <Wy, gam>^2,
// found interval by interval in closed form, and the estimates at it.
#include "estimation.h"
#include "alpha_profile.h"
#include "constants.h"
#include "covariance.h"
#include "vector_helpers.h"

#include <algorithm>
#include <cmath>

using TNT::Vector;

namespace {

// a candidate maximum of <Wy, gam>^2: its value and change-point
struct Candidate {
  double v, t;
};

// 1. interval m-1, where gam is the constant gam_last; b = <Wy, q1[m-1]>
// and c = (xs[m-1] - xs[m-2]) b
double last_interval_value(const Design& design, double b, double c) {
  int m = design.m;
  // (b^2 / |q1|^2 rather than c^2 / ff_left: the gap cancels, which keeps
  // the value exact however short the last interval is)
  return design.f11[m - 1] > 0.0 && design.ff_left[m - 1] > 0.0 ? b * b / design.f11[m - 1] : c * c / design.ff_left[m - 1];
}

// 2. the maximum over data interval k: the stationary point ts where it
// lies inside, else the interval's left end; a1 = <Wy, q1[k]>, ax = <Wy,
// qa[k]>, c = <Wy, q_f(xs[k-1], k)>
Candidate interval_max(const Design& design, const Response& response, int k, double a1, double ax, double c) {
  const std::vector<double>& xs = design.xs;
  double den = design.f11[k] * ax - design.fa1[k] * a1;
  double num = design.fa1[k] * ax - design.faa[k] * a1;
  double ts = design.xa[k] + num / den;
  double vs = (ax * den - a1 * num) / design.fdet[k];
  if (k >= 1) {
    if (xs[k - 1] < ts && ts < xs[k]) return {vs, ts};
    if (design.model_type == 0 && k == 2) {
      // at xs[1] the change-point regressor is a multiple of the first
      // group's direction gam_first: its product with Wy directly (from
      // c and ff_left it would cancel when xs[0] and xs[1] are close)
      double t = dot(response.Wy, design.gam_first);
      return {t * t, xs[1]};
    }
    return {c * c / design.ff_left[k], xs[k - 1]};
  }
  if (ts < xs[0]) return {vs, ts};
  Vector<double> g = design.gam(-TULM_INF, 0);
  double t = dot(response.Wy, g);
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
Coefs fixed_part(const Design& design, const Response& response, const Vector<double>& yc) {
  double c[2];
  design.fixed.coefficients(response.irsy, yc, c);
  Coefs f = {c[0], 0.0, c[1]};
  return f;
}

// the estimates at (th, kh) from the whitened response less its fixed part,
// as inner products with the alpha-profile vectors there (alpha_profile.h)
Coefs free_estimates(const Design& design, double th, int kh, const Vector<double>& irsy) {
  Coefs e = {0.0, 0.0, 0.0};
  if (design.model_type == 0) {
    const Vector<double> vsf = alpha_profile::sf(design, th, kh);
    const Vector<double> vsfc = alpha_profile::sfc(design, th, kh);
    const Vector<double> vgfr = alpha_profile::gfr(design, th, kh);
    const Vector<double> vgsm = alpha_profile::gsm(design, th, kh);
    const Vector<double> vgbar = alpha_profile::gbar(design, th, kh);
    double A = dot(irsy, vgbar), S = dot(irsy, vgsm), R = dot(irsy, vgfr);
    double Fv = design.cov->diagonal() ? 0.0 : dot(vsfc, vgfr);
    double G = dot(design.fixed.col(0), vgsm), H = dot(design.fixed.col(0), vgfr);
    double I = std::sqrt(design.fixed.gram(0, 0) - G * G - H * H);
    double J = std::sqrt(dot(vsfc, vsfc) - Fv * Fv);
    double K = std::sqrt(dot(vsf, vsf));
    e.a = A / I;
    e.bp = (S - e.a * G) / J;
    e.b = (R - e.a * H - e.bp * Fv) / K;
  } else if (design.model_type == 1) {
    const Vector<double> vsf = alpha_profile::sf(design, th, kh);
    double D = dot(design.fixed.basis(0), vsf), c1 = dot(design.fixed.basis(0), irsy), c2 = dot(vsf, irsy), T = dot(vsf, vsf);
    e.b = (c2 - D * c1) / (T - D * D);
    e.bp = 0.0;
    e.a = (c1 - e.b * D) / design.fixed.rs11();
  } else if (!(std::fabs(th) > TULM_DBL_MAX)) {
    const Vector<double> vsf = alpha_profile::sf(design, th, kh);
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
Coefs degenerate_estimates(const Design& design, const Response& response) {
  if (design.model_type == 0) {
    double b = (response.y[design.ixs[1]] - response.y[design.ixs[0]]) / (design.xs[1] - design.xs[0]);
    return {TULM_NAN, b, b};
  }
  if (design.model_type == 1) return {response.y[0], 0.0, 0.0};
  return {0.0, 0.0, 0.0};
}

}  // namespace

MleScan mle_scan(const Design& design, const Response& response, int kfirst) {
  int m = design.m;
  // 1.
  double b = response.yq1[m - 1];   // <Wy, q1[k]>
  double c = (design.xs[m - 1] - design.xs[m - 2]) * b;
  double best = last_interval_value(design, b, c);
  double th = design.xs[m - 2];
  int kh = m - 1;
  // 2. scan to the left
  int kmin = kfirst + 1;
  for (int k = m - 2; k >= kmin; k--) {
    // (c = <Wy, q_f(xs[k], k)> from the interval before)
    double a1 = response.yq1[k];
    double ax = c + (design.xs[k] - design.xa[k]) * a1;
    if (k > 0) c = ax - (design.xs[k - 1] - design.xa[k]) * a1;
    Candidate cand = interval_max(design, response, k, a1, ax, c);
    if (cand.v > best) {
      best = cand.v;
      th = cand.t;
      kh = k;
    }
  }
  // 3.
  snap_to_data(design.xs, m, th, kh);
  MleScan s;
  s.th = th;
  s.kh = kh;
  s.best = best;
  return s;
}

MleScan mle_scan_cached(const Design& design, const Response& response, int kfirst, bool fast) {
  int d = design.d;
  MleScanCache& cache = response.scan;
  // (Wy is only written by Response::set, which moves the stamp)
  bool hit = fast && cache.ok && cache.d == d && cache.stamp == response.wy_stamp;
  MleScan s;
  if (hit) {
    s.th = cache.th;
    s.kh = cache.kh;
    s.best = cache.best;
  } else {
    s = mle_scan(design, response, kfirst);
    if (fast) {
      cache.stamp = response.wy_stamp;
      cache.d = d;
      cache.th = s.th;
      cache.kh = s.kh;
      cache.best = s.best;
      cache.ok = true;
    }
  }
  return s;
}

namespace {

// 4. the nuisance part fitted exactly: the reduced-space response is
// rounding of the data
bool degenerate_fit(const Design& design, const Response& response) {
  return response.yy <= design.d * response.y_floor * response.y_floor;
}

}  // namespace

double mle_theta(const Design& design, const Response& response, const MleScan& s) {
  return degenerate_fit(design, response) ? TULM_NAN : thresh(s.th);
}

Estimates mle_estimates(const Design& design, const Response& response, bool vu, const MleScan& s) {
  int n = design.n, d = design.d, model_type = design.model_type;
  double th = s.th;
  bool degenerate = degenerate_fit(design, response);

  // 5. estimates at (th, kh) from the response less its fixed-regressor part
  // (a line a_f + b_f x, or a constant), which is added back at the end: an
  // offset far larger than the noise would otherwise cancel in the slopes.
  Vector<double> yc = design.fixed.residual(response.irsy);
  Coefs f = fixed_part(design, response, yc);
  Coefs e = free_estimates(design, th, s.kh, yc);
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
    e = degenerate_estimates(design, response);
  }

  Estimates est;
  est.theta = thp;
  est.alpha = e.a;
  est.beta_prime = e.bp;
  est.beta = e.b;
  est.variance = var;
  return est;
}

double rss_at_fit(const Design& design, const Response& response, int kfirst) {
  int d = design.d, model_type = design.model_type;
  MleScan s = mle_scan(design, response, kfirst);
  double th = s.th;
  int kh = s.kh;
  double fallback = response.yy - s.best;   // (a NaN stays: the fit is undefined)
  if (ISNAN(th) && !(model_type == 2)) return fallback;
  Vector<double> g = design.gam(th, kh);
  if (ISNAN(g[0])) return fallback;
  double gg = dot(g, g);
  if (!(gg > 0.0) || !R_FINITE(gg)) return fallback;
  double c = dot(response.Wy, g) / gg, s2 = 0.0;
  for (int i = 0; i < d; i++) {
    double e = response.Wy[i] - c * g[i];
    s2 += e * e;
  }
  return s2;
}

namespace {

// Away from a finite change-point the mean is the model's limit: a straight
// line (model type 0 with the data on a line; type 1 at an infinite theta),
// a constant (type 1 with no change-point defined; type 2 at an infinite
// theta) or nothing (type 2 with none defined).  Its
// least-squares fit with the covariates, by Frisch-Waugh-Lovell on the
// line's columns with the covariates taken off (the design's whitened 1 and
// x) against the response with them taken off; line receives it at the
// observations (model orientation).
void limit_line(const Design& design, const Response& response, double theta, std::vector<double>& line) {
  int n = design.n;
  bool any = design.model_type != 2 || !ISNAN(theta);
  bool withx = design.model_type == 0 || (design.model_type == 1 && !ISNAN(theta));
  double a = 0.0, b = 0.0;
  if (any) {
    const Vector<double>& c1 = design.fixed.col(0);
    const Vector<double>& cx = design.fixed.col(1);
    double a11 = dot(c1, c1), b1 = dot(c1, response.irsy);
    if (withx) {
      double a1x = dot(c1, cx), axx = dot(cx, cx), bx = dot(cx, response.irsy);
      double det = a11 * axx - a1x * a1x;
      a = (axx * b1 - a1x * bx) / det;
      b = (a11 * bx - a1x * b1) / det;
    } else {
      a = b1 / a11;
    }
  }
  for (int i = 0; i < n; i++) line[i] = a + b * design.xo[i];
}

}  // namespace

std::vector<double> covariate_coefficients(const Design& design, const Response& response, const Estimates& e) {
  int n = design.n;
  if (design.p == 0) return std::vector<double>();
  const CovariateWhitening& cw = static_cast<const CovariateWhitening&>(*design.cov);
  // the fitted line at the observations (model orientation); a slope of 0
  // adds nothing, also at an infinite change-point
  std::vector<double> line(n), w(n);
  if (std::isfinite(e.theta)) {
    for (int i = 0; i < n; i++) {
      double u = design.xo[i] - e.theta, l = e.alpha;
      if (e.beta_prime != 0.0) l += e.beta_prime * std::min(u, 0.0);
      if (e.beta != 0.0) l += e.beta * std::max(u, 0.0);
      line[i] = l;
    }
  } else {
    limit_line(design, response, e.theta, line);
  }
  cw.whiten_data(&line[0], &w[0]);
  std::vector<double> c(design.p);
  for (int j = 0; j < design.p; j++) {
    const std::vector<double>& h = cw.basis(j);
    double s = 0.0;
    for (int i = 0; i < n; i++) s += h[i] * w[i];
    c[j] = response.zh[j] - s;
  }
  return cw.solve_R(c);
}
