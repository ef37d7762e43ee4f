// R module boundary: class registration, argument checks, method names,
// orientation of change-points and temporary settings.
#include "tulm.h"
#include "report.h"

// ---- validators: the pair forms take a numeric second argument ----
static bool args2real(SEXP* args, int nargs) { return nargs == 2 && TYPEOF(args[1]) == REALSXP; }
static bool args3real(SEXP* args, int nargs) { return nargs == 3 && TYPEOF(args[1]) == REALSXP; }
static bool args4real(SEXP* args, int nargs) { return nargs == 4 && TYPEOF(args[1]) == REALSXP; }

// ---- checks and parsing ----
void Ctulm::pair_check() const {
  if (model_type == 2) throw_error(_("not applicable for this model"));
}

void Ctulm::level_check(double level) {
  if (!(level > 0.0 && level < 1.0))
    throw_error(_("confidence level must be between 0 and 1"));
}

METHOD Ctulm::parse3(const std::string& method) {
  if (method == "CLR" || method == "clr") return GEO;
  if (method == "AF" || method == "af") return AF;
  if (method == "MC" || method == "mc") return MC;
  throw_error(_("'method' must be \"clr\", \"mc\" or \"af\",  example:  sl( 5.8, \"af\" )"));
}

METHOD Ctulm::parse2(const std::string& method) {
  if (method == "CLR" || method == "clr") return GEO;
  if (method == "AF" || method == "af") return AF;
  throw_error(_("'method' must be \"clr\" or \"af\",  example:  ci( 0.99, \"af\" )"));
}

// ---- temporary settings, restored on return and on failure ----
namespace {
struct AccOverride {
  Ctulm& o;
  double acc, acc_geo;
  AccOverride(Ctulm& obj, double a) : o(obj), acc(obj.acc), acc_geo(obj.acc_geo) {
    // the test of set_acc, before anything changes
    if (ISNAN(a) || a < 0.0 || a > 1.0) throw_error(_("invalid 'acc' value"));
    o.acc = a;
    o.acc_geo = std::min(0.01, 10.0 * a);
  }
  ~AccOverride() {
    o.acc = acc;
    o.acc_geo = acc_geo;
  }
};

struct SLOverride {
  Ctulm& o;
  double saved;
  bool armed;
  SLOverride(Ctulm& obj, double s) : o(obj), saved(obj.crit.SL), armed(false) {
    o.set_SL(s);
    armed = true;
  }
  ~SLOverride() {
    if (armed) {
      try {
        o.set_SL(saved);
      } catch (...) {
      }
    }
  }
};
}  // namespace

// ---- sl ----
// compute, then report: the Monte-Carlo table as the draws run, the SL line
// when verbose, the lines before the error of an SL with no finite value
double Ctulm::sl(double theta0, METHOD method, bool verbose) {
  report::McConsole table(units);
  SlResult r = sl_eval(theta0, method, &table);
  if (verbose) report::sl_line(*this, r);
  return sl_checked(r);
}

double Ctulm::sl(double theta0, double alpha0, METHOD method, bool verbose) {
  report::McConsole table(units);
  SlResult r = sl_eval(theta0, alpha0, method, &table);
  if (verbose) report::sl_line(*this, r);
  return sl_checked(r);
}

void Ctulm::slR(double th0_) { sl(units.to_model(th0_), GEO, true); }

void Ctulm::slR(double th0_, double a0_) {
  pair_check();
  sl(units.to_model(th0_), units.a_model(a0_), GEO, true);
}

void Ctulm::slR(double th0_, std::string method) {
  METHOD mm = parse3(method);
  sl(units.to_model(th0_), mm, true);
}

void Ctulm::slR(double th0_, double a0_, std::string method) {
  pair_check();
  METHOD mm = parse3(method);
  sl(units.to_model(th0_), units.a_model(a0_), mm, true);
}

void Ctulm::slR(double th0_, std::string method, double acc_) {
  METHOD mm = parse3(method);
  AccOverride ov(*this, acc_);
  sl(units.to_model(th0_), mm, true);
}

void Ctulm::slR(double th0_, double a0_, std::string method, double acc_) {
  pair_check();
  METHOD mm = parse3(method);
  AccOverride ov(*this, acc_);
  sl(units.to_model(th0_), units.a_model(a0_), mm, true);
}

