// tulm: exact inference in broken-line (continuous change-point) regression.
// The one model class, Ctulm, and the method enumeration shared by all areas.
#ifndef TULM_H
#define TULM_H

#include <Rcpp.h>
#include <R_ext/Applic.h>
#include <Rmath.h>

// TNT's legacy Matrix keeps 1-based row pointers by offsetting its row array
// and restores the offset before deleting it; GCC flags that delete after
// inlining although the pointer is the one allocated.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wfree-nonheap-object"
#endif
#include <tnt/tnt.h>
#include <jama/jama_cholesky.h>
#include <jama/jama_lu.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#include <string>
#include <vector>
#include <algorithm>
#include <cmath>
#include <limits>
#include <exception>

#ifdef ENABLE_NLS
#include <libintl.h>
#define _(String) dgettext("tulm", String)
#else
#define _(String) (String)
#endif

using TNT::Vector;
using TNT::Matrix;

// Methods of inference and their internal variants.
enum METHOD { GEO = 0, GEO2 = 1, AF = 2, AF2 = 3, MC = 4, INIT = 5 };

// Numerical constants used throughout.
const double TULM_ZERO = 9.094947017729282e-13;      // 2^-40
const double TULM_ONE = 0.9999999999990905;          // 1 - 2^-40
const double TULM_ZERO2 = 8.271806125530277e-25;     // 2^-80
const double TULM_DBL_MAX = 1.7976931348623157e308;
const double TULM_INF = std::numeric_limits<double>::infinity();
const double TULM_NAN = std::numeric_limits<double>::quiet_NaN();

// Raise the module's error (an R error once it crosses the module boundary).
[[noreturn]] void throw_error(const char* message);
[[noreturn]] void throw_error(const std::string& message);
// R warning that is safe to raise from C++ (options(warn = 2) unwinds cleanly).
void tulm_warning(const char* message);
// Call R's flush.console().
void tulm_flush_console();
// Report an allocation failure at the numbered place and raise the error.
[[noreturn]] void alloc_failed(int place, const char* what);

