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
  bool hit = fast && scan_ok && (int)scan_Wy.size() == d;
  for (int i = 0; hit && i < d; i++)
    if (!(scan_Wy[i] == Wy[i])) hit = false;
  if (hit) {
    th = scan_th;
    kh = scan_kh;
    best = scan_best;
  } else {
    mle_scan(th, kh, best);
    if (fast) {
      scan_Wy.assign(&Wy[0], &Wy[0] + d);
      scan_th = th;
      scan_kh = kh;
      scan_best = best;
      scan_ok = true;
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

void Ctulm::mle_scan(double& th_out, int& kh_out, double& best_out) const {
  const Vector<double>& z = Wy;
  // 1. interval m-1, where gam is the constant gam_last
  double b = yq1[m - 1];   // <Wy, q1[k]>
  double c = (xs[m - 1] - xs[m - 2]) * b;
  // (b^2 / |q1|^2 rather than c^2 / ff_left: the gap cancels, which keeps
  // the value exact however short the last interval is)
  double best = f11[m - 1] > 0.0 && ff_left[m - 1] > 0.0 ? b * b / f11[m - 1] : c * c / ff_left[m - 1];
  double th = xs[m - 2];
  int kh = m - 1;
  // 2. scan to the left
  int kmin = kfirst + 1;
  for (int k = m - 2; k >= kmin; k--) {
    double a1 = yq1[k];
    double ax = xs[k] * a1 + c;
    if (k > 0) c = ax - xs[k - 1] * a1;
    double den = f11[k] * ax - fx1[k] * a1;
    double num = fx1[k] * ax - fxx[k] * a1;
    double ts = num / den;
    double vs = (ax * den - a1 * num) / fdet[k];
    double cv, ct;
    if (k >= 1) {
      if (xs[k - 1] < ts && ts < xs[k]) {
        cv = vs;
        ct = ts;
      } else if (model_type == 0 && k == 2) {
        // at xs[1] the change-point regressor is a multiple of the first
        // group's direction gam_first: its product with Wy directly (from
        // c and ff_left it would cancel when xs[0] and xs[1] are close)
        double t = dot(z, gam_first);
        cv = t * t;
        ct = xs[1];
      } else {
        cv = c * c / ff_left[k];
        ct = xs[k - 1];
      }
    } else {
      if (ts < xs[0]) {
        cv = vs;
        ct = ts;
      } else {
        Vector<double> g = gam(-TULM_INF, 0);
        double t = dot(z, g);
        cv = t * t;
        ct = -TULM_INF;
      }
    }
    if (cv > best) {
      best = cv;
      th = ct;
      kh = k;
    }
  }
  // 3. snapping to a data value
  if (kh >= 1 && std::fabs(xs[kh - 1] - th) < TULM_ZERO) th = xs[kh - 1];
  if (kh < m && std::fabs(xs[kh] - th) < TULM_ZERO) {
    kh++;
    th = xs[kh - 1];
  }
  th_out = th;
  kh_out = kh;
  best_out = best;
}

double Ctulm::mle_at(double th, int kh, double best, double* out, Estimates* est) const {
  // 4.
  if (out) *out = best;
  // the returned estimate: tiny values are 0, and an exactly fitted
  // nuisance part leaves theta undefined
  bool degenerate = yy <= d * y_floor * y_floor;
  if (!est) return degenerate ? TULM_NAN : thresh(th);

  // 5. estimates at (th, kh)
  double ah = 0.0, bph = 0.0, bh = 0.0;
  // The estimates from the response less its fixed-regressor part (a line
  // a_f + b_f x, or a constant), which is added back at the end: an offset
  // far larger than the noise would otherwise cancel in the slopes.
  Vector<double> yc = fixed_free(irsy);
  double a_f = 0.0, b_f = 0.0;
  if (model_type != 2) {
    double c1 = 0.0, c2 = 0.0;
    for (int i = 0; i < n; i++) c1 += u1[i] * (irsy[i] - yc[i]);
    if (model_type == 0) {
      for (int i = 0; i < n; i++) c2 += u2[i] * (irsy[i] - yc[i]);
      double c = dot(irSx, u1), r = 1.0 / std::sqrt(sxx - c * c);
      b_f = c2 * r;
      a_f = (c1 - b_f * c) / rs11;
    } else {
      a_f = c1 / rs11;
    }
  }
  const Vector<double>& irsy = yc;
  if (model_type == 0) {
    Vector<double> vsf = sf(th, kh), vsfc = sfc(th, kh);
    Vector<double> vgfr = gfr(th, kh), vgsm = gsm(th, kh), vgbar = gbar(th, kh);
    double A = dot(irsy, vgbar), S = dot(irsy, vgsm), R = dot(irsy, vgfr);
    double Fv = cov->diagonal() ? 0.0 : dot(vsfc, vgfr);
    double G = dot(irS1, vgsm), H = dot(irS1, vgfr);
    double I = std::sqrt(s11 - G * G - H * H);
    double J = std::sqrt(dot(vsfc, vsfc) - Fv * Fv);
    double K = std::sqrt(dot(vsf, vsf));
    ah = A / I;
    bph = (S - ah * G) / J;
    bh = (R - ah * H - bph * Fv) / K;
  } else if (model_type == 1) {
    Vector<double> vsf = sf(th, kh);
    double D = dot(u1, vsf), c1 = dot(u1, irsy), c2 = dot(vsf, irsy), T = dot(vsf, vsf);
    bh = (c2 - D * c1) / (T - D * D);
    bph = 0.0;
    ah = (c1 - bh * D) / rs11;
  } else {
    if (std::fabs(th) > TULM_DBL_MAX) {
      ah = bph = bh = 0.0;
    } else {
      Vector<double> vsf = sf(th, kh);
      bh = dot(vsf, irsy) / dot(vsf, vsf);
      ah = bph = 0.0;
    }
  }
  if (model_type == 0) {
    ah += a_f + b_f * th;
    bph += b_f;
    bh += b_f;
  } else if (model_type == 1) {
    ah += a_f;
  }
  double var = vu ? rss / (d - 2) : 1.0;
  double thp = thresh(th);
  // estimates below 2^-40 of the response's range are 0 (relative: with a
  // known variance the response keeps the units Sigma gives it)
  double ylo = TULM_INF, yhi = -TULM_INF;
  for (int i = 0; i < n; i++) {
    ylo = std::min(ylo, y[i]);
    yhi = std::max(yhi, y[i]);
  }
  double az = TULM_ZERO * (yhi - ylo);
  if (std::fabs(ah) < az) ah = 0.0;
  if (std::fabs(bph) < az) bph = 0.0;
  if (std::fabs(bh) < az) bh = 0.0;
  // (var is 0 only at an exact fit: rss is zeroed below the data's precision)
  if (degenerate) {
    if (model_type == 0) {
      thp = TULM_NAN;
      ah = TULM_NAN;
      bph = bh = (y[ixs[1]] - y[ixs[0]]) / (xs[1] - xs[0]);
    } else if (model_type == 1) {
      thp = TULM_NAN;
      ah = y[0];
      bph = bh = 0.0;
    } else {
      thp = TULM_NAN;
      ah = bph = bh = 0.0;
    }
  }

  est->theta = thp;
  est->alpha = ah;
  est->beta_prime = bph;
  est->beta = bh;
  est->variance = var;
  return thp;
}
