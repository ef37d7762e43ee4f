// The design's closed forms (class Design, design.h): the Gram sums of the
// vectors b(p, k) and the reduced-space inner products taken from them, the
// rows of the complement basis Q and its application in O(n), and the unit
// direction gam(theta) of the change-point regressor.
#include "design.h"
#include "constants.h"
#include "covariance.h"
#include "errors.h"
#include "nls.h"
#include "report_design.h"
#include "vector_helpers.h"

using TNT::Vector;

// ===================================================================
// Closed forms of the reduced space
// ===================================================================
// The reduced space is the complement of the whitened fixed regressors
// (span{u1, u2} for model type 0, u1 for type 1, none for type 2) and Q
// maps onto it isometrically, so <Q irS a, Q irS b> is a' Sigma^-1 b minus
// its projection on the fixed regressors.  The per-interval vectors are
// Q irS b(p, k) with b(p, k) = (x - xa[k])^p 1_{R_k}, xa[k] the interval's
// anchor; their inner products are sums over the intersection of the two
// suffixes (diagonal Sigma), or entries of the tables D (general Sigma).
// For a diagonal Sigma the projection of 1_{R_k} (and, for type 0, of
// (x - xa[k]) 1_{R_k}) is minus that of its complement, so the shorter side
// is summed.
//
// Accuracy next to an end of the data: there the summed side is a few
// observations within a short distance of the anchor, and its sums of
// w^2 (x - a)^r are kept about the side's own inner end (a = xs[k] for a
// suffix, xs[k-1] for a prefix) and built by recurrences whose terms all
// have one sign.  Moved to another anchor c on the same side of the range,
// (x - c) = (x - a) + (a - c) has both terms of one sign again, so every
// product is a sum of terms of one sign and keeps its relative accuracy
// however close the data values come; sums about a far centre would lose
// the digits of the short distances to cancellation.

