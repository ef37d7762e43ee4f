// Probes of the geometric and approximate-F engines: the correlation
// geometry, the integrands, the engines with their error estimates and
// counters, and the SL dispatch by theta0.
#include "hooks.h"
#include "report.h"
#include "engine_af.h"
#include "geo_engine.h"

using Rcpp::NumericVector;

namespace {

// engines: result, error estimate, integrand evaluations
SEXP sl_geo(Ctulm& c, NumericVector) {
  double err = 0.0;
  double r = c.sl_geo(&err);
  return NumericVector::create(r, err, (double)c.counters.geo_neval);
}

// an engine at a[0]: (result, error estimate)
template <double (GeoEngine::*E)(double, double*) const>
SEXP geo_at(Ctulm& c, NumericVector a) {
  double err = 0.0;
  double r = (GeoEngine(c.inputs()).*E)(a[0], &err);
  return NumericVector::create(r, err);
}

// the same for a side whose walk may stop at a sum (not asked for here)
template <double (GeoEngine::*E)(double, double*, double) const>
SEXP geo_at_whole(Ctulm& c, NumericVector a) {
  double err = 0.0;
  double r = (GeoEngine(c.inputs()).*E)(a[0], &err, TULM_INF);
  return NumericVector::create(r, err);
}

// an engine on one interval: (k, lo, hi, hilo) -> (result, error estimate)
template <double (GeoEngine::*E)(int, double, double, int, double*) const>
SEXP geo_ab(Ctulm& c, NumericVector a) {
  double err = 0.0;
  double r = (GeoEngine(c.inputs()).*E)((int)a[0], a[1], a[2], (int)a[3], &err);
  return NumericVector::create(r, err);
}

const ProbeEntry engine_ops[] = {
    // correlation geometry: (t, k); "rho" with one argument searches the interval
    {"rho",
     [](Ctulm& c, NumericVector a) -> SEXP {
       Correlation g(c.inputs());
       return Rcpp::wrap(a.size() == 1 ? g.rho(a[0]) : g.rho(a[0], (int)a[1]));
     }},
    {"rhosq", [](Ctulm& c, NumericVector a) -> SEXP { return Rcpp::wrap(Correlation(c.inputs()).rhosq(a[0], (int)a[1])); }},
    {"drho", [](Ctulm& c, NumericVector a) -> SEXP { return Rcpp::wrap(Correlation(c.inputs()).drho(a[0], (int)a[1])); }},
    {"drhosq", [](Ctulm& c, NumericVector a) -> SEXP { return Rcpp::wrap(Correlation(c.inputs()).drhosq(a[0], (int)a[1])); }},
    {"dgsq", [](Ctulm& c, NumericVector a) -> SEXP { return Rcpp::wrap(Correlation(c.inputs()).dgsq(a[0], (int)a[1])); }},
    {"rho_inv", [](Ctulm& c, NumericVector a) -> SEXP { return Rcpp::wrap(Correlation(c.inputs()).rho_inv(a[0], (int)a[1], (int)a[2])); }},
    // integrands at (t, k) for the current state
    {"Emupr", [](Ctulm& c, NumericVector a) -> SEXP { return Rcpp::wrap(GeoEngine(c.inputs()).Emupr(a[0], (int)a[1])); }},
    {"Emupr_vk", [](Ctulm& c, NumericVector a) -> SEXP { return Rcpp::wrap(GeoEngine(c.inputs()).Emupr_vk(a[0], (int)a[1])); }},
    {"amu_by_Omega", [](Ctulm& c, NumericVector a) -> SEXP { return Rcpp::wrap(GeoEngine(c.inputs()).amu_by_Omega(a[0], (int)a[1])); }},
    {"sl_geo", &sl_geo},
    {"geo", &geo_at_whole<&GeoEngine::geo>},
    {"geo_vu_ND", &geo_at<&GeoEngine::geo_vu_ND>},
    {"geo_vu_D", &geo_at_whole<&GeoEngine::geo_vu_D>},
    {"geo_vk_ND", &geo_at<&GeoEngine::geo_vk_ND>},
    {"geo_vk_D", &geo_at_whole<&GeoEngine::geo_vk_D>},
    {"geo_vu_NDab", &geo_ab<&GeoEngine::geo_vu_NDab>},
    {"geo_vk_NDab", &geo_ab<&GeoEngine::geo_vk_NDab>},
    // overwrite the observed statistics (w0, wmax), as the joint engine does
    {"set_w",
     [](Ctulm& c, NumericVector a) -> SEXP {
       c.hyp.w0 = a[0];
       c.hyp.wmax = a[1];
       return Rcpp::wrap(true);
     }},
    {"geo_ex", [](Ctulm& c, NumericVector) -> SEXP { return Rcpp::wrap(GeoEngine(c.inputs()).geo_ex()); }},
    {"geo_vu_ex", [](Ctulm& c, NumericVector) -> SEXP { return Rcpp::wrap(GeoEngine(c.inputs()).geo_vu_ex()); }},
    {"geo_vk_ex", [](Ctulm& c, NumericVector) -> SEXP { return Rcpp::wrap(GeoEngine(c.inputs()).geo_vk_ex()); }},
    // the walk by runs of intervals over tables filled as it reads them (1),
    // or interval by interval over tables filled in full (0)
    {"set_geo_runs",
     [](Ctulm& c, NumericVector a) -> SEXP {
       c.cfg.geo_runs = a[0] != 0.0;
       c.hyp.lazy_rows = a[0] != 0.0;
       return R_NilValue;
     }},
    {"geo_neval", [](Ctulm& c, NumericVector) -> SEXP { return Rcpp::wrap((double)c.counters.geo_neval); }},
    // stretches the last SL left out as negligible
    {"geo_skipped", [](Ctulm& c, NumericVector) -> SEXP { return Rcpp::wrap((double)c.counters.geo_skipped); }},
    // the SL dispatch, theta overload: (theta0 in model orientation, method, verbose)
    {"sl", [](Ctulm& c, NumericVector a) -> SEXP { return Rcpp::wrap(c.sl(a[0], meth(a[1]), a.size() > 2 && a[2] != 0)); }},
    {"sl_af", [](Ctulm& c, NumericVector a) -> SEXP { return Rcpp::wrap(af_sl(c.response, c.hyp, c.d, c.vu, (int)a[0])); }},
};

// ---- probes of the Monte-Carlo engines ----
// "m_ge_w" (W, y[0..d-1]): the decision of the maximisation for one vector;
// "sl_mc", "sl_mc2": the engines on the hypothesis state as it stands (run
// "set_theta0" with MC, and "set_alpha0", first).
SEXP m_ge_w(Ctulm& c, NumericVector a) {
  if (a.size() != c.d + 1) throw_error("wrong length");
  Vector<double> yv(c.d, 0.0);
  for (int j = 0; j < c.d; j++) yv[j] = a[j + 1];
  c.mc_reference();
  return Rcpp::wrap(McEngine(c.inputs()).m_ge_w(a[0], yv));
}

const ProbeEntry mc_ops[] = {
    {"m_ge_w", &m_ge_w},
    {"mc_G0", [](Ctulm& c, NumericVector) -> SEXP { return dvec(McEngine(c.inputs()).direction()); }},
    // stop the engines after at most a[0] draws (0: their own stop rule)
    {"set_mc_cap",
     [](Ctulm& c, NumericVector a) -> SEXP {
       c.cfg.mc_cap = a[0] > 0 ? (int)a[0] : 0;
       return Rcpp::wrap(true);
     }},
    {"sl_mc",
     [](Ctulm& c, NumericVector) -> SEXP {
       McTable t;
       report::McConsole console(c.units);
       return Rcpp::wrap(c.sl_mc(t, &console));
     }},
    {"sl_mc2",
     [](Ctulm& c, NumericVector) -> SEXP {
       McTable t;
       report::McConsole console(c.units);
       return Rcpp::wrap(c.sl_mc2(t, &console));
     }},
};

}  // namespace

ProbeOp probe_engine_op(const std::string& op) {
  return probe_find(std::begin(engine_ops), std::end(engine_ops), op);
}

ProbeOp probe_mc_op(const std::string& op) { return probe_find(std::begin(mc_ops), std::end(mc_ops), op); }
