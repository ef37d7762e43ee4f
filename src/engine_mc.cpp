// The Monte-Carlo SLs: the conditional likelihood-ratio SL of a
// change-point and of (theta0, alpha0) by simulation.  Draws are made in the
// coordinates of the basis whose first axis is g0 = gam(th0) (the identity
// basis when th0 lies outside the data range), so that conditioning on the
// statistic at th0 fixes the first coordinate; the fast path draws the same
// law in observation space in O(n).
#include <Rcpp.h>
#include "engine_mc.h"
#include "engine_util.h"
#include "covariance.h"
#include "vector_helpers.h"
#include "errors.h"
#include "nls.h"
#include <algorithm>
#include <chrono>

using namespace engine;
using TNT::Vector;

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

}  // namespace

// Does max over theta of <y, gam(theta)>^2 reach W?  Intervals are visited
// from the right; L carries <y, M q_f(theta)> at the left end of the interval
// last visited, so each interval needs one inner product b(j) = <y, M q1[j]>
// (and model type 2 u() = <y, M u1>).
template <class B, class U>
static bool max_reaches(const SlInputs& o, double W, B b_of, U u_of) {
  const int m = o.m;
  const Design& des = o.design;
  const std::vector<double>& xs = des.xs;
  double L = (xs[m - 1] - xs[m - 2]) * b_of(m - 1);
  if (L * L / des.ff_left[m - 1] >= W) return true;
  if (m - 2 <= o.kfirst) return false;
  for (int j = m - 2; j > o.kfirst; j--) {
    double b = b_of(j);
    double g = L + (xs[j] - des.xa[j]) * b;   // <y, M qa[j]>
    double num = des.fa1[j] * g - des.faa[j] * b;
    double den = des.f11[j] * g - des.fa1[j] * b;
    double ts = des.xa[j] + num / den;        // stationary point on the line of interval j
    if (j > 0) {
      L = g - (xs[j - 1] - des.xa[j]) * b;
      if (des.fdet[j] > 0.0 && xs[j - 1] < ts && ts < xs[j]) {
        if ((g * den - b * num) / des.fdet[j] >= W) return true;
      } else if (L * L / des.ff_left[j] >= W) {
        return true;
      }
    } else {
      // model type 2: interval 0 reaches to theta = -Inf, where the curve
      // tends to u1
      double h;
      if (des.fdet[0] > 0.0 && ts < xs[0]) h = (g * den - b * num) / des.fdet[0];
      else {
        double u = u_of();
        h = u * u;
      }
      if (h >= W) return true;
    }
  }
  return false;
}

bool McEngine::m_ge_w(double W, const Vector<double>& yv) const {
  return max_reaches(*this, W, [&](int j) { return dot(yv, hyp.Mq1[j]); }, [&]() { return dot(yv, hyp.Mu1); });
}

