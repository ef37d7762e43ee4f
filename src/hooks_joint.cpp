// Probes of the joint hypothesis (theta0, alpha0): the joint SL and its
// rough form, the alpha bounds and their caches, and the joint region.
#include "hooks.h"
#include "region_search.h"
#include "joint_bound.h"

using Rcpp::NumericVector;

namespace {

// joint SL and its integrand at the hypothesis currently set
SEXP sl_geo2(Ctulm& c, NumericVector) {
  double e = 0.0;
  double s = c.sl_geo2(&e);
  return NumericVector::create(s, e);
}

// the largest rough joint SL over alpha at theta0 = a[0], uphill from the
// least-squares alpha: (maximum, its error estimate)
SEXP rough_max(Ctulm& c, NumericVector a) {
  c.set_theta0(a[0], GEO2);
  bool dg;
  double al = c.a_ls(c.hyp.th0, dg);
  c.set_alpha0(al, GEO2);
  double e = 0.0;
  double f0 = c.sl_geo2_rough(&e);
  double mx = c.rough_max_alpha(al, f0, e);
  return NumericVector::create(mx, e);
}

SEXP sl_geo2_rough(Ctulm& c, NumericVector) {
  double e = 0.0;
  double s = c.sl_geo2_rough(&e);
  return NumericVector::create(s, e);
}

// the outer integrand of the joint SL at x = a[0]: (value, inner error
// term, w0, wmax), the inner statistics left in the hypothesis
SEXP prden(Ctulm& c, NumericVector a) {
  double e = 0.0;
  SlInputs in = c.inputs();
  GeoThetaSl inner(in);
  InnerStats w;
  double v = Geo2Engine(in, c.geo2_memo, inner).prden(a[0], &e, w);
  c.hyp.w0 = w.w0;
  c.hyp.wmax = w.wmax;
  return NumericVector::create(v, e, c.hyp.w0, c.hyp.wmax);
}

// region rows, three to a row, as an nr x 3 matrix
Rcpp::NumericMatrix region_rows(const double* rows, int nr) {
  Rcpp::NumericMatrix r(nr, 3);
  for (int i = 0; i < nr; i++)
    for (int j = 0; j < 3; j++) r(i, j) = rows[3 * i + j];
  return r;
}

// rows of the region for the given theta intervals:
// a = (method, increment, print, lo1, hi1, lo2, hi2, ...); a 3-column matrix
SEXP cr_region(Ctulm& c, NumericVector a) {
  if (a.size() < 3 || (a.size() - 3) % 2 != 0) throw_error("cr_region: bad arguments");
  std::vector<double> ends(a.begin() + 3, a.end()), rows;
  int nr = c.cr_region(meth(a[0]), a[1], a[2] != 0.0, a[2] != 0.0, ends, rows);
  return region_rows(rows.data(), nr);
}

// the theta range of the clr region by the joint search: a = (increment)
SEXP ci_joint(Ctulm& c, NumericVector a) {
  std::vector<double> ends;
  c.ci_joint(a[0], ends);
  return NumericVector(ends.begin(), ends.end());
}

// the whole region as cr returns it: a = (method, increment)
SEXP cr(Ctulm& c, NumericVector a) {
  // room for the most rows a region can have (lattice cap, data rows, ends)
  std::vector<double> out(3 * (100000 + 8 * (size_t)c.m + 10));
  int nr = c.cr(meth(a[0]), a[1], false, &out[0]);
  return region_rows(&out[0], nr);
}

const ProbeEntry joint_ops[] = {
    {"sl_geo2", &sl_geo2},
    // the rough joint SL (fixed rule on a given number of panels, default 2,
    // and its pair)
    {"set_rough_panels",
     [](Ctulm& c, NumericVector a) -> SEXP {
       c.cfg.rough_panels = std::max(1, (int)a[0]);
       // (a second argument: the rule in phi when nonzero, else the 7/15 pair in x)
       if (a.size() > 1) c.cfg.rough_phi = a[1] != 0.0;
       return Rcpp::wrap(true);
     }},
    // the outer rule of the joint SL: a = (fixed, panels, tighten); the
    // adaptive rule with tighten > 1 is the converged reference
    {"set_geo2_outer",
     [](Ctulm& c, NumericVector a) -> SEXP {
       c.cfg.geo2_fixed = a[0] != 0.0;
       if (a.size() > 1) c.cfg.geo2_panels = std::max(1, (int)a[1]);
       if (a.size() > 2) c.cfg.geo2_tighten = std::max(1.0, (double)a[2]);
       return Rcpp::wrap(true);
     }},
    // the region's theta probes with (1) or without (0) the climb's bound
    {"set_joint_climb_bound",
     [](Ctulm& c, NumericVector a) -> SEXP {
       c.cfg.joint_climb_bound = a[0] != 0.0;
       return Rcpp::wrap(true);
     }},
    // the region's theta probes with (1) or without (0) the closed-form bound
    // of the joint SL over alpha
    {"set_joint_alpha_bound",
     [](Ctulm& c, NumericVector a) -> SEXP {
       c.cfg.joint_alpha_bound = a[0] != 0.0;
       return Rcpp::wrap(true);
     }},
    // that bound at theta0 = a[0] where at most a[1] (default 1; else 1)
    {"joint_alpha_bound",
     [](Ctulm& c, NumericVector a) -> SEXP {
       return Rcpp::wrap(region_search::alpha_bound(c, a[0], a.size() > 1 ? (double)a[1] : 1.0));
     }},
    // the largest |w0| up to which the bound over alpha stays below a[0]
    // (joint_bound::w_star; -1: none)
    {"joint_wstar",
     [](Ctulm& c, NumericVector a) -> SEXP { return Rcpp::wrap(joint_bound::w_star(c.inputs(), a[0])); }},
    {"rough_max", &rough_max},
    {"sl_geo2_rough", &sl_geo2_rough},
    {"prden", &prden},
    // alpha bounds: ahigh(method, t), a_af(t, dir), a_sl(method, t, dir),
    // the cached centre a_centre(method, t), sl_a(a)
    {"ahigh", [](Ctulm& c, NumericVector a) -> SEXP { return Rcpp::wrap(c.ahigh(meth(a[0]), a[1])); }},
    {"a_af", [](Ctulm& c, NumericVector a) -> SEXP { return Rcpp::wrap(c.a_af(a[0], (int)a[1])); }},
    {"a_sl", [](Ctulm& c, NumericVector a) -> SEXP { return Rcpp::wrap(c.a_sl(meth(a[0]), a[1], (int)a[2])); }},
    {"a_centre", [](Ctulm& c, NumericVector a) -> SEXP { return Rcpp::wrap(c.a_centre(meth(a[0]), a[1])); }},
    {"sl_a", [](Ctulm& c, NumericVector a) -> SEXP { return Rcpp::wrap(c.sl_a(a[0], 0)); }},
    // overwrite the cached slice and centre (keys untouched), to see whether a
    // later call returns them; the result (TRUE) only marks the op as known
    {"plant_af",
     [](Ctulm& c, NumericVector a) -> SEXP {
       c.af_cache.alo = a[0];
       c.af_cache.ahi = a[1];
       return Rcpp::wrap(true);
     }},
    {"plant_ahigh",
     [](Ctulm& c, NumericVector a) -> SEXP {
       c.ahigh_cache.a = a[0];
       return Rcpp::wrap(true);
     }},
    {"cr_region", &cr_region},
    {"ci_joint", &ci_joint},
    {"cr", &cr},
};

}  // namespace

ProbeOp probe_joint_op(const std::string& op) {
  return probe_find(std::begin(joint_ops), std::end(joint_ops), op);
}
