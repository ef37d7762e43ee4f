// R module boundary: class registration, argument checks, method names,
// orientation of change-points and temporary settings.
#include "tulm.h"

void throw_error(const char* message) { throw Rcpp::exception(message, false); }
void throw_error(const std::string& message) { throw Rcpp::exception(message.c_str(), false); }

void tulm_warning(const char* message) {
  // Evaluated through R so that a warning turned into an error unwinds the
  // C++ frames instead of jumping over them.
  Rcpp::Shield<SEXP> msg(Rf_mkString(message));
  Rcpp::Shield<SEXP> call(Rf_lang3(Rf_install("warning"), msg, Rf_ScalarLogical(FALSE)));
  SET_TAG(CDDR(call), Rf_install("call."));
  Rcpp::Rcpp_fast_eval(call, R_BaseEnv);
}

void tulm_flush_console() {
  Rcpp::Shield<SEXP> call(Rf_lang1(Rf_install("flush.console")));
  Rcpp::Rcpp_fast_eval(call, R_GlobalEnv);
}

void alloc_failed(int place, const char* what) {
  Rcpp::Rcout << _("message: ") << place << " " << what << std::endl;
  throw_error(_("memory allocation failed"));
}

// ---- validators: the pair forms take a numeric second argument ----
static bool args2real(SEXP* args, int nargs) { return nargs == 2 && TYPEOF(args[1]) == REALSXP; }
static bool args3real(SEXP* args, int nargs) { return nargs == 3 && TYPEOF(args[1]) == REALSXP; }
static bool args4real(SEXP* args, int nargs) { return nargs == 4 && TYPEOF(args[1]) == REALSXP; }

// ---- checks and parsing ----
void Ctulm::pair_check() const {
  if (model_type == 2) throw_error(_("not applicable for this model"));
}

void Ctulm::level_check(double level) {
  if (level <= 0.0 || level >= 1.0)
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
  SLOverride(Ctulm& obj, double s) : o(obj), saved(obj.SL), armed(false) {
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
void Ctulm::slR(double th0_) { sl(to_model(th0_), GEO, true); }

void Ctulm::slR(double th0_, double a0_) {
  pair_check();
  sl(to_model(th0_), a0_, GEO, true);
}

void Ctulm::slR(double th0_, std::string method) {
  METHOD mm = parse3(method);
  sl(to_model(th0_), mm, true);
}

void Ctulm::slR(double th0_, double a0_, std::string method) {
  pair_check();
  METHOD mm = parse3(method);
  sl(to_model(th0_), a0_, mm, true);
}

void Ctulm::slR(double th0_, std::string method, double acc_) {
  METHOD mm = parse3(method);
  AccOverride ov(*this, acc_);
  sl(to_model(th0_), mm, true);
}

void Ctulm::slR(double th0_, double a0_, std::string method, double acc_) {
  pair_check();
  METHOD mm = parse3(method);
  AccOverride ov(*this, acc_);
  sl(to_model(th0_), a0_, mm, true);
}

double Ctulm::slR(double th0_, std::string method, double acc_, bool output) {
  METHOD mm = parse3(method);
  AccOverride ov(*this, acc_);
  return sl(to_model(th0_), mm, output);
}

double Ctulm::slR(double th0_, double a0_, std::string method, double acc_, bool output) {
  pair_check();
  METHOD mm = parse3(method);
  AccOverride ov(*this, acc_);
  return sl(to_model(th0_), a0_, mm, output);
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
void Ctulm::MLE() const { mle(true, NULL); }

void Ctulm::SET_irSy(Rcpp::NumericVector v) {
  if (v.size() != n) throw_error(_("'irSy' vector has wrong dimension"));
  std::vector<double> copy;
  try {
    copy.assign(v.begin(), v.end());
  } catch (std::bad_alloc& e) {
    Rcpp::Rcout << _("message: ") << 8 << std::endl;
    throw_error(_("memory allocation failed"));
  }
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

RCPP_MODULE(Ctulm) {
  Rcpp::class_<Ctulm>("Ctulm")
      .constructor<Rcpp::NumericVector, Rcpp::NumericVector, int, bool, Rcpp::NumericMatrix>("")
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

// ---- native routine registration ----
extern "C" SEXP _rcpp_module_boot_Ctulm();
extern "C" SEXP _rcpp_module_boot_CtulmInternal();

static const R_CallMethodDef call_methods[] = {
    {"_rcpp_module_boot_Ctulm", (DL_FUNC)&_rcpp_module_boot_Ctulm, 0},
    {"_rcpp_module_boot_CtulmInternal", (DL_FUNC)&_rcpp_module_boot_CtulmInternal, 0},
    {NULL, NULL, 0}};

extern "C" void R_init_tulm(DllInfo* dll) {
  R_registerRoutines(dll, NULL, call_methods, NULL, NULL);
  R_useDynamicSymbols(dll, FALSE);
}