double Ctulm::slR(double th0_, std::string method, double acc_, bool output) {
  METHOD mm = parse3(method);
  AccOverride ov(*this, acc_);
  return sl(units.to_model(th0_), mm, output);
}

double Ctulm::slR(double th0_, double a0_, std::string method, double acc_, bool output) {
  pair_check();
  METHOD mm = parse3(method);
  AccOverride ov(*this, acc_);
  return sl(units.to_model(th0_), units.a_model(a0_), mm, output);
}

// ---- ci ----
void Ctulm::ciR(double level) {
  level_check(level);
  SLOverride ov(*this, 1.0 - level);
  ci(GEO, 0.2, true, NULL);
}

void Ctulm::ciR(double level, std::string method) {
  level_check(level);
  METHOD mm = parse2(method);
  SLOverride ov(*this, 1.0 - level);
  ci(mm, 0.2, true, NULL);
}

void Ctulm::ciR() {
  SLOverride ov(*this, 0.05);
  ci(GEO, 0.2, true, NULL);
}

// ---- cr ----
void Ctulm::crR(double level) {
  pair_check();
  level_check(level);
  SLOverride ov(*this, 1.0 - level);
  cr(GEO, 0.2, true, NULL);
}

void Ctulm::crR(double level, std::string method) {
  pair_check();
  level_check(level);
  METHOD mm = parse2(method);
  SLOverride ov(*this, 1.0 - level);
  cr(mm, 0.2, true, NULL);
}

void Ctulm::crR(double level, std::string method, double inc) {
  pair_check();
  level_check(level);
  METHOD mm = parse2(method);
  SLOverride ov(*this, 1.0 - level);
  cr(mm, inc, true, NULL);
}

void Ctulm::crR() {
  pair_check();
  SLOverride ov(*this, 0.05);
  cr(GEO, 0.2, true, NULL);
}

// ---- mle, sety ----
void Ctulm::MLE() const { report::estimates(*this, estimates()); }

void Ctulm::SET_irSy(Rcpp::NumericVector v) {
  if (v.size() != n) throw_error(_("'irSy' vector has wrong dimension"));
  std::vector<double> copy;
  try {
    copy.assign(v.begin(), v.end());
  } catch (std::bad_alloc& e) {
    report::alloc_message(8);
    throw_error(_("memory allocation failed"));
  }
  for (int i = 0; i < n; i++)
    if (std::fabs(copy[i]) > TULM_DBL_MAX || ISNAN(copy[i])) throw_error(_("invalid value in 'irSy' vector"));
  // the whitened response in the object's units and its whitening
  double r = std::sqrt(units.Sigma_scale);
  for (int i = 0; i < n; i++) copy[i] *= r;
  cov->sym_to_root(copy);
  std::vector<double> z(n);   // the model's orientation
  for (int i = 0; i < n; i++) z[i] = copy[units.row(i, n)];
  double c = pick_y_scale(z);
  for (int i = 0; i < n; i++) copy[i] /= c;
  rescale_y(c, 0.0);
  set_sy(&copy[0], GEO2);
}

// ---- registration ----
typedef void (Ctulm::*sl1_t)(double);
typedef void (Ctulm::*sl2_t)(double, double);
typedef void (Ctulm::*sl3_t)(double, std::string);
typedef void (Ctulm::*sl4_t)(double, double, std::string);
typedef void (Ctulm::*sl5_t)(double, std::string, double);
typedef void (Ctulm::*sl6_t)(double, double, std::string, double);
typedef double (Ctulm::*sl7_t)(double, std::string, double, bool);
typedef double (Ctulm::*sl8_t)(double, double, std::string, double, bool);
typedef void (Ctulm::*ci1_t)(double);
typedef void (Ctulm::*ci2_t)(double, std::string);
typedef void (Ctulm::*ci0_t)();
typedef void (Ctulm::*cr1_t)(double);
typedef void (Ctulm::*cr2_t)(double, std::string);
typedef void (Ctulm::*cr3_t)(double, std::string, double);
typedef void (Ctulm::*cr0_t)();

