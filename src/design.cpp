// Design precomputation over the change-point axis: validation, orientation
// and grouping of x, whitened fixed regressors, per-interval closed forms.
#include "tulm.h"

void Ctulm::set_x() {
  // 1. validation (caller's orientation)
  const std::vector<double>& x = x_in;
  if (n < 1) throw_error(_("number of 'x' values less than minimum"));
  double g = 0.001 * (x[n - 1] - x[0]);
  if (std::fabs(x[0]) > TULM_DBL_MAX || ISNAN(x[0])) throw_error(_("invalid 'x' value"));
  if (x[0] - 1.0 - g > x[0]) throw_error(_("'x' values must be non-decreasing"));
  for (int i = 1; i < n; i++) {
    if (std::fabs(x[i]) > TULM_DBL_MAX || ISNAN(x[i])) throw_error(_("invalid 'x' value"));
    if (x[i] < x[i - 1]) throw_error(_("'x' values must be non-decreasing"));
    double diff = x[i] - x[i - 1];
    if (0.0 < diff && diff < g) {
      Rcpp::Rcout << _("suggest combining these data into two observations at a repeat 'x' value:")
                  << std::endl;
      Rcpp::Rcout << "x[" << i - 1 << "] =" << x[i - 1] * x_scale + x_shift << " ,  x[" << i << "] ="
                  << x[i] * x_scale + x_shift << std::endl;
      tulm_warning(_("'x' values too close for reliable computations"));
    }
  }

  // 2. orientation
  bool rev = model < 1;
  for (int i = 0; i < n; i++) xo[i] = rev ? -x[n - 1 - i] : x[i];

  // 3. grouping
  ixs.clear();
  for (int j = 0; j + 1 < n; j++)
    if (xo[j + 1] != xo[j]) ixs.push_back(j);
  ixs.push_back(n - 1);
  m = (int)ixs.size();

  // 4. minimum number of x values
  bool few = false;
  if (model_type == 0) few = m < 4 || (vu && n < 5);
  else if (model_type == 1) few = m < 3 || (vu && n < 4);
  else few = m < 2 || (vu && n < 3);
  if (few) throw_error(_("number of 'x' values less than minimum"));

  // 5. whitened fixed regressors
  std::vector<double> irSt;   // columns of irS as rows (general case)
  if (!Sigma_diagonal) {
    irSt.resize((size_t)n * n);
    for (int i = 0; i < n; i++)
      for (int j = 0; j < n; j++) irSt[(size_t)j * n + i] = irS[i][j];
  }
  for (int i = 0; i < n; i++) {
    if (Sigma_diagonal) {
      irS1[i] = irS[i][i];
      irSx[i] = irS[i][i] * xo[i];
    } else {
      const double* r = irS[i];
      double a = 0.0, b = 0.0;
      for (int j = 0; j < n; j++) {
        a += r[j];
        b += r[j] * xo[j];
      }
      irS1[i] = a;
      irSx[i] = b;
    }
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
  for (int i = 0; i < n; i++) {
    double a = 0.0, b = 0.0;
    if (Sigma_diagonal) {
      if (i <= first_end) a = irS[i][i];
      if (i >= last_beg) b = irS[i][i];
    } else {
      const double* r = irS[i];
      for (int j = 0; j <= first_end; j++) a += r[j];
      for (int j = last_beg; j < n; j++) b += r[j];
    }
    vfirst[i] = -a;
    ulast[i] = b;
  }
  vfirst_sq = dot(vfirst, vfirst);
  for (int i = 0; i < n; i++) ufirst[i] = vfirst[i] * (1.0 / std::sqrt(vfirst_sq));
  normalise(ulast);

  // 8. complement basis
  get_Q();

  // 9. W = Q irS, thresholded; kept transposed (row i = column i of W)
  std::vector<double> Wt;
  try {
    Wt.assign((size_t)n * d, 0.0);
  } catch (std::bad_alloc& e) {
    alloc_failed(5, e.what());
  }
  if (Sigma_diagonal) {
    for (int r = 0; r < d; r++) {
      const double* q = Q[r];
      for (int j = 0; j < n; j++) Wt[(size_t)j * d + r] = thresh(q[j] * irS[j][j]);
    }
  } else {
    for (int r = 0; r < d; r++) {
      const double* q = Q[r];
      // rows of Q vanish on a leading stretch of coordinates (after the
      // first); skip those terms
      int lo = 1;
      while (lo < n && q[lo] == 0.0) lo++;
      for (int j = 0; j < n; j++) {
        const double* c = &irSt[(size_t)j * n];   // column j of irS
        double s = q[0] * c[0];
        for (int i = lo; i < n; i++) s += q[i] * c[i];
        Wt[(size_t)j * d + r] = thresh(s);
      }
    }
  }

  // 10. special directions
  for (int i = 0; i < d; i++) nan_d[i] = 0.0;
  nan_d[0] = TULM_NAN;
  {
    Vector<double> a(d, 0.0), b(d, 0.0), c(d, 0.0);
    for (int j = 0; j < n; j++) {
      const double* w = &Wt[(size_t)j * d];
      if (j <= first_end)
        for (int r = 0; r < d; r++) a[r] += w[r];
      if (j >= last_beg)
        for (int r = 0; r < d; r++) b[r] += w[r];
      for (int r = 0; r < d; r++) c[r] += w[r] * xo[j];
    }
    normalise(a);
    normalise(b);
    gam_first = a;
    gam_last = b;
    if (model_type == 0) {
      gam_left = nan_d;
    } else {
      normalise(c);
      threshold(c);
      gam_left = c;
    }
  }

  // 11. distinct values and per-interval storage
  try {
    xs.assign(m, 0.0);
    for (int k = 0; k < m; k++) xs[k] = xo[ixs[k]];
    int mm = m + 1;
    irS1_r.assign(mm, Vector<double>());
    irSx_r.assign(mm, Vector<double>());
    irS1_l.assign(mm, Vector<double>());
    irSx_l.assign(mm, Vector<double>());
    q1.assign(mm, Vector<double>());
    qx.assign(mm, Vector<double>());
    Mq1.assign(mm, Vector<double>());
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
    for (int k = 0; k < mm; k++) {
      irS1_r[k] = Vector<double>(n, 0.0);
      irSx_r[k] = Vector<double>(n, 0.0);
      irS1_l[k] = Vector<double>(n, 0.0);
      irSx_l[k] = Vector<double>(n, 0.0);
      q1[k] = Vector<double>(d, 0.0);
      qx[k] = Vector<double>(d, 0.0);
      Mq1[k] = Vector<double>(d, 0.0);
    }
  } catch (std::bad_alloc& e) {
    alloc_failed(5, e.what());
  }

  // 12. per-interval closed forms.  R_k holds the groups k..m-1, so the
  // right-hand sums are accumulated from the right end (R_m = 0) and the
  // left-hand ones from the left end (1 - R_0 = 0): each interval adds the
  // columns of one group, and every stored vector equals the full product
  // with irS or W up to rounding.
  {
    std::vector<double> a1(n, 0.0), ax(n, 0.0), b1(d, 0.0), bx(d, 0.0);
    for (int k = m; k >= 0; k--) {
      if (k < m) {
        int beg = k == 0 ? 0 : ixs[k - 1] + 1, end = ixs[k];
        for (int j = beg; j <= end; j++) {
          double xj = xo[j];
          if (Sigma_diagonal) {
            a1[j] += irS[j][j];
            ax[j] += irS[j][j] * xj;
          } else {
            const double* c = &irSt[(size_t)j * n];
            for (int i = 0; i < n; i++) {
              a1[i] += c[i];
              ax[i] += c[i] * xj;
            }
          }
          const double* w = &Wt[(size_t)j * d];
          for (int r = 0; r < d; r++) {
            b1[r] += w[r];
            bx[r] += w[r] * xj;
          }
        }
      }
      Vector<double>& v1 = irS1_r[k];
      Vector<double>& vx = irSx_r[k];
      for (int i = 0; i < n; i++) {
        v1[i] = thresh(a1[i]);
        vx[i] = thresh(ax[i]);
      }
      Vector<double>& w1 = q1[k];
      Vector<double>& wx = qx[k];
      for (int r = 0; r < d; r++) {
        w1[r] = thresh(b1[r]);
        wx[r] = thresh(bx[r]);
      }
    }
    std::fill(a1.begin(), a1.end(), 0.0);
    std::fill(ax.begin(), ax.end(), 0.0);
    for (int k = 0; k <= m; k++) {
      if (k > 0) {
        int beg = k == 1 ? 0 : ixs[k - 2] + 1, end = ixs[k - 1];
        for (int j = beg; j <= end; j++) {
          double xj = xo[j];
          if (Sigma_diagonal) {
            a1[j] += irS[j][j];
            ax[j] += irS[j][j] * xj;
          } else {
            const double* c = &irSt[(size_t)j * n];
            for (int i = 0; i < n; i++) {
              a1[i] += c[i];
              ax[i] += c[i] * xj;
            }
          }
        }
      }
      Vector<double>& v1 = irS1_l[k];
      Vector<double>& vx = irSx_l[k];
      for (int i = 0; i < n; i++) {
        v1[i] = thresh(a1[i]);
        vx[i] = thresh(ax[i]);
      }
    }
    for (int k = 0; k <= m; k++) {
      f11[k] = thresh(dot(q1[k], q1[k]));
      fx1[k] = thresh(dot(qx[k], q1[k]));
      fxx[k] = thresh(dot(qx[k], qx[k]));
      fdet[k] = thresh(fxx[k] * f11[k] - fx1[k] * fx1[k]);
      if (k == 0) {
        ff_left[0] = TULM_NAN;
      } else {
        double s = 0.0, t = xs[k - 1];
        const Vector<double>& w1 = q1[k];
        const Vector<double>& wx = qx[k];
        for (int r = 0; r < d; r++) {
          double v = wx[r] - t * w1[r];
          s += v * v;
        }
        ff_left[k] = thresh(s);
      }
    }
  }

  // 13. length of the curve gam(theta) on the unit sphere
  gam_length = 0.0;
  if (model_type == 2) {
    Vector<double> a = gam(-TULM_INF, 0), b = gam(xs[0], 0);
    gam_length += std::acos(dot(a, b));
  }
  for (int j = model_type == 0 ? 1 : 0; j < m - 2; j++) {
    Vector<double> a = gam(xs[j], j), b = gam(xs[j + 1], j + 1);
    gam_length += std::acos(dot(a, b));
  }
}
