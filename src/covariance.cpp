// Weights / covariance matrix: validation, the whitening root and its
// inverse, and Sigma^-1 for the Gram tables of the design.
#define USE_FC_LEN_T
#include "covariance.h"
#include "constants.h"
#include "errors.h"
#include "nls.h"
#include "report_design.h"
#include "vector_helpers.h"
#include <R_ext/Lapack.h>
#include <cstdio>
#include <unistd.h>
#ifndef FCONE
#define FCONE
#endif

bool tulm_eigen_reference = false;

// The general path holds about eight n x n tables at once at its peak (the
// matrix, its factor and inverse, the eigen-decomposition's work and the
// design's Gram tables; measured 7.6 to 8.5 n^2 doubles at n = 1000 to 4000).
double Covariance::dense_bytes(double n) { return 8.0 * 8.0 * n * n; }

void Covariance::check_dense_memory(double n, double available) {
  double need = dense_bytes(n);
  if (need <= available) return;
  char msg[512];
  snprintf(msg, sizeof msg,
           _("'Sigma' is not diagonal: with n = %.0f observations its computations need about %.3g GB of memory, more than the %.3g GB available"),
           n, need / 1e9, available / 1e9);
  throw_error(msg);
}

// The memory the machine has left: MemAvailable of /proc/meminfo where
// there is one, else the physical memory, else no limit.
double Covariance::memory_available() {
  if (FILE* f = fopen("/proc/meminfo", "r")) {
    char line[256];
    double kb = -1.0;
    while (fgets(line, sizeof line, f))
      if (sscanf(line, "MemAvailable: %lf kB", &kb) == 1) break;
    fclose(f);
    if (kb > 0.0) return kb * 1024.0;
  }
#if defined(_SC_PHYS_PAGES) && defined(_SC_PAGESIZE)
  long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGESIZE);
  if (pages > 0 && size > 0) return (double)pages * (double)size;
#endif
  return TULM_INF;
}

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
// ---- the base ----

std::unique_ptr<Covariance> Covariance::make(int n, bool diagonal, bool reversed) {
  if (diagonal) return std::unique_ptr<Covariance>(new DiagonalCovariance(n, reversed));
  if (tulm_eigen_reference) return std::unique_ptr<Covariance>(new EigenCovariance(n, reversed));
  return std::unique_ptr<Covariance>(new CholeskyCovariance(n, reversed));
}

void Covariance::classify() {
  identity_ = diagonal_;
  for (int i = 0; i < n_ && identity_; i++)
    if (!(entries_[i] == 1.0)) identity_ = false;
}

void Covariance::scale_down(double s) {
  size_t len = entry_count();
  for (size_t i = 0; i < len; i++) entries_[i] /= s;
}

// The columns of R or W from the solves (model orientation), tiny entries zero
DMat Covariance::matrix(bool inverse) const {
  int n = n_;
  DMat R(n, n, 0.0);
  std::vector<double> e(n, 0.0), c(n);
  for (int j = 0; j < n; j++) {
    e[j] = 1.0;
    if (inverse) whiten(&e[0], &c[0], j);
    else unwhiten(&e[0], &c[0]);
    e[j] = 0.0;
    for (int i = 0; i < n; i++) R[i][j] = thresh(c[i]);
  }
  return R;
}

const std::vector<double>& Covariance::weights() const {
  static const std::vector<double> none;
  return none;
}

// ---- diagonal: identity, weights or variances ----

DiagonalCovariance::DiagonalCovariance(int n, bool reversed) : Covariance(n, true, reversed) {
  sig_d_.resize(n);
  entries_ = &sig_d_[0];
}

void DiagonalCovariance::allocate() {
  wd_.assign(n_, 0.0);
  rwd_.assign(n_, 0.0);
}

void DiagonalCovariance::factor() {
  int n = n_;
  // Validate every entry first, clearing tiny entries.
  for (int i = 0; i < n; i++) {
    double s = sig_d_[i];
    if (std::fabs(s) > TULM_DBL_MAX || ISNAN(s))
      throw_error(_("weights or covariance matrix has invalid entries"));
  }
  // For a diagonal matrix the Cholesky test of positive-definiteness
  // reduces to positive (not tiny) diagonal entries.
  for (int i = 0; i < n; i++) {
    double s = sig_d_[i];
    if (std::fabs(s) < TULM_ZERO) s = 0.0;
    if (!(s > 0.0)) throw_error(_("weights or covariance matrix is not positive-definite"));
  }
  // the root and its inverse are the diagonals rwd and wd
  bool rev = rev_;
  for (int i = 0; i < n; i++) {
    double a = sig_d_[rev ? n - 1 - i : i];
    rwd_[i] = std::sqrt(a);
    wd_[i] = 1.0 / std::sqrt(a);
  }
}