class Ctulm;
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
  bool Sigma_identity;
  bool Sigma_diagonal;
  bool th0out;
  bool exact_fit;
  int kfirst;
  int k0;
  int ndiv;
  double s11, sx1, sxx, rs11, vfirst_sq;     // design inner products
  double s1y, sxy, syy, yy, rss;             // response quantities
  double w_a0;
  double th0, a0;
  double w0, wmax, ygam0, rho_first, rho_last;
  double cx_a0, c0_a0;
  double gam_length;
  double rss_a0, sqrt_rss_a0;
  double ahigh_a, ahigh_th, af_th, af_alo, af_ahi;   // alpha-bound caches
  double nudge_theta;
  // units: the object works on x' = (x - x_shift) / x_scale, y' = y / y_scale
  // and Sigma' = Sigma / Sigma_scale (y_scale^2 = Sigma_scale when the
  // variance is known); every value reported is mapped back
  bool standardise;
  bool quiet = false;                // no diagnostic dumps (the value routines)
  double x_shift, x_scale, y_scale, Sigma_scale;
  // critical level group
  double SL, SL_q, qf3, qchisq3, qf2, qchisq2;
  double S0max3_vu, S0max3_vk, S0max2_vu, S0max2_vk;
  // accuracy group
  double tol_rho, acc, acc_geo, tol_theta, tol_alpha, step_theta, step_alpha;

  // Keys of the alpha-bound caches besides theta: the response version and
  // the critical level in force when the cached values were computed.
  unsigned long y_version;
  unsigned long ahigh_yv, af_yv;
  double ahigh_SL, af_SL;
  int ahigh_method;
  double ahigh_acc = TULM_NAN;     // accuracy in force for the cached ahigh value

  // ---- data as passed ----
  std::vector<double> x_in;
  std::vector<double> y_in;
  std::vector<double> Sigma;       // row-major n x n
  std::vector<int> ixs;            // group ends
  // ---- distinct x values and per-interval tables (m+1 entries) ----
  std::vector<double> xs;
  std::vector<double> f11, fx1, fxx, fdet, ff_left;
  std::vector<double> q10, qx0, thZp_num, thZp_den, f01, f0x, rhosq_max;
  double C[4];
  double C_n;                      // density constant of dimension n
  mutable int sF_k = -1;           // dimension of the cached constant of sF
  mutable double sF_c = 0.0;

  // ---- design vectors ----
  Vector<double> xo, irS1, irSx, u1, u2, nan_n, vfirst, ufirst, ulast;   // n
  Vector<double> nan_d, gam_first, gam_last, gam_left;                    // d
  std::vector< Vector<double> > irS1_r, irSx_r, irS1_l, irSx_l;          // n each
  std::vector< Vector<double> > q1, qx, Mq1;                              // d each
  Vector<double> Mu1;                                                     // d
  Vector<double> y, irsy;                                                 // n
  Vector<double> Wy;                                                      // d
  Matrix<double> rS, irS;                                                 // n x n
  Matrix<double> Q;                                                       // d x n

  // ---- construction (object) ----
  // the class's constructor: checks the model number and the flag, works in
  // standard units
  Ctulm(Rcpp::NumericVector y_arg, Rcpp::NumericVector x_arg, SEXP model_arg, SEXP vk_arg,
        Rcpp::NumericMatrix Sigma_arg);
  // the data's own units when std_units is false
  Ctulm(Rcpp::NumericVector y_arg, Rcpp::NumericVector x_arg, int model_arg,
        bool vk, Rcpp::NumericMatrix Sigma_arg, bool std_units);
  ~Ctulm();
  void initialize();
  void set_units();                  // the x and Sigma scales, applied to x_in and Sigma
  double pick_y_scale(const std::vector<double>& z) const;   // for a whitened response
  void rescale_y(double c);          // a new y scale: the alpha held follows
  double get_C(int k) const;

  // ---- weights and covariance ----
  void set_Sigma();
  void get_rS_irS() const;

  // ---- response and settings ----
  void set_y();
  void set_sy(double* v, METHOD method);
  void set_raw_y(const double* v);   // new raw response, same design
  void set_SL(double s);
  void set_acc(double a);

  // ---- design ----
  void set_x();

  // ---- projections ----
  double ff(double theta, int k) const {
    return (f11[k] * theta - 2.0 * fx1[k]) * theta + fxx[k];
  }
  Vector<double> q_f(double theta, int k) const;
  Vector<double> gam(double theta, int k) const;
  void get_Q();
  void get_M(Matrix<double>* M) const;
  void set_Mq1(const Vector<double>& g0);

  // ---- estimation ----
  // est, when given, receives theta, alpha, beta-prime, beta and the variance
  // (model orientation, the values the estimates table prints)
  double mle(bool print, double* out, double* est = NULL) const;
  void MLE() const;

  // ---- hypothesis set-up ----
  void set_theta0(double theta0, METHOD method);
  bool in_const_region(double t) const;   // gam is a stored constant at t
  // the data interval of t: the smallest k with t <= xs[k], m if none (or NaN)
  int interval_of(double t) const {
    if (ISNAN(t)) return m;
    return (int)(std::lower_bound(xs.begin(), xs.end(), t) - xs.begin());
  }

  // ---- alpha-profile functions and alpha0 set-up ----
  Vector<double> sf(double t, int k) const;
  Vector<double> sfc(double t, int k) const;
  Vector<double> gfr(double t, int k) const;
  Vector<double> gsm(double t, int k) const;
  Vector<double> gbar(double t, int k) const;
  Vector<double> gbar_prime(double t, int k) const;
  void set_alpha0(double alpha0, METHOD method);

  // ---- SL dispatch and approximate F ----
  double sl(double theta0, METHOD method, bool verbose);
  double sl(double theta0, double alpha0, METHOD method, bool verbose);
  double sl_af(int k) const;
  double sl_af2() const;

  // ---- correlation geometry ----
  double rho(double t, int k) const;
  double rho(double t) const;
  double rhosq(double t, int k) const;
  double drho(double t, int k) const;
  double drhosq(double t, int k) const;
  double dgsq(double t, int k) const;
  double rho_inv(double s, int k, int hilo) const;

  // ---- geometric SL, variance unknown ----
  double sl_geo(double* err);
  double geo(double t, double* err) const;
  double geo_ex() const;
  double geo_vu_ex() const;
  double geo_vu_ND(double t, double* err) const;
  double geo_vu_NDab(int k, double a, double b, int hilo, double* err) const;
  double geo_vu_D(double t, double* err) const;
  double Emupr(double t, int k) const;
  static void igeo(double* x, int count, void* ex);
  mutable long geo_neval = 0;      // integrand evaluations since the last sl_geo

  // ---- geometric SL, variance known ----
  double geo_vk_ex() const;
  double geo_vk_ND(double t, double* err) const;
  double geo_vk_NDab(int k, double a, double b, int hilo, double* err) const;
  double geo_vk_D(double t, double* err) const;
  double Emupr_vk(double t, int k) const;
  double amu_by_Omega(double t, int k) const;

  // ---- geometric SL for (theta0, alpha0) ----
  double sl_geo2(double* err);
  double prden(double x, double* acc_err);
  static void igeo2(double* x, int count, void* ex);

  // ---- Monte-Carlo SL ----
  double sl_mc() const;
  double sl_mc2() const;
  bool m_ge_w(double W, const Vector<double>& yv) const;

  // ---- cosine-distribution functions ----
  double F(int k, double x) const;
  double fk(int k, double x) const;
  double sF(int k, double x) const;

  // ---- root finding ----
  double bisect(double x1, double x2, tulm_fun f, int k, double target, double tol);
  double bisect(double x1, double x2, tulm_cfun f, int k, double target, double tol) const;
  double bisect_sl(double x1, double x2, METHOD method, double tol);

  // ---- confidence sets ----
  int ci(METHOD method, double inc, bool print, double* out);
  void ci_ends(METHOD method, double inc, std::vector<double>& ends);   // the ends ci reports
  // interval ends in the user's orientation of x (reversed and negated for a negative model number)
  std::vector<double> user_ends(const std::vector<double>& ends) const;
  int ci_geo(METHOD method, double inc, std::vector<double>& ends);
  int ci_af(METHOD method, std::vector<double>& ends);
  long ci_nsl = 0;                 // SL evaluations of the last interval search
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

  // boundary helpers
  double to_model(double th) const {
    double t = (th - x_shift) / x_scale;
    return model < 1 ? -t : t;
  }
  double to_user(double th) const { return (model < 1 ? -th : th) * x_scale + x_shift; }
  // the user's origin of x in the model's orientation
  double x_origin() const { return model < 1 ? -x_shift : x_shift; }
  double a_user(double a) const { return a * y_scale; }
  double a_model(double a) const { return a / y_scale; }
  double slope_user(double b) const { return b * (y_scale / x_scale); }
  double var_user(double v) const { return v * (y_scale * y_scale / Sigma_scale); }
  void pair_check() const;
  static void level_check(double level);
  static METHOD parse3(const std::string& method);
  static METHOD parse2(const std::string& method);

