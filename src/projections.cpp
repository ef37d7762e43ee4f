// Projection quantities: the change-point regressor in the reduced space,
// its unit direction gam(theta), and the two orthonormal bases.
#include "tulm.h"
#include "report.h"

// ===================================================================
// Closed forms of the reduced space
// ===================================================================
// The reduced space is the complement of the whitened fixed regressors
// (span{u1, u2} for model type 0, u1 for type 1, none for type 2) and Q
// maps onto it isometrically, so <Q irS a, Q irS b> is a' Sigma^-1 b minus
// its projection on the fixed regressors.  The per-interval vectors are
// Q irS b(p, k) with b(p, k) = (x - xc)^p 1_{R_k}; their inner products are
// sums over the intersection of the two suffixes (diagonal Sigma), or
// entries of the tables D (general Sigma).  For a diagonal Sigma the
// projection of 1_{R_k} (and, for type 0, of (x - xc) 1_{R_k}) is minus
// that of its complement, so the shorter side is summed.

Ctulm::Src Ctulm::src_1(int k) const {
  Src s;
  s.len = 1;
  s.c[0] = 1.0;
  s.p[0] = 0;
  s.k[0] = k;
  return s;
}

Ctulm::Src Ctulm::src_x(int k) const {
  Src s;
  s.len = 2;
  s.c[0] = 1.0;
  s.p[0] = 1;
  s.k[0] = k;
  s.c[1] = design.xc;
  s.p[1] = 0;
  s.k[1] = k;
  return s;
}

Ctulm::Src Ctulm::src_qf(double t, int k) const {
  Src s = src_x(k);
  s.c[1] = design.xc - t;
  return s;
}

double Ctulm::range_sum(int r, int lo, int hi) const {
  if (lo >= hi) return 0.0;
  if (lo == 0) return design.cpre[r][hi];
  if (hi == n) return design.csuf[r][lo];
  return design.cpre[r][hi] - design.cpre[r][lo];
}

double Ctulm::gram(int p, int k, int q, int l) const {
  double raw, a0, a1, b0, b1, m0, m1, m2, sg = 1.0;
  if (cov->diagonal()) {
    bool fa = design.gflip[k] && (model_type == 0 || (model_type == 1 && p == 0));
    bool fb = design.gflip[l] && (model_type == 0 || (model_type == 1 && q == 0));
    int la = fa ? 0 : design.gb[k], ha = fa ? design.gb[k] : n;
    int lb = fb ? 0 : design.gb[l], hb = fb ? design.gb[l] : n;
    raw = range_sum(p + q, std::max(la, lb), std::min(ha, hb));
    if (model_type == 2) return raw;
    if (fa) sg = -sg;
    if (fb) sg = -sg;
    a0 = range_sum(p, la, ha);
    b0 = range_sum(q, lb, hb);
    m0 = design.csuf[0][0];
    if (model_type == 1) return sg * (raw - a0 * b0 / m0);
    a1 = range_sum(p + 1, la, ha);
    b1 = range_sum(q + 1, lb, hb);
    m1 = design.csuf[1][0];
    m2 = design.csuf[2][0];
  } else {
    int M = m + 1;
    const RBuf& Dpq = p == 0 ? (q == 0 ? design.D00 : design.D01) : (q == 0 ? design.D01 : design.D11);
    raw = (p == 1 && q == 0) ? Dpq[(size_t)l * M + k] : Dpq[(size_t)k * M + l];
    if (model_type == 2) return raw;
    a0 = p == 0 ? design.D00[(size_t)k * M] : design.D01[k];          // b(p,k)' A 1 and b(q,l)' A 1
    b0 = q == 0 ? design.D00[(size_t)l * M] : design.D01[l];
    m0 = design.D00[0];
    if (model_type == 1) return raw - a0 * b0 / m0;
    a1 = p == 0 ? design.D01[(size_t)k * M] : design.D11[(size_t)k * M];   // b(p,k)' A (x - xc)
    b1 = q == 0 ? design.D01[(size_t)l * M] : design.D11[(size_t)l * M];
    m1 = design.D01[0];
    m2 = design.D11[0];
  }
  double e = m1 / m0;
  return sg * (raw - a0 * b0 / m0 - (a1 - a0 * e) * (b1 - b0 * e) / (m2 - m1 * e));
}

