// The probe module's tables: the internal functions the package's tests
// run by op name, one table per area, each entry a small function of the
// object and the numeric arguments.
#ifndef TULM_HOOKS_H
#define TULM_HOOKS_H

#include <string>
#include "tulm.h"

typedef SEXP (*ProbeOp)(Ctulm& c, Rcpp::NumericVector a);

struct ProbeEntry {
  const char* name;
  ProbeOp run;
};

// the entry named op in the table [begin, end), or NULL
inline ProbeOp probe_find(const ProbeEntry* begin, const ProbeEntry* end, const std::string& op) {
  for (const ProbeEntry* e = begin; e != end; ++e)
    if (op == e->name) return e->run;
  return NULL;
}

// The areas' lookups: the op's function, NULL when the area has no such op.
ProbeOp probe_object_op(const std::string& op);   // design, estimation, hypothesis, settings
ProbeOp probe_kernel_op(const std::string& op);   // cosine law, quadrature rules (stateless)
ProbeOp probe_engine_op(const std::string& op);   // geometric and approximate-F engines
ProbeOp probe_mc_op(const std::string& op);       // Monte-Carlo engines
ProbeOp probe_confset_op(const std::string& op);  // confidence interval
ProbeOp probe_joint_op(const std::string& op);    // joint hypothesis, alpha bounds, region

// conversions of the object's vectors and matrices to R
inline Rcpp::NumericVector vec(const Vector<double>& v) {
  Rcpp::NumericVector r(v.size());
  for (int i = 0; i < v.size(); i++) r[i] = v[i];
  return r;
}
inline Rcpp::NumericVector dvec(const std::vector<double>& v) { return Rcpp::NumericVector(v.begin(), v.end()); }
inline Rcpp::NumericMatrix mat(const DMat& A) {
  Rcpp::NumericMatrix r(A.num_rows(), A.num_cols());
  for (int i = 0; i < A.num_rows(); i++)
    for (int j = 0; j < A.num_cols(); j++) r(i, j) = A[i][j];
  return r;
}
inline Rcpp::List vtab(const std::vector< Vector<double> >& t) {
  Rcpp::List r(t.size());
  for (size_t i = 0; i < t.size(); i++) r[i] = vec(t[i]);
  return r;
}
inline METHOD meth(double v) { return (METHOD)(int)v; }

#endif
