// Design precomputation over the change-point axis: validation, orientation
// and grouping of x, whitened fixed regressors, per-interval closed forms.
#include <Rcpp.h>

#include "design.h"
#include "constants.h"
#include "covariance.h"
#include "errors.h"
#include "nls.h"
#include "report_design.h"
#include "units.h"
#include "vector_helpers.h"

using TNT::Vector;

namespace {

// neighbours of x closer than a given gap: how many, how many of those are
// tied, and the closest pair (x[i - 1], x[i])
struct CloseX {
  int nclose = 0, iclose = 0, ntied = 0;
};

// Validation of x (caller's orientation): finite and non-decreasing; the
// neighbours closer than g, of which those closer than tie are taken as tied.
CloseX check_x(const std::vector<double>& x, int n, double g, double tie) {
  if (std::fabs(x[0]) > TULM_DBL_MAX || ISNAN(x[0])) throw_error(_("invalid 'x' value"));
  if (x[0] - 1.0 - g > x[0]) throw_error(_("'x' values must be non-decreasing"));
  CloseX c;
  double dclose = TULM_INF;
  for (int i = 1; i < n; i++) {
    if (std::fabs(x[i]) > TULM_DBL_MAX || ISNAN(x[i])) throw_error(_("invalid 'x' value"));
    if (x[i] < x[i - 1]) throw_error(_("'x' values must be non-decreasing"));
    double diff = x[i] - x[i - 1];
    if (0.0 < diff && diff < g) {
      c.nclose++;
      if (diff < tie) c.ntied++;
      if (diff < dclose) {
        dclose = diff;
        c.iclose = i;
      }
    }
  }
  return c;
}

// One warning for the whole data, naming the closest pair in the caller's
// own values (the standardised ones would show rounding).
void warn_close_x(const CloseX& c, const std::vector<double>& x, const std::vector<double>& x_user, double tie) {
  if (c.ntied == 0 && c.nclose == 0) return;
  int i = c.iclose;
  double xa = x_user.empty() ? x[i - 1] : x_user[i - 1], xb = x_user.empty() ? x[i] : x_user[i];
  if (c.ntied > 0) {
    report::warn_x_tied(xa, xb, tie, c.ntied);
  } else {
    report::close_x_suggestion(i, xa, xb);
    report::warn_x_close(xa, xb, c.nclose);
  }
}

// x in the model's orientation (reversed and negated for a negative model,
// units.h).  Tied runs:
// the values less than `tie` above the first of a run take its value; no
// value moves by `tie` or more, and the distinct values that remain lie at
// least `tie` apart.
void orient_x(const std::vector<double>& x, int n, const Units& units, bool ties, double tie, Vector<double>& xo) {
  for (int i = 0; i < n; i++) xo[i] = units.mirrored ? -x[units.row(i, n)] : x[i];
  if (!ties) return;
  for (int i = 0; i < n;) {
    int j = i + 1;
    while (j < n && xo[j] - xo[i] < tie) xo[j++] = xo[i];
    i = j;
  }
}

// the last index of each group of equal values of the sorted xo
std::vector<int> group_ends(const Vector<double>& xo, int n) {
  std::vector<int> ends;
  for (int j = 0; j + 1 < n; j++)
    if (xo[j + 1] != xo[j]) ends.push_back(j);
  ends.push_back(n - 1);
  return ends;
}

// Minimum number of x values: distinct values one more than the linear
// coefficients; observations with unknown variance one more again, for the
// residual variance.
void check_counts(int model, int model_type, int m, int n, bool vu) {
  int need_m = model_type == 0 ? 4 : (model_type == 1 ? 3 : 2);
  if (m < need_m)
    throw_error(tfm::format(_("model %d needs at least %d distinct 'x' values"), model, need_m));
  if (vu && n < need_m + 1)
    throw_error(tfm::format(_("model %d needs at least %d observations when the variance is unknown"),
                            model, need_m + 1));
}

// the indicator of observations from..to (inclusive) among n
std::vector<double> indicator(int n, int from, int to) {
  std::vector<double> f(n, 0.0);
  for (int i = from; i <= to; i++) f[i] = 1.0;
  return f;
}

std::vector<double> as_std(const Vector<double>& v, int n) {
  std::vector<double> s(n);
  for (int i = 0; i < n; i++) s[i] = v[i];
  return s;
}

}  // namespace