double Ctulm::gram(const Src& a, const Src& b) const {
  double s = 0.0;
  for (int i = 0; i < a.len; i++)
    for (int j = 0; j < b.len; j++)
      if (a.c[i] != 0.0 && b.c[j] != 0.0) s += a.c[i] * b.c[j] * gram(a.p[i], a.k[i], b.p[j], b.k[j]);
  return s;
}

// gram(src_1(k), G) and gram(src_x(k), G) for every k = 0 .. m at once,
// for a diagonal Sigma: G's side of each product (its suffix, sums and sign)
// and the sums of b(p, k) alone are taken once instead of in every call.
// The same expressions in the same order as gram(Src, Src), so the same
// values.
void Ctulm::gram_rows(const Src& G, double* g1, double* gx) const {
  if (!cov->diagonal()) {
    for (int k = 0; k <= m; k++) {
      g1[k] = gram(src_1(k), G);
      gx[k] = gram(src_x(k), G);
    }
    return;
  }
  struct Side {
    double c, b0, b1;
    int q, lb, hb;
    bool fb;
  } sd[4];
  for (int j = 0; j < G.len; j++) {
    Side& t = sd[j];
    t.c = G.c[j];
    t.q = G.p[j];
    int l = G.k[j];
    t.fb = design.gflip[l] && (model_type == 0 || (model_type == 1 && t.q == 0));
    t.lb = t.fb ? 0 : design.gb[l];
    t.hb = t.fb ? design.gb[l] : n;
    t.b0 = model_type == 2 ? 0.0 : range_sum(t.q, t.lb, t.hb);
    t.b1 = model_type == 0 ? range_sum(t.q + 1, t.lb, t.hb) : 0.0;
  }
  const double m0 = design.csuf[0][0], m1 = design.csuf[1][0], m2 = design.csuf[2][0];
  const double e = m1 / m0;
  // gram(p, k, q, l) with the k side (fa, la, ha, a0, a1) given
  auto one = [&](int p, bool fa, int la, int ha, double a0, double a1, const Side& t) {
    double raw = range_sum(p + t.q, std::max(la, t.lb), std::min(ha, t.hb));
    if (model_type == 2) return raw;
    double sg = 1.0;
    if (fa) sg = -sg;
    if (t.fb) sg = -sg;
    if (model_type == 1) return sg * (raw - a0 * t.b0 / m0);
    return sg * (raw - a0 * t.b0 / m0 - (a1 - a0 * e) * (t.b1 - t.b0 * e) / (m2 - m1 * e));
  };
  for (int k = 0; k <= m; k++) {
    double s1 = 0.0, sx = 0.0;
    for (int p = 1; p >= 0; p--) {
      bool fa = design.gflip[k] && (model_type == 0 || (model_type == 1 && p == 0));
      int la = fa ? 0 : design.gb[k], ha = fa ? design.gb[k] : n;
      double a0 = model_type == 2 ? 0.0 : range_sum(p, la, ha);
      double a1 = model_type == 0 ? range_sum(p + 1, la, ha) : 0.0;
      // src_x(k) = b(1, k) + xc b(0, k); src_1(k) = b(0, k)
      double cx = p == 1 ? 1.0 : design.xc;
      for (int j = 0; j < G.len; j++) {
        const Side& t = sd[j];
        if (t.c == 0.0) continue;
        double g = one(p, fa, la, ha, a0, a1, t);
        if (cx != 0.0) sx += cx * t.c * g;
        if (p == 0) s1 += 1.0 * t.c * g;
      }
    }
    g1[k] = s1;
    gx[k] = sx;
  }
}

