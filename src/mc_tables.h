// The Monte-Carlo engine's tables: the per-interval vectors q1[k], qx[k] of
// the reduced space (built once per design, when first needed) and the
// orthonormal basis M whose first row is gam(th0), in which the reference
// draws take the coordinates of q1[k].
#ifndef TULM_MC_TABLES_H
#define TULM_MC_TABLES_H

#include <tnt/tnt.h>
#include <vector>

#include "design.h"
#include "rbuf.h"

// q1[k] = Q irS 1_{R_k}, qx[k] = Q irS x 1_{R_k} (d each, tiny entries zero),
// k = 0..m; filled by the first get() after a clear().
class McTablesCache {
 public:
  // the vectors of the design (whitening from design.cov), built on the first call
  const McTablesCache& get(const Design& design);
  bool built() const { return built_; }
  void clear();
  const std::vector<TNT::Vector<double> >& q1() const { return q1_; }
  const std::vector<TNT::Vector<double> >& qx() const { return qx_; }

 private:
  std::vector<TNT::Vector<double> > q1_, qx_;
  bool built_ = false;
};

namespace mc_basis {
// The tests of matrix() that need no matrix: g (gam(th0), thresholded, d
// entries) is defined and not zero.
void check(const TNT::Vector<double>& g, int d);
// The basis with first row g; M NULL: its checks only, no d x d matrix.
void matrix(const TNT::Vector<double>& g, int d, DMat* M);
// The coordinates of q1[k], k = 0..m, and of u1 when given, in the basis
// with first row g (into Mq1[k] and Mu1, d each).
void coords(const TNT::Vector<double>& g, int d, const std::vector<TNT::Vector<double> >& q1,
            const TNT::Vector<double>* u1, std::vector<TNT::Vector<double> >& Mq1, TNT::Vector<double>& Mu1);
}  // namespace mc_basis

#endif
