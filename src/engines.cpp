// Significance-level engines: dispatch and approximate F, correlation
// geometry, geometric SLs, Monte-Carlo SLs, cosine-distribution functions.
#include "tulm.h"
#include <iomanip>
#include <chrono>

// ===================================================================
// Cosine-distribution functions.  Dimension k: X = <U, e> for U uniform
// on the unit sphere of R^(k+1); X has density c_k (1 - x^2)^(k/2 - 1).
// ===================================================================

double Ctulm::get_C(int k) const {
  if (k % 2 != 0) {
    int h = (k - 1) / 2;
    double c = 1.0;
    for (int b = h; b >= 1; b--) c = c * b / (b - 0.5);
    return c / M_PI;
  }
  if (k < 4) return 0.5;
  double p = 1.0;
  for (int j = k / 2 - 1; j >= 1; j--) p = p * (j + 0.5) / j;
  return 0.5 * p;
}

double Ctulm::F(int k, double x) const {
  if (x < -TULM_ONE) return 0.0;
  if (x > TULM_ONE) return 1.0;
  return Rf_pt(x * std::sqrt(k / (1.0 - x * x)), (double)k, 1, 0);
}

double Ctulm::fk(int k, double x) const {
  if (std::fabs(x) >= 1.0) return 0.0;
  double c;
  if (k == n) c = C_n;
  else if (k >= n - 4 && k <= n - 1) c = C[n - 1 - k];
  else c = get_C(k);
  return std::pow(1.0 - x * x, k / 2.0 - 1.0) * c;
}

double Ctulm::sF(int k, double x) const {
  if (k < 0 || ISNAN(x)) {
    Rcpp::Rcout << "sF k arg vu  " << k << " " << x << " " << (vu ? 1 : 0) << std::endl;
    Rcpp::Rcout << "y  " << y << std::endl;
    Rcpp::Rcout << "irsy  " << irsy << std::endl;
    throw_error(_("'sF': invalid input"));
  }
  if (x <= -TULM_ONE) return 0.0;
  if (x >= TULM_ONE) return 1.0;
  double a = 1.0 - x * x;
  if (k % 2 == 0) {
    int j = k / 2;
    double S = 0.0;
    if (j > 0) {
      double c = a / 2.0;
      for (int i = 1; i <= 2 * j - 1; i += 2) {
        S += c;
        c = c * i * a / (i + 3);
      }
    }
    return (x + 1.0 - S) / 2.0;
  }
  int j = (k - 1) / 2;
  double S = 0.0;
  if (j > 0) {
    double c = a / 3.0;
    for (int i = 2; i <= 2 * j; i += 2) {
      S += c;
      c = c * i * a / (i + 3);
    }
  }
  return (std::asin(x) * x + (1.0 - S) * std::sqrt(a)) / M_PI + x / 2.0;
}

// ===================================================================
// SL dispatch and approximate F
// ===================================================================

static void sl_final_check(const Ctulm& o, double s, bool theta_only) {
  if (ISNAN(s) || std::fabs(s) > TULM_DBL_MAX) {
    Rcpp::Rcout << "sL= " << s << std::endl;
    if (theta_only) Rcpp::Rcout << "th0  " << o.th0 << std::endl;
    Rcpp::Rcout << "y  " << o.y << std::endl;
    throw_error("debug");
  }
}

static void sl_tag(METHOD method, double err) {
  switch (method) {
    case AF:
      Rcpp::Rcout << "AF" << std::endl;
      break;
    case GEO:
      Rcpp::Rcout << "CLR  int.er.< " << err << std::endl;
      break;
    case MC:
      Rcpp::Rcout << "CLR-MC" << std::endl;
      break;
    default:
      break;
  }
}

