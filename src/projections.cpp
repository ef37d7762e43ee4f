// The response's side of the reduced space (its inner products with the
// vectors b(p, k) and its group sums) and the Monte-Carlo engine's tables:
// the per-interval vectors q1, qx and their coordinates in the basis M.
#include "tulm.h"
#include "report.h"

// The per-interval d-vectors q1[k] = Q irS 1_{R_k}, qx[k] = Q irS x 1_{R_k}
// (tiny entries zero) and the storage of their Monte-Carlo coordinates;
// built once, when the Monte-Carlo engine first needs them.
void Ctulm::build_mc_tables() {
  if (mc_tables) return;
  int mm = m + 1, dd = d > 0 ? d : 1;
  try {
    q1.assign(mm, Vector<double>());
    qx.assign(mm, Vector<double>());
    hyp.Mq1.assign(mm, Vector<double>());
    // W 1_{R_k} and W x 1_{R_k}: the diagonal and the symmetric irS add
    // one group's columns at a time; the triangular root solves for each k
    // (O(n^2 m), for this slow reference only)
    const Covariance& W = *cov;
    bool solve = !W.has_columns();
    std::vector<double> a1(n, 0.0), ax(n, 0.0), f1(n, 0.0), fx(n, 0.0);
    for (int k = m; k >= 0; k--) {
      if (k < m) {
        for (int j = design.gb[k]; j < design.gb[k + 1]; j++) {
          double xj = design.xo[j];
          if (solve) {
            f1[j] = 1.0;
            fx[j] = xj;
          } else {
            W.add_column(j, 1.0, &a1[0]);
            W.add_column(j, xj, &ax[0]);
          }
        }
        if (solve) {
          W.whiten(&f1[0], &a1[0], design.gb[k]);
          W.whiten(&fx[0], &ax[0], design.gb[k]);
        }
      }
      Vector<double> v1(n), vx(n);
      for (int i = 0; i < n; i++) {
        v1[i] = a1[i];
        vx[i] = ax[i];
      }
      q1[k] = design.Qapply(v1);
      qx[k] = design.Qapply(vx);
      threshold(q1[k]);
      threshold(qx[k]);
      hyp.Mq1[k] = Vector<double>(dd, 0.0);
    }
  } catch (std::bad_alloc& e) {
    report::alloc_failed(5, e.what());
  }
  mc_tables = true;
}

// The per-interval tables and their coordinates in the basis of get_M for
// the current th0 (the identity away from the data range): what the draws
// in the M coordinates, the slow reference path of the Monte-Carlo engine,
// read.  O(n d) storage, built on demand.
void Ctulm::mc_reference() {
  if (hyp.mc_coords) return;
  build_mc_tables();
  if (hyp.th0out) {
    for (int k = 0; k <= m; k++) {
      hyp.Mq1[k] = q1[k];
      threshold(hyp.Mq1[k]);
    }
    if (model_type == 2) {
      hyp.Mu1 = design.fixed.basis(0);
      threshold(hyp.Mu1);
    }
  } else {
    Vector<double> g0 = design.gam(hyp.th0, hyp.k0);
    threshold(g0);
    get_M(NULL);   // the checks of the basis, one row at a time
    set_Mq1(g0);
  }
  hyp.mc_coords = true;
}

// The tests of get_M that need no matrix: a defined, non-zero direction g.
void Ctulm::check_M(const Vector<double>& g) const {
  double big = -1.0;
  int is = 0;
  for (int i = 0; i < d; i++) {
    double a = std::fabs(g[i]);
    if (a > big) {
      big = a;
      is = i;
    }
  }
  if (ISNAN(g[0]) || !(big >= TULM_ZERO)) throw_error(_("gam(th0) is the zero vector, so cannot get matrix M"));
  if (g[is] == 0.0) throw_error(_("'get_M' failed"));
}

// Orthonormal basis of the reduced space whose first row is gam(th0, k0),
// completed by Gram-Schmidt of the unit vectors other than e_(i*).  Row l
// (l >= 1) is e_p minus its projection on g restricted to the coordinates
// not yet used, p = p(l) running through 0..i*-1, i*+1..d-1; that is what
// the plain recursion computes, in O(d) per row:
//   o_l = r_l (e_p - c_l g_l),  g_l = g on {i*, p(l), ..., p(d-1)},
//   c_l = g[p] / |g_l|^2, r_l = 1 / |o_l| after thresholding.
struct MBasis {
  int is;
  std::vector<int> p;
  std::vector<double> c, r;
};

