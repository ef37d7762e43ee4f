// Probes of the confidence interval: the interval by each method, the two
// searches on their own, their counters, the bound on the SL that settles
// gaps without SLs, and the R-facing wrappers.
#include "hooks.h"
#include "geo_engine.h"

using Rcpp::NumericVector;

namespace {

// "ci": method, grid increment[, print] -> the ends (internal orientation)
SEXP ci(Ctulm& c, NumericVector a) {
  std::vector<double> out(2 * c.m);
  bool print = a.size() > 2 && a[2] != 0.0;
  int k = c.ci(meth(a[0]), a[1], print, &out[0]);
  return NumericVector(out.begin(), out.begin() + 2 * k);
}

// the two searches on their own (any METHOD code): the ends found
SEXP ci_geo(Ctulm& c, NumericVector a) {
  std::vector<double> ends;
  c.counters.ci_nsl = 0;
  c.ci_geo(meth(a[0]), a[1], ends);
  return NumericVector(ends.begin(), ends.end());
}

SEXP ci_af(Ctulm& c, NumericVector a) {
  std::vector<double> ends;
  c.counters.ci_nsl = 0;
  c.ci_af(meth(a[0]), ends);
  return NumericVector(ends.begin(), ends.end());
}

// the R-facing wrappers: (), (level), (level, method code 0 "clr", 2 "af", 4 "mc")
SEXP ciR(Ctulm& c, NumericVector a) {
  if (a.size() == 0) c.ciR();
  else if (a.size() == 1) c.ciR(a[0]);
  else c.ciR(a[0], a[1] == 0 ? "clr" : a[1] == 2 ? "af" : "mc");
  return Rcpp::wrap(true);
}

const ProbeEntry confset_ops[] = {
    {"ci", &ci},
    {"ci_geo", &ci_geo},
    {"ci_af", &ci_af},
    // SL evaluations of the last search
    {"ci_nsl", [](Ctulm& c, NumericVector) -> SEXP { return Rcpp::wrap((double)c.counters.ci_nsl); }},
    // gaps of the last search shown outside by the bound on the SL, without SLs
    {"ci_certified", [](Ctulm& c, NumericVector) -> SEXP { return Rcpp::wrap((double)c.counters.ci_certified); }},
    {"ci_refined", [](Ctulm& c, NumericVector) -> SEXP { return Rcpp::wrap((double)c.counters.ci_refined); }},
    {"ci_unsettled", [](Ctulm& c, NumericVector) -> SEXP { return Rcpp::wrap((double)c.counters.ci_unsettled); }},
    {"ci_known", [](Ctulm& c, NumericVector) -> SEXP { return Rcpp::wrap((double)c.counters.ci_known); }},
    // that bound at (|w0|, wmax), and the largest |w0| at which it is at most a target
    {"sl_bound", [](Ctulm& c, NumericVector a) -> SEXP { return Rcpp::wrap(GeoEngine(c.inputs()).geo_sl_bound(a[0], a[1])); }},
    // the engine's SL at theta0 = t with its statistics (w0, wmax) replaced by (w, c);
    // a[3], when given: the sum at which its walk may stop (sl_reaching)
    {"sl_with_stats",
     [](Ctulm& c, NumericVector a) -> SEXP {
       c.set_theta0(a[0], GEO);
       double e = 0.0;
       return Rcpp::wrap(GeoEngine(c.inputs(), a[1], a[2]).sl_reaching(a.size() > 3 ? (double)a[3] : TULM_INF, &e));
     }},
    {"ci_wstar", [](Ctulm& c, NumericVector a) -> SEXP { return Rcpp::wrap(GeoEngine(c.inputs()).ci_wstar(a[0], a[1])); }},
    // largest log-odds excess of a lattice SL over the SLs that bracket its gap
    // (gaps that got the lattice in the last sparse search)
    {"ci_excess", [](Ctulm& c, NumericVector) -> SEXP { return Rcpp::wrap(c.counters.ci_excess); }},
    {"ci_record",
     [](Ctulm& c, NumericVector a) -> SEXP {
       c.cfg.ci_record = a[0] != 0.0;
       return Rcpp::wrap(true);
     }},
    {"ci_gaps",
     [](Ctulm& c, NumericVector) -> SEXP { return NumericVector(c.counters.ci_gaps.begin(), c.counters.ci_gaps.end()); }},
    // the lower bounds of the spans stopping at their reach (1, the default) or summing the whole SL (0)
    {"set_ci_reach",
     [](Ctulm& c, NumericVector a) -> SEXP {
       c.cfg.ci_reach = a[0] != 0.0;
       return Rcpp::wrap(true);
     }},
    // the ends of the "clr" interval narrowed by the Illinois rule (1, the default) or by halving (0)
    {"set_ci_secant",
     [](Ctulm& c, NumericVector a) -> SEXP {
       c.cfg.ci_secant = a[0] != 0.0;
       return Rcpp::wrap(true);
     }},
    {"ciR", &ciR},
};

}  // namespace

ProbeOp probe_confset_op(const std::string& op) {
  return probe_find(std::begin(confset_ops), std::end(confset_ops), op);
}
