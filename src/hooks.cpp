// Internal probe module for the package's tests: a second class,
// "CtulmProbe", wraps a Ctulm object and reads its fields by name and runs
// its internal functions by op name.  Not part of the user interface.  The
// fields are a table of accessors here; the ops are tables by area: the
// object's own (design, estimation, hypothesis, settings, root finding)
// here, the kernels, engines, Monte-Carlo engines, confidence interval and
// joint region in the hooks_*.cpp files.
#include "hooks.h"
#include "alpha_profile.h"

using Rcpp::NumericVector;
using Rcpp::IntegerVector;
using Rcpp::List;

bool tulm_dense_reference = false;

// sets the switch for one construction, restored also when it fails
struct DenseReference {
  bool old;
  explicit DenseReference(bool on) : old(tulm_dense_reference) { tulm_dense_reference = on; }
  ~DenseReference() { tulm_dense_reference = old; }
};

// the switch for the objects constructed next, from R (tests only)
extern "C" SEXP tulm_probe_dense(SEXP on) {
  tulm_dense_reference = Rf_asLogical(on) == TRUE;
  return R_NilValue;
}

// the symmetric eigen root instead of the Cholesky factor for the general
// matrices of the objects constructed next, from R (tests only)
extern "C" SEXP tulm_probe_eigen(SEXP on) {
  tulm_eigen_reference = Rf_asLogical(on) == TRUE;
  return R_NilValue;
}

