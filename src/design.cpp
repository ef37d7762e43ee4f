// Design precomputation over the change-point axis: validation, orientation
// and grouping of x, whitened fixed regressors, per-interval closed forms.
#include "tulm.h"
#include "report.h"

void Ctulm::set_x() {
  // 1. validation (caller's orientation)
  const std::vector<double>& x = x_in;
  if (n < 1) throw_error(_("number of 'x' values less than minimum"));
  double g = 0.001 * (x[n - 1] - x[0]);
  if (std::fabs(x[0]) > TULM_DBL_MAX || ISNAN(x[0])) throw_error(_("invalid 'x' value"));
  if (x[0] - 1.0 - g > x[0]) throw_error(_("'x' values must be non-decreasing"));
  // Neighbours closer than g: one warning for the whole data, naming the
  // closest pair (a large design can have thousands of such pairs).
  // Neighbours closer than TULM_TIE of the range are taken as tied (below):
  // the closed forms of the intervals between them would lose all their
  // digits to cancellation.
  double tie = TULM_TIE * (x[n - 1] - x[0]);
  int nclose = 0, iclose = 0, ntied = 0;
  double dclose = TULM_INF;
  for (int i = 1; i < n; i++) {
    if (std::fabs(x[i]) > TULM_DBL_MAX || ISNAN(x[i])) throw_error(_("invalid 'x' value"));
    if (x[i] < x[i - 1]) throw_error(_("'x' values must be non-decreasing"));
    double diff = x[i] - x[i - 1];
    if (0.0 < diff && diff < g) {
      nclose++;
      if (diff < tie) ntied++;
      if (diff < dclose) {
        dclose = diff;
        iclose = i;
      }
    }
  }
  if (ntied > 0) {
    int i = iclose;
    double xa = x_user.empty() ? x[i - 1] : x_user[i - 1], xb = x_user.empty() ? x[i] : x_user[i];
    report::warn_x_tied(xa, xb, TULM_TIE, ntied);
  } else if (nclose > 0) {
    int i = iclose;
    // the caller's own values (the standardised ones would show rounding)
    double xa = x_user.empty() ? x[i - 1] : x_user[i - 1], xb = x_user.empty() ? x[i] : x_user[i];
    report::close_x_suggestion(i, xa, xb);
    report::warn_x_close(xa, xb, nclose);
  }

  // 2. orientation
  bool rev = model < 1;
  for (int i = 0; i < n; i++) xo[i] = rev ? -x[n - 1 - i] : x[i];
  // ties: the values less than `tie` above the first of a run take its
  // value; no value moves by `tie` or more, and the distinct values that
  // remain lie at least `tie` apart
  if (ntied > 0) {
    for (int i = 0; i < n;) {
      int j = i + 1;
      while (j < n && xo[j] - xo[i] < tie) xo[j++] = xo[i];
      i = j;
    }
  }

  // 3. grouping
  ixs.clear();
  for (int j = 0; j + 1 < n; j++)
    if (xo[j + 1] != xo[j]) ixs.push_back(j);
  ixs.push_back(n - 1);
  m = (int)ixs.size();

  // 4. minimum number of x values
  // (distinct values: one more than the linear coefficients; observations
  // with unknown variance: one more again, for the residual variance)
  int need_m = model_type == 0 ? 4 : (model_type == 1 ? 3 : 2);
  if (m < need_m)
    throw_error(tfm::format(_("model %d needs at least %d distinct 'x' values"), model, need_m));
  if (vu && n < need_m + 1)
    throw_error(tfm::format(_("model %d needs at least %d observations when the variance is unknown"),
                            model, need_m + 1));

  // 5. whitened fixed regressors
  {
    std::vector<double> one(n, 1.0), xv(n);
    for (int i = 0; i < n; i++) xv[i] = xo[i];
    irS1 = irS_apply(one);
    irSx = irS_apply(xv);
  }
  s11 = dot(irS1, irS1);
  sx1 = dot(irSx, irS1);
  sxx = dot(irSx, irSx);
  rs11 = std::sqrt(s11);
  for (int i = 0; i < n; i++) u1[i] = irS1[i] * (1.0 / rs11);
  {
    double c = dot(irSx, u1);
    double r = 1.0 / std::sqrt(sxx - c * c);
    for (int i = 0; i < n; i++) u2[i] = (irSx[i] - c * u1[i]) * r;
  }

  // 6. undefined direction
  for (int i = 0; i < n; i++) nan_n[i] = 0.0;
  nan_n[0] = TULM_NAN;

  // 7. group vectors: whitened indicators of the first and the last group
  int first_end = ixs[0];
  int last_beg = ixs[m - 2] + 1;
  {
    std::vector<double> f(n, 0.0), l(n, 0.0);
    for (int i = 0; i <= first_end; i++) f[i] = 1.0;
    for (int i = last_beg; i < n; i++) l[i] = 1.0;
    Vector<double> a = irS_apply(f), b = irS_apply(l);
    for (int i = 0; i < n; i++) {
      vfirst[i] = -a[i];
      ulast[i] = b[i];
    }
  }
  vfirst_sq = dot(vfirst, vfirst);
  for (int i = 0; i < n; i++) ufirst[i] = vfirst[i] * (1.0 / std::sqrt(vfirst_sq));
  normalise(ulast);

  // 8. complement basis (closed form) and the Gram sums of the design
  get_Q();
  xs.assign(m, 0.0);
  for (int k = 0; k < m; k++) xs[k] = xo[ixs[k]];
  gram_tables();

  // 9. special directions
  for (int i = 0; i < d; i++) nan_d[i] = 0.0;
  nan_d[0] = TULM_NAN;
  {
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
      std::vector<double> f(n, 0.0);
      for (int i = 0; i <= first_end; i++) f[i] = 1.0;
      gam_first = Qapply(irS_apply(f));
      normalise(gam_first);
      std::vector<double> xv(n);
      for (int i = 0; i < n; i++) xv[i] = xo[i];
      Vector<double> c = Qapply(irS_apply(xv));
      normalise(c);
      threshold(c);
      gam_left = c;
    }
  }

  // 10. per-interval storage
  try {
    int mm = m + 1;
    f11.assign(mm, 0.0);
    fx1.assign(mm, 0.0);
    fxx.assign(mm, 0.0);
    fdet.assign(mm, 0.0);
    ff_left.assign(mm, 0.0);
    q10.assign(mm, 0.0);
    qx0.assign(mm, 0.0);
    thZp_num.assign(mm, 0.0);
    thZp_den.assign(mm, 0.0);
    f01.assign(mm, 0.0);
    f0x.assign(mm, 0.0);
    rhosq_max.assign(mm, 0.0);
    arc.assign(mm, 0.0);
  } catch (std::bad_alloc& e) {
    alloc_failed(5, e.what());
  }
  q1.clear();
  qx.clear();
  Mq1.clear();
  mc_tables = false;

  // 11. per-interval closed forms: f11 = |q1|^2, fx1 = <qx, q1>, fxx = |qx|^2
  // with q1 = Q irS 1_{R_k}, qx = Q irS x 1_{R_k}; the determinant from the
  // centred vectors, where no large terms cancel
  for (int k = 0; k <= m; k++) {
    double g00 = gram(0, k, 0, k), g10 = gram(1, k, 0, k), g11 = gram(1, k, 1, k);
    f11[k] = thresh(g00);
    fx1[k] = thresh(g10 + xc * g00);
    fxx[k] = thresh(g11 + 2.0 * xc * g10 + xc * xc * g00);
    fdet[k] = f11[k] == 0.0 ? 0.0 : thresh(g00 * g11 - g10 * g10);
    if (k == 0) {
      ff_left[0] = TULM_NAN;
    } else if (k == m - 1) {
      // (x - xs[m-2]) is the gap itself on the last group
      double gap = xs[m - 1] - xs[m - 2];
      ff_left[k] = thresh(gap * gap * f11[k]);
    } else {
      Src s = src_qf(xs[k - 1], k);
      ff_left[k] = thresh(gram(s, s));
    }
  }

  // 12. length of the curve gam(theta) on the unit sphere.  Consecutive
  // data values lie on the line q_f(t, K) of one interval K, where the angle
  // between q_f(t1, K) and q_f(t2, K) is atan2(|t2 - t1| sqrt(fdet), <.,.>)
  // (accurate also for small angles).
  gam_length = 0.0;
  if (model_type == 2) {
    // from the limit direction u1 (t -> -Inf) to gam(xs[0])
    double t0 = xs[0];
    arc[0] = std::atan2(std::sqrt(fdet[0]), fx1[0] - t0 * f11[0]);
    gam_length += arc[0];
  }
  for (int j = model_type == 0 ? 1 : 0; j < m - 2; j++) {
    int K = j + 1;
    arc[K] = gam_angle(xs[j], xs[j + 1], K);
    gam_length += arc[K];
  }
}
