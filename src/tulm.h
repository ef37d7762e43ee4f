// tulm: exact inference in broken-line (continuous change-point) regression.
// The one model class, Ctulm, and the method enumeration shared by all areas.
#ifndef TULM_H
#define TULM_H

#include <Rcpp.h>
#include <R_ext/Applic.h>
#include <Rmath.h>

#include <tnt/tnt.h>
#include <jama/jama_cholesky.h>
#include <jama/jama_lu.h>

#include <string>
#include <vector>
#include <functional>
#include <algorithm>
#include <cmath>
#include <limits>
#include <exception>
#include <memory>

#include "constants.h"
#include "cosine_law.h"
#include "settings.h"
#include "counters.h"
#include "errors.h"
#include "units.h"
#include "rbuf.h"
#include "covariance.h"
#include "design.h"
#include "response.h"
#include "critical_level.h"
#include "hypothesis.h"
#include "caches.h"
#include "results.h"
#include "engine_inputs.h"
#include "engine_geo2.h"
#include "mc_tables.h"

#include "nls.h"

using TNT::Vector;

class Ctulm;
class McListener;   // engine_mc.h

// columns of a matrix (the covariates)
typedef std::vector< std::vector<double> > Columns;

typedef double (Ctulm::*tulm_fun)(double, int);
typedef double (Ctulm::*tulm_cfun)(double, int) const;

class Ctulm {
public:
  // ---- core scalars (declaration order of the object description) ----
  int model_type;
  int model;
  int n;
  int d;
  int m;
  bool vu;
  int kfirst;
  int ndiv;
  // units and orientation of x (units.h): every value reported is mapped back
  bool standardise;
  bool quiet = false;                // no diagnostic dumps (the value routines)
  Units units;
  // the scales under their own names, read-only
  // the critical level and its quantiles (critical_level.h)
  CriticalLevel crit;
  // accuracy group
  double tol_rho, acc, acc_geo, tol_theta, tol_alpha, step_theta, step_alpha;

  // the alpha-bound caches with their keys (caches.h)
  AhighCache ahigh_cache;
  AfSliceCache af_cache;
  ArgmaxCache argmax_cache;

  // ---- data as passed ----
  std::vector<double> x_in;
  std::vector<double> y_in;
  // the covariates as passed: p columns in the caller's order
  Columns z_in;
  // the weights / covariance matrix and its whitening (covariance.h)
  std::unique_ptr<Covariance> cov;
  // the design: x, its groups, the fixed regressors, the per-interval
  // tables and the Gram sums (design.h)
  Design design;
  // the hypothesis and what is derived from it (hypothesis.h)
  Hypothesis hyp;
  double C[4];
  double C_n;                      // density constant of dimension n

  // the response, its sums and projection, the scan's cache (response.h)
  Response response;

  // the Monte-Carlo engine's per-interval vectors, built when first needed (mc_tables.h)
  McTablesCache mc_tables;
  // a combination of the vectors b(p, k) (design.h)
  typedef Design::Src Src;
  void mc_reference();             // the tables and the M coordinates of the reference draws

  // ---- construction (object) ----
  // the class's constructor: checks the model number and the flag, works in
  // standard units
  Ctulm(Rcpp::NumericVector y_arg, Rcpp::NumericVector x_arg, SEXP model_arg, SEXP vk_arg,
        Rcpp::NumericMatrix Sigma_arg);
  // the data's own units when std_units is false
  Ctulm(Rcpp::NumericVector y_arg, Rcpp::NumericVector x_arg, int model_arg,
        bool vk, Rcpp::NumericMatrix Sigma_arg, bool std_units, const Columns& Z = Columns());
  // diagonal Sigma given by its diagonal (variances, or inverse weights)
  Ctulm(Rcpp::NumericVector y_arg, Rcpp::NumericVector x_arg, SEXP model_arg, SEXP vk_arg,
        Rcpp::NumericVector Sigma_diag);
  Ctulm(Rcpp::NumericVector y_arg, Rcpp::NumericVector x_arg, int model_arg,
        bool vk, Rcpp::NumericVector Sigma_diag, bool std_units, const Columns& Z = Columns());
  // with covariates: the n x p matrix Z after Sigma (p = 0: none)
  Ctulm(Rcpp::NumericVector y_arg, Rcpp::NumericVector x_arg, SEXP model_arg, SEXP vk_arg,
        Rcpp::NumericMatrix Sigma_arg, Rcpp::NumericMatrix Z_arg);
  Ctulm(Rcpp::NumericVector y_arg, Rcpp::NumericVector x_arg, SEXP model_arg, SEXP vk_arg,
        Rcpp::NumericVector Sigma_diag, Rcpp::NumericMatrix Z_arg);
  void set_dimensions();             // initialize's steps: the model's dimensions,
  void factor_covariance();          // the covariance factored (and projected off the covariates),
  void add_covariates();             // the whitening with the covariates taken off (after factor)
  // the covariates' coefficients at the estimates (user's units; empty without covariates)
  std::vector<double> covariate_estimates(const Estimates& e) const;
  void init_scalars(R_xlen_t nx, int model_arg, bool vk, bool std_units);
  ~Ctulm();
  void initialize();
  void alloc_design();               // its steps: the design's storage,
  void alloc_response();             // the response's storage,
  void set_density_constants();      // the density constants C, C_n,
  void reset_alpha_caches();         // the alpha-bound caches cleared
  std::vector<double> x_user;        // the caller's x (empty when not standardised)
  void set_units();                  // the x and Sigma scales, applied to x_in and Sigma
  double pick_y_scale(const std::vector<double>& z) const;   // for a whitened response
  void rescale_y(double c, double shift);   // new y units: the alpha held follows