namespace {

// ---- the fields ----
typedef SEXP (*ProbeField)(Ctulm& o);

struct FieldEntry {
  const char* name;
  ProbeField get;
};

SEXP sigma_entries(Ctulm& o) {
  const Covariance& S = *o.cov;
  if (!S.diagonal()) return NumericVector(S.entries(), S.entries() + S.entry_count());
  int n = o.n;
  NumericVector r((R_xlen_t)n * n);
  for (int i = 0; i < n; i++) r[(R_xlen_t)i * n + i] = S.diagonal_entry(i);
  return r;
}

// the columns irS1 or irSx restricted to the right or left of each interval
template <bool withx, bool right>
SEXP irs_ind(Ctulm& o) {
  List r(o.m + 1);
  for (int k = 0; k <= o.m; k++) r[k] = vec(o.design.irS_ind(k, withx, right));
  return r;
}

// The per-interval forms about 0 instead of the intervals' anchors, for
// comparison with forms built from the vectors: c0 - t c1 about 0 is
// (c0 + a c1) - t c1, and the quadratic forms move alike.
std::vector<double> about0_lin(const std::vector<double>& xa, const std::vector<double>& c0,
                               const std::vector<double>& c1) {
  std::vector<double> r(c0.size());
  for (size_t k = 0; k < r.size(); k++) r[k] = c0[k] + xa[k] * c1[k];
  return r;
}
std::vector<double> about0_fxx(const Design& D) {
  std::vector<double> r(D.faa.size());
  for (size_t k = 0; k < r.size(); k++) r[k] = D.faa[k] + D.xa[k] * (2.0 * D.fa1[k] + D.xa[k] * D.f11[k]);
  return r;
}

#define NUM(name) {#name, [](Ctulm& o) -> SEXP { return Rcpp::wrap((double)o.name); }},
#define NUMX(name, expr) {#name, [](Ctulm& o) -> SEXP { return Rcpp::wrap((double)(expr)); }},
#define VECX(name, expr) {#name, [](Ctulm& o) -> SEXP { return vec(expr); }},
#define DVX(name, expr) {#name, [](Ctulm& o) -> SEXP { return dvec(expr); }},
#define LOGX(name, expr) {#name, [](Ctulm& o) -> SEXP { return Rcpp::wrap((bool)(expr)); }},
#define CNT(name) {#name, [](Ctulm& o) -> SEXP { return Rcpp::wrap((double)o.counters.name); }},
#define LOG(name) {#name, [](Ctulm& o) -> SEXP { return Rcpp::wrap((bool)o.name); }},
#define DV(name) {#name, [](Ctulm& o) -> SEXP { return dvec(o.name); }},
const FieldEntry fields[] = {
    NUM(model_type) NUM(model) NUM(n) NUM(d) NUM(m) LOG(vu)
    LOGX(th0out, o.hyp.th0out) LOGX(exact_fit, o.response.exact_fit) NUM(kfirst) NUMX(k0, o.hyp.k0)
    NUM(ndiv)
    NUMX(s11, o.design.fixed.gram(0, 0)) NUMX(sx1, o.design.fixed.gram(1, 0))
    NUMX(sxx, o.design.fixed.gram(1, 1))
    NUMX(rs11, o.design.fixed.rs11())
    NUMX(vfirst_sq, o.design.vfirst_sq) NUMX(s1y, o.response.s1y) NUMX(sxy, o.response.sxy)
    NUMX(syy, o.response.syy) NUMX(yy, o.response.yy) NUMX(rss, o.response.rss) NUMX(w_a0, o.hyp.w_a0)
    NUMX(th0, o.hyp.th0)
    NUMX(a0, o.hyp.a0) NUMX(w0, o.hyp.w0) NUMX(wmax, o.hyp.wmax)
    NUMX(ygam0, o.hyp.ygam0) NUMX(rho_first, o.hyp.rho_first) NUMX(rho_last, o.hyp.rho_last)
    NUMX(cx_a0, o.hyp.cx_a0) NUMX(c0_a0, o.hyp.c0_a0) NUMX(gam_length, o.design.gam_length)
    NUMX(rss_a0, o.hyp.rss_a0)
    NUMX(sqrt_rss_a0, o.hyp.sqrt_rss_a0) NUMX(ahigh_a, o.ahigh_cache.a) NUMX(ahigh_th, o.ahigh_cache.th) NUMX(af_th, o.af_cache.th) NUMX(af_alo, o.af_cache.alo) NUMX(af_ahi, o.af_cache.ahi)
    NUMX(nudge_theta, o.hyp.nudge_theta)
    NUMX(SL, o.crit.SL) NUMX(SL_q, o.crit.SL_q) NUMX(qf3, o.crit.qf3) NUMX(qchisq3, o.crit.qchisq3)
    NUMX(qf2, o.crit.qf2) NUMX(qchisq2, o.crit.qchisq2) NUMX(S0max3_vu, o.crit.S0max3_vu)
    NUMX(S0max3_vk, o.crit.S0max3_vk)
    CNT(geo2_nsl) CNT(geo2_neval) CNT(as_nsl) CNT(geo2_rough_neval)
    NUMX(S0max2_vu, o.crit.S0max2_vu) NUMX(S0max2_vk, o.crit.S0max2_vk) NUM(tol_rho) NUM(acc) NUM(acc_geo)
    NUM(tol_theta) NUM(tol_alpha)
    NUM(step_theta) NUM(step_alpha) NUM(C_n) NUMX(x_shift, o.units.x_shift) NUMX(x_scale, o.units.x_scale)
    NUMX(y_scale, o.units.y_scale) NUMX(Sigma_scale, o.units.Sigma_scale)
    DV(x_in) DV(y_in) DVX(xs, o.design.xs) DVX(f11, o.design.f11)
    DVX(fx1, about0_lin(o.design.xa, o.design.fa1, o.design.f11)) DVX(fxx, about0_fxx(o.design))
    DVX(xa, o.design.xa) DVX(fa1, o.design.fa1) DVX(faa, o.design.faa) DVX(yq1, o.response.yq1)
    DVX(yqa, o.response.yqa) DVX(fdet, o.design.fdet) DVX(ff_left, o.design.ff_left) DVX(q10, o.hyp.all_rows().q10)
    DVX(qx0, about0_lin(o.design.xa, o.hyp.all_rows().qa0, o.hyp.q10))
    DVX(thZp_num, about0_lin(o.design.xa, o.hyp.all_rows().zp_num, o.hyp.zp_den))
    DVX(thZp_den, o.hyp.all_rows().zp_den)
    DVX(f01, o.hyp.all_rows().f01) DVX(f0x, about0_lin(o.design.xa, o.hyp.all_rows().f0a, o.hyp.f01))
    DVX(rhosq_max, o.hyp.all_rows().rhosq_max)
    VECX(irS1, o.design.fixed.col(0)) VECX(irSx, o.design.fixed.col(1)) VECX(u1, o.design.fixed.basis(0))
    VECX(u2, o.design.fixed.basis(1))
    VECX(xo, o.design.xo) VECX(nan_n, o.design.nan_n) VECX(vfirst, o.design.vfirst)
    VECX(ufirst, o.design.ufirst) VECX(ulast, o.design.ulast) VECX(nan_d, o.design.nan_d)
    VECX(gam_first, o.design.gam_first) VECX(gam_last, o.design.gam_last) VECX(gam_left, o.design.gam_left)
    VECX(y, o.response.y) VECX(irsy, o.response.irsy) VECX(Wy, o.response.Wy)
    LOGX(mc_tables, o.mc_tables.built())
    LOGX(Sigma_identity, o.cov->identity()) LOGX(Sigma_diagonal, o.cov->diagonal())
    LOGX(sym_root, o.cov->sym_root()) NUMX(cond_path, o.cov->cond_path())
    // the coordinates of the reference draws, built for the current th0
    {"Mq1", [](Ctulm& o) -> SEXP { o.mc_reference(); return vtab(o.hyp.Mq1); }},
    {"Mu1", [](Ctulm& o) -> SEXP { o.mc_reference(); return vec(o.hyp.Mu1); }},
    {"ixs", [](Ctulm& o) -> SEXP { return IntegerVector(o.design.ixs.begin(), o.design.ixs.end()); }},
    {"C", [](Ctulm& o) -> SEXP { return NumericVector(o.C, o.C + 4); }},
    {"rS", [](Ctulm& o) -> SEXP { return mat(o.cov->matrix(false)); }},
    {"irS", [](Ctulm& o) -> SEXP { return mat(o.cov->matrix(true)); }},
    {"Q", [](Ctulm& o) -> SEXP { return mat(o.design.Q_matrix()); }},
    {"Sigma", &sigma_entries},
    // the per-interval vectors, built from their closed forms
    {"q1", [](Ctulm& o) -> SEXP { return vtab(o.mc_tables.get(o.design).q1()); }},
    {"qx", [](Ctulm& o) -> SEXP { return vtab(o.mc_tables.get(o.design).qx()); }},
    {"irS1_r", &irs_ind<false, true>},
    {"irSx_r", &irs_ind<true, true>},
    {"irS1_l", &irs_ind<false, false>},
    {"irSx_l", &irs_ind<true, false>},
    // general Sigma: whether the Gram tables are held (and Sigma^-1 released)
    {"gram_tables",
     [](Ctulm& o) -> SEXP {
       return NumericVector::create((double)o.design.D00.size(), (double)o.cov->inverse().size());
     }},
};
#undef NUM
#undef NUMX
#undef VECX
#undef DVX
#undef LOGX
#undef CNT
#undef LOG
#undef DV

// ---- the object's own ops: design, projections, estimation, hypothesis,
// alpha0, settings, root finding, the R-facing wrappers ----

// the covariance's whitening applied to v = a[2..]: a[0] 0 W v (v taken
// zero before a[1]), 1 W' v, 2 W^-1 v, 3 W v by the columns of W
SEXP cov_apply(Ctulm& c, NumericVector a) {
  const Covariance& W = *c.cov;
  int n = c.n, lo = (int)a[1];
  if (a.size() != n + 2) throw_error("cov_apply: a vector of length n expected");
  std::vector<double> v(a.begin() + 2, a.end()), r(n, 0.0);
  switch ((int)a[0]) {
    case 0: W.whiten(&v[0], &r[0], lo); break;
    case 1: W.whiten_t(&v[0], &r[0]); break;
    case 2: W.unwhiten(&v[0], &r[0]); break;
    default:
      for (int j = 0; j < n; j++)
        if (v[j] != 0.0) W.add_column(j, v[j], &r[0]);
  }
  return dvec(r);
}

// the interval search: dense lattice in every gap (1) or only where the
// SL can cross (0); optional second value: the odds margin
SEXP set_ci_dense(Ctulm& c, NumericVector a) {
  c.cfg.ci_dense = a[0] != 0.0;
  if (a.size() > 1) {
    if (!(a[1] >= 1.0)) throw_error("margin must be at least 1");
    c.cfg.ci_margin = a[1];
  }
  // third value: the margin's factor on the gap angle times sqrt(n);
  // fourth: the most halvings of a gap near the critical SL
  if (a.size() > 2) {
    if (!(a[2] >= 0.0)) throw_error("factor must not be negative");
    c.cfg.ci_arc_k = a[2];
  }
  if (a.size() > 3) c.cfg.ci_refine = std::max(0, std::min(3, (int)a[3]));
  return R_NilValue;
}

SEXP set_sy(Ctulm& c, NumericVector a) {
  std::vector<double> v(a.begin() + 1, a.end());
  if ((int)v.size() != c.n) throw_error("wrong length");
  c.set_sy(&v[0], meth(a[0]));
  return R_NilValue;
}

// sF(k, x...) through the object's cache: the table from k = 6 on
SEXP sf_cached(Ctulm& c, NumericVector a) {
  if (a.size() < 2) throw_error("expected (k, x...)");
  NumericVector v(a.size() - 1);
  for (int i = 0; i < v.size(); i++) v[i] = c.sf_cache.sF((int)a[0], a[i + 1], true);
  return v;
}

// R-facing wrappers with a failing or succeeding call; returns the
// settings afterwards: acc, acc_geo, SL, and the call's result (or NaN).
// which: 0 slR(theta0, method, level, verbose), 1 slR(theta0, alpha0,
// method, level, verbose), 2 ciR(level, method); methods by code.
template <int which>
SEXP wrapper_settings(Ctulm& c, NumericVector a) {
  static const char* names[] = {"clr", "af", "mc", "Clr", "xx"};
  double res = TULM_NAN;
  try {
    if (which == 0) res = c.slR(a[0], names[(int)a[1]], a[2], a[3] != 0);
    else if (which == 1) res = c.slR(a[0], a[1], names[(int)a[2]], a[3], a[4] != 0);
    else c.ciR(a[0], names[(int)a[1]]);
  } catch (...) {
  }
  return NumericVector::create(c.acc, c.acc_geo, c.crit.SL, res);
}

const ProbeEntry object_ops[] = {
    {"ff", [](Ctulm& c, NumericVector a) -> SEXP { return Rcpp::wrap(c.ff(a[0], (int)a[1])); }},
    {"q_f", [](Ctulm& c, NumericVector a) -> SEXP { return vec(c.design.q_f(a[0], (int)a[1])); }},
    {"gam", [](Ctulm& c, NumericVector a) -> SEXP { return vec(c.design.gam(a[0], (int)a[1])); }},
    {"cov_apply", &cov_apply},
    {"get_M",
     [](Ctulm& c, NumericVector) -> SEXP {
       DMat M(c.d, c.d, 0.0);
       Vector<double> g = c.design.gam(c.hyp.th0, c.hyp.k0);
       threshold(g);
       mc_basis::matrix(g, c.d, &M);
       return mat(M);
     }},
    // the bytes a full Sigma of n observations needs; the error when more
    // than `available`
    {"dense_memory",
     [](Ctulm&, NumericVector a) -> SEXP {
       Covariance::check_dense_memory(a[0], a[1]);
       return Rcpp::wrap(Covariance::dense_bytes(a[0]));
     }},
    {"mle",
     [](Ctulm& c, NumericVector) -> SEXP {
       double best = 0.0;
       double t = c.mle(false, &best);
       return NumericVector::create(t, best);
     }},
    {"set_theta0", [](Ctulm& c, NumericVector a) -> SEXP { c.set_theta0(a[0], meth(a[1])); return R_NilValue; }},
    {"set_alpha0", [](Ctulm& c, NumericVector a) -> SEXP { c.set_alpha0(a[0], meth(a[1])); return R_NilValue; }},
    {"set_SL", [](Ctulm& c, NumericVector a) -> SEXP { c.set_SL(a[0]); return R_NilValue; }},
    // the 3/7 pair on (1) or off (0); optional second value: its arc threshold
    {"set_gk7",
     [](Ctulm& c, NumericVector a) -> SEXP {
       c.cfg.gk7_first = a[0] != 0.0;
       if (a.size() > 1) c.cfg.gk7_arc = a[1];
       c.counters.reset_gk7();
       return R_NilValue;
     }},
    // stretches the 3/7 pair settled, passed on, was not tried on
    {"gk7_count",
     [](Ctulm& c, NumericVector) -> SEXP {
       return Rcpp::wrap(std::vector<double>{(double)c.counters.gk7_acc, (double)c.counters.gk7_rej, (double)c.counters.gk7_skip});
     }},
    // the slow reference path (fast = 0) or the fast one (fast = 1)
    {"set_fast", [](Ctulm& c, NumericVector a) -> SEXP { c.cfg.fast = a[0] != 0.0; return R_NilValue; }},
    {"set_ci_dense", &set_ci_dense},
    // the interval search by SL bounds over spans (1) or by margins and
    // the lattice (0); both only when the dense lattice is off
    {"set_ci_tree", [](Ctulm& c, NumericVector a) -> SEXP { c.cfg.ci_tree = a[0] != 0.0; return R_NilValue; }},
    // the SL dispatch, (theta0, alpha0) overload: (theta0, alpha0, method)
    {"sl2", [](Ctulm& c, NumericVector a) -> SEXP { return Rcpp::wrap(c.sl(a[0], a[1], meth(a[2]), false)); }},
    {"set_acc", [](Ctulm& c, NumericVector a) -> SEXP { c.set_acc(a[0]); return R_NilValue; }},
    {"set_sy", &set_sy},
    {"sf", [](Ctulm& c, NumericVector a) -> SEXP { return vec(alpha_profile::sf(c.design, a[0], (int)a[1])); }},
    {"sfc", [](Ctulm& c, NumericVector a) -> SEXP { return vec(alpha_profile::sfc(c.design, a[0], (int)a[1])); }},
    {"gfr", [](Ctulm& c, NumericVector a) -> SEXP { return vec(alpha_profile::gfr(c.design, a[0], (int)a[1])); }},
    {"gsm", [](Ctulm& c, NumericVector a) -> SEXP { return vec(alpha_profile::gsm(c.design, a[0], (int)a[1])); }},
    {"gbar", [](Ctulm& c, NumericVector a) -> SEXP { return vec(alpha_profile::gbar(c.design, a[0], (int)a[1])); }},
    {"gbar_prime", [](Ctulm& c, NumericVector a) -> SEXP { return vec(alpha_profile::gbar_prime(c.design, a[0], (int)a[1])); }},
    {"sF_cached", &sf_cached},
    // root finding on the test function ff(x, k) and on the SL
    {"bisect_ff",
     [](Ctulm& c, NumericVector a) -> SEXP { return Rcpp::wrap(c.bisect(a[0], a[1], &Ctulm::ff, (int)a[2], a[3], a[4])); }},
    {"bisect_sla",
     [](Ctulm& c, NumericVector a) -> SEXP { return Rcpp::wrap(c.bisect(a[0], a[1], &Ctulm::sl_a, 1, a[2], a[3])); }},
    {"bisect_sl",
     [](Ctulm& c, NumericVector a) -> SEXP { return Rcpp::wrap(c.bisect_sl(a[0], a[1], meth(a[2]), a[3])); }},
    {"slR_out", &wrapper_settings<0>},
    {"slR2_out", &wrapper_settings<1>},
    {"ciR_settings", &wrapper_settings<2>},
};

// the areas, looked up in turn
ProbeOp (*const areas[])(const std::string&) = {probe_object_op, probe_kernel_op, probe_engine_op,
                                                 probe_mc_op, probe_confset_op, probe_joint_op};

}  // namespace

