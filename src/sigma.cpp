// Weights / covariance matrix: validation, symmetric root and inverse root.
#define USE_FC_LEN_T
#include "tulm.h"
#include <R_ext/Lapack.h>
#ifndef FCONE
#define FCONE
#endif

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
    // matrix with tiny entries cleared
    std::vector<double> W((size_t)n * n);
    bool sym = true;
    for (int i = 0; i < n; i++)
      for (int j = 0; j < n; j++) {
        double s = Sigma[(size_t)i * n + j];
        if (j < i && !(s == Sigma[(size_t)j * n + i])) sym = false;
        W[(size_t)j * n + i] = std::fabs(s) < TULM_ZERO ? 0.0 : s;
      }
    int nn = n, info = 0;
    if (sym) F77_CALL(dpotrf)("L", &nn, &W[0], &nn, &info FCONE);
    if (!sym || info != 0) throw_error(_("weights or covariance matrix is not positive-definite"));
  }
  get_rS_irS();
}

void Ctulm::get_rS_irS() const {
  bool rev = model < 1;
  if (Sigma_diagonal) {
    // the root and its inverse are the diagonals rwd and wd
    std::vector<double>& R = const_cast<std::vector<double>&>(rwd);
    std::vector<double>& IR = const_cast<std::vector<double>&>(wd);
    for (int i = 0; i < n; i++) {
      double a = sig_d[rev ? n - 1 - i : i];
      R[i] = std::sqrt(a);
      IR[i] = 1.0 / std::sqrt(a);
    }
    return;
  }
  // irS is the object's own storage, written although this is const; the
  // root itself is not kept (Sigma irS is the root).
  RMat& IR = const_cast<RMat&>(irS);
  // Symmetric eigen-decomposition A = V D V' (LAPACK dsyevr; A is symmetric,
  // so its row-major copy is also its column-major copy).
  std::vector<double> A((size_t)n * n);
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) {
      int ii = rev ? n - 1 - i : i, jj = rev ? n - 1 - j : j;
      double s = Sigma[(size_t)ii * n + jj];
      A[(size_t)j * n + i] = std::fabs(s) < TULM_ZERO ? 0.0 : s;
    }
  std::vector<double> lam(n), Z((size_t)n * n);
  std::vector<int> isuppz(2 * (size_t)n);
  int nn = n, mfound = 0, info = 0, lwork = -1, liwork = -1, iwq = 0;
  double vl = 0.0, vu_ = 0.0, abstol = 0.0, wq = 0.0;
  int il = 1, iu = n;
  F77_CALL(dsyevr)("V", "A", "L", &nn, &A[0], &nn, &vl, &vu_, &il, &iu, &abstol, &mfound, &lam[0], &Z[0], &nn,
                   &isuppz[0], &wq, &lwork, &iwq, &liwork, &info FCONE FCONE FCONE);
  lwork = (int)wq;
  liwork = iwq;
  std::vector<double> work(lwork > 1 ? lwork : 1);
  std::vector<int> iwork(liwork > 1 ? liwork : 1);
  F77_CALL(dsyevr)("V", "A", "L", &nn, &A[0], &nn, &vl, &vu_, &il, &iu, &abstol, &mfound, &lam[0], &Z[0], &nn,
                   &isuppz[0], &work[0], &lwork, &iwork[0], &liwork, &info FCONE FCONE FCONE);
  if (info != 0 || mfound != n) throw_error(_("eigen-decomposition of the weights or covariance matrix failed"));
  double lmin = TULM_INF, lmax = 0.0;
  std::vector<double> sq(n), isq(n);
  for (int i = 0; i < n; i++) {
    sq[i] = std::sqrt(lam[i]);
    isq[i] = 1.0 / std::sqrt(lam[i]);
    if (lam[i] < lmin) lmin = lam[i];
    if (lam[i] > lmax) lmax = lam[i];
  }
  if (lmin / lmax < 1e-7) tulm_warning(_("weights matrix ill-conditioned for 'clr' method"));
  // irS = (V D^-1/2) V' and Sigma^-1 = (V D^-1) V', from
  // the rows of V (all symmetric: the upper triangle is computed and
  // mirrored); Sigma^-1 is kept until the design's Gram tables are built
  std::vector<double>& SI = const_cast<std::vector<double>&>(Sinv);
  SI.assign((size_t)n * n, 0.0);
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
      IR[i][j] = IR[j][i] = thresh(s2);
      SI[(size_t)i * n + j] = SI[(size_t)j * n + i] = s3;
    }
  }
}