double Ctulm::sl(double theta0, METHOD method, bool verbose) {
  double s = 1.0, err = 0.0;
  double T;
  if (exact_fit) {
    double t = mle(false, NULL);
    if (ISNAN(t)) s = 1.0;
    else if (t == theta0) s = 1.0;
    else if (model_type == 1 && t == xs[0]) s = theta0 <= t ? 1.0 : 0.0;
    else s = 0.0;
    if (verbose) {
      T = model > 0 ? theta0 : -theta0;
      Rcpp::Rcout << _("  for theta0= ") << T << "  SL= " << s << std::endl << std::endl;
    }
    sl_final_check(*this, s, true);
    return s;
  }
  set_theta0(theta0, method);
  s = 1.0;
  if (std::fabs(w0) < wmax) {
    switch (method) {
      case GEO:
        s = sl_geo(&err);
        break;
      case GEO2: {
        double a = ahigh(GEO, th0);
        set_alpha0(a, GEO2);
        s = sl_geo2(&err);
        break;
      }
      case AF:
        s = sl_af(0);
        break;
      case AF2:
        s = sl_af(2);
        break;
      case MC:
        s = sl_mc();
        break;
      default:
        s = 1.0;
    }
  }
  if (verbose) {
    T = model > 0 ? th0 : -th0;
    Rcpp::Rcout << _("  for theta0= ") << T << "  SL= " << s << _("  by method ");
    sl_tag(method, err);
    Rcpp::Rcout << std::endl;
  }
  sl_final_check(*this, s, true);
  return s;
}

double Ctulm::sl(double theta0, double alpha0, METHOD method, bool verbose) {
  double s = 0.0, err = 0.0;
  bool exact = exact_fit;
  if (exact) {
    double t = mle(false, NULL);
    if (ISNAN(t) || (t == xs[0] && theta0 <= t)) {
      double y0 = y[ixs[0]], y1 = y[ixs[1]];
      double b = (y1 - y0) / (xs[1] - xs[0]);
      s = std::fabs(alpha0 - (y0 + b * (theta0 - xs[0]))) < TULM_ZERO ? 1.0 : 0.0;
    } else {
      set_theta0(theta0, method);
      set_alpha0(alpha0, method);
      s = rss_a0 < TULM_ZERO ? 1.0 : 0.0;
    }
  } else {
    set_theta0(theta0, method);
    set_alpha0(alpha0, method);
    switch (method) {
      case GEO:
        s = sl_geo2(&err);
        break;
      case AF:
        s = sl_af2();
        break;
      case MC:
        s = sl_mc2();
        break;
      default:
        s = 1.0;
    }
  }
  if (verbose) {
    double t = exact ? theta0 : th0;
    double T = model > 0 ? t : -t;
    Rcpp::Rcout << _(" for (th0,a0)= ( ") << T << ", " << alpha0 << " )   SL= " << s;
    if (exact) {
      Rcpp::Rcout << std::endl << std::endl;
    } else {
      Rcpp::Rcout << _("  by method ");
      sl_tag(method, err);
        Rcpp::Rcout << std::endl;
    }
  }
  sl_final_check(*this, s, false);
  return s;
}

double Ctulm::sl_af(int k) const {
  double q = 1.0 + (th0out ? 1.0 : 0.0) + (k == 2 ? 1.0 : 0.0);
  double S0 = yy - ygam0 * ygam0;
  if (!vu) return 1.0 - Rf_pchisq(std::fabs(S0 - rss), q, 1, 0);
  return 1.0 - Rf_pf(((d - 2) / q) * std::fabs(S0 / rss - 1.0), q, (double)(d - 2), 1, 0);
}

double Ctulm::sl_af2() const {
  double q = 2.0 + (th0out ? 1.0 : 0.0);
  if (!vu) return 1.0 - Rf_pchisq(std::fabs(rss_a0 - rss), q, 1, 0);
  return 1.0 - Rf_pf(((d - 2) / q) * std::fabs(rss_a0 / rss - 1.0), q, (double)(d - 2), 1, 0);
}

// ===================================================================
// Correlation geometry
// ===================================================================

// (not built yet)

// ===================================================================
// Geometric SL, variance unknown and known
// ===================================================================

