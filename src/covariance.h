// The weights / covariance matrix Sigma of the observations and its
// whitening W (W Sigma W' = I): validation and the conditioning report at
// construction, W, W' and W^-1 applied to vectors, and what the closed-form
// Gram sums of the design need (the diagonal weights, or Sigma^-1 for the
// dense tables).
//
//   DiagonalCovariance   identity, weights or variances: W = diag(1 / sqrt(s))
//   CholeskyCovariance   general matrix: Sigma = L L', W = L^-1 (triangular solves)
//   EigenCovariance      general matrix, the slow reference: W the symmetric
//                        inverse root from an eigen-decomposition
//   CovariateWhitening   any of these followed by P = I - H H', H an
//                        orthonormal basis of the whitened covariates W Z:
//                        the whitening of the model with covariates
//
// Entries are kept as given (the caller's order, row-major for a matrix)
// until factor(); the whitening works in the model's orientation, reversed
// for a negative model number.  Large storage is in RBuf / RMat so that R's
// collector counts it.
#ifndef TULM_COVARIANCE_H
#define TULM_COVARIANCE_H

#include <memory>
#include <ostream>
#include <vector>

#include "rbuf.h"

// Tests only: whiten a general matrix by its symmetric eigen root.
extern bool tulm_eigen_reference;

class Covariance {
 public:
  virtual ~Covariance() {}
  Covariance(const Covariance&) = delete;
  Covariance& operator=(const Covariance&) = delete;

  // The one for a matrix given by its diagonal, or for a general matrix
  // (the eigen reference when tulm_eigen_reference is set); n x n storage
  // for the entries is allocated here (std::bad_alloc on failure).
  static std::unique_ptr<Covariance> make(int n, bool diagonal, bool reversed);
  // A full (non-diagonal) Sigma of n observations: the bytes its tables take
  // at their peak, and an error naming them when the machine has less
  // memory left (raised before any of them is allocated).
  static double dense_bytes(double n);
  static void check_dense_memory(double n, double available);
  static double memory_available();

  int size() const { return n_; }
  bool diagonal() const { return diagonal_; }
  bool identity() const { return identity_; }

  // ---- entries, before factor() ----
  double* entries() { return entries_; }           // n (diagonal) or n x n row-major
  const double* entries() const { return entries_; }
  size_t entry_count() const { return diagonal_ ? (size_t)n_ : (size_t)n_ * n_; }
  double diagonal_entry(int i) const { return entries_[diagonal_ ? i : (size_t)i * n_ + i]; }
  void classify();                                 // identity: a diagonal of ones
  void scale_down(double s);                       // every entry divided by s
  // storage for the whitening (std::bad_alloc on failure)
  virtual void allocate() = 0;
  // validation (errors), factorisation and the conditioning warning
  virtual void factor() = 0;

  // ---- the whitening (model orientation) ----
  virtual void whiten(const double* v, double* out, int lo = 0) const = 0;   // W v (v zero before lo)
  virtual void whiten_t(const double* v, double* out) const = 0;             // W' v
  virtual void unwhiten(const double* v, double* out) const = 0;             // W^-1 v
  // W as columns: false when W e_j comes from a solve only (add_column unused)
  virtual bool has_columns() const { return true; }
  virtual void add_column(int j, double s, double* out) const = 0;   // out += s W e_j
  // a response whitened by the symmetric inverse root of Sigma (sety) in
  // this whitening (caller's order)
  virtual void sym_to_root(std::vector<double>& v) { (void)v; }
  // R (R R' = Sigma) or W = R^-1 as an n x n matrix, for inspection
  virtual DMat matrix(bool inverse) const;

  // ---- for the Gram sums of the design ----
  virtual const std::vector<double>& weights() const;   // diagonal: W's diagonal (internal order)
  // general matrix: Sigma^-1 (internal order, row-major) until released
  const std::vector<double>& inverse() const { return sinv_; }
  void release_inverse() { std::vector<double>().swap(sinv_); }

  // ---- covariates (CovariateWhitening) ----
  // their number p, and W alone, without the projection P (the data's own
  // whitening: the covariates' share of a response is kept from it)
  virtual int covariates() const { return 0; }
  virtual void whiten_data(const double* v, double* out) const { whiten(v, out); }
  // coords = H' v and v less its part in span H (v whitened, n entries)
  virtual void split_covariates(double* v, std::vector<double>& coords) const { (void)v; coords.clear(); }

  // ---- probes ----
  virtual bool sym_root() const { return false; }
  // the conditioning rule: 0 decided by norm bounds, 1 by eigenvalues
  virtual int cond_path() const { return 0; }