static void m_basis(const Vector<double>& g, int d, int is, MBasis& B) {
  B.is = is;
  B.p.assign(d, 0);
  B.c.assign(d, 0.0);
  B.r.assign(d, 0.0);
  for (int l = 1; l < d; l++) B.p[l] = l <= is ? l - 1 : l;
  std::vector<double> T(d + 1, 0.0);
  for (int l = d - 1; l >= 1; l--) T[l] = T[l + 1] + g[B.p[l]] * g[B.p[l]];
  double gi2 = g[is] * g[is];
  for (int l = 1; l < d; l++) {
    int pl = B.p[l];
    double c = g[pl] / (gi2 + T[l]);
    double s = 0.0, v;
    v = -c * g[is];
    if (std::fabs(v) >= TULM_ZERO) s += v * v;
    for (int t = l + 1; t < d; t++) {
      v = -c * g[B.p[t]];
      if (std::fabs(v) >= TULM_ZERO) s += v * v;
    }
    v = 1.0 - c * g[pl];
    if (std::fabs(v) >= TULM_ZERO) s += v * v;
    B.c[l] = c;
    B.r[l] = 1.0 / std::sqrt(s);
  }
}

static int m_pivot(const Vector<double>& g, int d, double& big) {
  int is = 0;
  big = -1.0;
  for (int i = 0; i < d; i++) {
    double a = std::fabs(g[i]);
    if (a > big) {   // NaN never replaces
      big = a;
      is = i;
    }
  }
  return is;
}

void Ctulm::get_M(DMat* M) const {
  Vector<double> g = design.gam(hyp.th0, hyp.k0);
  threshold(g);
  double big;
  int is = m_pivot(g, d, big);
  if (ISNAN(g[0]) || !(big >= TULM_ZERO))
    throw_error(_("gam(th0) is the zero vector, so cannot get matrix M"));
  // The starting set g, e_j (j != i*) is non-singular exactly when g[i*] != 0.
  if (g[is] == 0.0) throw_error(_("'get_M' failed"));
  MBasis B;
  m_basis(g, d, is, B);
  // Orthonormality check.  Row l (l >= 1) vanishes outside its support
  // {i*} and the coordinates from lo(l) on, and on that support every
  // earlier row j >= 1 equals -c_j r_j g (row 0 is g itself), so
  // <o_j, o_l> = -c_j r_j <g, o_l> there: the products of all earlier rows
  // with row l follow from one inner product.  Each row is checked as it
  // is made; without M (the checks only) one row is held at a time.
  const double lim = 9.094947017729282e-10;
  {
    double s = 0.0;
    for (int i = 0; i < d; i++) s += g[i] * g[i];
    if (std::fabs(s - 1.0) > lim) throw_error(_("'get_M' failed"));
  }
  std::vector<double> row(M ? 0 : d);
  if (M)
    for (int j = 0; j < d; j++) (*M)[0][j] = g[j];
  double cr_max = 1.0;   // largest |c_j r_j| over earlier rows, row 0 counted as 1
  for (int l = 1; l < d; l++) {
    double* o = M ? (*M)[l] : &row[0];
    for (int i = 0; i < d; i++) o[i] = 0.0;
    double c = B.c[l], r = B.r[l];
    o[is] = thresh(-c * g[is]) * r;
    for (int t = l; t < d; t++) o[B.p[t]] = thresh(-c * g[B.p[t]]) * r;
    o[B.p[l]] = thresh(1.0 - c * g[B.p[l]]) * r;
    int lo = l <= is ? l - 1 : l;
    const double* b = o;
    double nn = 0.0, h = 0.0;
    for (int i = lo; i < d; i++) {
      nn += b[i] * b[i];
      h += g[i] * b[i];
    }
    if (is < lo) {
      nn += b[is] * b[is];
      h += g[is] * b[is];
    }
    if (std::fabs(nn - 1.0) > lim || cr_max * std::fabs(h) > lim) throw_error(_("'get_M' failed"));
    double cr = std::fabs(B.c[l] * B.r[l]);
    if (cr > cr_max) cr_max = cr;
  }
}

// Coordinates of the per-interval vectors q1[k] (and of u1 for model type
// 2) in the basis of get_M, from its closed form: O(d) per vector.
void Ctulm::set_Mq1(const Vector<double>& g) {
  double big;
  int is = m_pivot(g, d, big);
  MBasis B;
  m_basis(g, d, is, B);
  std::vector<double> U(d + 1, 0.0);
  int count = model_type == 2 ? m + 2 : m + 1;
  for (int k = 0; k < count; k++) {
    const Vector<double>& v = k <= m ? q1[k] : design.fixed.basis(0);
    Vector<double>& out = k <= m ? hyp.Mq1[k] : hyp.Mu1;
    U[d] = 0.0;
    for (int t = d - 1; t >= 1; t--) U[t] = U[t + 1] + g[B.p[t]] * v[B.p[t]];
    double gv = g[is] * v[is];
    out[0] = thresh(dot(g, v));
    for (int l = 1; l < d; l++) out[l] = thresh(B.r[l] * (v[B.p[l]] - B.c[l] * (gv + U[l])));
  }
}