// The two constructors take the same number of arguments: Sigma as a
// matrix, or as the vector of its diagonal.
static bool sigma_is_matrix(SEXP* args, int nargs) { return nargs == 5 && Rf_isMatrix(args[4]); }
static bool sigma_is_vector(SEXP* args, int nargs) { return nargs == 5 && !Rf_isMatrix(args[4]); }
// and with the covariates' matrix after Sigma
static bool sigma_matrix_z(SEXP* args, int nargs) { return nargs == 6 && Rf_isMatrix(args[4]); }
static bool sigma_vector_z(SEXP* args, int nargs) { return nargs == 6 && !Rf_isMatrix(args[4]); }

RCPP_MODULE(Ctulm) {
  Rcpp::class_<Ctulm>("Ctulm")
      .constructor<Rcpp::NumericVector, Rcpp::NumericVector, SEXP, SEXP, Rcpp::NumericMatrix>("", &sigma_is_matrix)
      .constructor<Rcpp::NumericVector, Rcpp::NumericVector, SEXP, SEXP, Rcpp::NumericVector>(
          "", &sigma_is_vector)
      .constructor<Rcpp::NumericVector, Rcpp::NumericVector, SEXP, SEXP, Rcpp::NumericMatrix, Rcpp::NumericMatrix>(
          "", &sigma_matrix_z)
      .constructor<Rcpp::NumericVector, Rcpp::NumericVector, SEXP, SEXP, Rcpp::NumericVector, Rcpp::NumericMatrix>(
          "", &sigma_vector_z)
      .method("sl", (sl1_t)&Ctulm::slR, "significance level for theta0 by default method CLR-GEO")
      .method("sl", (sl2_t)&Ctulm::slR, "SL for (theta0, alpha0) by default method", &args2real)
      .method("sl", (sl3_t)&Ctulm::slR, "SL for th0 by specified method")
      .method("sl", (sl4_t)&Ctulm::slR, "SL for (th0,a0) by specified method", &args3real)
      .method("sl", (sl5_t)&Ctulm::slR, "SL for th0 by specified method and accuracy")
      .method("sl", (sl6_t)&Ctulm::slR, "SL for (th0,a0) by specified method and accuracy", &args4real)
      .method("sl", (sl7_t)&Ctulm::slR, "SL for th0 by specified method, accuracy and output flag")
      .method("sl", (sl8_t)&Ctulm::slR, "SL for (th0,a0) by specified method, accuracy and output flag")
      .method("ci", (ci1_t)&Ctulm::ciR, "printout confidence interval for theta")
      .method("ci", (ci2_t)&Ctulm::ciR, "confidence interval for theta by specified method")
      .method("ci", (ci0_t)&Ctulm::ciR, "confidence interval for theta at default confidence level and method")
      .method("cr", (cr1_t)&Ctulm::crR, "confidence region for (theta,alpha)")
      .method("cr", (cr2_t)&Ctulm::crR, "confidence region for (theta,alpha) by specified method")
      .method("cr", (cr3_t)&Ctulm::crR, "confidence region for (theta,alpha) by specified method and increment")
      .method("cr", (cr0_t)&Ctulm::crR, "confidence region for (theta,alpha) at default confidence level")
      .method("mle", &Ctulm::MLE, "maximum likelihood estimates of parameters")
      .method("sety", &Ctulm::SET_irSy, "set new values for inverse-root of Sigma matrix times y-vector");
}