double Ctulm::sl_geo(double*) { throw_error(_("the 'clr' method is not built yet")); }

// ===================================================================
// Geometric SL for (theta0, alpha0)
// ===================================================================

// With theta0 and alpha0 fixed, one standardised component x of the
// response is still free, |x| <= w_a0.  Given x, the statistics w0 and wmax
// of the theta-only problem are known; the joint SL is the two tails beyond
// +-w_a0 plus the integral over x of density(x) times the theta-only SL.

double Ctulm::prden(double x, double* acc_err) {
  double dens;
  if (vu) dens = fk(th0out ? d : d - 1, x);
  else dens = Rf_dnorm4(sqrt_rss_a0 * x, 0.0, 1.0, 0);
  double c = 0.0, b = 0.0;
  if (!th0out) {
    c = cx_a0 * x + c0_a0;
    b = c * c;
  }
  double D = rss_a0 * (1.0 - x * x) + b;
  double S;
  if (vu) {
    w0 = c / std::sqrt(D);
    S = 1.0 - rss / D;
  } else {
    w0 = c;
    S = D - rss;
  }
  wmax = std::sqrt(std::max(0.0, S));
  double e = 0.0, v;
  // The inner statistic attains its maximum at theta0 (possible only by
  // rounding next to the ends of the range): its SL is then 1, as in the
  // theta-only dispatch.
  if (std::fabs(w0) < wmax) v = sl_geo(&e);
  else v = 1.0;
  if (acc_err) *acc_err += e * dens;
  return v * dens;
}

// Callback of the outer integral.  An error or an R condition raised by the
// inner engines must not unwind through the integrator's C frames: it is
// kept in the context, the remaining points are filled with 0, and sl_geo2
// raises it again once the integrator has returned.
void Ctulm::igeo2(double* x, int count, void* ex) {
  Geo2Ctx* ctx = static_cast<Geo2Ctx*>(ex);
  for (int i = 0; i < count; i++) {
    if (ctx->fail) {
      x[i] = 0.0;
      continue;
    }
    try {
      x[i] = ctx->obj->prden(x[i], &ctx->err);
    } catch (...) {
      ctx->fail = std::current_exception();
      x[i] = 0.0;
    }
  }
  ctx->count += count;
}

double Ctulm::sl_geo2(double* err) {
  double B;
  if (vu) B = F(th0out ? d : d - 1, -w_a0);
  else B = Rf_pnorm5(-sqrt_rss_a0 * w_a0, 0.0, 1.0, 1, 0);
  Geo2Ctx ctx;
  ctx.obj = this;
  ctx.err = 0.0;
  ctx.count = 0;
  double I = 0.0, Eq = 0.0;
  // An empty range (w_a0 = 0), or a zero scale with the variance known,
  // contributes nothing to the integral term.
  if (w_a0 > 0.0 && (vu || sqrt_rss_a0 > 0.0)) {
    double lo = -w_a0, hi = w_a0;
    double epsabs = acc / 2.0;
    if (!vu) epsabs /= sqrt_rss_a0;
    double epsrel = acc_geo / 2.0;
    int limit = 100, lenw = 400, neval = 0, ier = 0, last = 0;
    int iwork[100];
    double work[400];
    Rdqags(igeo2, &ctx, &lo, &hi, &epsabs, &epsrel, &I, &Eq, &neval, &ier, &limit, &lenw, &last, iwork,
           work);
    if (ctx.fail) std::rethrow_exception(ctx.fail);
  }
  double E = (ctx.count > 0 ? ctx.err / ctx.count : 0.0) + Eq;
  if (!vu) {
    I *= sqrt_rss_a0;
    E *= sqrt_rss_a0;
  }
  if (err) *err = E;
  return std::min(1.0, I + 2.0 * B);
}

// ===================================================================
// Monte-Carlo SL
// ===================================================================

// The conditional likelihood-ratio SL by simulation.  Draws are made in the
// coordinates of the basis whose first axis is g0 = gam(th0) (the identity
// basis when th0 lies outside the data range), so that conditioning on the
// statistic at th0 fixes the first coordinate.

