// Weights / covariance matrix: validation, the whitening root and its
// inverse, and Sigma^-1 for the Gram tables of the design.
#define USE_FC_LEN_T
#include "tulm.h"
#include <R_ext/Lapack.h>
#ifndef FCONE
#define FCONE
#endif

bool tulm_eigen_reference = false;

namespace {
// Eigenvalues (and, with vectors, the eigenvectors as the columns of Z,
// column-major) of the symmetric n x n matrix A (A is overwritten); LAPACK
// dsyevr.  false when the decomposition fails.
bool sym_eigen(int n, std::vector<double>& A, std::vector<double>& lam, std::vector<double>* Z) {
  lam.assign(n, 0.0);
  std::vector<int> isuppz(2 * (size_t)n);
  int nn = n, mfound = 0, info = 0, lwork = -1, liwork = -1, iwq = 0;
  double vl = 0.0, vu_ = 0.0, abstol = 0.0, wq = 0.0, zdum = 0.0;
  int il = 1, iu = n, ldz = Z ? n : 1;
  const char* job = Z ? "V" : "N";
  double* zp = Z ? &(*Z)[0] : &zdum;
  F77_CALL(dsyevr)(job, "A", "L", &nn, &A[0], &nn, &vl, &vu_, &il, &iu, &abstol, &mfound, &lam[0], zp, &ldz,
                   &isuppz[0], &wq, &lwork, &iwq, &liwork, &info FCONE FCONE FCONE);
  if (info != 0) return false;
  lwork = (int)wq;
  liwork = iwq;
  std::vector<double> work(lwork > 1 ? lwork : 1);
  std::vector<int> iwork(liwork > 1 ? liwork : 1);
  F77_CALL(dsyevr)(job, "A", "L", &nn, &A[0], &nn, &vl, &vu_, &il, &iu, &abstol, &mfound, &lam[0], zp, &ldz,
                   &isuppz[0], &work[0], &lwork, &iwork[0], &liwork, &info FCONE FCONE FCONE);
  return info == 0 && mfound == n;
}

// 1-norm, Frobenius norm and largest column 2-norm of a symmetric row-major
// matrix: ||A||_2 lies between the last and the smaller of the first two.
void sym_norms(const double* A, int n, double& n1, double& nf, double& c2) {
  n1 = nf = c2 = 0.0;
  double f = 0.0;
  for (int i = 0; i < n; i++) {
    const double* r = A + (size_t)i * n;
    double s = 0.0, q = 0.0;
    for (int j = 0; j < n; j++) {
      s += std::fabs(r[j]);
      q += r[j] * r[j];
    }
    n1 = std::max(n1, s);
    c2 = std::max(c2, q);
    f += q;
  }
  nf = std::sqrt(f);
  c2 = std::sqrt(c2);
}
}  // namespace

void Ctulm::set_Sigma() {
  // Validate every entry first (row-major order), clearing tiny entries.
  const double* E = Sigma_diagonal ? &sig_d[0] : Sigma.data();
  size_t len = Sigma_diagonal ? sig_d.size() : Sigma.size();
  for (size_t i = 0; i < len; i++) {
    double s = E[i];
    if (std::fabs(s) > TULM_DBL_MAX || ISNAN(s))
      throw_error(_("weights or covariance matrix has invalid entries"));
  }
  // Positive-definiteness and exact symmetry.  For a diagonal matrix the
  // Cholesky test reduces to positive (not tiny) diagonal entries.
  if (Sigma_diagonal) {
    for (int i = 0; i < n; i++) {
      double s = sig_d[i];
      if (std::fabs(s) < TULM_ZERO) s = 0.0;
      if (!(s > 0.0)) throw_error(_("weights or covariance matrix is not positive-definite"));
    }
  } else {
    // exact symmetry, then a Cholesky factorisation (LAPACK dpotrf) of the
    // oriented matrix with tiny entries cleared, which is kept as the root:
    // for a symmetric matrix the row-major and the column-major copies are
    // the same, and the upper factor U (A = U'U) of the column-major copy,
    // read row-major, is the lower factor L = U' (A = L L')
    bool sym = true;
    for (int i = 0; i < n && sym; i++)
      for (int j = 0; j < i; j++)
        if (!(Sigma[(size_t)i * n + j] == Sigma[(size_t)j * n + i])) {
          sym = false;
          break;
        }
    if (!sym) throw_error(_("weights or covariance matrix is not positive-definite"));
    bool rev = model < 1;
    for (int i = 0; i < n; i++) {
      double* r = Lc[i];
      const double* s = &Sigma[(size_t)(rev ? n - 1 - i : i) * n];
      for (int j = 0; j < n; j++) {
        double v = s[rev ? n - 1 - j : j];
        r[j] = std::fabs(v) < TULM_ZERO ? 0.0 : v;
      }
    }
    int nn = n, info = 0;
    F77_CALL(dpotrf)("U", &nn, Lc[0], &nn, &info FCONE);
    if (info != 0) throw_error(_("weights or covariance matrix is not positive-definite"));
    for (int i = 0; i < n; i++)
      for (int j = i + 1; j < n; j++) Lc[i][j] = 0.0;
  }
  get_rS_irS();
}

