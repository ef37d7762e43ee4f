// Internal probe module for the package's tests: a second class,
// "CtulmProbe", wraps a Ctulm object and reads its fields and runs its
// internal functions.  Not part of the user interface.
#include "tulm.h"
#include "report.h"
#include "quadrature.h"

using Rcpp::NumericVector;
using Rcpp::IntegerVector;
using Rcpp::List;

static NumericVector vec(const Vector<double>& v) {
  NumericVector r(v.size());
  for (int i = 0; i < v.size(); i++) r[i] = v[i];
  return r;
}
static NumericVector dvec(const std::vector<double>& v) { return NumericVector(v.begin(), v.end()); }
static Rcpp::NumericMatrix mat(const DMat& A) {
  Rcpp::NumericMatrix r(A.num_rows(), A.num_cols());
  for (int i = 0; i < A.num_rows(); i++)
    for (int j = 0; j < A.num_cols(); j++) r(i, j) = A[i][j];
  return r;
}
static List vtab(const std::vector< Vector<double> >& t) {
  List r(t.size());
  for (size_t i = 0; i < t.size(); i++) r[i] = vec(t[i]);
  return r;
}
static METHOD meth(double v) { return (METHOD)(int)v; }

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

// ---- probes of the stateless kernels ----
// A test integrand of the quadrature rules: kind 0 the polynomial
// sum p[j] x^j, 1 exp(p[0] x), 2 1 / (1 + p[0] x^2); it counts its calls
// and the nodes it is given.
struct TestIntegrand {
  int kind;
  std::vector<double> p;
  int calls = 0, nodes = 0;
  void operator()(double* x, int count) {
    calls++;
    nodes += count;
    for (int i = 0; i < count; i++) {
      double t = x[i], v = 0.0;
      if (kind == 0) {
        for (size_t j = p.size(); j-- > 0;) v = v * t + p[j];
      } else if (kind == 1) {
        v = std::exp(p[0] * t);
      } else {
        v = 1.0 / (1.0 + p[0] * t * t);
      }
      x[i] = v;
    }
  }
};