double Ctulm::gram_y(int p, int k) const {
  bool fa = cov->diagonal() && design.gflip[k] && (model_type == 0 || (model_type == 1 && p == 0));
  double raw = fa ? tpre[p][design.gb[k]] : tsuf[p][design.gb[k]];
  if (model_type == 2) return raw;
  double a0, a1, m0, m1, m2;
  if (cov->diagonal()) {
    int la = fa ? 0 : design.gb[k], ha = fa ? design.gb[k] : n;
    a0 = range_sum(p, la, ha);
    a1 = range_sum(p + 1, la, ha);
    m0 = design.csuf[0][0];
    m1 = design.csuf[1][0];
    m2 = design.csuf[2][0];
  } else {
    int M = m + 1;
    a0 = p == 0 ? design.D00[(size_t)k * M] : design.D01[k];
    a1 = p == 0 ? design.D01[(size_t)k * M] : design.D11[(size_t)k * M];
    m0 = design.D00[0];
    m1 = design.D01[0];
    m2 = design.D11[0];
  }
  double y0 = tsuf[0][0], y1 = tsuf[1][0], sg = fa ? -1.0 : 1.0;
  if (model_type == 1) return sg * (raw - a0 * y0 / m0);
  double e = m1 / m0;
  return sg * (raw - a0 * y0 / m0 - (a1 - a0 * e) * (y1 - y0 * e) / (m2 - m1 * e));
}

double Ctulm::gram_y(const Src& a) const {
  double s = 0.0;
  for (int i = 0; i < a.len; i++)
    if (a.c[i] != 0.0) s += a.c[i] * gram_y(a.p[i], a.k[i]);
  return s;
}

namespace {

// first observation of each group k (gb[m] = n), from the group ends
std::vector<int> group_starts(const std::vector<int>& ixs, int m, int n) {
  std::vector<int> gb(m + 1, n);
  for (int k = 1; k < m; k++) gb[k] = ixs[k - 1] + 1;
  gb[0] = 0;
  return gb;
}

// diagonal Sigma: one step of the sums of w^2 (x - xc)^p, p = 0, 1, 2
inline void add_moments(std::vector<double>* c, int to, int from, double w2, double z) {
  c[0][to] = c[0][from] + w2;
  c[1][to] = c[1][from] + w2 * z;
  c[2][to] = c[2][from] + w2 * z * z;
}

// general Sigma: the Sigma^-1-weighted mean of x
double inverse_centre(const std::vector<double>& A, const Vector<double>& xo, int n) {
  double s0 = 0.0, s1 = 0.0;
  for (int i = 0; i < n; i++) {
    const double* r = &A[(size_t)i * n];
    for (int j = 0; j < n; j++) {
      s0 += r[j];
      s1 += r[j] * xo[j];
    }
  }
  return s1 / s0;
}

// suffix sums of row r of Sigma^-1 (and of r (x - xc)) over the groups:
// b0[l], b1[l] from group l's first observation on, b0[m] = b1[m] = 0
void row_group_suffix(const double* r, const Vector<double>& xo, double xc, const std::vector<int>& gb, int m,
                      int n, std::vector<double>& b0, std::vector<double>& b1) {
  double c0 = 0.0, c1 = 0.0;
  b0[m] = b1[m] = 0.0;
  int l = m - 1;
  for (int j = n - 1; j >= 0; j--) {
    c0 += r[j];
    c1 += r[j] * (xo[j] - xc);
    if (j == gb[l]) {
      b0[l] = c0;
      b1[l] = c1;
      l--;
    }
  }
}

}  // namespace

// Group starts, the centre of x and the Gram sums of the design.
void Ctulm::gram_tables() {
  design.gb = group_starts(design.ixs, m, n);
  design.gflip.assign(m + 1, 0);
  for (int k = 0; k <= m; k++) design.gflip[k] = design.gb[k] < n - design.gb[k];
  if (cov->diagonal()) diagonal_gram_sums();
  else general_gram_sums();
}

// Diagonal Sigma: the weighted centre of x and the prefix and suffix sums
// of w^2 (x - xc)^p.
void Ctulm::diagonal_gram_sums() {
  const std::vector<double>& wd = cov->weights();
  double s0 = 0.0, s1 = 0.0;
  for (int i = 0; i < n; i++) {
    double w2 = wd[i] * wd[i];
    s0 += w2;
    s1 += w2 * design.xo[i];
  }
  design.xc = s1 / s0;
  for (int r = 0; r < 3; r++) {
    design.cpre[r].assign(n + 1, 0.0);
    design.csuf[r].assign(n + 1, 0.0);
  }
  for (int i = 0; i < n; i++) add_moments(design.cpre, i + 1, i, wd[i] * wd[i], design.xo[i] - design.xc);
  for (int i = n - 1; i >= 0; i--) add_moments(design.csuf, i, i + 1, wd[i] * wd[i], design.xo[i] - design.xc);
}