ProbeOp probe_object_op(const std::string& op) {
  return probe_find(std::begin(object_ops), std::end(object_ops), op);
}

class CtulmProbe {
public:
  Ctulm* o;
  CtulmProbe(NumericVector y, NumericVector x, int model, bool vk, Rcpp::NumericMatrix S) : o(0) {
    o = new Ctulm(y, x, model, vk, S, false);
  }
  // dense = true: the general-matrix path also for a diagonal matrix (the
  // reference the diagonal closed forms are tested against)
  CtulmProbe(NumericVector y, NumericVector x, int model, bool vk, Rcpp::NumericMatrix S, bool dense) : o(0) {
    DenseReference g(dense);
    o = new Ctulm(y, x, model, vk, S, false);
  }
  // Sigma given by its diagonal (no n x n matrix on the way in)
  CtulmProbe(NumericVector y, NumericVector x, int model, bool vk, NumericVector S) : o(0) {
    o = new Ctulm(y, x, model, vk, S, false);
  }
  // with covariates: the n x p matrix Z after Sigma's diagonal
  CtulmProbe(NumericVector y, NumericVector x, int model, bool vk, NumericVector S, Rcpp::NumericMatrix Z) : o(0) {
    o = new Ctulm(y, x, Rcpp::wrap(model), Rcpp::wrap(vk), S, Z);
  }
  ~CtulmProbe() { delete o; }