void Ctulm::get_rS_irS() {
  bool rev = model < 1;
  if (Sigma_diagonal) {
    // the root and its inverse are the diagonals rwd and wd
    for (int i = 0; i < n; i++) {
      double a = sig_d[rev ? n - 1 - i : i];
      rwd[i] = std::sqrt(a);
      wd[i] = 1.0 / std::sqrt(a);
    }
    return;
  }
  sym_root = tulm_eigen_reference;
  // the oriented matrix with tiny entries cleared (row-major, symmetric)
  auto oriented = [&](std::vector<double>& A) {
    A.resize((size_t)n * n);
    for (int i = 0; i < n; i++)
      for (int j = 0; j < n; j++) {
        int ii = rev ? n - 1 - i : i, jj = rev ? n - 1 - j : j;
        double s = Sigma[(size_t)ii * n + jj];
        A[(size_t)i * n + j] = std::fabs(s) < TULM_ZERO ? 0.0 : s;
      }
  };
  if (!sym_root) {
    // Sigma^-1 from the factor (LAPACK dpotri on the column-major upper
    // factor, the row-major lower one), mirrored; kept until the design's
    // Gram tables are built
    Sinv.assign((size_t)n * n, 0.0);
    std::copy(Lc[0], Lc[0] + (size_t)n * n, Sinv.begin());
    int nn = n, info = 0;
    F77_CALL(dpotri)("U", &nn, &Sinv[0], &nn, &info FCONE);
    if (info != 0) throw_error(_("weights or covariance matrix is not positive-definite"));
    for (int i = 0; i < n; i++)
      for (int j = i + 1; j < n; j++) Sinv[(size_t)i * n + j] = Sinv[(size_t)j * n + i];
    // Conditioning: the rule is lmin / lmax < 1e-7 for the eigenvalues of
    // Sigma, i.e. kappa_2 = ||A||_2 ||A^-1||_2 > 1e7.  For a symmetric
    // matrix max_j |A e_j| <= ||A||_2 <= min(||A||_1, ||A||_F), so the norms
    // of A and Sigma^-1 bracket kappa_2 in O(n^2); the eigenvalues alone are
    // computed only when the bracket holds 1e7 (with a margin for rounding).
    double a1, af, ac, b1, bf, bc;
    sym_norms(Sigma.data(), n, a1, af, ac);   // the orientation does not change these
    sym_norms(&Sinv[0], n, b1, bf, bc);
    double hi = std::min(a1, af) * std::min(b1, bf), lo = ac * bc;
    const double lim = 1e7, margin = 1e-4;
    cond_path = 0;
    bool warn;
    if (hi <= lim * (1.0 - margin)) warn = false;
    else if (lo >= lim * (1.0 + margin)) warn = true;
    else {
      cond_path = 1;
      std::vector<double> A, lam;
      oriented(A);
      if (!sym_eigen(n, A, lam, NULL))
        throw_error(_("eigen-decomposition of the weights or covariance matrix failed"));
      double lmin = TULM_INF, lmax = 0.0;
      for (int i = 0; i < n; i++) {
        if (lam[i] < lmin) lmin = lam[i];
        if (lam[i] > lmax) lmax = lam[i];
      }
      warn = lmin / lmax < 1e-7;
    }
    if (warn) tulm_warning(_("weights matrix ill-conditioned for 'clr' method"));
    return;
  }
  // The reference: the symmetric inverse root from the eigen-decomposition
  // A = V D V' (LAPACK dsyevr).  The factor served as the test only.
  Lc.resize(0, 0);
  cond_path = 1;
  std::vector<double> A, lam, Z((size_t)n * n);
  oriented(A);
  if (!sym_eigen(n, A, lam, &Z)) throw_error(_("eigen-decomposition of the weights or covariance matrix failed"));
  double lmin = TULM_INF, lmax = 0.0;
  std::vector<double> isq(n);
  for (int i = 0; i < n; i++) {
    isq[i] = 1.0 / std::sqrt(lam[i]);
    if (lam[i] < lmin) lmin = lam[i];
    if (lam[i] > lmax) lmax = lam[i];
  }
  if (lmin / lmax < 1e-7) tulm_warning(_("weights matrix ill-conditioned for 'clr' method"));
  irS.resize(n, n);
  // irS = (V D^-1/2) V' and Sigma^-1 = (V D^-1) V', from
  // the rows of V (all symmetric: the upper triangle is computed and
  // mirrored); Sigma^-1 is kept until the design's Gram tables are built
  Sinv.assign((size_t)n * n, 0.0);
  std::vector<double> Vr((size_t)n * n);
  for (int k = 0; k < n; k++)
    for (int i = 0; i < n; i++) Vr[(size_t)i * n + k] = Z[(size_t)k * n + i];
  std::vector<double> b((size_t)n), c((size_t)n);
  for (int i = 0; i < n; i++) {
    const double* vi = &Vr[(size_t)i * n];
    for (int k = 0; k < n; k++) {
      b[k] = vi[k] * isq[k];
      c[k] = b[k] * isq[k];
    }
    for (int j = i; j < n; j++) {
      const double* vj = &Vr[(size_t)j * n];
      // four partial sums each: independent chains the compiler can keep busy
      double p0 = 0.0, p1 = 0.0, p2 = 0.0, p3 = 0.0, r0 = 0.0, r1 = 0.0, r2 = 0.0, r3 = 0.0;
      int k = 0;
      for (; k + 3 < n; k += 4) {
        p0 += b[k] * vj[k];
        p1 += b[k + 1] * vj[k + 1];
        p2 += b[k + 2] * vj[k + 2];
        p3 += b[k + 3] * vj[k + 3];
        r0 += c[k] * vj[k];
        r1 += c[k + 1] * vj[k + 1];
        r2 += c[k + 2] * vj[k + 2];
        r3 += c[k + 3] * vj[k + 3];
      }
      for (; k < n; k++) {
        p0 += b[k] * vj[k];
        r0 += c[k] * vj[k];
      }
      double s2 = (p0 + p1) + (p2 + p3), s3 = (r0 + r1) + (r2 + r3);
      irS[i][j] = irS[j][i] = thresh(s2);
      Sinv[(size_t)i * n + j] = Sinv[(size_t)j * n + i] = s3;
    }
  }
}