static SEXP hooks_kernels(const std::string& op, NumericVector a) {
  // the cosine law: (k, x...) for F, fk and sF, one value per x
  if (op == "get_C") return Rcpp::wrap(cosine_law::get_C((int)a[0]));
  if ((op == "F" || op == "fk" || op == "sF" || op == "sF_table") && a.size() < 2)
    throw_error("expected (k, x...)");
  if (op == "F" || op == "fk" || op == "sF") {
    int k = (int)a[0];
    NumericVector v(a.size() - 1);
    for (int i = 0; i < v.size(); i++) {
      double x = a[i + 1];
      v[i] = op == "F" ? cosine_law::F(k, x) : op == "fk" ? cosine_law::fk(k, x) : cosine_law::sF(k, x);
    }
    return v;
  }
  // sF(k, x...) from a table of dimension k >= 6 built afresh, inside (-1, 1)
  if (op == "sF_table") {
    if (a[0] < 6) throw_error("the table is for k >= 6");
    cosine_law::SfTable t = cosine_law::sf_table((int)a[0]);
    NumericVector v(a.size() - 1);
    for (int i = 0; i < v.size(); i++) v[i] = t.at(a[i + 1]);
    return v;
  }
  // one rule on [lo, hi] of a test integrand: (rule, lo, hi, epsabs, epsrel,
  // kind, p...); rule 15: value, abserr, resabs, resasc; 7: value, diff;
  // 1 (the first-rule test of the 7/15 pair at epsabs, epsrel): ok, value,
  // abserr; each followed by the integrand's calls and nodes
  if (op == "quad_rule") {
    if (a.size() < 7) throw_error("quad_rule: (rule, lo, hi, epsabs, epsrel, kind, p...)");
    TestIntegrand f;
    f.kind = (int)a[5];
    f.p.assign(a.begin() + 6, a.end());
    int rule = (int)a[0];
    NumericVector r;
    if (rule == 15) {
      quadrature::Gk15Result g = quadrature::gk15(f, a[1], a[2]);
      r = NumericVector::create(g.value, g.abserr, g.resabs, g.resasc);
    } else if (rule == 7) {
      quadrature::Gk7Result g = quadrature::gk7(f, a[1], a[2]);
      r = NumericVector::create(g.value, g.diff);
    } else if (rule == 1) {
      quadrature::FirstRuleResult g = quadrature::gk15_first(f, a[1], a[2], a[3], a[4]);
      r = NumericVector::create(g.ok ? 1.0 : 0.0, g.value, g.abserr);
    } else {
      throw_error("quad_rule: unknown rule");
    }
    r.push_back((double)f.calls);
    r.push_back((double)f.nodes);
    return r;
  }
  return R_NilValue;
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
  ~CtulmProbe() { delete o; }

  SEXP get(std::string f) {
#define NUM(name) \
  if (f == #name) return Rcpp::wrap((double)o->name);
#define NUMX(name, expr) \
  if (f == #name) return Rcpp::wrap((double)(expr));
#define VECX(name, expr) \
  if (f == #name) return vec(expr);
#define DVX(name, expr) \
  if (f == #name) return dvec(expr);
#define LOGX(name, expr) \
  if (f == #name) return Rcpp::wrap((bool)(expr));
#define CNT(name) \
  if (f == #name) return Rcpp::wrap((double)o->counters.name);
#define LOG(name) \
  if (f == #name) return Rcpp::wrap((bool)o->name);
#define VEC(name) \
  if (f == #name) return vec(o->name);
#define DV(name) \
  if (f == #name) return dvec(o->name);
#define TAB(name) \
  if (f == #name) return vtab(o->name);
    NUM(model_type) NUM(model) NUM(n) NUM(d) NUM(m) LOG(vu)
    LOGX(th0out, o->hyp.th0out) LOGX(exact_fit, o->response.exact_fit) NUM(kfirst) NUMX(k0, o->hyp.k0)
    NUM(ndiv)
    NUMX(s11, o->design.fixed.gram(0, 0)) NUMX(sx1, o->design.fixed.gram(1, 0))
    NUMX(sxx, o->design.fixed.gram(1, 1))
    NUMX(rs11, o->design.fixed.rs11())
    NUMX(vfirst_sq, o->design.vfirst_sq) NUMX(s1y, o->response.s1y) NUMX(sxy, o->response.sxy)
    NUMX(syy, o->response.syy) NUMX(yy, o->response.yy) NUMX(rss, o->response.rss) NUMX(w_a0, o->hyp.w_a0)
    NUMX(th0, o->hyp.th0)
    NUMX(a0, o->hyp.a0) NUMX(w0, o->hyp.w0) NUMX(wmax, o->hyp.wmax)
    NUMX(ygam0, o->hyp.ygam0) NUMX(rho_first, o->hyp.rho_first) NUMX(rho_last, o->hyp.rho_last)
    NUMX(cx_a0, o->hyp.cx_a0) NUMX(c0_a0, o->hyp.c0_a0) NUMX(gam_length, o->design.gam_length)
    NUMX(rss_a0, o->hyp.rss_a0)
    NUMX(sqrt_rss_a0, o->hyp.sqrt_rss_a0) NUMX(ahigh_a, o->ahigh_cache.a) NUMX(ahigh_th, o->ahigh_cache.th) NUMX(af_th, o->af_cache.th) NUMX(af_alo, o->af_cache.alo) NUMX(af_ahi, o->af_cache.ahi)
    NUMX(nudge_theta, o->hyp.nudge_theta)
    NUMX(SL, o->crit.SL) NUMX(SL_q, o->crit.SL_q) NUMX(qf3, o->crit.qf3) NUMX(qchisq3, o->crit.qchisq3)
    NUMX(qf2, o->crit.qf2) NUMX(qchisq2, o->crit.qchisq2) NUMX(S0max3_vu, o->crit.S0max3_vu)
    NUMX(S0max3_vk, o->crit.S0max3_vk)
    CNT(geo2_nsl) CNT(geo2_neval) CNT(as_nsl) CNT(geo2_rough_neval)
    NUMX(S0max2_vu, o->crit.S0max2_vu) NUMX(S0max2_vk, o->crit.S0max2_vk) NUM(tol_rho) NUM(acc) NUM(acc_geo)
    NUM(tol_theta) NUM(tol_alpha)
    NUM(step_theta) NUM(step_alpha) NUM(C_n) NUM(x_shift) NUM(x_scale) NUM(y_scale) NUM(Sigma_scale)
    DV(x_in) DV(y_in) DVX(xs, o->design.xs) DVX(f11, o->design.f11) DVX(fx1, o->design.fx1)
    DVX(fxx, o->design.fxx) DVX(fdet, o->design.fdet) DVX(ff_left, o->design.ff_left) DVX(q10, o->hyp.q10)
    DVX(qx0, o->hyp.qx0)
    DVX(thZp_num, o->hyp.thZp_num) DVX(thZp_den, o->hyp.thZp_den) DVX(f01, o->hyp.f01) DVX(f0x, o->hyp.f0x)
    DVX(rhosq_max, o->hyp.rhosq_max)
    VECX(irS1, o->design.fixed.col(0)) VECX(irSx, o->design.fixed.col(1)) VECX(u1, o->design.fixed.basis(0))
    VECX(u2, o->design.fixed.basis(1))
    VECX(xo, o->design.xo) VECX(nan_n, o->design.nan_n) VECX(vfirst, o->design.vfirst)
    VECX(ufirst, o->design.ufirst) VECX(ulast, o->design.ulast) VECX(nan_d, o->design.nan_d)
    VECX(gam_first, o->design.gam_first) VECX(gam_last, o->design.gam_last) VECX(gam_left, o->design.gam_left)
    VECX(y, o->response.y) VECX(irsy, o->response.irsy) VECX(Wy, o->response.Wy)
    LOG(mc_tables)
    if (f == "Sigma_identity") return Rcpp::wrap(o->cov->identity());
    if (f == "Sigma_diagonal") return Rcpp::wrap(o->cov->diagonal());
    if (f == "sym_root") return Rcpp::wrap(o->cov->sym_root());
    if (f == "cond_path") return Rcpp::wrap((double)o->cov->cond_path());
    // the coordinates of the reference draws, built for the current th0
    if (f == "Mq1" || f == "Mu1") {
      o->mc_reference();
      return f == "Mq1" ? vtab(o->hyp.Mq1) : vec(o->hyp.Mu1);
    }
#undef NUM
#undef NUMX
#undef VECX
#undef DVX
#undef LOGX
#undef CNT
#undef LOG
#undef VEC
#undef DV
#undef TAB
    if (f == "ixs") return IntegerVector(o->design.ixs.begin(), o->design.ixs.end());
    if (f == "C") return NumericVector(o->C, o->C + 4);
    if (f == "rS") return mat(o->cov->matrix(false));
    if (f == "irS") return mat(o->cov->matrix(true));
    if (f == "Q") return mat(o->design.Q_matrix());
    if (f == "Sigma") {
      const Covariance& S = *o->cov;
      if (!S.diagonal()) return NumericVector(S.entries(), S.entries() + S.entry_count());
      int n = o->n;
      NumericVector r((R_xlen_t)n * n);
      for (int i = 0; i < n; i++) r[(R_xlen_t)i * n + i] = S.diagonal_entry(i);
      return r;
    }
    // the per-interval vectors, built from their closed forms
    if (f == "q1" || f == "qx") {
      o->build_mc_tables();
      return vtab(f == "q1" ? o->q1 : o->qx);
    }
    if (f == "irS1_r" || f == "irSx_r" || f == "irS1_l" || f == "irSx_l") {
      bool withx = f[3] == 'x', right = f[5] == 'r';
      List r(o->m + 1);
      for (int k = 0; k <= o->m; k++) r[k] = vec(o->design.irS_ind(k, withx, right));
      return r;
    }
    // general Sigma: whether the Gram tables are held (and Sigma^-1 released)
    if (f == "gram_tables") return NumericVector::create((double)o->design.D00.size(), (double)o->cov->inverse().size());
    throw_error("unknown field");
  }

  SEXP run(std::string op, NumericVector a) {
    Ctulm& c = *o;
    // design, projections, estimation, hypothesis, alpha0
    if (op == "ff") return Rcpp::wrap(c.ff(a[0], (int)a[1]));
    if (op == "q_f") return vec(c.design.q_f(a[0], (int)a[1]));
    if (op == "gam") return vec(c.design.gam(a[0], (int)a[1]));
    // the covariance's whitening applied to v = a[2..]: a[0] 0 W v (v taken
    // zero before a[1]), 1 W' v, 2 W^-1 v, 3 W v by the columns of W
    if (op == "cov_apply") {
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
    if (op == "get_M") {
      DMat M(c.d, c.d, 0.0);
      c.get_M(&M);
      return mat(M);
    }
    if (op == "mle") {
      double best = 0.0;
      double t = c.mle(false, &best);
      return NumericVector::create(t, best);
    }
    if (op == "set_theta0") {
      c.set_theta0(a[0], meth(a[1]));
      return R_NilValue;
    }
    if (op == "set_alpha0") {
      c.set_alpha0(a[0], meth(a[1]));
      return R_NilValue;
    }
    if (op == "set_SL") {
      c.set_SL(a[0]);
      return R_NilValue;
    }
    // the 3/7 pair on (1) or off (0); optional second value: its arc threshold
    if (op == "set_gk7") {
      c.cfg.gk7_first = a[0] != 0.0;
      if (a.size() > 1) c.cfg.gk7_arc = a[1];
      c.counters.reset_gk7();
      return R_NilValue;
    }
    // stretches the 3/7 pair settled, passed on, was not tried on
    if (op == "gk7_count")
      return Rcpp::wrap(std::vector<double>{(double)c.counters.gk7_acc, (double)c.counters.gk7_rej, (double)c.counters.gk7_skip});
    // the slow reference path (fast = 0) or the fast one (fast = 1)
    if (op == "set_fast") {
      c.cfg.fast = a[0] != 0.0;
      return R_NilValue;
    }
    // the interval search: dense lattice in every gap (1) or only where the
    // SL can cross (0); optional second value: the odds margin
    if (op == "set_ci_dense") {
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
    // the interval search by SL bounds over spans (1) or by margins and
    // the lattice (0); both only when the dense lattice is off
    if (op == "set_ci_tree") {
      c.cfg.ci_tree = a[0] != 0.0;
      return R_NilValue;
    }
    // the SL dispatch, (theta0, alpha0) overload: (theta0, alpha0, method)
    if (op == "sl2") return Rcpp::wrap(c.sl(a[0], a[1], meth(a[2]), false));
    if (op == "set_acc") {
      c.set_acc(a[0]);
      return R_NilValue;
    }
    if (op == "set_sy") {
      std::vector<double> v(a.begin() + 1, a.end());
      if ((int)v.size() != c.n) throw_error("wrong length");
      c.set_sy(&v[0], meth(a[0]));
      return R_NilValue;
    }
    if (op == "sf") return vec(c.sf(a[0], (int)a[1]));
    if (op == "sfc") return vec(c.sfc(a[0], (int)a[1]));
    if (op == "gfr") return vec(c.gfr(a[0], (int)a[1]));
    if (op == "gsm") return vec(c.gsm(a[0], (int)a[1]));
    if (op == "gbar") return vec(c.gbar(a[0], (int)a[1]));
    if (op == "gbar_prime") return vec(c.gbar_prime(a[0], (int)a[1]));
    // the cosine law and the quadrature rules, stateless (cosine_law.h, quadrature.h)
    SEXP r = hooks_kernels(op, a);
    if (r != R_NilValue) return r;
    // sF(k, x...) through the object's cache: the table from k = 6 on
    if (op == "sF_cached") {
      if (a.size() < 2) throw_error("expected (k, x...)");
      NumericVector v(a.size() - 1);
      for (int i = 0; i < v.size(); i++) v[i] = c.sf_cache.sF((int)a[0], a[i + 1], true);
      return v;
    }
    // root finding on the test function ff(x, k) and on the SL
    if (op == "bisect_ff") return Rcpp::wrap(c.bisect(a[0], a[1], &Ctulm::ff, (int)a[2], a[3], a[4]));
    if (op == "bisect_sla") return Rcpp::wrap(c.bisect(a[0], a[1], &Ctulm::sl_a, 1, a[2], a[3]));
    if (op == "bisect_sl") return Rcpp::wrap(c.bisect_sl(a[0], a[1], meth(a[2]), a[3]));
    // R-facing wrappers with a failing or succeeding call; returns the
    // settings afterwards: acc, acc_geo, SL, and the call's result (or NaN)
    if (op == "slR_out" || op == "slR2_out" || op == "ciR_settings") {
      static const char* names[] = {"clr", "af", "mc", "Clr", "xx"};
      double res = TULM_NAN;
      try {
        if (op == "slR_out") res = c.slR(a[0], names[(int)a[1]], a[2], a[3] != 0);
        else if (op == "slR2_out") res = c.slR(a[0], a[1], names[(int)a[2]], a[3], a[4] != 0);
        else c.ciR(a[0], names[(int)a[1]]);
      } catch (...) {
      }
      return NumericVector::create(c.acc, c.acc_geo, c.crit.SL, res);
    }
    r = hooks_engines(c, op, a);
    if (r != R_NilValue) return r;
    r = hooks_mc(c, op, a);
    if (r != R_NilValue) return r;
    r = hooks_confsets(c, op, a);
    if (r != R_NilValue) return r;
    r = hooks_joint(c, op, a);
    if (r != R_NilValue) return r;
    throw_error("unknown op");
  }
};

// ---- probes of the geometric and approximate-F engines ----
SEXP hooks_engines(Ctulm& c, const std::string& op, NumericVector a) {
  int na = a.size();
  // correlation geometry: (t, k); "rho" with one argument searches the interval
  if (op == "rho") return Rcpp::wrap(na == 1 ? c.rho(a[0]) : c.rho(a[0], (int)a[1]));
  if (op == "rhosq") return Rcpp::wrap(c.rhosq(a[0], (int)a[1]));
  if (op == "drho") return Rcpp::wrap(c.drho(a[0], (int)a[1]));
  if (op == "drhosq") return Rcpp::wrap(c.drhosq(a[0], (int)a[1]));
  if (op == "dgsq") return Rcpp::wrap(c.dgsq(a[0], (int)a[1]));
  if (op == "rho_inv") return Rcpp::wrap(c.rho_inv(a[0], (int)a[1], (int)a[2]));
  // integrands at (t, k) for the current state
  if (op == "Emupr") return Rcpp::wrap(c.Emupr(a[0], (int)a[1]));
  if (op == "Emupr_vk") return Rcpp::wrap(c.Emupr_vk(a[0], (int)a[1]));
  if (op == "amu_by_Omega") return Rcpp::wrap(c.amu_by_Omega(a[0], (int)a[1]));
  // engines: result, error estimate, integrand evaluations
  if (op == "sl_geo") {
    double err = 0.0;
    double r = c.sl_geo(&err);
    return NumericVector::create(r, err, (double)c.counters.geo_neval);
  }
  if (op == "geo" || op == "geo_vu_ND" || op == "geo_vu_D" || op == "geo_vk_ND" || op == "geo_vk_D") {
    double err = 0.0, r;
    if (op == "geo") r = c.geo(a[0], &err);
    else if (op == "geo_vu_ND") r = c.geo_vu_ND(a[0], &err);
    else if (op == "geo_vu_D") r = c.geo_vu_D(a[0], &err);
    else if (op == "geo_vk_ND") r = c.geo_vk_ND(a[0], &err);
    else r = c.geo_vk_D(a[0], &err);
    return NumericVector::create(r, err);
  }
  if (op == "geo_vu_NDab" || op == "geo_vk_NDab") {
    double err = 0.0;
    double r = op == "geo_vu_NDab" ? c.geo_vu_NDab((int)a[0], a[1], a[2], (int)a[3], &err)
                                   : c.geo_vk_NDab((int)a[0], a[1], a[2], (int)a[3], &err);
    return NumericVector::create(r, err);
  }
  // overwrite the observed statistics (w0, wmax), as the joint engine does
  if (op == "set_w") {
    c.hyp.w0 = a[0];
    c.hyp.wmax = a[1];
    return Rcpp::wrap(true);   // (a nil result would mean an unknown op)
  }
  if (op == "geo_ex") return Rcpp::wrap(c.geo_ex());
  if (op == "geo_vu_ex") return Rcpp::wrap(c.geo_vu_ex());
  if (op == "geo_vk_ex") return Rcpp::wrap(c.geo_vk_ex());
  if (op == "geo_neval") return Rcpp::wrap((double)c.counters.geo_neval);
  // stretches the last SL left out as negligible
  if (op == "geo_skipped") return Rcpp::wrap((double)c.counters.geo_skipped);
  // the SL dispatch, theta overload: (theta0 in model orientation, method, verbose)
  if (op == "sl") return Rcpp::wrap(c.sl(a[0], meth(a[1]), na > 2 && a[2] != 0));
  if (op == "sl_af") return Rcpp::wrap(c.sl_af((int)a[0]));
  return R_NilValue;
}



// ---- probes of the Monte-Carlo engines ----
// "m_ge_w" (W, y[0..d-1]): the decision of the maximisation for one vector;
// "sl_mc", "sl_mc2": the engines on the hypothesis state as it stands (run
// "set_theta0" with MC, and "set_alpha0", first).
SEXP hooks_mc(Ctulm& c, const std::string& op, NumericVector a) {
  if (op == "m_ge_w") {
    if (a.size() != c.d + 1) throw_error("wrong length");
    Vector<double> yv(c.d, 0.0);
    for (int j = 0; j < c.d; j++) yv[j] = a[j + 1];
    c.mc_reference();
    return Rcpp::wrap(c.m_ge_w(a[0], yv));
  }
  if (op == "mc_G0") return dvec(mc_direction(c));
  // stop the engines after at most a[0] draws (0: their own stop rule)
  if (op == "set_mc_cap") {
    c.cfg.mc_cap = a[0] > 0 ? (int)a[0] : 0;
    return Rcpp::wrap(true);
  }
  if (op == "sl_mc" || op == "sl_mc2") {
    McTable t;
    report::McConsole console;
    return Rcpp::wrap(op == "sl_mc" ? c.sl_mc(t, &console) : c.sl_mc2(t, &console));
  }
  return R_NilValue;
}



// ---- probes of the confidence interval ----
SEXP hooks_confsets(Ctulm& c, const std::string& op, NumericVector a) {
  // "ci": method, grid increment[, print] -> the ends (internal orientation)
  if (op == "ci") {
    std::vector<double> out(2 * c.m);
    bool print = a.size() > 2 && a[2] != 0.0;
    int k = c.ci(meth(a[0]), a[1], print, &out[0]);
    return NumericVector(out.begin(), out.begin() + 2 * k);
  }
  // the two searches on their own (any METHOD code): the ends found
  if (op == "ci_geo" || op == "ci_af") {
    std::vector<double> ends;
    c.counters.ci_nsl = 0;
    if (op == "ci_geo") c.ci_geo(meth(a[0]), a[1], ends);
    else c.ci_af(meth(a[0]), ends);
    return NumericVector(ends.begin(), ends.end());
  }
  // SL evaluations of the last search
  if (op == "ci_nsl") return Rcpp::wrap((double)c.counters.ci_nsl);
  // gaps of the last search shown outside by the bound on the SL, without SLs
  if (op == "ci_certified") return Rcpp::wrap((double)c.counters.ci_certified);
  if (op == "ci_refined") return Rcpp::wrap((double)c.counters.ci_refined);
  if (op == "ci_unsettled") return Rcpp::wrap((double)c.counters.ci_unsettled);
  if (op == "ci_known") return Rcpp::wrap((double)c.counters.ci_known);
  // that bound at (|w0|, wmax), and the largest |w0| at which it is at most a target
  if (op == "sl_bound") return Rcpp::wrap(c.geo_sl_bound(a[0], a[1]));
  if (op == "ci_wstar") return Rcpp::wrap(c.ci_wstar(a[0], a[1]));
  // largest log-odds excess of a lattice SL over the SLs that bracket its gap
  // (gaps that got the lattice in the last sparse search)
  if (op == "ci_excess") return Rcpp::wrap(c.counters.ci_excess);
  if (op == "ci_record") {
    c.cfg.ci_record = a[0] != 0.0;
    return Rcpp::wrap(true);
  }
  if (op == "ci_gaps") return NumericVector(c.counters.ci_gaps.begin(), c.counters.ci_gaps.end());
  // the R-facing wrappers: (), (level), (level, method code 0 "clr", 2 "af", 4 "mc")
  if (op == "ciR") {
    if (a.size() == 0) c.ciR();
    else if (a.size() == 1) c.ciR(a[0]);
    else c.ciR(a[0], a[1] == 0 ? "clr" : a[1] == 2 ? "af" : "mc");
    return Rcpp::wrap(true);
  }
  return R_NilValue;
}



// ---- probes of the joint hypothesis, alpha bounds and joint region ----
SEXP hooks_joint(Ctulm& c, const std::string& op, NumericVector a) {
  // joint SL and its integrand at the hypothesis currently set
  if (op == "sl_geo2") {
    double e = 0.0;
    double s = c.sl_geo2(&e);
    return NumericVector::create(s, e);
  }
  // the rough joint SL (fixed rule on a given number of panels, default 2)
  if (op == "set_rough_panels") {
    c.cfg.rough_panels = std::max(1, (int)a[0]);
    return Rcpp::wrap(true);
  }
  // the largest rough joint SL over alpha at theta0 = a[0], uphill from the
  // least-squares alpha: (maximum, its error estimate)
  if (op == "rough_max") {
    c.set_theta0(a[0], GEO2);
    bool dg;
    double al = c.a_ls(c.hyp.th0, dg);
    c.set_alpha0(al, GEO2);
    double e = 0.0;
    double f0 = c.sl_geo2_rough(&e);
    double mx = c.rough_max_alpha(al, f0, e);
    return NumericVector::create(mx, e);
  }
  if (op == "sl_geo2_rough") {
    double e = 0.0;
    double s = c.sl_geo2_rough(&e);
    return NumericVector::create(s, e);
  }
  if (op == "prden") {
    double e = 0.0;
    double v = c.prden(a[0], &e);
    return NumericVector::create(v, e, c.hyp.w0, c.hyp.wmax);
  }
  // alpha bounds: ahigh(method, t), a_af(t, dir), a_sl(method, t, dir),
  // the cached centre a_centre(method, t), sl_a(a)
  if (op == "ahigh") return Rcpp::wrap(c.ahigh(meth(a[0]), a[1]));
  if (op == "a_af") return Rcpp::wrap(c.a_af(a[0], (int)a[1]));
  if (op == "a_sl") return Rcpp::wrap(c.a_sl(meth(a[0]), a[1], (int)a[2]));
  if (op == "a_centre") return Rcpp::wrap(c.a_centre(meth(a[0]), a[1]));
  if (op == "sl_a") return Rcpp::wrap(c.sl_a(a[0], 0));
  // overwrite the cached slice and centre (keys untouched), to see whether a
  // later call returns them; the result (TRUE) only marks the op as known
  if (op == "plant_af") {
    c.af_cache.alo = a[0];
    c.af_cache.ahi = a[1];
    return Rcpp::wrap(true);
  }
  if (op == "plant_ahigh") {
    c.ahigh_cache.a = a[0];
    return Rcpp::wrap(true);
  }
  // rows of the region for the given theta intervals:
  // a = (method, increment, print, lo1, hi1, lo2, hi2, ...); a 3-column matrix
  if (op == "cr_region") {
    if (a.size() < 3 || (a.size() - 3) % 2 != 0) throw_error("cr_region: bad arguments");
    std::vector<double> ends(a.begin() + 3, a.end()), rows;
    int nr = c.cr_region(meth(a[0]), a[1], a[2] != 0.0, a[2] != 0.0, ends, rows);
    Rcpp::NumericMatrix r(nr, 3);
    for (int i = 0; i < nr; i++)
      for (int j = 0; j < 3; j++) r(i, j) = rows[3 * i + j];
    return r;
  }
  // the theta range of the clr region by the joint search: a = (increment)
  if (op == "ci_joint") {
    std::vector<double> ends;
    c.ci_joint(a[0], ends);
    return NumericVector(ends.begin(), ends.end());
  }
  // the whole region as cr returns it: a = (method, increment)
  if (op == "cr") {
    // room for the most rows a region can have (lattice cap, data rows, ends)
    std::vector<double> out(3 * (100000 + 8 * (size_t)c.m + 10));
    int nr = c.cr(meth(a[0]), a[1], false, &out[0]);
    Rcpp::NumericMatrix r(nr, 3);
    for (int i = 0; i < nr; i++)
      for (int j = 0; j < 3; j++) r(i, j) = out[3 * i + j];
    return r;
  }
  return R_NilValue;
}




static bool probe_sigma_matrix(SEXP* args, int nargs) { return nargs == 5 && Rf_isMatrix(args[4]); }
static bool probe_sigma_vector(SEXP* args, int nargs) { return nargs == 5 && !Rf_isMatrix(args[4]); }

RCPP_MODULE(CtulmInternal) {
  Rcpp::class_<CtulmProbe>("CtulmProbe")
      .constructor<NumericVector, NumericVector, int, bool, Rcpp::NumericMatrix>("", &probe_sigma_matrix)
      .constructor<NumericVector, NumericVector, int, bool, NumericVector>("", &probe_sigma_vector)
      .constructor<NumericVector, NumericVector, int, bool, Rcpp::NumericMatrix, bool>()
      .method("get", &CtulmProbe::get)
      .method("run", &CtulmProbe::run);
}
