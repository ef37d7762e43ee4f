// The design of the broken-line model: the distinct x values and their
// groups, the fixed regressors, the per-interval quadratic forms of the
// change-point regressor, the special directions at the ends of the data,
// and the Gram sums from which the reduced-space inner products are taken
// in O(n).  Built by Design::build (design.cpp; the closed forms in
// gram_sums.cpp).
#ifndef TULM_DESIGN_H
#define TULM_DESIGN_H

#include <tnt/tnt.h>
#include <Rmath.h>
#include <algorithm>
#include <cmath>
#include <vector>

#include "rbuf.h"
#include "fixed_columns.h"

class Covariance;
class Units;

class Design {
 public:
  // the dimensions (the object's, copied when the design is built): n
  // observations, m distinct x values, d = n minus the fixed regressors
  // and the p covariates, and the model type; the covariance whose
  // whitening the design uses
  int n = 0, m = 0, d = 0, p = 0, model_type = 0;
  const Covariance* cov = nullptr;
  // ---- distinct x values and groups ----
  TNT::Vector<double> xo;          // x in model orientation, sorted (n)
  std::vector<int> ixs;            // group ends
  std::vector<double> xs;          // the distinct x values (m)
  // ---- the regressors free of theta: irS 1 and irS x, their basis and Gram matrix ----
  FixedColumns fixed;
  // ---- per-interval tables (m + 1 entries) ----
  std::vector<double> f11, fx1, fxx, fdet, ff_left;
  // arc[k]: the length of the curve gam over data interval k (0 where gam is
  // constant); gam_length their sum
  std::vector<double> arc;
  double gam_length = 0.0;
  // arc_pre[k]: the sum of arc[0 .. k) (m + 2 entries), accumulated in
  // long double: each within (eps + m eps_ld) gam_length of the exact sum
  std::vector<double> arc_pre;
  // ---- special directions ----
  TNT::Vector<double> nan_n, vfirst, ufirst, ulast;          // n
  TNT::Vector<double> nan_d, gam_first, gam_last, gam_left;  // d
  double vfirst_sq = 0.0;
  // ---- storage in O(n): closed forms in place of n x n products ----
  // Diagonal Sigma keeps its diagonal and the whitening weights; every
  // inner product of the reduced space comes from Gram sums over the group
  // suffixes R_k (groups k..m-1) of the vectors b(p, k) = (x - xc)^p 1_{R_k},
  // p = 0, 1, projected on the complement of the fixed regressors.
  double xc = 0.0;                 // centre of x in the Gram sums
  std::vector<int> gb;             // first observation of group k; gb[m] = n
  std::vector<char> gflip;         // the complement side gives the smaller sums at k
  std::vector<double> cpre[3], csuf[3];   // diagonal: prefix / suffix sums of w^2 (x - xc)^p
  RBuf D00, D01, D11;              // general Sigma: (m+1)^2 tables b(p,k)' Sigma^-1 b(q,l)
  // Diagonal Sigma with covariates: b(p,k)' A b(q,l), A = W' P W, is the
  // diagonal sum less S_p(k) . S_q(l), S_p(k) = H' W b(p, k) (p-vectors,
  // suffix sums over the groups; (m + 1) x p row-major); lr_m the products
  // of b(0, 0) with b(0, 0), b(1, 0) and of b(1, 0) with itself
  bool lowrank = false;
  std::vector<double> cs0, cs1;
  double lr_m0 = 0.0, lr_m1 = 0.0, lr_m2 = 0.0;
  std::vector<double> qc1, qc2, qr, qo0;   // rows of the complement basis in closed form
  // with covariates: the order of the coordinates the closed form is taken
  // in (qperm[i]: the observation at place i) and u1, u2 in that order; empty
  // without covariates (the observations' own order)
  std::vector<int> qperm;
  TNT::Vector<double> qu1, qu2;
  // with covariates: the Householder vectors (d + p entries, scaled so that
  // each reflection is I - v v') that take the images of the covariates'
  // basis to the first p coordinates, which Qapply then drops
  std::vector< TNT::Vector<double> > hh;