// ---- values for the package's R functions ----
// The R front end holds a Ctulm object and asks for results as R values
// through these routines: the same computations as the methods above,
// without their console reports, in the user's orientation of x.
namespace {
Ctulm* core_of(SEXP xp) {
  if (TYPEOF(xp) != EXTPTRSXP) throw_error(_("not a fitted 'Ctulm' object"));
  Ctulm* o = static_cast<Ctulm*>(R_ExternalPtrAddr(xp));
  if (!o) throw_error(_("the 'Ctulm' object is no longer valid (it was saved and loaded again); fit the model again"));
  return o;
}

// the routines print nothing: no diagnostic dumps while they run
struct Quiet {
  Ctulm* o;
  bool saved;
  explicit Quiet(Ctulm* obj) : o(obj), saved(obj->quiet) { o->quiet = true; }
  ~Quiet() { o->quiet = saved; }
};

// a single number (NA allowed), else the error message
double scalar_real(SEXP v, const char* message) {
  if (!(Rf_isReal(v) || Rf_isInteger(v)) || Rf_length(v) != 1) throw_error(message);
  return Rf_asReal(v);
}

std::string scalar_string(SEXP v, const char* message) {
  if (TYPEOF(v) != STRSXP || Rf_length(v) != 1 || STRING_ELT(v, 0) == NA_STRING) throw_error(message);
  return CHAR(STRING_ELT(v, 0));
}

// ends of intervals (model orientation) -> two-column matrix in the user's x
Rcpp::NumericMatrix ends_user(const Ctulm& o, const std::vector<double>& ends) {
  std::vector<double> u = o.units.user_ends(ends);
  int nint = (int)(u.size() / 2);
  Rcpp::NumericMatrix r(nint, 2);
  for (int i = 0; i < nint; i++) {
    r(i, 0) = u[2 * i] + 0.0;   // + 0.0: no -0 for a negated zero
    r(i, 1) = u[2 * i + 1] + 0.0;
  }
  return r;
}
}  // namespace

// whether the object behind the pointer still exists (a saved and loaded
// object keeps a null pointer)
extern "C" SEXP tulm_value_valid(SEXP xp) {
  return Rf_ScalarLogical(TYPEOF(xp) == EXTPTRSXP && R_ExternalPtrAddr(xp) != NULL);
}

// theta, alpha and the two slope columns and the variance as the estimates
// table prints them, then the maximised statistic <Wy, gam>^2
extern "C" SEXP tulm_value_mle(SEXP xp) {
  BEGIN_RCPP
  Ctulm* o = core_of(xp);
  Quiet q(o);
  double best = 0.0;
  Estimates e = o->estimates(&best);
  UserEstimates u = report::to_user_estimates(*o, e);
  // with covariates their coefficients follow
  std::vector<double> g = o->covariate_estimates(e);
  Rcpp::NumericVector r(6 + g.size());
  for (size_t j = 0; j < g.size(); j++) r[6 + j] = g[j];
  r[0] = u.theta;
  r[1] = u.alpha;
  r[2] = u.beta_prime;
  r[3] = u.beta;
  r[4] = u.variance;
  r[5] = o->units.var_user(best);
  return r;
  END_RCPP
}

// SLs of theta0[i] (alpha0 NULL) or of (theta0[i], alpha0[i]); acc NA keeps
// the object's accuracy.  Nothing is printed unless mc_table is set: then a
// Monte-Carlo SL shows its table on the console as the draws run.
static SEXP value_sl(SEXP xp, SEXP theta0, SEXP alpha0, SEXP method, SEXP acc, bool mc_table) {
  Ctulm* o = core_of(xp);
  Quiet q(o);
  if (!Rf_isReal(theta0)) throw_error(_("'theta0' must be numeric"));
  bool pair = !Rf_isNull(alpha0);
  if (pair && (!Rf_isReal(alpha0) || Rf_length(alpha0) != Rf_length(theta0)))
    throw_error(_("'alpha0' must be numeric, of the length of 'theta0'"));
  std::string mm = scalar_string(method, _("'method' must be a character string"));
  double a = scalar_real(acc, _("'acc' must be a single number"));
  if (R_IsNA(a)) a = o->acc;   // (a NaN is an invalid accuracy)
  if (pair) o->pair_check();
  METHOD me = Ctulm::parse3(mm);
  report::McConsole console(o->units);
  McListener* show = mc_table ? &console : NULL;
  R_xlen_t len = Rf_xlength(theta0);
  Rcpp::NumericVector r(len);
  const double* t = REAL(theta0);
  const double* al = pair ? REAL(alpha0) : NULL;
  for (R_xlen_t i = 0; i < len; i++) {
    Rcpp::checkUserInterrupt();
    AccOverride ov(*o, a);
    SlResult s = pair ? o->sl_eval(o->units.to_model(t[i]), o->units.a_model(al[i]), me, show)
                      : o->sl_eval(o->units.to_model(t[i]), me, show);
    r[i] = o->sl_checked(s);
  }
  return r;
}