 protected:
  Covariance(int n, bool diagonal, bool reversed) : n_(n), diagonal_(diagonal), rev_(reversed) {}
  int n_;
  bool diagonal_, rev_;
  bool identity_ = false;
  double* entries_ = nullptr;
  std::vector<double> sinv_;
};

class DiagonalCovariance : public Covariance {
 public:
  DiagonalCovariance(int n, bool reversed);
  void allocate() override;
  void factor() override;
  void whiten(const double* v, double* out, int lo = 0) const override;
  void whiten_t(const double* v, double* out) const override;
  void unwhiten(const double* v, double* out) const override;
  void add_column(int j, double s, double* out) const override { out[j] += wd_[j] * s; }
  DMat matrix(bool inverse) const override;
  const std::vector<double>& weights() const override { return wd_; }

 private:
  std::vector<double> sig_d_;    // the diagonal, caller's order
  std::vector<double> wd_, rwd_;  // inverse root and root, internal order
};

// A general matrix: the entries, the Cholesky factor (the positive-definite
// test of both subclasses) and the oriented copy.
class DenseCovariance : public Covariance {
 public:
  void allocate() override;
  void factor() override;
  int cond_path() const override { return cond_path_; }

 protected:
  DenseCovariance(int n, bool reversed);
  void oriented(std::vector<double>& A) const;   // row-major, tiny entries cleared
  virtual void roots() = 0;                      // after the factorisation
  RBuf Sigma_;                   // row-major n x n, caller's order
  RMat Lc_;                      // row-major; its lower triangle is L
  int cond_path_ = 0;
};

class CholeskyCovariance : public DenseCovariance {
 public:
  CholeskyCovariance(int n, bool reversed) : DenseCovariance(n, reversed) {}
  void whiten(const double* v, double* out, int lo = 0) const override;
  void whiten_t(const double* v, double* out) const override;
  void unwhiten(const double* v, double* out) const override;
  bool has_columns() const override { return false; }
  void add_column(int j, double s, double* out) const override;
  void sym_to_root(std::vector<double>& v) override;

 private:
  void roots() override;
  RMat rS_sym_;                  // the symmetric root, built on the first sety
};

class EigenCovariance : public DenseCovariance {
 public:
  EigenCovariance(int n, bool reversed) : DenseCovariance(n, reversed) {}
  void whiten(const double* v, double* out, int lo = 0) const override;
  void whiten_t(const double* v, double* out) const override;
  void unwhiten(const double* v, double* out) const override;
  void add_column(int j, double s, double* out) const override;
  bool sym_root() const override { return true; }

 private:
  void roots() override;
  RMat irS_;                     // the symmetric inverse root
};

// The whitening of a model with covariates: P W, W the whitening of the
// covariance it is built over (already factored) and P the projection off
// the span of W Z.  Least squares with the covariates equals least squares
// without them on P W-whitened data, so the design's closed forms work on it
// unchanged (as a general matrix: Sigma^-1 becomes W' P W).
class CovariateWhitening : public Covariance {
 public:
  // Z: p columns of n entries in model orientation.  Errors when a column is
  // not finite or the columns are collinear.
  CovariateWhitening(std::unique_ptr<Covariance> base, const std::vector< std::vector<double> >& Z);
  void allocate() override {}
  void factor() override {}
  void whiten(const double* v, double* out, int lo = 0) const override;
  void whiten_t(const double* v, double* out) const override;
  void unwhiten(const double* v, double* out) const override { base_->unwhiten(v, out); }
  bool has_columns() const override { return false; }
  void add_column(int j, double s, double* out) const override;
  void sym_to_root(std::vector<double>& v) override { base_->sym_to_root(v); }
  DMat matrix(bool inverse) const override { return base_->matrix(inverse); }
  bool sym_root() const override { return base_->sym_root(); }
  int cond_path() const override { return base_->cond_path(); }
  int covariates() const override { return (int)H_.size(); }
  void whiten_data(const double* v, double* out) const override { base_->whiten(v, out); }
  void split_covariates(double* v, std::vector<double>& coords) const override;
  void project(double* v) const;                       // v less its part in span H
  const std::vector<double>& basis(int j) const { return H_[j]; }   // H's column j
  // gamma from coords = H' (W y - W X beta): the back-substitution in the
  // triangular factor R of W Z = H R
  std::vector<double> solve_R(const std::vector<double>& coords) const;
  const Covariance& base() const { return *base_; }

 private:
  std::unique_ptr<Covariance> base_;
  std::vector< std::vector<double> > H_;   // orthonormal basis of W Z
  std::vector<double> R_;                  // p x p upper triangle, row-major
};

#endif