namespace {

// R's generator state is read before the first draw and written back when the
// loop ends, also when it is left by an interrupt or an error.
class MCRngGuard {
 public:
  MCRngGuard() : active(true) { GetRNGstate(); }
  ~MCRngGuard() { release(); }
  void release() {
    if (active) {
      active = false;
      PutRNGstate();
    }
  }

 private:
  bool active;
  MCRngGuard(const MCRngGuard&);
  MCRngGuard& operator=(const MCRngGuard&);
};

double mc_clock() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

const int MC_FIRST = 1000000;      // first checkpoint (never a stop)
const int MC_STEP = 2000000;       // later checkpoints; earliest stop
const int MC_MAX = 10000000;       // hard cap on the number of draws
const int MC_POLL = 100000;        // draws between checks for a user interrupt

inline bool mc_checkpoint(int i) { return i == MC_FIRST || i % MC_STEP == 0; }

// One draw of the response direction given the conditioning value s0: the
// first coordinate is s0 unless th0 lies outside the data range, the others
// are independent standard normals; with the variance unknown the random
// part is a unit vector before s0 is put in place.
inline void mc_draw(Vector<double>& yv, int d, bool th0out, bool vu, double s0) {
  yv[0] = th0out ? norm_rand() : 0.0;
  for (int j = 1; j < d; j++) yv[j] = norm_rand();
  if (vu) {
    double s = 0.0;
    for (int j = 0; j < d; j++) s += yv[j] * yv[j];
    double r = 1.0 / std::sqrt(s);
    for (int j = 0; j < d; j++) yv[j] *= r;
  }
  if (!th0out) yv[0] = s0;
}

void mc_elapsed(double start) {
  Rcpp::Rcout << std::endl << "elapsed  " << mc_clock() - start << " sec" << std::endl << std::endl;
}

}  // namespace

// Does max over theta of <y, gam(theta)>^2 reach W?  Intervals are visited
// from the right; L carries <y, M q_f(theta)> at the left end of the interval
// last visited, so each interval costs one inner product with Mq1[j].
bool Ctulm::m_ge_w(double W, const Vector<double>& yv) const {
  double L = (xs[m - 1] - xs[m - 2]) * dot(yv, Mq1[m - 1]);
  if (L * L / ff_left[m - 1] >= W) return true;
  if (m - 2 <= kfirst) return false;
  for (int j = m - 2; j > kfirst; j--) {
    double b = dot(yv, Mq1[j]);
    double g = xs[j] * b + L;                 // <y, M qx[j]>
    double num = fx1[j] * g - fxx[j] * b;
    double den = f11[j] * g - fx1[j] * b;
    double ts = num / den;                    // stationary point on the line of interval j
    if (j > 0) {
      L = g - xs[j - 1] * b;
      if (fdet[j] > 0.0 && xs[j - 1] < ts && ts < xs[j]) {
        if ((g * den - b * num) / fdet[j] >= W) return true;
      } else if (L * L / ff_left[j] >= W) {
        return true;
      }
    } else {
      // model type 2: interval 0 reaches to theta = -Inf, where the curve
      // tends to u1
      double h;
      if (fdet[0] > 0.0 && ts < xs[0]) h = (g * den - b * num) / fdet[0];
      else {
        double u = dot(yv, Mu1);
        h = u * u;
      }
      if (h >= W) return true;
    }
  }
  return false;
}