void DiagonalCovariance::whiten(const double* v, double* out, int) const {
  for (int i = 0; i < n_; i++) out[i] = wd_[i] * v[i];
}

void DiagonalCovariance::whiten_t(const double* v, double* out) const {
  for (int i = 0; i < n_; i++) out[i] = wd_[i] * v[i];
}

void DiagonalCovariance::unwhiten(const double* v, double* out) const {
  for (int i = 0; i < n_; i++) out[i] = rwd_[i] * v[i];
}

DMat DiagonalCovariance::matrix(bool inverse) const {
  DMat R(n_, n_, 0.0);
  for (int i = 0; i < n_; i++) R[i][i] = inverse ? wd_[i] : rwd_[i];
  return R;
}

// ---- general matrix ----

DenseCovariance::DenseCovariance(int n, bool reversed) : Covariance(n, false, reversed) {
  Sigma_.resize((size_t)n * n);
  entries_ = Sigma_.data();
}

void DenseCovariance::allocate() { Lc_.resize(n_, n_); }

void DenseCovariance::oriented(std::vector<double>& A) const {
  int n = n_;
  bool rev = rev_;
  A.resize((size_t)n * n);
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) {
      int ii = rev ? n - 1 - i : i, jj = rev ? n - 1 - j : j;
      double s = Sigma_[(size_t)ii * n + jj];
      A[(size_t)i * n + j] = std::fabs(s) < TULM_ZERO ? 0.0 : s;
    }
}

void DenseCovariance::factor() {
  int n = n_;
  // Validate every entry first (row-major order).
  size_t len = Sigma_.size();
  for (size_t i = 0; i < len; i++) {
    double s = Sigma_[i];
    if (std::fabs(s) > TULM_DBL_MAX || ISNAN(s))
      throw_error(_("weights or covariance matrix has invalid entries"));
  }
  // exact symmetry, then a Cholesky factorisation (LAPACK dpotrf) of the
  // oriented matrix with tiny entries cleared, which is kept as the root:
  // for a symmetric matrix the row-major and the column-major copies are
  // the same, and the upper factor U (A = U'U) of the column-major copy,
  // read row-major, is the lower factor L = U' (A = L L')
  bool sym = true;
  for (int i = 0; i < n && sym; i++)
    for (int j = 0; j < i; j++)
      if (!(Sigma_[(size_t)i * n + j] == Sigma_[(size_t)j * n + i])) {
        sym = false;
        break;
      }
  if (!sym) throw_error(_("weights or covariance matrix is not positive-definite"));
  bool rev = rev_;
  for (int i = 0; i < n; i++) {
    double* r = Lc_[i];
    const double* s = &Sigma_[(size_t)(rev ? n - 1 - i : i) * n];
    for (int j = 0; j < n; j++) {
      double v = s[rev ? n - 1 - j : j];
      r[j] = std::fabs(v) < TULM_ZERO ? 0.0 : v;
    }
  }
  int nn = n, info = 0;
  F77_CALL(dpotrf)("U", &nn, Lc_[0], &nn, &info FCONE);
  if (info != 0) throw_error(_("weights or covariance matrix is not positive-definite"));
  for (int i = 0; i < n; i++)
    for (int j = i + 1; j < n; j++) Lc_[i][j] = 0.0;
  roots();
}

// ---- general matrix: the Cholesky root ----