  // ---- response and settings ----
  // the object's operations on a new response (object.cpp): the response,
  // its scale, the fit's residual sum of squares and the hypothesis
  void set_y();
  void set_sy(double* v, METHOD method);
  void set_raw_y(const double* v);   // new raw response, same design
  // the critical level and the accuracy (object_settings.cpp)
  void set_SL(double s);
  void set_acc(double a);

  // ---- design ----
  void set_x();                    // the design (Design::build), m and the per-interval tables of the hypothesis

  // ---- projections ----
  // design.ff, for the root finder's member pointer
  double ff(double theta, int k) const { return design.ff(theta, k); }

  // ---- estimation (object_fit.cpp; the fit itself: estimation.h) ----
  // the estimated change-point (NaN when undefined); out, when given,
  // receives the maximised statistic <Wy, gam>^2, est the estimates
  double mle_value(double* out, Estimates* est = NULL) const;
  Estimates estimates(double* out = NULL) const;
  // the form the interval and region searches call (print: the estimates
  // table as well); to go once they call mle_value
  double mle(bool print, double* out) const;
  void MLE() const;

  // ---- hypothesis set-up (hypothesis.h), with the object's share ----
  HypSizes hyp_sizes() const;
  void set_theta0(double theta0, METHOD method);
  void set_alpha0(double alpha0, METHOD method);

  // ---- what the engines read (engine_inputs.h) ----
  // the work counted in the object's tallies; the const form counts nothing
  SlInputs inputs();
  SlInputs inputs() const;

  // ---- SL dispatch ----
  // the SL and what its line shows; mc, when given, is told of the
  // Monte-Carlo table as it grows
  SlResult sl_eval(double theta0, METHOD method, McListener* mc = NULL);
  SlResult sl_eval(double theta0, double alpha0, METHOD method, McListener* mc = NULL);
  // the SL's value; an SL with no finite value is an error
  double sl_checked(const SlResult& r) const;
  // the SL with the Monte-Carlo table on the console, and the SL line when
  // verbose (the form the interval and region searches call)
  double sl(double theta0, METHOD method, bool verbose);
  double sl(double theta0, double alpha0, METHOD method, bool verbose);

  // ---- geometric SL of theta0 (geo_engine.h), counted in the tallies ----
  double sl_geo(double* err);

  // ---- geometric SL for (theta0, alpha0) (engine_geo2.h) ----
  // the engine over the object's inputs and its memo; the inner statistics
  // w0, wmax of the last point evaluated are left in the hypothesis
  double sl_geo2(double* err);

  // ---- Monte-Carlo SL (the engine: engine_mc.h) ----
  // the draws and the table of checkpoints; show, when given, is told of it
  double sl_mc(McTable& table, McListener* show = NULL);
  double sl_mc2(McTable& table, McListener* show = NULL);

  // ---- root finding ----
  double bisect(double x1, double x2, tulm_fun f, int k, double target, double tol);
  double bisect(double x1, double x2, tulm_cfun f, int k, double target, double tol) const;
  double bisect_sl(double x1, double x2, METHOD method, double tol, double* other = NULL);
  double bisect_sl_from(double x1, double x2, double s1, double s2, METHOD method, double tol,
                        double* other = NULL);