// the package's R functions: the table only when asked for
extern "C" SEXP tulm_value_sl_report(SEXP xp, SEXP theta0, SEXP alpha0, SEXP method, SEXP acc, SEXP mc_table) {
  BEGIN_RCPP
  if (TYPEOF(mc_table) != LGLSXP || Rf_length(mc_table) != 1 || LOGICAL(mc_table)[0] == NA_LOGICAL)
    throw_error(_("'mc_table' must be TRUE or FALSE"));
  return value_sl(xp, theta0, alpha0, method, acc, LOGICAL(mc_table)[0] != 0);
  END_RCPP
}

// the form with the Monte-Carlo table always shown (as recorded by the
// safety net's transcripts)
extern "C" SEXP tulm_value_sl(SEXP xp, SEXP theta0, SEXP alpha0, SEXP method, SEXP acc) {
  BEGIN_RCPP
  return value_sl(xp, theta0, alpha0, method, acc, true);
  END_RCPP
}

// the confidence set for theta as a two-column matrix of interval ends
extern "C" SEXP tulm_value_ci(SEXP xp, SEXP level, SEXP method) {
  BEGIN_RCPP
  Ctulm* o = core_of(xp);
  Quiet q(o);
  double lev = scalar_real(level, _("'level' must be a single number"));
  std::string mm = scalar_string(method, _("'method' must be a character string"));
  Ctulm::level_check(lev);
  METHOD me = Ctulm::parse2(mm);
  SLOverride ov(*o, 1.0 - lev);
  std::vector<double> ends;
  o->ci_ends(me, 0.2, ends);
  return ends_user(*o, ends);
  END_RCPP
}

// the joint region: list(rows = matrix theta, min alpha, max alpha,
// intervals = the theta intervals it covers)
namespace {
// the region's row hook for the call's lifetime, also when it ends by an
// error or an interrupt
struct RowHook {
  Ctulm* o;
  RowHook(Ctulm* o_, SEXP f) : o(o_) {
    if (!Rf_isFunction(f)) return;
    Rcpp::Function fn(f);
    double* last = &shown;
    o->row_hook = [fn, last](double frac) {
      // at most a hundred calls into R over the whole region
      if (frac < *last + 0.01 && frac < 1.0) return;
      *last = frac;
      fn(frac);
    };
  }
  ~RowHook() { o->row_hook = nullptr; }
  double shown = 0.0;
};
}

extern "C" SEXP tulm_value_cr(SEXP xp, SEXP level, SEXP method, SEXP inc, SEXP progress, SEXP hook) {
  BEGIN_RCPP
  Ctulm* o = core_of(xp);
  Quiet q(o);
  double lev = scalar_real(level, _("'level' must be a single number"));
  std::string mm = scalar_string(method, _("'method' must be a character string"));
  double increment = scalar_real(inc, _("'increment' must be a positive number"));
  if (TYPEOF(progress) != LGLSXP || Rf_length(progress) != 1 || LOGICAL(progress)[0] == NA_LOGICAL)
    throw_error(_("'progress' must be TRUE or FALSE"));
  o->pair_check();
  Ctulm::level_check(lev);
  METHOD me = Ctulm::parse2(mm);
  SLOverride ov(*o, 1.0 - lev);
  std::vector<double> ends, rows;
  RowHook rh(o, hook);
  int nr = o->cr_rows(me, increment, LOGICAL(progress)[0] != 0, false, ends, rows);
  std::vector<double> u = o->units.user_rows(rows, nr);
  Rcpp::NumericMatrix R(nr, 3);
  for (int r = 0; r < nr; r++)
    for (int j = 0; j < 3; j++) R(r, j) = u[3 * r + j];
  return Rcpp::List::create(Rcpp::Named("rows") = R, Rcpp::Named("intervals") = ends_user(*o, ends));
  END_RCPP
}

// a new raw response (the constructor's order) for the same design
extern "C" SEXP tulm_value_set_y(SEXP xp, SEXP y) {
  BEGIN_RCPP
  Ctulm* o = core_of(xp);
  Quiet q(o);
  if (!Rf_isReal(y) || Rf_length(y) != o->n) throw_error(_("'y' must be numeric, of the length of 'x'"));
  o->set_raw_y(REAL(y));
  return R_NilValue;
  END_RCPP
}
