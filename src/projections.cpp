// Projection quantities: the change-point regressor in the reduced space,
// its unit direction gam(theta), and the two orthonormal bases.
#include "tulm.h"

Vector<double> Ctulm::q_f(double theta, int k) const {
  Vector<double> v(d);
  const Vector<double>& a = qx[k];
  const Vector<double>& b = q1[k];
  for (int i = 0; i < d; i++) v[i] = a[i] - theta * b[i];
  return v;
}

Vector<double> Ctulm::gam(double theta, int k) const {
  bool inf = std::fabs(theta) > TULM_DBL_MAX;
  if (model_type == 1 && inf) return nan_d;
  if (model_type == 0 && theta <= xs[0]) return nan_d;
  if (theta >= xs[m - 1]) return nan_d;
  if (xs[m - 2] <= theta && theta < xs[m - 1]) return gam_last;
  if (model_type == 0 && xs[0] < theta && theta <= xs[1]) return gam_first;
  if (model_type == 1 && theta <= xs[0]) return gam_left;
  if (model_type == 2 && theta == -TULM_INF) return u1;
  Vector<double> v = q_f(theta, k);
  double r = 1.0 / std::sqrt(ff(theta, k));
  for (int i = 0; i < d; i++) v[i] *= r;
  return v;
}

// Orthonormal basis of the complement of the whitened fixed regressors.
// Classical Gram-Schmidt of u1, u2, e_1, ..., e_(n-2): the j-th vector
// (j >= 2, p = j - 1) is e_p minus its projection on span{u1, u2, e_1 ..
// e_(p-1)}, which is the projection on the restrictions of u1 and u2 to
// the coordinates {0, p, ..., n-1}.  This closed form gives the same
// vectors as the plain recursion in O(n) each instead of O(n^2).
void Ctulm::get_Q() {
  try {
    Q = DMat(d, n, 0.0);
  } catch (std::bad_alloc& e) {
    Rcpp::Rcout << _("message: ") << 9 << " " << e.what() << std::endl;
    throw_error(_("memory allocation failed"));
  }
  if (model_type == 2) {
    for (int i = 0; i < n; i++) Q[i][i] = 1.0;
    return;
  }
  // Non-singularity of the starting set (rows u1, u2, e_1 .. e_(n-2)):
  // eliminate the leading column of the two dense rows with partial
  // pivoting; the set is singular when the remaining pivot in the last
  // column is exactly zero.
  {
    double a0 = u1[0], a1 = u1[n - 1], b0 = u2[0], b1 = u2[n - 1];
    bool sing;
    if (std::fabs(b0) > std::fabs(a0)) {
      std::swap(a0, b0);
      std::swap(a1, b1);
    }
    if (a0 == 0.0) sing = true;
    else sing = (b1 - (b0 / a0) * a1) == 0.0;
    if (sing) throw_error(_("'get_Q' failed"));
  }
  // suffix Gram sums of u1, u2 over coordinates p..n-1
  std::vector<double> S11(n + 1, 0.0), S12(n + 1, 0.0), S22(n + 1, 0.0);
  for (int i = n - 1; i >= 1; i--) {
    S11[i] = S11[i + 1] + u1[i] * u1[i];
    S12[i] = S12[i + 1] + u1[i] * u2[i];
    S22[i] = S22[i + 1] + u2[i] * u2[i];
  }
  int row0 = model_type == 0 ? 2 : 1;
  if (model_type == 1) {
    for (int i = 0; i < n; i++) Q[0][i] = u2[i];
  }
  std::vector<double> o(n);
  for (int j = 2; j < n; j++) {
    int p = j - 1;
    double g11 = u1[0] * u1[0] + S11[p];
    double g12 = u1[0] * u2[0] + S12[p];
    double g22 = u2[0] * u2[0] + S22[p];
    double det = g11 * g22 - g12 * g12;
    double b1 = u1[p], b2 = u2[p];
    double c1 = (g22 * b1 - g12 * b2) / det;
    double c2 = (g11 * b2 - g12 * b1) / det;
    std::fill(o.begin(), o.end(), 0.0);
    o[0] = -(c1 * u1[0] + c2 * u2[0]);
    for (int i = p; i < n; i++) o[i] = -(c1 * u1[i] + c2 * u2[i]);
    o[p] += 1.0;
    double s = 0.0;
    for (int i = 0; i < n; i++) {
      if (std::fabs(o[i]) < TULM_ZERO) o[i] = 0.0;
      s += o[i] * o[i];
    }
    double r = 1.0 / std::sqrt(s);
    double* q = Q[j - row0];
    for (int i = 0; i < n; i++) q[i] = o[i] * r;
  }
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
  Vector<double> g = gam(th0, k0);
  threshold(g);
  double big;
  int is = m_pivot(g, d, big);
  if (ISNAN(g[0]) || !(big >= TULM_ZERO))
    throw_error(_("gam(th0) is the zero vector, so cannot get matrix M"));
  // The starting set g, e_j (j != i*) is non-singular exactly when g[i*] != 0.
  if (g[is] == 0.0) throw_error(_("'get_M' failed"));
  MBasis B;
  m_basis(g, d, is, B);
  DMat& O = *M;
  for (int j = 0; j < d; j++) O[0][j] = g[j];
  for (int l = 1; l < d; l++) {
    double* o = O[l];
    for (int i = 0; i < d; i++) o[i] = 0.0;
    double c = B.c[l], r = B.r[l];
    o[is] = thresh(-c * g[is]) * r;
    for (int t = l; t < d; t++) o[B.p[t]] = thresh(-c * g[B.p[t]]) * r;
    o[B.p[l]] = thresh(1.0 - c * g[B.p[l]]) * r;
  }
  // Orthonormality check.  Row l (l >= 1) vanishes outside its support
  // {i*} and the coordinates from lo(l) on, and on that support every
  // earlier row j >= 1 equals -c_j r_j g (row 0 is g itself), so
  // <o_j, o_l> = -c_j r_j <g, o_l> there: the products of all earlier rows
  // with row l follow from one inner product.
  const double lim = 9.094947017729282e-10;
  {
    double s = 0.0;
    for (int i = 0; i < d; i++) s += g[i] * g[i];
    if (std::fabs(s - 1.0) > lim) throw_error(_("'get_M' failed"));
  }
  double cr_max = 1.0;   // largest |c_j r_j| over earlier rows, row 0 counted as 1
  for (int l = 1; l < d; l++) {
    int lo = l <= is ? l - 1 : l;
    const double* b = O[l];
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
    const Vector<double>& v = k <= m ? q1[k] : u1;
    Vector<double>& out = k <= m ? Mq1[k] : Mu1;
    U[d] = 0.0;
    for (int t = d - 1; t >= 1; t--) U[t] = U[t + 1] + g[B.p[t]] * v[B.p[t]];
    double gv = g[is] * v[is];
    out[0] = thresh(dot(g, v));
    for (int l = 1; l < d; l++) out[l] = thresh(B.r[l] * (v[B.p[l]] - B.c[l] * (gv + U[l])));
  }
}