namespace {

// first observation of each group k (gb[m] = n), from the group ends
std::vector<int> group_starts(const std::vector<int>& ixs, int m, int n) {
  std::vector<int> gb(m + 1, n);
  for (int k = 1; k < m; k++) gb[k] = ixs[k - 1] + 1;
  gb[0] = 0;
  return gb;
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

// A reduced-space product from the raw one: less its part in the fixed
// regressors (the constant for model type 1; the constant and x for type 0),
// from the two sides' products a0, a1 and b0, b1 with 1 and x - xc and
// those of 1 and x - xc themselves (m0, m1, m2; e = m1 / m0).
inline double less_fixed(int model_type, double raw, double a0, double a1, double b0, double b1, double m0,
                         double m1, double m2, double e) {
  if (model_type == 2) return raw;
  if (model_type == 1) return raw - a0 * b0 / m0;
  return raw - a0 * b0 / m0 - (a1 - a0 * e) * (b1 - b0 * e) / (m2 - m1 * e);
}

}  // namespace

Design::Src Design::src_1(int k) const {
  Src s;
  s.len = 1;
  s.c[0] = 1.0;
  s.p[0] = 0;
  s.k[0] = k;
  return s;
}

Design::Src Design::src_x(int k) const {
  Src s;
  s.len = 1;
  s.c[0] = 1.0;
  s.p[0] = 1;
  s.k[0] = k;
  return s;
}

// q_f(t, k) = qa[k] + (xa[k] - t) q1[k]
Design::Src Design::src_qf(double t, int k) const {
  Src s = src_x(k);
  s.len = 2;
  s.c[1] = xa[k] - t;
  s.p[1] = 0;
  s.k[1] = k;
  return s;
}

double Design::m0() const { return cov->diagonal() ? mo0 : lowrank ? lr_m0 : D00[0]; }
double Design::m1() const { return cov->diagonal() ? mo1 : lowrank ? lr_m1 : D01[0]; }
double Design::m2() const { return cov->diagonal() ? mo2 : lowrank ? lr_m2 : D11[0]; }

void Design::side_products(int p, int k, double& a0, double& a1) const {
  if (!side0[p].empty()) {
    a0 = side0[p][k];
    a1 = side1[p][k];
    return;
  }
  if (cov->diagonal() || lowrank) {
    bool f = flips(p, k);
    int lo = f ? 0 : k, hi = f ? k : m;
    a0 = range_mom(lo, hi, p, xa[k], 0, 0.0);
    a1 = range_mom(lo, hi, p, xa[k], 1, xc);
    if (lowrank) {
      const double* sk = lowrank_S(p, k);
      for (int j = 0; j < this->p; j++) {
        a0 -= sk[j] * cs0[j];
        a1 -= sk[j] * csx[j];
      }
    }
  } else {
    int M = m + 1;
    // c(p, k) A 1 and c(p, k) A (x - xc), and b(1, k) = c(1, k) + (xc - xa[k]) c(0, k)
    double c0 = D00[(size_t)k * M], c1 = D01[(size_t)k * M];
    a0 = p == 0 ? c0 : D01[k] + (xc - xa[k]) * c0;
    a1 = p == 0 ? c1 : D11[(size_t)k * M] + (xc - xa[k]) * c1;
  }
}

// general Sigma: b(p,k)' Sigma^-1 b(q,l) from the tables of the centred
// vectors (b(1, k) = c(1, k) + (xc - xa[k]) c(0, k))
double Design::general_D(int p, int k, int q, int l) const {
  int M = m + 1;
  auto c = [&](int pp, int kk, int qq, int ll) {
    const RBuf& Dpq = pp == 0 ? (qq == 0 ? D00 : D01) : (qq == 0 ? D01 : D11);
    return (pp == 1 && qq == 0) ? Dpq[(size_t)ll * M + kk] : Dpq[(size_t)kk * M + ll];
  };
  double dk = xc - xa[k], dl = xc - xa[l];
  if (p == 0 && q == 0) return c(0, k, 0, l);
  if (p == 1 && q == 0) return c(1, k, 0, l) + dk * c(0, k, 0, l);
  if (p == 0 && q == 1) return c(0, k, 1, l) + dl * c(0, k, 0, l);
  return c(1, k, 1, l) + dl * c(1, k, 0, l) + dk * c(0, k, 1, l) + dk * dl * c(0, k, 0, l);
}

// With the sided sums: the diagonal sum over the intersection of the two
// sides, less (with covariates) S(k) . S(l) of the sides, b(p,k)' A b(q,l)
double Design::raw_gram(int pa, int k, int q, int l) const {
  if (!cov->diagonal() && !lowrank) return general_D(pa, k, q, l);
  bool fa = flips(pa, k), fb = flips(q, l);
  int la = fa ? 0 : k, ha = fa ? k : m;
  int lb = fb ? 0 : l, hb = fb ? l : m;
  double raw = range_mom(std::max(la, lb), std::min(ha, hb), pa, xa[k], q, xa[l]);
  if (lowrank) {
    const double* a = lowrank_S(pa, k);
    const double* b = lowrank_S(q, l);
    for (int j = 0; j < p; j++) raw -= a[j] * b[j];
  }
  return raw;
}

const double* Design::lowrank_S(int pa, int k) const {
  bool f = flips(pa, k);
  const std::vector<double>& v = f ? (pa == 0 ? cp0 : cp1) : (pa == 0 ? cs0 : cs1);
  return &v[(size_t)k * p];
}

double Design::gram(int p, int k, int q, int l) const {
  double raw = raw_gram(p, k, q, l), sg = 1.0;
  if (flips(p, k) != flips(q, l)) sg = -1.0;
  if (model_type == 2) return raw;
  double a0, a1, b0, b1;
  side_products(p, k, a0, a1);
  side_products(q, l, b0, b1);
  double mm0 = m0(), mm1 = m1(), mm2 = m2();
  return sg * less_fixed(model_type, raw, a0, a1, b0, b1, mm0, mm1, mm2, mm1 / mm0);
}

double Design::gram(const Src& a, const Src& b) const {
  double s = 0.0;
  for (int i = 0; i < a.len; i++)
    for (int j = 0; j < b.len; j++)
      if (a.c[i] != 0.0 && b.c[j] != 0.0) s += a.c[i] * b.c[j] * gram(a.p[i], a.k[i], b.p[j], b.k[j]);
  return s;
}

// gram(src_1(k), G) and gram(src_x(k), G) for k = k1 .. k2.  With the
// sided sums G's side of each product (its side, anchor, products with 1
// and x - xc) and that of b(p, k) are taken once instead of in every term;
// the same expressions in the same order as gram(p, k, q, l), so the same
// values.
void Design::gram_rows(const Src& G, double* g1, double* gx, int k1, int k2) const {
  if (k2 < 0) k2 = m;
  if (!(cov->diagonal() || lowrank)) {
    for (int k = k1; k <= k2; k++) {
      g1[k] = gram(src_1(k), G);
      gx[k] = gram(src_x(k), G);
    }
    return;
  }
  struct Side {
    double c, cb, b0, b1;
    int q, lb, hb;
    bool fb;
    const double* S;
  } sd[4];
  for (int j = 0; j < G.len; j++) {
    Side& t = sd[j];
    t.c = G.c[j];
    t.q = G.p[j];
    int l = G.k[j];
    t.fb = flips(t.q, l);
    t.lb = t.fb ? 0 : l;
    t.hb = t.fb ? l : m;
    t.cb = xa[l];
    t.S = lowrank ? lowrank_S(t.q, l) : nullptr;
    t.b0 = t.b1 = 0.0;
    if (model_type != 2) side_products(t.q, l, t.b0, t.b1);
  }
  const double mm0 = m0(), mm1 = m1(), mm2 = m2(), e = mm1 / mm0;
  for (int k = k1; k <= k2; k++) {
    // src_1(k) = b(0, k), src_x(k) = b(1, k)
    for (int pk = 0; pk <= 1; pk++) {
      bool fa = flips(pk, k);
      int la = fa ? 0 : k, ha = fa ? k : m;
      double a0 = 0.0, a1 = 0.0;
      if (model_type != 2) {
        a0 = side0[pk][k];
        a1 = side1[pk][k];
      }
      const double* Sa = lowrank ? lowrank_S(pk, k) : nullptr;
      double acc = 0.0;
      for (int j = 0; j < G.len; j++) {
        const Side& t = sd[j];
        if (t.c == 0.0) continue;
        double raw = range_mom(std::max(la, t.lb), std::min(ha, t.hb), pk, xa[k], t.q, t.cb);
        if (lowrank)
          for (int i = 0; i < p; i++) raw -= Sa[i] * t.S[i];
        double g = raw;
        if (model_type != 2) g = (fa != t.fb ? -1.0 : 1.0) * less_fixed(model_type, raw, a0, a1, t.b0, t.b1, mm0, mm1, mm2, e);
        acc += t.c * g;
      }
      (pk == 0 ? g1 : gx)[k] = acc;
    }
  }
}

// Group starts, the centre of x and the Gram sums of the 
void Design::gram_tables() {
  gb = group_starts(ixs, m, n);
  gflip.assign(m + 1, 0);
  for (int k = 0; k <= m; k++) gflip[k] = gb[k] < n - gb[k];
  lowrank = p > 0 && static_cast<const CovariateWhitening&>(*cov).base().diagonal();
  sided = cov->diagonal() || lowrank;
  set_anchors();
  for (int q = 0; q < 2; q++) {
    side0[q].clear();
    side1[q].clear();
  }
  if (cov->diagonal()) diagonal_gram_sums();
  else if (lowrank) lowrank_gram_sums();
  else general_gram_sums();
  // the sides' products with 1 and x - xc, which every product reads
  std::vector<double> t0[2], t1[2];
  for (int q = 0; q < 2; q++) {
    t0[q].assign(m + 1, 0.0);
    t1[q].assign(m + 1, 0.0);
    for (int k = 0; k <= m; k++) side_products(q, k, t0[q][k], t1[q][k]);
  }
  for (int q = 0; q < 2; q++) {
    side0[q].swap(t0[q]);
    side1[q].swap(t1[q]);
  }
}

// Diagonal Sigma with covariates, in O(n p): the centre of x in the metric
// A = W' P W, the anchored sums of w^2 (x - a)^r, and S_p(k).
void Design::lowrank_gram_sums() {
  const CovariateWhitening& cw = static_cast<const CovariateWhitening&>(*cov);
  const std::vector<double>& wd = cw.base().weights();
  // 1' A 1 and 1' A x: the diagonal sums less the products of H' W 1 and H' W x
  double s0 = 0.0, s1 = 0.0;
  for (int i = 0; i < n; i++) {
    double w2 = wd[i] * wd[i];
    s0 += w2;
    s1 += w2 * xo[i];
  }
  for (int j = 0; j < p; j++) {
    const std::vector<double>& h = cw.basis(j);
    double h1 = 0.0, hx = 0.0;
    for (int i = 0; i < n; i++) {
      h1 += wd[i] * h[i];
      hx += wd[i] * h[i] * xo[i];
    }
    s0 -= h1 * h1;
    s1 -= h1 * hx;
  }
  xc = s1 / s0;
  moment_sums(wd);
  // S_0(k), S_1(k) over the groups from the right (S_1 about xs[k], moved
  // from xs[k + 1] by the gap: group k itself adds nothing), the same over
  // the prefixes from the left (about xs[k-1]); H' W (x - xc)
  size_t M = (size_t)(m + 1) * p;
  cs0.assign(M, 0.0);
  cs1.assign(M, 0.0);
  cp0.assign(M, 0.0);
  cp1.assign(M, 0.0);
  csx.assign(p, 0.0);
  for (int j = 0; j < p; j++) {
    const std::vector<double>& h = cw.basis(j);
    std::vector<long double> gh(m, 0.0L);
    long double ax = 0.0L;
    for (int k = 0; k < m; k++)
      for (int i = gb[k]; i < gb[k + 1]; i++) {
        gh[k] += wd[i] * h[i];
        ax += wd[i] * h[i] * (xo[i] - xc);
      }
    csx[j] = (double)ax;
    long double a0 = 0.0L, a1 = 0.0L;
    for (int k = m - 1; k >= 0; k--) {
      if (k + 1 < m) a1 += ((long double)xs[k + 1] - xs[k]) * a0;
      a0 += gh[k];
      cs0[(size_t)k * p + j] = (double)a0;
      cs1[(size_t)k * p + j] = (double)a1;
    }
    a0 = a1 = 0.0L;
    for (int k = 1; k <= m; k++) {
      if (k >= 2) a1 -= ((long double)xs[k - 1] - xs[k - 2]) * a0;
      a0 += gh[k - 1];
      cp0[(size_t)k * p + j] = (double)a0;
      cp1[(size_t)k * p + j] = (double)a1;
    }
  }
  const double* h0 = &cs0[0];
  lr_m0 = mo0;
  lr_m1 = mo1;
  lr_m2 = mo2;
  for (int j = 0; j < p; j++) {
    lr_m0 -= h0[j] * h0[j];
    lr_m1 -= h0[j] * csx[j];
    lr_m2 -= csx[j] * csx[j];
  }
}

// The anchors of the intervals' forms: the inner end of the side whose sums
// give the products, xs[k] for the suffix R_k and xs[k-1] for the prefix
// (a diagonal Sigma, with or without covariates, and model type 0 sums the
// prefix where it is shorter; for type 1 only b(0, k), which does not
// depend on the anchor).
void Design::set_anchors() {
  xa.assign(m + 1, 0.0);
  bool prefix_side = (cov->diagonal() || lowrank) && model_type == 0;
  for (int k = 0; k <= m; k++) {
    if (k == m) xa[k] = xs[m - 1];
    else if (prefix_side && k >= 1 && gflip[k]) xa[k] = xs[k - 1];
    else xa[k] = xs[k];
  }
}

// The anchored group sums sa, pa of w^2 (x - a)^r (design.h) and the sums
// mo over all observations about xc.  Each step moves the anchor by the gap
// to the next group, away from the side's values, so that every term keeps
// the sign of (x - a)^r (long double sums: at most m steps).
void Design::moment_sums(const std::vector<double>& wd) {
  std::vector<double> gw(m, 0.0);
  long double t0 = 0.0L, t1 = 0.0L, t2 = 0.0L;
  for (int k = 0; k < m; k++)
    for (int i = gb[k]; i < gb[k + 1]; i++) {
      double w2 = wd[i] * wd[i], z = xo[i] - xc;
      gw[k] += w2;
      t0 += w2;
      t1 += w2 * z;
      t2 += w2 * z * z;
    }
  mo0 = (double)t0;
  mo1 = (double)t1;
  mo2 = (double)t2;
  for (int r = 0; r < 3; r++) {
    sa[r].assign(m + 1, 0.0);
    pa[r].assign(m + 1, 0.0);
  }
  long double s0 = 0.0L, s1 = 0.0L, s2 = 0.0L;
  for (int k = m - 1; k >= 0; k--) {
    long double d = k + 1 < m ? (long double)xs[k + 1] - xs[k] : 0.0L;
    s2 += d * (2.0L * s1 + d * s0);
    s1 += d * s0;
    s0 += gw[k];
    sa[0][k] = (double)s0;
    sa[1][k] = (double)s1;
    sa[2][k] = (double)s2;
  }
  s0 = s1 = s2 = 0.0L;
  for (int k = 1; k <= m; k++) {
    long double d = k >= 2 ? (long double)xs[k - 1] - xs[k - 2] : 0.0L;
    s2 += d * (d * s0 - 2.0L * s1);
    s1 -= d * s0;
    s0 += gw[k - 1];
    pa[0][k] = (double)s0;
    pa[1][k] = (double)s1;
    pa[2][k] = (double)s2;
  }
}

// Diagonal Sigma: the weighted centre of x and the anchored sums.
void Design::diagonal_gram_sums() {
  const std::vector<double>& wd = cov->weights();
  double s0 = 0.0, s1 = 0.0;
  for (int i = 0; i < n; i++) {
    double w2 = wd[i] * wd[i];
    s0 += w2;
    s1 += w2 * xo[i];
  }
  xc = s1 / s0;
  moment_sums(wd);
}

// General Sigma: D_pq(k, l) = c(p,k)' Sigma^-1 c(q,l) is accumulated row by
// row: suffix sums over the groups of one row of Sigma^-1, added into the
// row of its group, then suffix sums over the groups; O(n^2) in all.
// Sigma^-1 is not needed after it (the object releases it).
void Design::general_gram_sums() {
  const std::vector<double>& A = cov->inverse();
  xc = inverse_centre(A, xo, n);
  int M = m + 1;
  try {
    D00.assign((size_t)M * M, 0.0);
    D01.assign((size_t)M * M, 0.0);
    D11.assign((size_t)M * M, 0.0);
  } catch (std::bad_alloc& e) {
    report::alloc_failed(5, e.what());
  }
  std::vector<double> b0(M), b1(M);
  int g = 0;   // group of row i
  for (int i = 0; i < n; i++) {
    while (g + 1 < m && gb[g + 1] <= i) g++;
    row_group_suffix(&A[(size_t)i * n], xo, xc, gb, m, n, b0, b1);
    double z = xo[i] - xc;
    double* e0 = &D00[(size_t)g * M];
    double* e1 = &D01[(size_t)g * M];
    double* e2 = &D11[(size_t)g * M];
    for (int t = 0; t < M; t++) {
      e0[t] += b0[t];
      e1[t] += b1[t];
      e2[t] += z * b1[t];
    }
  }
  for (int k = m - 2; k >= 0; k--) {
    double* e0 = &D00[(size_t)k * M];
    double* e1 = &D01[(size_t)k * M];
    double* e2 = &D11[(size_t)k * M];
    const double* f0 = e0 + M;
    const double* f1 = e1 + M;
    const double* f2 = e2 + M;
    for (int t = 0; t < M; t++) {
      e0[t] += f0[t];
      e1[t] += f1[t];
      e2[t] += f2[t];
    }
  }
}

Vector<double> Design::irS_apply(const std::vector<double>& v) const {
  Vector<double> r(n, 0.0);
  cov->whiten(&v[0], &r[0]);
  return r;
}

// the whitening applied to 1 or x (the internal orientation) on R_k (right)
// or on its complement; tiny entries are zero
Vector<double> Design::irS_ind(int k, bool withx, bool right) const {
  Vector<double> r(n, 0.0);
  int lo = right ? gb[k] : 0, hi = right ? n : gb[k];
  if (cov->diagonal()) {
    const std::vector<double>& wd = cov->weights();
    for (int i = lo; i < hi; i++) r[i] = thresh(withx ? wd[i] * xo[i] : wd[i]);
    return r;
  }
  std::vector<double> f(n, 0.0);
  for (int j = lo; j < hi; j++) f[j] = withx ? xo[j] : 1.0;
  cov->whiten(&f[0], &r[0], lo);
  for (int i = 0; i < n; i++) r[i] = thresh(r[i]);
  return r;
}

// Q v in O(n): row j (j >= 2, p = j - 1) of Q is r_j (e_p - c1_j u1 - c2_j u2)
// restricted to the coordinates {0, p, ..., n-1}.
Vector<double> Design::Qfixed(const Vector<double>& v_in) const {
  Vector<double> out(d + p > 0 ? d + p : 1, 0.0);
  if (model_type == 2) {
    for (int i = 0; i < n; i++) out[i] = v_in[i];
    return out;
  }
  const bool perm = !qperm.empty();
  const Vector<double>& u1 = perm ? qu1 : fixed.basis(0);
  const Vector<double>& u2 = perm ? qu2 : fixed.basis(1);
  Vector<double> vp;
  if (perm) {
    vp = Vector<double>(n);
    for (int i = 0; i < n; i++) vp[i] = v_in[qperm[i]];
  }
  const Vector<double>& v = perm ? vp : v_in;
  int row0 = model_type == 0 ? 2 : 1;
  if (model_type == 1) out[0] = dot(u2, v);
  double U1 = 0.0, U2 = 0.0;
  for (int p = n - 1; p >= 1; p--) {
    U1 += u1[p] * v[p];
    U2 += u2[p] * v[p];
    int j = p + 1;
    if (j <= n - 1) out[j - row0] = qr[j] * (qo0[j] * v[0] + v[p] - qc1[j] * U1 - qc2[j] * U2);
  }
  return out;
}

// With covariates Q v is Q_F v (Qfixed, the complement of the fixed
// columns) reflected by hh and without its first p coordinates: an isometry
// on the complement of the fixed columns and the covariates.
Vector<double> Design::Qapply(const Vector<double>& v) const {
  if (p == 0) return Qfixed(v);
  Vector<double> f = Qfixed(v);
  int len = d + p;
  for (const Vector<double>& h : hh) {
    double c = 0.0;
    for (int i = 0; i < len; i++) c += h[i] * f[i];
    for (int i = 0; i < len; i++) f[i] -= c * h[i];
  }
  Vector<double> out(d > 0 ? d : 1, 0.0);
  for (int i = 0; i < d; i++) out[i] = f[p + i];
  return out;
}

// The reflections of Qapply: Householder's QR of G = Q_F H, H the
// covariates' basis (orthogonal to the fixed columns, which are whitened
// with the covariates taken off), column by column.
void Design::set_covariate_reflections() {
  hh.clear();
  if (p == 0) return;
  const CovariateWhitening& cw = static_cast<const CovariateWhitening&>(*cov);
  int len = d + p;
  std::vector< Vector<double> > G;
  for (int j = 0; j < p; j++) {
    Vector<double> h(n);
    for (int i = 0; i < n; i++) h[i] = cw.basis(j)[i];
    G.push_back(Qfixed(h));
  }
  for (int j = 0; j < p; j++) {
    Vector<double> v(len, 0.0);
    double s = 0.0;
    for (int i = j; i < len; i++) s += G[j][i] * G[j][i];
    double a = G[j][j] >= 0.0 ? -std::sqrt(s) : std::sqrt(s);
    for (int i = j; i < len; i++) v[i] = G[j][i];
    v[j] -= a;
    double vv = 0.0;
    for (int i = j; i < len; i++) vv += v[i] * v[i];
    double r = std::sqrt(2.0 / vv);
    for (int i = j; i < len; i++) v[i] *= r;
    for (int k = j; k < p; k++) {
      double c = 0.0;
      for (int i = j; i < len; i++) c += v[i] * G[k][i];
      for (int i = j; i < len; i++) G[k][i] -= c * v[i];
    }
    hh.push_back(v);
  }
}

Vector<double> Design::src_vec(const Src& s) const {
  std::vector<double> v(n, 0.0);
  for (int t = 0; t < s.len; t++)
    for (int i = gb[s.k[t]]; i < n; i++) v[i] += s.c[t] * (s.p[t] == 0 ? 1.0 : xo[i] - xa[s.k[t]]);
  return Qapply(irS_apply(v));
}

Vector<double> Design::q_f(double theta, int k) const { return src_vec(src_qf(theta, k)); }

// gam(theta, k) = scale * (the combination s); false where gam is undefined
bool Design::gam_src(double theta, int k, Src& s, double& scale) const {
  bool inf = std::fabs(theta) > TULM_DBL_MAX;
  // undefined: a NaN multiple, so that every product with it is NaN
  s = src_1(0);
  scale = TULM_NAN;
  if (model_type == 1 && inf) return false;
  if (model_type == 0 && theta <= xs[0]) return false;
  if (theta >= xs[m - 1]) return false;
  if (xs[m - 2] <= theta && theta < xs[m - 1]) {
    s = src_1(m - 1);
  } else if (model_type == 0 && xs[0] < theta && theta <= xs[1]) {
    s = src_1(0);
    s.len = 2;
    s.c[1] = -1.0;
    s.p[1] = 0;
    s.k[1] = 1;
  } else if (model_type == 1 && theta <= xs[0]) {
    s = src_x(0);
  } else if (model_type == 2 && theta == -TULM_INF) {
    s = src_1(0);
    scale = 1.0 / fixed.rs11();
    return true;
  } else {
    s = src_qf(theta, k);
    scale = 1.0 / std::sqrt(ff(theta, k));
    return true;
  }
  scale = 1.0 / std::sqrt(gram(s, s));
  return true;
}

Vector<double> Design::gam(double theta, int k) const {
  bool inf = std::fabs(theta) > TULM_DBL_MAX;
  if (model_type == 1 && inf) return nan_d;
  if (model_type == 0 && theta <= xs[0]) return nan_d;
  if (theta >= xs[m - 1]) return nan_d;
  if (xs[m - 2] <= theta && theta < xs[m - 1]) return gam_last;
  if (model_type == 0 && xs[0] < theta && theta <= xs[1]) return gam_first;
  if (model_type == 1 && theta <= xs[0]) return gam_left;
  // (the constant's direction; with covariates the reduced space is not the
  // observation space)
  if (model_type == 2 && theta == -TULM_INF) return p > 0 ? Qapply(fixed.basis(0)) : fixed.basis(0);
  Vector<double> v = q_f(theta, k);
  double r = 1.0 / std::sqrt(ff(theta, k));
  for (int i = 0; i < d; i++) v[i] *= r;
  return v;
}

// Orthonormal basis of the complement of the whitened fixed regressors.
// Classical Gram-Schmidt of u1, u2, e_1, ..., e_(n-2): the j-th vector
// (j >= 2, p = j - 1) is e_p minus its projection on span{u1, u2, e_1 ..
// e_(p-1)}, which is the projection on the restrictions of u1 and u2 to
// the coordinates {0, p, ..., n-1}.  Only the coefficients of each row are
// kept (Qapply, Q_matrix).
void Design::get_Q() {
  set_Q_order();
  const bool perm = !qperm.empty();
  const Vector<double>& u1 = perm ? qu1 : fixed.basis(0);
  const Vector<double>& u2 = perm ? qu2 : fixed.basis(1);
  qc1.assign(n + 1, 0.0);
  qc2.assign(n + 1, 0.0);
  qr.assign(n + 1, 0.0);
  qo0.assign(n + 1, 0.0);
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
    qc1[j] = c1;
    qc2[j] = c2;
    qo0[j] = o0;
    qr[j] = 1.0 / std::sqrt(s);
  }
}