double Ctulm::sl_mc() const {
  double T = model > 0 ? th0 : -th0;
  Rcpp::Rcout << std::endl
              << _("MC evaluation of conditional likelihood-ratio SL") << std::endl
              << _("for theta0= ") << T << _(",  target accuracy =  ") << acc << ":" << std::endl
              << std::endl
              << std::setw(10) << "iteration" << std::setw(12) << "est. SL" << std::setw(15) << "est. acc."
              << std::endl;
  tulm_flush_console();
  double start = mc_clock();
  double W, s0;
  if (vu) {
    W = wmax * wmax / (1.0 - w0 * w0);
    s0 = w0 / std::sqrt(1.0 - w0 * w0);
  } else {
    W = wmax * wmax;
    s0 = w0;
  }
  Vector<double> yv(d, 0.0);
  int i, hits = 0;
  {
    MCRngGuard rng;
    for (i = 1;; i++) {
      mc_draw(yv, d, th0out, vu, s0);
      if (m_ge_w(W, yv)) hits++;
      if (i % MC_POLL == 0) Rcpp::checkUserInterrupt();
      if (mc_checkpoint(i)) {
        double p = (double)hits / i;
        double se = std::sqrt((1.0 - p) * p / i);
        Rcpp::Rcout << std::setw(10) << i << std::setw(12) << p << std::setw(15) << 2.0 * se << std::endl;
        tulm_flush_console();
        if ((acc > 2.0 * se && i >= MC_STEP) || i >= MC_MAX) break;
      }
    }
    rng.release();
  }
  mc_elapsed(start);
  return (double)hits / i;
}

double Ctulm::sl_mc2() const {
  double T = model > 0 ? th0 : -th0;
  Rcpp::Rcout << std::endl
              << _("MC evaluation of conditional likelihood-ratio SL for (th0,a0)= (") << T << "," << a0
              << _("),  target accuracy = ") << acc << ":" << std::endl
              << std::endl
              << std::setw(10) << "iteration" << std::setw(14) << "est. SL" << std::setw(15) << "est. acc."
              << std::endl;
  tulm_flush_console();
  // probability that the conditioning variable falls beyond +-w_a0, where
  // every draw reaches the observed statistic
  double B;
  if (vu) B = F(th0out ? d : d - 1, -w_a0);
  else B = Rf_pnorm5(-sqrt_rss_a0 * w_a0, 0.0, 1.0, 1, 0);
  double start = mc_clock();
  double S = 0.0, S2 = 0.0;
  double J = vu ? 2.0 * w_a0 : 2.0 * w_a0 * sqrt_rss_a0;
  int kf = th0out ? d : d - 1;
  Vector<double> yv(d, 0.0);
  int i;
  {
    MCRngGuard rng;
    for (i = 1;; i++) {
      double x = (unif_rand() - 0.5) * 2.0 * w_a0;
      double w, D;
      if (th0out) {
        w = 0.0;
        D = (1.0 - x * x) * rss_a0;
      } else {
        double c = cx_a0 * x + c0_a0;
        D = c * c + (1.0 - x * x) * rss_a0;
        w = vu ? c / std::sqrt(D) : c;
      }
      double Q = vu ? 1.0 - rss / D : D - rss;
      if (Q < 0.0) Q = 0.0;
      double W, s0;
      if (vu) {
        W = Q / (1.0 - w * w);
        s0 = w / std::sqrt(1.0 - w * w);
      } else {
        W = Q;
        s0 = w;
      }
      mc_draw(yv, d, th0out, vu, s0);
      if (m_ge_w(W, yv)) {
        double t = vu ? fk(kf, x) : Rf_dnorm4(x * sqrt_rss_a0, 0.0, 1.0, 0);
        S += t;
        S2 += t * t;
      }
      if (i % MC_POLL == 0) Rcpp::checkUserInterrupt();
      if (mc_checkpoint(i)) {
        double mean = S / i;
        double var = S2 / i - mean * mean;
        double se = std::sqrt((var > 0.0 ? var : 0.0) / i);
        Rcpp::Rcout << std::setw(10) << i << std::setw(14) << J * mean + 2.0 * B << std::setw(15) << J * se
                    << std::endl;
        tulm_flush_console();
        if ((acc > J * se && i >= MC_STEP) || i >= MC_MAX) break;
      }
    }
    rng.release();
  }
  mc_elapsed(start);
  return J * S / i + 2.0 * B;
}