  // ---- confidence sets ----
  int ci(METHOD method, double inc, bool print, double* out);
  void ci_ends(METHOD method, double inc, std::vector<double>& ends);   // the ends ci reports
  int ci_geo(METHOD method, double inc, std::vector<double>& ends, bool side_probes = false);
  int ci_af(METHOD method, std::vector<double>& ends);
  double ahigh(METHOD method, double t);
  double a_af(double t, int dir);
  double a_sl(METHOD method, double t, int dir);
  double sl_a(double a, int k);
  double a_centre(METHOD method, double t);   // ahigh through the a_sl cache
  int cr(METHOD method, double inc, bool print, double* out);
  // the theta intervals and rows of the region; progress markers when asked
  int cr_rows(METHOD method, double inc, bool progress, bool print, std::vector<double>& ends,
              std::vector<double>& rows);
  // rows of the region for given theta intervals (2 * nci ends); cr's second step
  int cr_region(METHOD method, double inc, bool progress, bool print, std::vector<double> ends,
                std::vector<double>& rows);

  // ---- fast paths and their caches ----
  // the tuning knobs (settings.h)
  Settings cfg;
  // the work tallies (counters.h); the engines add to them through the
  // inputs of the non-const entries (inputs())
  Counters counters;
  // the dimension constants of the geometric engine's bounds (caches.h)
  mutable GeoBoundCache geo_bounds;
  // the table of sF(d - 3, .) and the constant of its closed form, for the
  // fast path and the reference path respectively
  mutable SfTableCache sf_cache;
  // the last joint SLs of the geometric method (caches.h)
  Geo2MemoCache geo2_memo;
  // ---- fast joint region (alpha_bounds.cpp, region_search.cpp) ----
  // least-squares alpha at t (the start of ahigh's climb); degenerate: t at
  // an end of the change-point axis where no climb is made
  double a_ls(double t, bool& degenerate);
  // a value on the same side of SL as sl(t, GEO2): clear probes are decided
  // by the closed-form tails of the joint SL or by the rough SL (its maximum
  // over alpha for probes far outside), the others get the SL itself
  double sl_joint_side(double t);
  // the side of the joint SL's maximum over alpha at th0 against SL by
  // parabolic steps from a (see alpha_bounds.cpp); false: undecided
  bool argmax_side(double a, double& v);
  double rough_max_alpha(double a, double f0, double& err);
  // the theta range of the joint region: the joint search of ci_geo with
  // the region's probes (region_search.cpp) for the lattice and crossings
  int ci_joint(double inc, std::vector<double>& ends);
  // a_sl for the clr method: a safeguarded secant search on a bracket from
  // the end predicted by the previous rows; a_sl_plain the reference's walk
  // and halving (both to alpha_bounds::end_tolerance)
  double a_sl_fast(double t, int dir, double c, double s);
  double a_sl_plain(METHOD method, double t, int dir, double c);
  // slice ends of the previous rows of a region, per direction: (theta,
  // end, slope of the SL there) for each row
  std::vector<double> as_hist[2];
  // called by the joint region after each row with the fraction of the
  // expected rows done (the R side's progress); empty when nobody listens
  std::function<void(double)> row_hook;
  // a rough joint SL on a fixed rule, to steer the searches (engine_geo2.h)
  double sl_geo2_rough(double* err);

  // ---- R-facing wrappers ----
  void slR(double th0_);
  void slR(double th0_, double a0_);
  void slR(double th0_, std::string method);
  void slR(double th0_, double a0_, std::string method);
  void slR(double th0_, std::string method, double acc_);
  void slR(double th0_, double a0_, std::string method, double acc_);
  double slR(double th0_, std::string method, double acc_, bool output);
  double slR(double th0_, double a0_, std::string method, double acc_, bool output);
  void ciR(double level);
  void ciR(double level, std::string method);
  void ciR();
  void crR(double level);
  void crR(double level, std::string method);
  void crR(double level, std::string method, double inc);
  void crR();
  void SET_irSy(Rcpp::NumericVector v);

  // argument checks of the R-facing methods
  void pair_check() const;
  static void level_check(double level);
  static METHOD parse3(const std::string& method);
  static METHOD parse2(const std::string& method);

private:
  Ctulm(const Ctulm&);
  Ctulm& operator=(const Ctulm&);
};

// Tests only: construct a diagonal matrix through the general-matrix path.
extern bool tulm_dense_reference;
// Constructions print nothing while it is set (the set-up report, the
// progress markers and the console notes of construction).
extern bool tulm_quiet_setup;

// Small vector helpers.
#include "vector_helpers.h"

#endif