// General Sigma: D_pq(k, l) = b(p,k)' Sigma^-1 b(q,l) is accumulated row by
// row: suffix sums over the groups of one row of Sigma^-1, added into the
// row of its group, then suffix sums over the groups; O(n^2) in all.
void Ctulm::general_gram_sums() {
  const std::vector<double>& A = cov->inverse();
  design.xc = inverse_centre(A, design.xo, n);
  int M = m + 1;
  try {
    design.D00.assign((size_t)M * M, 0.0);
    design.D01.assign((size_t)M * M, 0.0);
    design.D11.assign((size_t)M * M, 0.0);
  } catch (std::bad_alloc& e) {
    report::alloc_failed(5, e.what());
  }
  std::vector<double> b0(M), b1(M);
  int g = 0;   // group of row i
  for (int i = 0; i < n; i++) {
    while (g + 1 < m && design.gb[g + 1] <= i) g++;
    row_group_suffix(&A[(size_t)i * n], design.xo, design.xc, design.gb, m, n, b0, b1);
    double z = design.xo[i] - design.xc;
    double* e0 = &design.D00[(size_t)g * M];
    double* e1 = &design.D01[(size_t)g * M];
    double* e2 = &design.D11[(size_t)g * M];
    for (int t = 0; t < M; t++) {
      e0[t] += b0[t];
      e1[t] += b1[t];
      e2[t] += z * b1[t];
    }
  }
  for (int k = m - 2; k >= 0; k--) {
    double* e0 = &design.D00[(size_t)k * M];
    double* e1 = &design.D01[(size_t)k * M];
    double* e2 = &design.D11[(size_t)k * M];
    const double* f0 = e0 + M;
    const double* f1 = e1 + M;
    const double* f2 = e2 + M;
    for (int t = 0; t < M; t++) {
      e0[t] += f0[t];
      e1[t] += f1[t];
      e2[t] += f2[t];
    }
  }
  cov->release_inverse();
}

// Prefix and suffix sums of (x - xc)^p t, t = Sigma^-1 y (internal order).
void Ctulm::response_sums(const std::vector<double>& t) {
  for (int p = 0; p < 2; p++) {
    tpre[p].assign(n + 1, 0.0);
    tsuf[p].assign(n + 1, 0.0);
  }
  for (int i = 0; i < n; i++) {
    double z = design.xo[i] - design.xc;
    tpre[0][i + 1] = tpre[0][i] + t[i];
    tpre[1][i + 1] = tpre[1][i] + t[i] * z;
  }
  for (int i = n - 1; i >= 0; i--) {
    double z = design.xo[i] - design.xc;
    tsuf[0][i] = tsuf[0][i + 1] + t[i];
    tsuf[1][i] = tsuf[1][i + 1] + t[i] * z;
  }
  yq1.assign(m + 1, 0.0);
  yqx.assign(m + 1, 0.0);
  for (int k = 0; k <= m; k++) {
    double a = gram_y(0, k);
    yq1[k] = a;
    yqx[k] = gram_y(1, k) + design.xc * a;
  }
}

Vector<double> Ctulm::irS_apply(const std::vector<double>& v) const {
  Vector<double> r(n, 0.0);
  cov->whiten(&v[0], &r[0]);
  return r;
}

// the whitening applied to 1 or x (the internal orientation) on R_k (right)
// or on its complement; tiny entries are zero
Vector<double> Ctulm::irS_ind(int k, bool withx, bool right) const {
  Vector<double> r(n, 0.0);
  int lo = right ? design.gb[k] : 0, hi = right ? n : design.gb[k];
  if (cov->diagonal()) {
    const std::vector<double>& wd = cov->weights();
    for (int i = lo; i < hi; i++) r[i] = thresh(withx ? wd[i] * design.xo[i] : wd[i]);
    return r;
  }
  std::vector<double> f(n, 0.0);
  for (int j = lo; j < hi; j++) f[j] = withx ? design.xo[j] : 1.0;
  cov->whiten(&f[0], &r[0], lo);
  for (int i = 0; i < n; i++) r[i] = thresh(r[i]);
  return r;
}

