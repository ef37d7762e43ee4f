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

// the sum of w^2 (x - c1)^p (x - c2)^q (p, q in {0, 1}) from the sums s0,
// s1, s2 of w^2 (x - a)^r: with u = x - a, (u + a - c1)^p (u + a - c2)^q
inline double shifted_moment(double s0, double s1, double s2, double a, int p, double c1, int q, double c2) {
  if (p + q == 0) return s0;
  double d1 = a - c1, d2 = a - c2;
  if (p + q == 1) return s1 + (p == 1 ? d1 : d2) * s0;
  return s2 + (d1 + d2) * s1 + d1 * d2 * s0;
}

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
  // Interval k's forms are taken about its own anchor xa[k], a data value
  // at an end of the interval: the change-point regressor there is
  // q_f(t, k) = qa[k] - (t - xa[k]) q1[k] with q1[k] = Q irS 1_{R_k} and
  // qa[k] = Q irS (x - xa[k]) 1_{R_k}.  f11 = |q1|^2, fa1 = <qa, q1>,
  // faa = |qa|^2, fdet = f11 faa - fa1^2.  About a far centre the forms of
  // an interval next to an end of the data would cancel: there q_f is
  // tiny against qx and q1 (see set_anchors).
  std::vector<double> xa;
  std::vector<double> f11, fa1, faa, fdet, ff_left;
  // the lengths of the sides of 1_{R_k} and (x - xa[k]) 1_{R_k} before the
  // projection: the scales of the forms' rounding (thresh with a scale)
  std::vector<double> rs0, rs1;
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
  // suffixes R_k (groups k..m-1) of the vectors b(p, k) = (x - xa[k])^p 1_{R_k},
  // p = 0, 1, projected on the complement of the fixed regressors.
  double xc = 0.0;                 // centre of x in the Gram sums
  std::vector<int> gb;             // first observation of group k; gb[m] = n
  std::vector<char> gflip;         // the complement side gives the smaller sums at k
  // diagonal Sigma: the group sums of w^2 (x - a)^r, r = 0, 1, 2, over the
  // suffix of groups k .. m-1 about a = xs[k] (sa) and over the prefix of
  // groups 0 .. k-1 about a = xs[k-1] (pa); mo the sums over all
  // observations about xc
  std::vector<double> sa[3], pa[3];
  double mo0 = 0.0, mo1 = 0.0, mo2 = 0.0;
  // general Sigma: (m+1)^2 tables c(p,k)' Sigma^-1 c(q,l) of the vectors
  // c(p, k) = (x - xc)^p 1_{R_k} about the one centre
  RBuf D00, D01, D11;
  // Diagonal Sigma with covariates: b(p,k)' A b(q,l), A = W' P W, is the
  // diagonal sum less S_p(k) . S_q(l), S_p(k) = H' W b(p, k) (p-vectors,
  // suffix sums over the groups; (m + 1) x p row-major); csx = H' W (x - xc);
  // lr_m the products in A of 1 with 1, of 1 with x - xc and of x - xc
  // with itself
  bool lowrank = false;
  // (cp0, cp1: the same over the prefix of groups 0 .. k-1, cp1 about xs[k-1])
  std::vector<double> cs0, cs1, cp0, cp1, csx;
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
  void set_interval_forms();       // f11, fa1, faa, fdet, ff_left
  void set_gam_length();           // arc and gam_length

  // ---- reduced-space inner products in closed form (gram_sums.cpp) ----
  // a combination of the vectors b(p, k) (at most 4 terms)
  struct Src {
    int len;
    double c[4];
    int p[4], k[4];
  };
  Src src_1(int k) const;                    // q1[k]
  Src src_x(int k) const;                    // qa[k]
  Src src_qf(double t, int k) const;         // q_f(t, k)
  bool gam_src(double theta, int k, Src& s, double& scale) const;   // gam = scale * s (false: NaN)
  // gram(src_1(k), G), gram(src_x(k), G) into g1[k], gx[k] for k = k1 .. k2
  // (k2 < 0: m); each entry the same whatever the range
  void gram_rows(const Src& G, double* g1, double* gx, int k1 = 0, int k2 = -1) const;
  double gram(int p, int k, int q, int l) const;   // reduced-space <b(p,k), b(q,l)>
  double gram(const Src& a, const Src& b) const;
  // the sum of w^2 (x - c1)^p (x - c2)^q over the groups lo .. hi-1 (diagonal)
  double range_mom(int lo, int hi, int p, double c1, int q, double c2) const {
    if (lo >= hi) return 0.0;
    if (lo == 0 && hi < m) return shifted_moment(pa[0][hi], pa[1][hi], pa[2][hi], xs[hi - 1], p, c1, q, c2);
    double v = shifted_moment(sa[0][lo], sa[1][lo], sa[2][lo], xs[lo], p, c1, q, c2);
    if (hi < m) v -= shifted_moment(sa[0][hi], sa[1][hi], sa[2][hi], xs[hi], p, c1, q, c2);
    return v;
  }
  // the side of b(p, k) whose sums give its reduced-space products (diagonal:
  // the complement where it is shorter), and that side's products with 1
  // and with x - xc in the metric of the whitening (a0, a1); m0, m1, m2 those
  // of 1 and x - xc with themselves
  // (the complement's products are minus those of the vector itself in any
  // metric that projects off 1 and x, so also with covariates)
  bool sided = false;              // a diagonal Sigma, with or without covariates: the sums above
  bool flips(int p, int k) const {
    return sided && gflip[k] && (model_type == 0 || (model_type == 1 && p == 0));
  }
  void side_products(int p, int k, double& a0, double& a1) const;
  std::vector<double> side0[2], side1[2];    // side_products of b(p, k), kept (m + 1 each)
  double m0() const, m1() const, m2() const;
  double general_D(int p, int k, int q, int l) const;   // b(p,k)' Sigma^-1 b(q,l)
  // gram before the projection off the fixed regressors: the products of
  // the two vectors' sides (its size bounds the projected one)
  double raw_gram(int p, int k, int q, int l) const;
  void gram_tables();                         // the sums above from Sigma^-1
  void diagonal_gram_sums();                  // its two cases: prefix / suffix sums,
  void set_anchors();                         // xa
  void moment_sums(const std::vector<double>& wd);   // (the diagonal's anchored sums)
  void general_gram_sums();                   // the (m+1)^2 tables
  void lowrank_gram_sums();                   // diagonal with covariates: sums and S_p(k)
  const double* lowrank_S(int p, int k) const;          // S_p(k) of b(p, k)'s side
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

  // theta about interval k's anchor
  double sx(double theta, int k) const { return theta - xa[k]; }
  // |q_f(theta, k)|^2, the quadratic form of data interval k
  double ff(double theta, int k) const {
    double s = theta - xa[k];
    return (f11[k] * s - 2.0 * fa1[k]) * s + faa[k];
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
    double s1 = t1 - xa[k], s2 = t2 - xa[k];
    double c = (f11[k] * s1 - fa1[k]) * s2 - fa1[k] * s1 + faa[k];
    return std::atan2((t2 - t1) * std::sqrt(fdet[k]), c);
  }
  // the data interval of t: the smallest k with t <= xs[k], m if none (or NaN)
  int interval_of(double t) const {
    if (ISNAN(t)) return (int)xs.size();
    return (int)(std::lower_bound(xs.begin(), xs.end(), t) - xs.begin());
  }
};

#endif