// Q as a d x n matrix (tiny entries zero), for inspection
// The order of the coordinates for the closed form.  The closed form takes
// coordinates 0 and n - 1 as the two places where u1 and u2 keep their
// mass: the starting set u1, u2, e_1 .. e_(n-2) is a basis when the 2 x 2
// minor of u1, u2 on those coordinates is not singular, and it is better
// conditioned the larger that minor is.  Without covariates u1 is the
// whitened constant and u2 the whitened x centred, whose minor on the first
// and the last observation is large.  With covariates u1 and u2 are those
// columns with the covariates taken off, which can vanish on any
// observation (a 0/1 covariate that is 1 on the first observation leaves
// the constant nothing there); the two coordinates are then chosen by
// partial pivoting, the largest |u1| and the largest |u2| left after
// eliminating u1, and moved to the ends (an orthogonal change of
// coordinates: Qfixed permutes v first).
void Design::set_Q_order() {
  qperm.clear();
  if (p == 0 || model_type == 2) return;
  const Vector<double>& u1 = fixed.basis(0);
  const Vector<double>& u2 = fixed.basis(1);
  int a = 0;
  for (int i = 1; i < n; i++)
    if (std::fabs(u1[i]) > std::fabs(u1[a])) a = i;
  int b = a == 0 ? 1 : 0;
  double best = -1.0;
  for (int i = 0; i < n; i++) {
    if (i == a) continue;
    double r = std::fabs(u2[i] - (u2[a] / u1[a]) * u1[i]);
    if (r > best) {
      best = r;
      b = i;
    }
  }
  qperm.reserve(n);
  qperm.push_back(a);
  for (int i = 0; i < n; i++)
    if (i != a && i != b) qperm.push_back(i);
  qperm.push_back(b);
  qu1 = Vector<double>(n);
  qu2 = Vector<double>(n);
  for (int i = 0; i < n; i++) {
    qu1[i] = u1[qperm[i]];
    qu2[i] = u2[qperm[i]];
  }
}

DMat Design::Q_matrix() const {
  if (p > 0) {
    // the columns Q e_j
    DMat Q(d, n, 0.0);
    for (int j = 0; j < n; j++) {
      Vector<double> e(n, 0.0);
      e[j] = 1.0;
      Vector<double> c = Qapply(e);
      for (int i = 0; i < d; i++) Q[i][j] = thresh(c[i]);
    }
    return Q;
  }
  const Vector<double>& u1 = fixed.basis(0);
  const Vector<double>& u2 = fixed.basis(1);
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
    q[0] = thresh(qo0[j]) * qr[j];
    for (int i = p; i < n; i++) q[i] = thresh(-(qc1[j] * u1[i] + qc2[j] * u2[i]) + (i == p ? 1.0 : 0.0)) * qr[j];
  }
  return Q;
}