private:
  Ctulm(const Ctulm&);
  Ctulm& operator=(const Ctulm&);
};

// Integration context for the crossing-intensity integrals.
// (an aggregate: GeoCtx c = {obj, k}; leaves failed false and msg empty)
struct GeoCtx {
  const Ctulm* obj;
  int k;
  bool failed;                     // an error was raised inside the integrand
  std::string msg;                 // its message, raised again after the integrator returns
};

// Integration context for the joint-hypothesis outer integral.
struct Geo2Ctx {
  Ctulm* obj;
  double err;
  int count;
  std::exception_ptr fail;   // first failure inside the integrand, re-raised after the integrator
};

// Internal test hooks (one per area; each returns R_NilValue for an unknown op).
SEXP hooks_engines(Ctulm& o, const std::string& op, Rcpp::NumericVector a);
SEXP hooks_mc(Ctulm& o, const std::string& op, Rcpp::NumericVector a);
SEXP hooks_confsets(Ctulm& o, const std::string& op, Rcpp::NumericVector a);
SEXP hooks_joint(Ctulm& o, const std::string& op, Rcpp::NumericVector a);

// Small vector helpers.
inline double dot(const Vector<double>& a, const Vector<double>& b) {
  double s = 0.0;
  int len = a.size();
  for (int i = 0; i < len; i++) s += a[i] * b[i];
  return s;
}
inline void threshold(Vector<double>& v) {
  int len = v.size();
  for (int i = 0; i < len; i++)
    if (std::fabs(v[i]) < TULM_ZERO) v[i] = 0.0;
}
inline double thresh(double v) { return std::fabs(v) < TULM_ZERO ? 0.0 : v; }
inline void normalise(Vector<double>& v) {
  double s = 0.0;
  int len = v.size();
  for (int i = 0; i < len; i++) s += v[i] * v[i];
  double r = 1.0 / std::sqrt(s);
  for (int i = 0; i < len; i++) v[i] *= r;
}

#endif