// ---- whitening by the root (model orientation) ----

// W v: forward substitution with L (rows from lo on; v is zero before lo, so
// is W v), or the product with the symmetric irS; the diagonal weights for a
// diagonal Sigma
void Ctulm::whiten(const double* v, double* out, int lo) const {
  if (Sigma_diagonal) {
    for (int i = 0; i < n; i++) out[i] = wd[i] * v[i];
    return;
  }
  if (sym_root) {
    for (int i = 0; i < n; i++) {
      const double* a = irS[i];
      double s = 0.0;
      for (int j = lo; j < n; j++) s += a[j] * v[j];
      out[i] = s;
    }
    return;
  }
  for (int i = 0; i < lo; i++) out[i] = 0.0;
  for (int i = lo; i < n; i++) {
    const double* r = Lc[i];
    double s0 = v[i], s1 = 0.0, s2 = 0.0, s3 = 0.0;
    int j = lo;
    for (; j + 3 < i; j += 4) {
      s0 -= r[j] * out[j];
      s1 -= r[j + 1] * out[j + 1];
      s2 -= r[j + 2] * out[j + 2];
      s3 -= r[j + 3] * out[j + 3];
    }
    for (; j < i; j++) s0 -= r[j] * out[j];
    out[i] = ((s0 + s1) + (s2 + s3)) / r[i];
  }
}

