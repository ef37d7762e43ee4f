// The regressors that do not depend on the change-point, whitened: the
// columns irS 1 and irS x of the line, the orthonormal basis of their span
// (classical Gram-Schmidt in column order), their Gram matrix, and the
// fixed-regressor part of a vector.  The first count() columns are the
// model's fixed regressors (both for model type 0, the constant for type 1,
// none for type 2); the others are held for the hypotheses on the line.
#ifndef TULM_FIXED_COLUMNS_H
#define TULM_FIXED_COLUMNS_H

#include <tnt/tnt.h>
#include <vector>

class FixedColumns {
 public:
  // the whitened columns, in order (the constant first, then x) and the
  // number of them that are fixed regressors of the model
  void assign(const std::vector< TNT::Vector<double> >& cols, int fixed_count);
  void clear();
  int count() const { return count_; }          // fixed regressors of the model
  int size() const { return (int)w_.size(); }   // columns held
  const TNT::Vector<double>& col(int j) const { return w_[j]; }     // whitened column j
  const TNT::Vector<double>& basis(int j) const { return u_[j]; }   // orthonormal basis vector j
  double gram(int i, int j) const { return g_[(size_t)i * w_.size() + j]; }   // <col(i), col(j)>
  double rs11() const { return rs11_; }          // |col(0)|
  // v less its projection on the fixed regressors, removed twice: the
  // second pass takes off what the rounding of the first left in their
  // directions
  TNT::Vector<double> residual(const TNT::Vector<double>& v) const;
  // the coefficients of the fixed regressors in y - yc, where yc is y less
  // its fixed-regressor part: coef[j] for column j (0 beyond count())
  void coefficients(const TNT::Vector<double>& y, const TNT::Vector<double>& yc, double* coef) const;

 private:
  int count_ = 0;
  std::vector< TNT::Vector<double> > w_, u_;
  std::vector<double> g_;     // Gram matrix, row-major
  double rs11_ = 0.0;
};

#endif