void Design::build(const std::vector<double>& x, const std::vector<double>& x_user, int model, bool vu,
                   const Units& units) {
  // 1. validation
  if (n < 1) throw_error(_("number of 'x' values less than minimum"));
  double g = 0.001 * (x[n - 1] - x[0]);
  // neighbours closer than the tie fraction of the range are taken as tied
  // (below): the closed forms of the intervals between them would lose all
  // their digits to rounding
  bool sided = cov->diagonal() || (p > 0 && static_cast<const CovariateWhitening&>(*cov).base().diagonal());
  double tie_fraction = sided ? TULM_TIE : TULM_TIE_GENERAL;
  double tie = tie_fraction * (x[n - 1] - x[0]);
  CloseX close = check_x(x, n, g, tie);
  warn_close_x(close, x, x_user, tie_fraction);
  // 2. orientation, 3. grouping, 4. minimum number of x values
  orient_x(x, n, units, close.ntied > 0, tie, xo);
  ixs = group_ends(xo, n);
  m = (int)ixs.size();
  check_counts(model, model_type, m, n, vu);
  // 5. - 7.
  set_fixed_regressors();
  if (p > 0) check_covariate_rank();
  for (int i = 0; i < n; i++) nan_n[i] = 0.0;
  nan_n[0] = TULM_NAN;
  set_group_vectors();
  // 8. complement basis (closed form) and the Gram sums of the design
  get_Q();
  set_covariate_reflections();
  xs.assign(m, 0.0);
  for (int k = 0; k < m; k++) xs[k] = xo[ixs[k]];
  gram_tables();
  // 9. - 12.
  set_special_directions();
  alloc_interval_tables();
  set_interval_forms();
  set_gam_length();
}

// 5. whitened columns of the line and the orthonormal basis u1, u2 of their span
void Design::set_fixed_regressors() {
  std::vector< Vector<double> > cols;
  cols.push_back(irS_apply(std::vector<double>(n, 1.0)));
  cols.push_back(irS_apply(as_std(xo, n)));
  // the fixed regressors: 1 and x (model type 0), 1 (type 1), none (type 2)
  fixed.assign(cols, model_type == 0 ? 2 : model_type == 1 ? 1 : 0);
}

// With covariates the line's columns 1 and x, whitened with the covariates
// taken off, must keep more than 1e-7 of their length outside the
// covariates (the rank tolerance of lm): the constant, and x outside the
// constant.  x is needed also where it is not a fixed regressor (the
// closed-form complement basis and the hypotheses on the line use it).
void Design::check_covariate_rank() const {
  std::vector<double> one(n, 1.0), xv = as_std(xo, n);
  std::vector<double> a(n), b(n);
  cov->whiten_data(&one[0], &a[0]);
  cov->whiten_data(&xv[0], &b[0]);
  const Vector<double>& pa = fixed.col(0);
  const Vector<double>& pb = fixed.col(1);
  // |v|^2 less its square projection on w, for the whitened columns with
  // and without the covariates
  auto outside = [&](const double* v, const double* w) {
    double vv = 0.0, vw = 0.0, ww = 0.0;
    for (int i = 0; i < n; i++) {
      vv += v[i] * v[i];
      vw += v[i] * w[i];
      ww += w[i] * w[i];
    }
    return ww > 0.0 ? vv - vw * vw / ww : vv;
  };
  double q1 = fixed.gram(0, 0), q1_0 = 0.0;
  for (int i = 0; i < n; i++) q1_0 += a[i] * a[i];
  if (!(q1 > 1e-14 * q1_0))
    throw_error(_("the covariates 'Z' are collinear with the constant of the line"));
  double qx = outside(&pb[0], &pa[0]), qx_0 = outside(&b[0], &a[0]);
  if (!(qx > 1e-14 * qx_0))
    throw_error(_("the covariates 'Z' are collinear with the columns 1 and 'x' of the line"));
}

// 7. group vectors: whitened indicators of the first and the last group
void Design::set_group_vectors() {
  Vector<double> a = irS_apply(indicator(n, 0, ixs[0])), b = irS_apply(indicator(n, ixs[m - 2] + 1, n - 1));
  for (int i = 0; i < n; i++) {
    vfirst[i] = -a[i];
    ulast[i] = b[i];
  }
  vfirst_sq = dot(vfirst, vfirst);
  for (int i = 0; i < n; i++) ufirst[i] = vfirst[i] * (1.0 / std::sqrt(vfirst_sq));
  normalise(ulast);
}