// W' v: back substitution with L' (a column of L' is a row of L), or the
// product with irS' = irS
void Ctulm::whiten_t(const double* v, double* out) const {
  if (Sigma_diagonal) {
    for (int i = 0; i < n; i++) out[i] = wd[i] * v[i];
    return;
  }
  if (sym_root) {
    std::fill(out, out + n, 0.0);
    for (int i = 0; i < n; i++) {
      const double* r = irS[i];
      double vi = v[i];
      if (vi == 0.0) continue;
      for (int j = 0; j < n; j++) out[j] += r[j] * vi;
    }
    return;
  }
  std::copy(v, v + n, out);
  for (int i = n - 1; i >= 0; i--) {
    const double* r = Lc[i];
    double z = out[i] / r[i];
    out[i] = z;
    if (z == 0.0) continue;
    for (int j = 0; j < i; j++) out[j] -= r[j] * z;
  }
}

// W^-1 v: L v, or Sigma irS v (Sigma^1/2 v) for the reference
void Ctulm::unwhiten(const double* v, double* out) const {
  if (Sigma_diagonal) {
    for (int i = 0; i < n; i++) out[i] = rwd[i] * v[i];
    return;
  }
  if (sym_root) {
    bool rev = model < 1;
    std::vector<double> t(n);
    whiten(v, &t[0]);
    for (int i = 0; i < n; i++) {
      const double* r = &Sigma[(size_t)(rev ? n - 1 - i : i) * n];
      double s = 0.0;
      for (int j = 0; j < n; j++) s += r[rev ? n - 1 - j : j] * t[j];
      out[i] = s;
    }
    return;
  }
  for (int i = 0; i < n; i++) {
    const double* r = Lc[i];
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    int j = 0;
    for (; j + 3 <= i; j += 4) {
      s0 += r[j] * v[j];
      s1 += r[j + 1] * v[j + 1];
      s2 += r[j + 2] * v[j + 2];
      s3 += r[j + 3] * v[j + 3];
    }
    for (; j <= i; j++) s0 += r[j] * v[j];
    out[i] = (s0 + s1) + (s2 + s3);
  }
}

// A response whitened by the symmetric inverse root of Sigma (sety) in the
// object's whitening: v -> W Sigma^1/2 v.  The symmetric root comes from an
// eigen-decomposition, made on the first call and kept.
void Ctulm::sym_to_root(std::vector<double>& v) {
  if (Sigma_diagonal || sym_root) return;
  bool rev = model < 1;
  if (rS_sym.num_rows() != n) {
    std::vector<double> A((size_t)n * n), lam, Z((size_t)n * n);
    for (int i = 0; i < n; i++)
      for (int j = 0; j < n; j++) {
        int ii = rev ? n - 1 - i : i, jj = rev ? n - 1 - j : j;
        double s = Sigma[(size_t)ii * n + jj];
        A[(size_t)i * n + j] = std::fabs(s) < TULM_ZERO ? 0.0 : s;
      }
    if (!sym_eigen(n, A, lam, &Z))
      throw_error(_("eigen-decomposition of the weights or covariance matrix failed"));
    RMat& R = rS_sym;
    try {
      R.resize(n, n);
    } catch (std::bad_alloc& e) {
      Rcpp::Rcout << _("message: ") << 8 << std::endl;
      throw_error(_("memory allocation failed"));
    }
    // R = V D^1/2 V' (row i of V is Z[., i])
    std::vector<double> b(n);
    for (int i = 0; i < n; i++) {
      for (int k = 0; k < n; k++) b[k] = Z[(size_t)k * n + i] * std::sqrt(lam[k]);
      for (int j = i; j < n; j++) {
        double s = 0.0;
        for (int k = 0; k < n; k++) s += b[k] * Z[(size_t)k * n + j];
        R[i][j] = R[j][i] = thresh(s);
      }
    }
  }
  std::vector<double> z(n), y(n);
  for (int i = 0; i < n; i++) z[i] = v[rev ? n - 1 - i : i];
  for (int i = 0; i < n; i++) {
    const double* r = rS_sym[i];
    double s = 0.0;
    for (int j = 0; j < n; j++) s += r[j] * z[j];
    y[i] = s;
  }
  whiten(&y[0], &z[0]);
  for (int i = 0; i < n; i++) v[rev ? n - 1 - i : i] = z[i];
}
