// The Monte-Carlo engine's tables: the per-interval vectors q1, qx and the
// basis M of the reference draws (get_M's checks, the matrix for the tests,
// the coordinates of q1 from its closed form).
#include <Rcpp.h>
#include "mc_tables.h"
#include "covariance.h"
#include "constants.h"
#include "errors.h"
#include "nls.h"
#include "report_design.h"
#include "vector_helpers.h"

using TNT::Vector;

void McTablesCache::clear() {
  q1_.clear();
  qx_.clear();
  built_ = false;
}

// W 1_{R_k} and W x 1_{R_k} for k = m down to 0, then Q: the diagonal and
// the symmetric irS add one group's columns at a time; the triangular root
// solves for each k (O(n^2 m), for the slow reference only).
const McTablesCache& McTablesCache::get(const Design& design) {
  if (built_) return *this;
  const int n = design.n, m = design.m;
  int mm = m + 1;
  try {
    q1_.assign(mm, Vector<double>());
    qx_.assign(mm, Vector<double>());
    const Covariance& W = *design.cov;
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
      q1_[k] = design.Qapply(v1);
      qx_[k] = design.Qapply(vx);
      threshold(q1_[k]);
      threshold(qx_[k]);
    }
  } catch (std::bad_alloc& e) {
    report::alloc_failed(5, e.what());
  }
  built_ = true;
  return *this;
}

namespace {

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

void m_basis(const Vector<double>& g, int d, int is, MBasis& B) {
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

int m_pivot(const Vector<double>& g, int d, double& big) {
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

}  // namespace

namespace mc_basis {

void check(const Vector<double>& g, int d) {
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

void matrix(const Vector<double>& g, int d, DMat* M) {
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

// From the basis's closed form: O(d) per vector.
void coords(const Vector<double>& g, int d, const std::vector<Vector<double> >& q1, const Vector<double>* u1,
            std::vector<Vector<double> >& Mq1, Vector<double>& Mu1) {
  double big;
  int is = m_pivot(g, d, big);
  MBasis B;
  m_basis(g, d, is, B);
  std::vector<double> U(d + 1, 0.0);
  const int m = (int)q1.size() - 1;
  int count = u1 ? m + 2 : m + 1;
  for (int k = 0; k < count; k++) {
    const Vector<double>& v = k <= m ? q1[k] : *u1;
    Vector<double>& out = k <= m ? Mq1[k] : Mu1;
    U[d] = 0.0;
    for (int t = d - 1; t >= 1; t--) U[t] = U[t + 1] + g[B.p[t]] * v[B.p[t]];
    double gv = g[is] * v[is];
    out[0] = thresh(dot(g, v));
    for (int l = 1; l < d; l++) out[l] = thresh(B.r[l] * (v[B.p[l]] - B.c[l] * (gv + U[l])));
  }
}

}  // namespace mc_basis