// 9. special directions: gam on the constant regions and the undefined one
void Design::set_special_directions() {
  for (int i = 0; i < d; i++) nan_d[i] = 0.0;
  nan_d[0] = TULM_NAN;
  Src s;
  double sc = 0.0;
  gam_src(xs[m - 2], m - 2, s, sc);
  gam_last = src_vec(s);
  normalise(gam_last);
  if (model_type == 0) {
    gam_src(xs[1], 1, s, sc);
    gam_first = src_vec(s);
    normalise(gam_first);
    gam_left = nan_d;
  } else {
    // the first group's vector is not used for these model types
    gam_first = Qapply(irS_apply(indicator(n, 0, ixs[0])));
    normalise(gam_first);
    Vector<double> c = Qapply(irS_apply(as_std(xo, n)));
    normalise(c);
    threshold(c);
    gam_left = c;
  }
}

// 10. per-interval storage
void Design::alloc_interval_tables() {
  try {
    int mm = m + 1;
    for (std::vector<double>* t : {&f11, &fa1, &faa, &fdet, &ff_left, &arc, &rs0, &rs1})
      t->assign(mm, 0.0);
  } catch (std::bad_alloc& e) {
    report::alloc_failed(5, e.what());
  }
}

// 11. per-interval closed forms: f11 = |q1|^2, fa1 = <qa, q1>, faa = |qa|^2
// with q1 = Q irS 1_{R_k}, qa = Q irS (x - xa[k]) 1_{R_k}; the determinant
// does not depend on the anchor.  Each is zero where it is below 2^-40 of
// the size of its terms (rs0, rs1; at most 2^-40 itself): what the
// projection leaves of a vector in the span of the fixed regressors is
// rounding.
void Design::set_interval_forms() {
  for (int k = 0; k <= m; k++) {
    double g00 = gram(0, k, 0, k), g10 = gram(1, k, 0, k), g11 = gram(1, k, 1, k);
    // (the general Sigma's tables are about one centre, whose sums carry
    // the rounding of the larger terms: the absolute threshold there)
    bool sided = cov->diagonal() || lowrank;
    double s0 = sided ? std::sqrt(std::max(0.0, raw_gram(0, k, 0, k))) : 1.0;
    double s1 = sided ? std::sqrt(std::max(0.0, raw_gram(1, k, 1, k))) : 1.0;
    rs0[k] = s0;
    rs1[k] = s1;
    f11[k] = thresh(g00, s0 * s0);
    fa1[k] = thresh(g10, s0 * s1);
    faa[k] = thresh(g11, s1 * s1);
    fdet[k] = f11[k] == 0.0 ? 0.0 : thresh(g00 * g11 - g10 * g10, s0 * s0 * s1 * s1);
    if (k == 0) {
      ff_left[0] = TULM_NAN;
    } else if (k == m - 1) {
      // (x - xs[m-2]) is the gap itself on the last group
      double gap = xs[m - 1] - xs[m - 2];
      ff_left[k] = thresh(gap * gap * f11[k], gap * gap * s0 * s0);
    } else {
      Src s = src_qf(xs[k - 1], k);
      double sc = s1 + std::fabs(s.c[1]) * s0;
      ff_left[k] = thresh(gram(s, s), sc * sc);
    }
  }
}

// 12. length of the curve gam(theta) on the unit sphere.  Consecutive data
// values lie on the line q_f(t, K) of one interval K, where the angle between
// q_f(t1, K) and q_f(t2, K) is atan2(|t2 - t1| sqrt(fdet), <.,.>) (accurate
// also for small angles).
void Design::set_gam_length() {
  gam_length = 0.0;
  if (model_type == 2) {
    // from the limit direction u1 (t -> -Inf) to gam(xs[0])
    arc[0] = std::atan2(std::sqrt(fdet[0]), fa1[0] - sx(xs[0], 0) * f11[0]);
    gam_length += arc[0];
  }
  for (int j = model_type == 0 ? 1 : 0; j < m - 2; j++) {
    int K = j + 1;
    arc[K] = gam_angle(xs[j], xs[j + 1], K);
    gam_length += arc[K];
  }
  arc_pre.assign(m + 2, 0.0);
  long double s = 0.0L;
  for (int k = 0; k <= m; k++) {
    s += arc[k];
    arc_pre[k + 1] = (double)s;
  }
}