// Draws in O(n) (a general Sigma adds one triangular solve, O(n^2)).  In the
// reduced space a draw is y = s0 g0 + z, z a standard normal vector
// (variance known) or a uniform unit vector (variance unknown) in the
// complement of g0; away from the data range (th0out) y is z itself,
// standard normal or uniform on the whole sphere.  All that the test above
// needs of y are the inner products <y, q1[k]>, and q1[k] = Q W 1_(k), with W
// the whitening by the root of Sigma, 1_(k) the indicator of the
// observations of groups k..m-1 and Q the orthonormal rows spanning the
// complement of the fixed regressors.  With e standard normal in
// observation space, Q e is standard normal in the reduced space and
// Q^T Q e = P e, P the projection off the fixed regressors; so y is
// represented by an observation-space vector Y in the range of P,
// <y, q1[k]> = <W^T Y, 1_(k)>, and one pass of suffix sums over the groups
// gives all of them.  g0 is represented by G0 = P W c / |P W c|,
// c = (x - th0)_+ (the same direction as gam(th0)).  The draws have the same
// law as the draws in the M coordinates; the random stream differs (n normal
// deviates per draw instead of d).
struct McEngine::Fast {
  const McEngine& o;
  const Design& des;
  int n, m, nfix;
  const double* fix[2];
  std::vector<const double*> cz;   // the covariates' whitened basis H (orthogonal to the fixed basis)
  std::vector<double> G0, e, Y, w, b;
  explicit Fast(const McEngine& obj) : o(obj), des(obj.design), n(obj.n), m(obj.m), nfix(0) {
    if (o.model_type == 0) nfix = 2;
    else if (o.model_type == 1) nfix = 1;
    fix[0] = &des.fixed.basis(0)[0];
    fix[1] = nfix > 1 ? &des.fixed.basis(1)[0] : NULL;
    // with covariates the null model's residual space leaves out span H too
    if (des.p > 0) {
      const CovariateWhitening& cw = static_cast<const CovariateWhitening&>(*des.cov);
      for (int j = 0; j < des.p; j++) cz.push_back(&cw.basis(j)[0]);
    }
    G0.assign(n, 0.0);
    e.assign(n, 0.0);
    Y.assign(n, 0.0);
    w.assign(n, 0.0);
    b.assign(m + 1, 0.0);
  }
  void project(std::vector<double>& v) const {
    for (int f = 0; f < nfix; f++) take_off(fix[f], v);
    for (const double* u : cz) take_off(u, v);
  }
  void take_off(const double* u, std::vector<double>& v) const {
    double s = 0.0;
    for (int i = 0; i < n; i++) s += u[i] * v[i];
    for (int i = 0; i < n; i++) v[i] -= s * u[i];
  }
  // w = W^T v, W the design's whitening
  void whiten_t(const std::vector<double>& v, std::vector<double>& out) const { des.cov->whiten_t(&v[0], &out[0]); }
  // G0 for the current th0, from the same combination of the vectors
  // (x - xa[k])^p 1_(k) that gives gam(th0) in closed form: on the stretches
  // where gam is constant (next to the last data value; between the first
  // two for model type 0; below the data for model type 1) that is the
  // constant vector, so a th0 far out does not lose G0 to cancellation in
  // the projection.  The coefficients are scaled to at most 1 in size.
  // set_theta0 has checked that gam(th0) is defined and not zero; false
  // when G0 still comes out zero or not finite.
  bool setup() {
    if (o.hyp.th0out) return true;
    Design::Src G;
    double sg = 0.0;
    if (!des.gam_src(o.hyp.th0, o.hyp.k0, G, sg)) return false;
    double cmax = 0.0;
    for (int t = 0; t < G.len; t++) cmax = std::max(cmax, std::fabs(G.c[t]));
    if (!(cmax > 0.0) || !R_FINITE(cmax)) return false;
    std::vector<double> c(n, 0.0), a(n, 0.0);
    for (int t = 0; t < G.len; t++) {
      double ct = G.c[t] / cmax;
      if (ct == 0.0) continue;
      for (int i = des.gb[G.k[t]]; i < n; i++) c[i] += ct * (G.p[t] == 0 ? 1.0 : des.xo[i] - des.xa[G.k[t]]);
    }
    des.cov->whiten(&c[0], &a[0]);
    project(a);
    double amax = 0.0;
    for (int i = 0; i < n; i++) amax = std::max(amax, std::fabs(a[i]));
    if (!(amax > 0.0) || !R_FINITE(amax)) return false;
    double s = 0.0;
    for (int i = 0; i < n; i++) {
      a[i] /= amax;
      s += a[i] * a[i];
    }
    double r = 1.0 / std::sqrt(s);
    for (int i = 0; i < n; i++) G0[i] = a[i] * r;
    return true;
  }
  // one draw given s0; fills b[k] = <y, q1[k]>, k = 0..m
  void draw(bool vu, double s0) {
    for (int i = 0; i < n; i++) e[i] = norm_rand();
    project(e);
    if (o.hyp.th0out) {
      double sc = 1.0;
      if (vu) {
        double q = 0.0;
        for (int i = 0; i < n; i++) q += e[i] * e[i];
        sc = 1.0 / std::sqrt(q);
      }
      for (int i = 0; i < n; i++) Y[i] = sc * e[i];
    } else {
      double t = 0.0;
      for (int i = 0; i < n; i++) t += e[i] * G0[i];
      double q = 0.0;
      for (int i = 0; i < n; i++) {
        e[i] -= t * G0[i];
        q += e[i] * e[i];
      }
      double sc = vu ? 1.0 / std::sqrt(q) : 1.0;
      for (int i = 0; i < n; i++) Y[i] = s0 * G0[i] + sc * e[i];
    }
    whiten_t(Y, w);
    b[m] = 0.0;
    for (int g = m - 1; g >= 0; g--) {
      int beg = g == 0 ? 0 : des.ixs[g - 1] + 1, end = des.ixs[g];
      double s = 0.0;
      for (int j = beg; j <= end; j++) s += w[j];
      b[g] = b[g + 1] + s;
    }
  }
  bool reaches(double W) const {
    return max_reaches(o, W, [&](int j) { return b[j]; }, [&]() { return b[0] / des.fixed.rs11(); });
  }
};

// One draw and its test: the O(n) draw in observation space, or, on the
// reference path, the draw in the M coordinates.
bool McEngine::one(Fast& mf, Vector<double>& yv, bool quick, double W, double s0) const {
  if (quick) {
    mf.draw(vu, s0);
    return mf.reaches(W);
  }
  mc_draw(yv, d, hyp.th0out, vu, s0);
  return m_ge_w(W, yv);
}

std::vector<double> McEngine::direction() const {
  Fast mf(*this);
  if (hyp.th0out || !mf.setup()) return std::vector<double>();
  return mf.G0;
}