  // ---- construction (design.cpp) ----
  // Fills the design from x in the caller's order (x_user: the user's own
  // values, which the warnings name; empty when x is), the model number,
  // whether the variance is unknown, and the orientation of the model.  n,
  // d, model_type and cov are set and the n- and d-vectors allocated before;
  // a general Sigma's inverse is read by the Gram sums and may be released
  // after.  Errors for invalid or too few x values; the warning on close or
  // tied x values.
  void build(const std::vector<double>& x, const std::vector<double>& x_user, int model, bool vu,
             const Units& units);
  // the steps of build after the grouping
  void set_fixed_regressors();     // the fixed columns (fixed_columns.h)
  void check_covariate_rank() const;   // the covariates leave the line's columns
  void set_covariate_reflections();    // hh
  void set_group_vectors();        // vfirst, ufirst, ulast
  void set_special_directions();   // nan_d, gam_last, gam_first, gam_left
  void alloc_interval_tables();    // the per-interval tables, m + 1 entries each
  void set_interval_forms();       // f11, fx1, fxx, fdet, ff_left
  void set_gam_length();           // arc and gam_length

  // ---- reduced-space inner products in closed form (gram_sums.cpp) ----
  // a combination of the vectors b(p, k) (at most 4 terms)
  struct Src {
    int len;
    double c[4];
    int p[4], k[4];
  };
  Src src_1(int k) const;                    // q1[k]
  Src src_x(int k) const;                    // qx[k]
  Src src_qf(double t, int k) const;         // q_f(t, k)
  bool gam_src(double theta, int k, Src& s, double& scale) const;   // gam = scale * s (false: NaN)
  // gram(src_1(k), G), gram(src_x(k), G) into g1[k], gx[k] for k = k1 .. k2
  // (k2 < 0: m); each entry the same whatever the range
  void gram_rows(const Src& G, double* g1, double* gx, int k1 = 0, int k2 = -1) const;
  void lowrank_gram_rows(const Src& G, double* g1, double* gx, int k1, int k2) const;
  double gram(int p, int k, int q, int l) const;   // reduced-space <b(p,k), b(q,l)>
  double gram(const Src& a, const Src& b) const;
  double range_sum(int r, int lo, int hi) const;
  void gram_tables();                         // the sums above from Sigma^-1
  void diagonal_gram_sums();                  // its two cases: prefix / suffix sums,
  void moment_sums(const std::vector<double>& wd);   // (the diagonal's sums about xc)
  void general_gram_sums();                   // the (m+1)^2 tables
  void lowrank_gram_sums();                   // diagonal with covariates: sums and S_p(k)
  double lowrank_D(int p, int k, int q, int l) const;   // b(p,k)' A b(q,l)
  TNT::Vector<double> Qapply(const TNT::Vector<double>& v) const;    // Q v
  TNT::Vector<double> Qfixed(const TNT::Vector<double>& v) const;    // Q v before the covariates' reflections
  void set_Q_order();              // qperm, qu1, qu2 (with covariates)
  TNT::Vector<double> irS_apply(const std::vector<double>& v) const;   // irS v
  TNT::Vector<double> src_vec(const Src& s) const;              // the d-vector of a combination
  TNT::Vector<double> irS_ind(int k, bool withx, bool right) const;    // irS (x^p 1_{R_k} or its complement)
  DMat Q_matrix() const;
  TNT::Vector<double> q_f(double theta, int k) const;
  TNT::Vector<double> gam(double theta, int k) const;
  void get_Q();                    // the closed-form rows of the complement basis

  // |q_f(theta, k)|^2, the quadratic form of data interval k
  double ff(double theta, int k) const {
    return (f11[k] * theta - 2.0 * fx1[k]) * theta + fxx[k];
  }
  // angle between q_f(t1, k) and q_f(t2, k), t1 <= t2 in data interval k:
  // the arc gam runs along between them (atan2: accurate for small angles)
  // the summed arc of the intervals k1 .. k2 (either order) from arc_pre,
  // rounded up: the two stored sums are each within (1.12e-16 + 5.5e-20 m)
  // gam_length of the exact ones, and the difference within a few eps
  double arc_sum(int k1, int k2) const {
    int lo = std::min(k1, k2), hi = std::max(k1, k2);
    return (arc_pre[hi + 1] - arc_pre[lo]) * (1.0 + 1e-14) + (2.3e-16 + 1.1e-19 * m) * gam_length;
  }
  double gam_angle(double t1, double t2, int k) const {
    double c = (f11[k] * t1 - fx1[k]) * t2 - fx1[k] * t1 + fxx[k];
    return std::atan2((t2 - t1) * std::sqrt(fdet[k]), c);
  }
  // the data interval of t: the smallest k with t <= xs[k], m if none (or NaN)
  int interval_of(double t) const {
    if (ISNAN(t)) return (int)xs.size();
    return (int)(std::lower_bound(xs.begin(), xs.end(), t) - xs.begin());
  }
};

#endif