void CholeskyCovariance::roots() {
  int n = n_;
  // Sigma^-1 from the factor (LAPACK dpotri on the column-major upper
  // factor, the row-major lower one), mirrored; kept until the design's
  // Gram tables are built
  sinv_.assign((size_t)n * n, 0.0);
  std::copy(Lc_[0], Lc_[0] + (size_t)n * n, sinv_.begin());
  int nn = n, info = 0;
  F77_CALL(dpotri)("U", &nn, &sinv_[0], &nn, &info FCONE);
  if (info != 0) throw_error(_("weights or covariance matrix is not positive-definite"));
  for (int i = 0; i < n; i++)
    for (int j = i + 1; j < n; j++) sinv_[(size_t)i * n + j] = sinv_[(size_t)j * n + i];
  // Conditioning: the rule is lmin / lmax < 1e-7 for the eigenvalues of
  // Sigma, i.e. kappa_2 = ||A||_2 ||A^-1||_2 > 1e7.  For a symmetric
  // matrix max_j |A e_j| <= ||A||_2 <= min(||A||_1, ||A||_F), so the norms
  // of A and Sigma^-1 bracket kappa_2 in O(n^2); the eigenvalues alone are
  // computed only when the bracket holds 1e7 (with a margin for rounding).
  double a1, af, ac, b1, bf, bc;
  sym_norms(Sigma_.data(), n, a1, af, ac);   // the orientation does not change these
  sym_norms(&sinv_[0], n, b1, bf, bc);
  double hi = std::min(a1, af) * std::min(b1, bf), lo = ac * bc;
  const double lim = 1e7, margin = 1e-4;
  cond_path_ = 0;
  bool warn;
  if (hi <= lim * (1.0 - margin)) warn = false;
  else if (lo >= lim * (1.0 + margin)) warn = true;
  else {
    cond_path_ = 1;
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
}

// W v: forward substitution with L (rows from lo on; v is zero before lo, so
// is W v)
void CholeskyCovariance::whiten(const double* v, double* out, int lo) const {
  int n = n_;
  for (int i = 0; i < lo; i++) out[i] = 0.0;
  for (int i = lo; i < n; i++) {
    const double* r = Lc_[i];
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

// W' v: back substitution with L' (a column of L' is a row of L)
void CholeskyCovariance::whiten_t(const double* v, double* out) const {
  int n = n_;
  std::copy(v, v + n, out);
  for (int i = n - 1; i >= 0; i--) {
    const double* r = Lc_[i];
    double z = out[i] / r[i];
    out[i] = z;
    if (z == 0.0) continue;
    for (int j = 0; j < i; j++) out[j] -= r[j] * z;
  }
}

// W^-1 v = L v
void CholeskyCovariance::unwhiten(const double* v, double* out) const {
  int n = n_;
  for (int i = 0; i < n; i++) {
    const double* r = Lc_[i];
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

// the columns of W come from solves only (has_columns() is false)
void CholeskyCovariance::add_column(int, double, double*) const {
  throw_error("internal error: no columns of a triangular whitening");
}

// A response whitened by the symmetric inverse root of Sigma (sety) in the
// object's whitening: v -> W Sigma^1/2 v.  The symmetric root comes from an
// eigen-decomposition, made on the first call and kept.
void CholeskyCovariance::sym_to_root(std::vector<double>& v) {
  int n = n_;
  bool rev = rev_;
  if (rS_sym_.num_rows() != n) {
    std::vector<double> A, lam, Z((size_t)n * n);
    oriented(A);
    if (!sym_eigen(n, A, lam, &Z))
      throw_error(_("eigen-decomposition of the weights or covariance matrix failed"));
    RMat& R = rS_sym_;
    try {
      R.resize(n, n);
    } catch (std::bad_alloc& e) {
      report::alloc_failed(8);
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
    const double* r = rS_sym_[i];
    double s = 0.0;
    for (int j = 0; j < n; j++) s += r[j] * z[j];
    y[i] = s;
  }
  whiten(&y[0], &z[0]);
  for (int i = 0; i < n; i++) v[rev ? n - 1 - i : i] = z[i];
}

// ---- general matrix: the symmetric root (the slow reference) ----

// The symmetric inverse root from the eigen-decomposition A = V D V'
// (LAPACK dsyevr).  The factor served as the test only.
void EigenCovariance::roots() {
  int n = n_;
  Lc_.resize(0, 0);
  cond_path_ = 1;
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
  irS_.resize(n, n);
  // irS = (V D^-1/2) V' and Sigma^-1 = (V D^-1) V', from
  // the rows of V (all symmetric: the upper triangle is computed and
  // mirrored); Sigma^-1 is kept until the design's Gram tables are built
  sinv_.assign((size_t)n * n, 0.0);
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
      irS_[i][j] = irS_[j][i] = thresh(s2);
      sinv_[(size_t)i * n + j] = sinv_[(size_t)j * n + i] = s3;
    }
  }
}

// W v: the product with the symmetric irS (v zero before lo)
void EigenCovariance::whiten(const double* v, double* out, int lo) const {
  int n = n_;
  for (int i = 0; i < n; i++) {
    const double* a = irS_[i];
    double s = 0.0;
    for (int j = lo; j < n; j++) s += a[j] * v[j];
    out[i] = s;
  }
}

// W' v: the product with irS' = irS
void EigenCovariance::whiten_t(const double* v, double* out) const {
  int n = n_;
  std::fill(out, out + n, 0.0);
  for (int i = 0; i < n; i++) {
    const double* r = irS_[i];
    double vi = v[i];
    if (vi == 0.0) continue;
    for (int j = 0; j < n; j++) out[j] += r[j] * vi;
  }
}

// W^-1 v = Sigma irS v (Sigma^1/2 v)
void EigenCovariance::unwhiten(const double* v, double* out) const {
  int n = n_;
  bool rev = rev_;
  std::vector<double> t(n);
  whiten(v, &t[0]);
  for (int i = 0; i < n; i++) {
    const double* r = &Sigma_[(size_t)(rev ? n - 1 - i : i) * n];
    double s = 0.0;
    for (int j = 0; j < n; j++) s += r[rev ? n - 1 - j : j] * t[j];
    out[i] = s;
  }
}

// out += s irS e_j (column j of the symmetric irS is its row j)
void EigenCovariance::add_column(int j, double s, double* out) const {
  const double* c = irS_[j];
  for (int i = 0; i < n_; i++) out[i] += c[i] * s;
}

// ---- covariates: the whitening followed by the projection off W Z ----

CovariateWhitening::CovariateWhitening(std::unique_ptr<Covariance> base,
                                       const std::vector< std::vector<double> >& Z)
    : Covariance(base->size(), false, false), base_(std::move(base)) {
  int n = n_, p = (int)Z.size();
  H_.assign(p, std::vector<double>(n, 0.0));
  R_.assign((size_t)p * p, 0.0);
  // Gram-Schmidt of the whitened columns, twice against the earlier ones;
  // a column whose part outside the earlier ones is below 1e-7 of its
  // length (the rank tolerance of lm) is collinear with them
  std::vector<double> c(n);
  for (int j = 0; j < p; j++) {
    base_->whiten(&Z[j][0], &c[0]);
    double n0 = 0.0;
    for (int i = 0; i < n; i++) n0 += c[i] * c[i];
    for (int pass = 0; pass < 2; pass++)
      for (int k = 0; k < j; k++) {
        const std::vector<double>& h = H_[k];
        double r = 0.0;
        for (int i = 0; i < n; i++) r += h[i] * c[i];
        for (int i = 0; i < n; i++) c[i] -= r * h[i];
        R_[(size_t)k * p + j] += r;
      }
    double q = 0.0;
    for (int i = 0; i < n; i++) q += c[i] * c[i];
    if (!(q > 1e-14 * n0) || !R_FINITE(q)) throw_error(_("the columns of 'Z' are collinear"));
    double r = std::sqrt(q);
    R_[(size_t)j * p + j] = r;
    for (int i = 0; i < n; i++) H_[j][i] = c[i] / r;
  }
  // the projected precision W' P W = Sigma^-1 - (W' H)(W' H)' for the Gram
  // tables of a general matrix (a diagonal one has its sums in O(n p))
  if (base_->diagonal()) return;
  sinv_.assign((size_t)n * n, 0.0);
  const std::vector<double>& S = base_->inverse();
  std::copy(S.begin(), S.end(), sinv_.begin());
  base_->release_inverse();
  std::vector<double> g(n);
  for (int j = 0; j < p; j++) {
    base_->whiten_t(&H_[j][0], &g[0]);
    for (int i = 0; i < n; i++) {
      double* r = &sinv_[(size_t)i * n];
      double gi = g[i];
      for (int k = 0; k < n; k++) r[k] -= gi * g[k];
    }
  }
}

// v less its part along h (a unit vector); returns that part's coefficient
static double take_off(const std::vector<double>& h, double* v, int n) {
  double c = 0.0;
  for (int i = 0; i < n; i++) c += h[i] * v[i];
  for (int i = 0; i < n; i++) v[i] -= c * h[i];
  return c;
}

void CovariateWhitening::project(double* v) const {
  for (const std::vector<double>& h : H_) take_off(h, v, n_);
}

void CovariateWhitening::split_covariates(double* v, std::vector<double>& coords) const {
  coords.assign(H_.size(), 0.0);
  for (size_t j = 0; j < H_.size(); j++) coords[j] = take_off(H_[j], v, n_);
}

void CovariateWhitening::whiten(const double* v, double* out, int lo) const {
  base_->whiten(v, out, lo);
  project(out);
}

void CovariateWhitening::whiten_t(const double* v, double* out) const {
  std::vector<double> t(v, v + n_);
  project(&t[0]);
  base_->whiten_t(&t[0], out);
}

void CovariateWhitening::add_column(int j, double s, double* out) const {
  std::vector<double> e(n_, 0.0), c(n_, 0.0);
  e[j] = 1.0;
  whiten(&e[0], &c[0], j);
  for (int i = 0; i < n_; i++) out[i] += s * c[i];
}

std::vector<double> CovariateWhitening::solve_R(const std::vector<double>& coords) const {
  int p = (int)H_.size();
  std::vector<double> g(p, 0.0);
  for (int j = p - 1; j >= 0; j--) {
    double s = coords[j];
    for (int k = j + 1; k < p; k++) s -= R_[(size_t)j * p + k] * g[k];
    g[j] = s / R_[(size_t)j * p + j];
  }
  return g;
}