// The draws of a Monte-Carlo SL in turn until a checkpoint says stop:
// draw(mf, yv, quick) makes one draw and its test, checkpoint(i) appends
// the row of checkpoint i to the table and returns true to stop.  The O(n)
// draws on the fast path; the draws in the M coordinates are the slow
// reference (hyp.Mq1 and hyp.Mu1 set up for th0).  Returns the number of
// draws made.
template <class Draw, class Checkpoint>
int McEngine::draws(McTable& table, McListener* show, double start, Draw draw, Checkpoint checkpoint) const {
  Fast mf(*this);
  bool quick = cfg.fast;
  if (quick && !mf.setup()) throw_error(_("gam(th0) is the zero vector, so cannot get matrix M"));
  Vector<double> yv(quick ? 1 : d, 0.0);
  int i;
  {
    MCRngGuard rng;
    for (i = 1;; i++) {
      draw(mf, yv, quick);
      if (i % MC_POLL == 0) Rcpp::checkUserInterrupt();
      if (mc_checkpoint(i)) {
        bool stop = checkpoint(i);
        if (show) show->row(table);
        if (stop) break;
      }
      if (cfg.mc_cap > 0 && i >= cfg.mc_cap) break;
    }
    rng.release();
  }
  table.elapsed = mc_clock() - start;
  if (show) show->end(table);
  return i;
}

McEstimate McEngine::single(McListener* show) const {
  McEstimate r;
  McTable& table = r.table;
  table.theta = hyp.th0;
  table.target = acc;
  if (show) show->begin(table);
  double start = mc_clock();
  double W, s0;
  if (vu) {
    W = hyp.wmax * hyp.wmax / (1.0 - hyp.w0 * hyp.w0);
    s0 = hyp.w0 / std::sqrt(1.0 - hyp.w0 * hyp.w0);
  } else {
    W = hyp.wmax * hyp.wmax;
    s0 = hyp.w0;
  }
  int hits = 0;
  int n_draws = draws(
      table, show, start,
      [&](Fast& mf, Vector<double>& yv, bool quick) {
        if (one(mf, yv, quick, W, s0)) hits++;
      },
      [&](int i) {
        double p = (double)hits / i;
        double se = std::sqrt((1.0 - p) * p / i);
        table.rows.push_back(McRow{i, p, 2.0 * se});
        return (acc > 2.0 * se && i >= MC_STEP) || i >= MC_MAX;
      });
  r.value = (double)hits / n_draws;
  return r;
}

// The level W and conditioning value s0 of the draws of the joint SL given
// the free standardised component x of the response.
inline void McEngine::inner2(double x, double& W, double& s0) const {
  double w, D;
  if (hyp.th0out) {
    w = 0.0;
    D = (1.0 - x * x) * hyp.rss_a0;
  } else {
    double c = hyp.cx_a0 * x + hyp.c0_a0;
    D = c * c + (1.0 - x * x) * hyp.rss_a0;
    w = vu ? c / std::sqrt(D) : c;
  }
  double Q = vu ? 1.0 - response.rss / D : D - response.rss;
  if (Q < 0.0) Q = 0.0;
  if (vu) {
    W = Q / (1.0 - w * w);
    s0 = w / std::sqrt(1.0 - w * w);
  } else {
    W = Q;
    s0 = w;
  }
}

McEstimate McEngine::joint(McListener* show) const {
  McEstimate r;
  McTable& table = r.table;
  table.joint = true;
  table.theta = hyp.th0;
  table.alpha = hyp.a0;
  table.target = acc;
  if (show) show->begin(table);
  // probability that the conditioning variable falls beyond +-w_a0, where
  // every draw reaches the observed statistic
  double B = joint_tail(*this);
  double start = mc_clock();
  double S = 0.0, S2 = 0.0;
  double J = vu ? 2.0 * hyp.w_a0 : 2.0 * hyp.w_a0 * hyp.sqrt_rss_a0;
  int kf = hyp.th0out ? d : d - 1;
  int n_draws = draws(
      table, show, start,
      [&](Fast& mf, Vector<double>& yv, bool quick) {
        double x = (unif_rand() - 0.5) * 2.0 * hyp.w_a0;
        double W, s0;
        inner2(x, W, s0);
        if (one(mf, yv, quick, W, s0)) {
          double t = vu ? fk_of(*this, kf, x) : Rf_dnorm4(x * hyp.sqrt_rss_a0, 0.0, 1.0, 0);
          S += t;
          S2 += t * t;
        }
      },
      [&](int i) {
        double mean = S / i;
        double var = S2 / i - mean * mean;
        double se = std::sqrt((var > 0.0 ? var : 0.0) / i);
        table.rows.push_back(McRow{i, J * mean + 2.0 * B, J * se});
        return (acc > J * se && i >= MC_STEP) || i >= MC_MAX;
      });
  r.value = J * S / n_draws + 2.0 * B;
  return r;
}