// Q v in O(n): row j (j >= 2, p = j - 1) of Q is r_j (e_p - c1_j u1 - c2_j u2)
// restricted to the coordinates {0, p, ..., n-1}.
Vector<double> Ctulm::Qapply(const Vector<double>& v) const {
  const Vector<double>& u1 = design.fixed.basis(0);
  const Vector<double>& u2 = design.fixed.basis(1);
  Vector<double> out(d > 0 ? d : 1, 0.0);
  if (model_type == 2) {
    for (int i = 0; i < n; i++) out[i] = v[i];
    return out;
  }
  int row0 = model_type == 0 ? 2 : 1;
  if (model_type == 1) out[0] = dot(u2, v);
  double U1 = 0.0, U2 = 0.0;
  for (int p = n - 1; p >= 1; p--) {
    U1 += u1[p] * v[p];
    U2 += u2[p] * v[p];
    int j = p + 1;
    if (j <= n - 1) out[j - row0] = design.qr[j] * (design.qo0[j] * v[0] + v[p] - design.qc1[j] * U1 - design.qc2[j] * U2);
  }
  return out;
}

Vector<double> Ctulm::src_vec(const Src& s) const {
  std::vector<double> v(n, 0.0);
  for (int t = 0; t < s.len; t++)
    for (int i = design.gb[s.k[t]]; i < n; i++) v[i] += s.c[t] * (s.p[t] == 0 ? 1.0 : design.xo[i] - design.xc);
  return Qapply(irS_apply(v));
}

Vector<double> Ctulm::q_f(double theta, int k) const { return src_vec(src_qf(theta, k)); }

// gam(theta, k) = scale * (the combination s); false where gam is undefined
bool Ctulm::gam_src(double theta, int k, Src& s, double& scale) const {
  bool inf = std::fabs(theta) > TULM_DBL_MAX;
  // undefined: a NaN multiple, so that every product with it is NaN
  s = src_1(0);
  scale = TULM_NAN;
  if (model_type == 1 && inf) return false;
  if (model_type == 0 && theta <= design.xs[0]) return false;
  if (theta >= design.xs[m - 1]) return false;
  if (design.xs[m - 2] <= theta && theta < design.xs[m - 1]) {
    s = src_1(m - 1);
  } else if (model_type == 0 && design.xs[0] < theta && theta <= design.xs[1]) {
    s = src_1(0);
    s.len = 2;
    s.c[1] = -1.0;
    s.p[1] = 0;
    s.k[1] = 1;
  } else if (model_type == 1 && theta <= design.xs[0]) {
    s = src_x(0);
  } else if (model_type == 2 && theta == -TULM_INF) {
    s = src_1(0);
    scale = 1.0 / design.fixed.rs11();
    return true;
  } else {
    s = src_qf(theta, k);
    scale = 1.0 / std::sqrt(design.ff(theta, k));
    return true;
  }
  scale = 1.0 / std::sqrt(gram(s, s));
  return true;
}

Vector<double> Ctulm::gam(double theta, int k) const {
  bool inf = std::fabs(theta) > TULM_DBL_MAX;
  if (model_type == 1 && inf) return design.nan_d;
  if (model_type == 0 && theta <= design.xs[0]) return design.nan_d;
  if (theta >= design.xs[m - 1]) return design.nan_d;
  if (design.xs[m - 2] <= theta && theta < design.xs[m - 1]) return design.gam_last;
  if (model_type == 0 && design.xs[0] < theta && theta <= design.xs[1]) return design.gam_first;
  if (model_type == 1 && theta <= design.xs[0]) return design.gam_left;
  if (model_type == 2 && theta == -TULM_INF) return design.fixed.basis(0);
  Vector<double> v = q_f(theta, k);
  double r = 1.0 / std::sqrt(design.ff(theta, k));
  for (int i = 0; i < d; i++) v[i] *= r;
  return v;
}

