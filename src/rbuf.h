// Storage of doubles: a dense matrix, and buffers allocated as R vectors so
// that R's collector counts the memory they hold.
#ifndef TULM_RBUF_H
#define TULM_RBUF_H

#include <Rinternals.h>
#include <algorithm>
#include <new>
#include <vector>

// Dense row-major matrix of doubles with 0-based row access m[i][j]. It takes
// the place of TNT's legacy Matrix, whose 1-based row pointers are offset
// copies of the allocated arrays.
class DMat {
 public:
  DMat() : m_(0), n_(0) {}
  DMat(int m, int n, double value) : m_(m), n_(n), v_((size_t)m * (size_t)n, value) {}
  int num_rows() const { return m_; }
  int num_cols() const { return n_; }
  double* operator[](int i) { return v_.data() + (size_t)i * (size_t)n_; }
  const double* operator[](int i) const { return v_.data() + (size_t)i * (size_t)n_; }

 private:
  int m_, n_;
  std::vector<double> v_;
};

// A buffer of doubles allocated as an R vector (kept from collection while
// held): R's collector counts it, so that dropped objects holding large
// buffers are finalised in time.  An allocation failure is std::bad_alloc.
class RBuf {
  SEXP v_ = R_NilValue;
  double* p_ = nullptr;
  size_t n_ = 0;
  static SEXP alloc_body(void* len) { return Rf_allocVector(REALSXP, (R_xlen_t)*(size_t*)len); }
  static SEXP alloc_fail(SEXP, void*) { return R_NilValue; }

public:
  RBuf() {}
  ~RBuf() { clear(); }
  RBuf(const RBuf&) = delete;
  RBuf& operator=(const RBuf&) = delete;
  void clear() {
    if (v_ != R_NilValue) R_ReleaseObject(v_);
    v_ = R_NilValue;
    p_ = nullptr;
    n_ = 0;
  }
  void assign(size_t len, double val) {
    clear();
    if (len == 0) return;
    SEXP v = R_tryCatchError(&RBuf::alloc_body, &len, &RBuf::alloc_fail, NULL);
    if (v == R_NilValue) throw std::bad_alloc();
    R_PreserveObject(v);
    v_ = v;
    p_ = REAL(v);
    n_ = len;
    std::fill(p_, p_ + len, val);
  }
  void resize(size_t len) { assign(len, 0.0); }
  size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }
  double* data() { return p_; }
  const double* data() const { return p_; }
  double& operator[](size_t i) { return p_[i]; }
  const double& operator[](size_t i) const { return p_[i]; }
};

// A row-major matrix in an RBuf; m[i] is row i.
class RMat {
  RBuf b_;
  int nr_ = 0, nc_ = 0;

public:
  void resize(int r, int c) {
    b_.assign((size_t)r * c, 0.0);
    nr_ = r;
    nc_ = c;
  }
  int num_rows() const { return nr_; }
  int num_cols() const { return nc_; }
  double* operator[](int i) { return b_.data() + (size_t)i * nc_; }
  const double* operator[](int i) const { return b_.data() + (size_t)i * nc_; }
};

#endif