  SEXP get(std::string f) {
    for (const FieldEntry& e : fields)
      if (f == e.name) return e.get(*o);
    throw_error("unknown field");
  }

  SEXP run(std::string op, NumericVector a) {
    for (ProbeOp (*area)(const std::string&) : areas)
      if (ProbeOp f = area(op)) return f(*o, a);
    throw_error("unknown op");
  }
};

static bool probe_sigma_matrix(SEXP* args, int nargs) { return nargs == 5 && Rf_isMatrix(args[4]); }
static bool probe_sigma_vector(SEXP* args, int nargs) { return nargs == 5 && !Rf_isMatrix(args[4]); }
static bool probe_dense(SEXP* args, int nargs) { return nargs == 6 && !Rf_isMatrix(args[5]); }
static bool probe_covariates(SEXP* args, int nargs) { return nargs == 6 && Rf_isMatrix(args[5]); }

RCPP_MODULE(CtulmInternal) {
  Rcpp::class_<CtulmProbe>("CtulmProbe")
      .constructor<NumericVector, NumericVector, int, bool, Rcpp::NumericMatrix>("", &probe_sigma_matrix)
      .constructor<NumericVector, NumericVector, int, bool, NumericVector>("", &probe_sigma_vector)
      .constructor<NumericVector, NumericVector, int, bool, Rcpp::NumericMatrix, bool>("", &probe_dense)
      .constructor<NumericVector, NumericVector, int, bool, NumericVector, Rcpp::NumericMatrix>("", &probe_covariates)
      .method("get", &CtulmProbe::get)
      .method("run", &CtulmProbe::run);
}