// Orthonormal basis of the complement of the whitened fixed regressors.
// Classical Gram-Schmidt of u1, u2, e_1, ..., e_(n-2): the j-th vector
// (j >= 2, p = j - 1) is e_p minus its projection on span{u1, u2, e_1 ..
// e_(p-1)}, which is the projection on the restrictions of u1 and u2 to
// the coordinates {0, p, ..., n-1}.  Only the coefficients of each row are
// kept (Qapply, Q_matrix).
void Ctulm::get_Q() {
  const Vector<double>& u1 = design.fixed.basis(0);
  const Vector<double>& u2 = design.fixed.basis(1);
  design.qc1.assign(n + 1, 0.0);
  design.qc2.assign(n + 1, 0.0);
  design.qr.assign(n + 1, 0.0);
  design.qo0.assign(n + 1, 0.0);
  if (model_type == 2) return;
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
  for (int j = 2; j < n; j++) {
    int p = j - 1;
    double g11 = u1[0] * u1[0] + S11[p];
    double g12 = u1[0] * u2[0] + S12[p];
    double g22 = u2[0] * u2[0] + S22[p];
    double det = g11 * g22 - g12 * g12;
    double b1 = u1[p], b2 = u2[p];
    double c1 = (g22 * b1 - g12 * b2) / det;
    double c2 = (g11 * b2 - g12 * b1) / det;
    double o0 = -(c1 * u1[0] + c2 * u2[0]);
    double op = 1.0 - (c1 * u1[p] + c2 * u2[p]);
    double s = o0 * o0 + op * op + c1 * c1 * S11[p + 1] + 2.0 * c1 * c2 * S12[p + 1] + c2 * c2 * S22[p + 1];
    design.qc1[j] = c1;
    design.qc2[j] = c2;
    design.qo0[j] = o0;
    design.qr[j] = 1.0 / std::sqrt(s);
  }
}

// Q as a d x n matrix (tiny entries zero), for inspection
DMat Ctulm::Q_matrix() const {
  const Vector<double>& u1 = design.fixed.basis(0);
  const Vector<double>& u2 = design.fixed.basis(1);
  DMat Q(d, n, 0.0);
  if (model_type == 2) {
    for (int i = 0; i < n; i++) Q[i][i] = 1.0;
    return Q;
  }
  int row0 = model_type == 0 ? 2 : 1;
  if (model_type == 1)
    for (int i = 0; i < n; i++) Q[0][i] = u2[i];
  for (int j = 2; j < n; j++) {
    int p = j - 1;
    double* q = Q[j - row0];
    q[0] = thresh(design.qo0[j]) * design.qr[j];
    for (int i = p; i < n; i++) q[i] = thresh(-(design.qc1[j] * u1[i] + design.qc2[j] * u2[i]) + (i == p ? 1.0 : 0.0)) * design.qr[j];
  }
  return Q;
}

// The per-interval d-vectors q1[k] = Q irS 1_{R_k}, qx[k] = Q irS x 1_{R_k}
// (tiny entries zero) and the storage of their Monte-Carlo coordinates;
// built once, when the Monte-Carlo engine first needs them.
void Ctulm::build_mc_tables() {
  if (mc_tables) return;
  int mm = m + 1, dd = d > 0 ? d : 1;
  try {
    q1.assign(mm, Vector<double>());
    qx.assign(mm, Vector<double>());
    Mq1.assign(mm, Vector<double>());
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
      q1[k] = Qapply(v1);
      qx[k] = Qapply(vx);
      threshold(q1[k]);
      threshold(qx[k]);
      Mq1[k] = Vector<double>(dd, 0.0);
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
  if (mc_coords) return;
  build_mc_tables();
  if (th0out) {
    for (int k = 0; k <= m; k++) {
      Mq1[k] = q1[k];
      threshold(Mq1[k]);
    }
    if (model_type == 2) {
      Mu1 = design.fixed.basis(0);
      threshold(Mu1);
    }
  } else {
    Vector<double> g0 = gam(th0, k0);
    threshold(g0);
    get_M(NULL);   // the checks of the basis, one row at a time
    set_Mq1(g0);
  }
  mc_coords = true;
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
    Vector<double>& out = k <= m ? Mq1[k] : Mu1;
    U[d] = 0.0;
    for (int t = d - 1; t >= 1; t--) U[t] = U[t + 1] + g[B.p[t]] * v[B.p[t]];
    double gv = g[is] * v[is];
    out[0] = thresh(dot(g, v));
    for (int l = 1; l < d; l++) out[l] = thresh(B.r[l] * (v[B.p[l]] - B.c[l] * (gv + U[l])));
  }
}
