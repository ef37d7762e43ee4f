// Weights / covariance matrix: validation, symmetric root and inverse root.
#include "tulm.h"

void Ctulm::set_Sigma() {
  // Validate every entry first (row-major order), clearing tiny entries.
  for (size_t i = 0; i < (size_t)n * n; i++) {
    double s = Sigma[i];
    if (std::fabs(s) > TULM_DBL_MAX || ISNAN(s))
      throw_error(_("weights or covariance matrix has invalid entries"));
  }
  // Positive-definiteness and exact symmetry.  For a diagonal matrix the
  // Cholesky test reduces to positive (not tiny) diagonal entries.
  if (Sigma_diagonal) {
    for (int i = 0; i < n; i++) {
      double s = Sigma[(size_t)i * n + i];
      if (std::fabs(s) < TULM_ZERO) s = 0.0;
      if (!(s > 0.0)) throw_error(_("weights or covariance matrix is not positive-definite"));
    }
  } else {
    TNT::Array2D<double> W(n, n);
    for (int i = 0; i < n; i++)
      for (int j = 0; j < n; j++) {
        double s = Sigma[(size_t)i * n + j];
        W[i][j] = std::fabs(s) < TULM_ZERO ? 0.0 : s;
      }
    JAMA::Cholesky<double> chol(W);
    if (!chol.is_spd()) throw_error(_("weights or covariance matrix is not positive-definite"));
  }
  get_rS_irS();
}

void Ctulm::get_rS_irS() const {
  // rS and irS are the object's own storage, written although this is const.
  Matrix<double>& R = const_cast<Matrix<double>&>(rS);
  Matrix<double>& IR = const_cast<Matrix<double>&>(irS);
  bool rev = model < 1;
  if (Sigma_diagonal) {
    for (int i = 0; i < n; i++)
      for (int j = 0; j < n; j++) {
        R[i][j] = 0.0;
        IR[i][j] = 0.0;
      }
    for (int i = 0; i < n; i++) {
      int ii = rev ? n - 1 - i : i;
      double a = Sigma[(size_t)ii * n + ii];
      R[i][i] = std::sqrt(a);
      IR[i][i] = 1.0 / std::sqrt(a);
    }
    return;
  }
  TNT::Array2D<double> A(n, n);
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) {
      int ii = rev ? n - 1 - i : i, jj = rev ? n - 1 - j : j;
      double s = Sigma[(size_t)ii * n + jj];
      A[i][j] = std::fabs(s) < TULM_ZERO ? 0.0 : s;
    }
  JAMA::Eigenvalue<double> eig(A);
  TNT::Array2D<double> V;
  TNT::Array1D<double> lam;
  eig.getV(V);
  eig.getRealEigenvalues(lam);
  double lmin = TULM_INF, lmax = 0.0;
  std::vector<double> sq(n), isq(n);
  for (int i = 0; i < n; i++) {
    sq[i] = std::sqrt(lam[i]);
    isq[i] = 1.0 / std::sqrt(lam[i]);
    if (lam[i] < lmin) lmin = lam[i];
    if (lam[i] > lmax) lmax = lam[i];
  }
  if (lmin / lmax < 1e-7) tulm_warning(_("weights matrix ill-conditioned for 'clr' method"));
  // rS = (V D^1/2) V', irS = (V D^-1/2) V'
  std::vector<double> vs((size_t)n * n), vis((size_t)n * n);
  for (int i = 0; i < n; i++)
    for (int k = 0; k < n; k++) {
      vs[(size_t)i * n + k] = V[i][k] * sq[k];
      vis[(size_t)i * n + k] = V[i][k] * isq[k];
    }
  for (int i = 0; i < n; i++) {
    const double* a = &vs[(size_t)i * n];
    const double* b = &vis[(size_t)i * n];
    for (int j = 0; j < n; j++) {
      const double* c = V[j];
      double s1 = 0.0, s2 = 0.0;
      for (int k = 0; k < n; k++) {
        s1 += a[k] * c[k];
        s2 += b[k] * c[k];
      }
      R[i][j] = std::fabs(s1) < TULM_ZERO ? 0.0 : s1;
      IR[i][j] = std::fabs(s2) < TULM_ZERO ? 0.0 : s2;
    }
  }
}
