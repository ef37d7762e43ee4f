// The model object: construction and the initialisation sequence (its
// set-up report is report::setup), and the object's operations on a new
// response (its scale, the fit's residual sum of squares, the hypothesis).
#include "tulm.h"
#include "estimation.h"
#include "report.h"
#include <climits>

namespace {
// Shape checks come before any element is read.
R_xlen_t check_lengths(const Rcpp::NumericVector& y_arg, const Rcpp::NumericVector& x_arg) {
  R_xlen_t nx = x_arg.size();
  if (nx < 1) throw_error(_("number of 'x' values less than minimum"));
  // the indices are ints (with room for the doubled sizes of a few tables)
  if (nx > INT_MAX / 2) throw_error(_("too many observations"));
  if (y_arg.size() != nx) throw_error(_("'y' and 'x' must have the same length"));
  return nx;
}

R_xlen_t check_shapes(const Rcpp::NumericVector& y_arg, const Rcpp::NumericVector& x_arg,
                      const Rcpp::NumericMatrix& Sigma_arg) {
  R_xlen_t nx = check_lengths(y_arg, x_arg);
  if (Sigma_arg.nrow() != nx || Sigma_arg.ncol() != nx)
    throw_error(_("'Sigma' must be an n x n matrix, n the length of 'x'"));
  return nx;
}

R_xlen_t check_shapes(const Rcpp::NumericVector& y_arg, const Rcpp::NumericVector& x_arg,
                      const Rcpp::NumericVector& Sigma_diag) {
  R_xlen_t nx = check_lengths(y_arg, x_arg);
  if (Sigma_diag.size() != nx) throw_error(_("'Sigma' given as a vector must have the length of 'x'"));
  return nx;
}

// The covariates as columns: n rows of finite values (checked after the
// shapes of y, x and Sigma).
Columns covariate_columns(const Rcpp::NumericMatrix& Z, R_xlen_t nx) {
  if (Z.nrow() != nx) throw_error(_("'Z' must have n rows, n the length of 'x'"));
  Columns c(Z.ncol(), std::vector<double>(nx));
  for (int j = 0; j < Z.ncol(); j++)
    for (R_xlen_t i = 0; i < nx; i++) {
      double v = Z(i, j);
      if (std::fabs(v) > TULM_DBL_MAX || ISNAN(v)) throw_error(_("invalid 'Z' value"));
      c[j][i] = v;
    }
  return c;
}

void check_model(int model_arg) {
  if (model_arg != 1 && model_arg != 2 && model_arg != -2 && model_arg != 3 && model_arg != -3)
    throw_error(_("'model' must be 1, 2, -2, 3 or -3"));
}

// the model number as given from R: a single whole number
int model_number(SEXP m) {
  if (!(Rf_isInteger(m) || Rf_isReal(m)) || Rf_length(m) != 1) throw_error(_("'model' must be 1, 2, -2, 3 or -3"));
  double v = Rf_asReal(m);
  if (ISNAN(v)) throw_error(_("'model' must be 1, 2, -2, 3 or -3"));
  if (v != std::floor(v)) throw_error(_("'model' must be a whole number"));
  if (std::fabs(v) > 3.0) throw_error(_("'model' must be 1, 2, -2, 3 or -3"));
  check_model((int)v);
  return (int)v;
}

// the variance flag as given from R: TRUE or FALSE
bool known_flag(SEXP v) {
  if (TYPEOF(v) != LGLSXP || Rf_length(v) != 1 || LOGICAL(v)[0] == NA_LOGICAL)
    throw_error(_("'vk' must be TRUE or FALSE"));
  return LOGICAL(v)[0] != 0;
}
}  // namespace

// The class's constructors (standard units inside): Sigma as a matrix, or as
// the vector of its diagonal.  The shapes are checked before the model number
// and the flag.
Ctulm::Ctulm(Rcpp::NumericVector y_arg, Rcpp::NumericVector x_arg, SEXP model_arg, SEXP vk_arg,
             Rcpp::NumericMatrix Sigma_arg)
    : Ctulm(y_arg, x_arg, (check_shapes(y_arg, x_arg, Sigma_arg), model_number(model_arg)),
            known_flag(vk_arg), Sigma_arg, true) {}

Ctulm::Ctulm(Rcpp::NumericVector y_arg, Rcpp::NumericVector x_arg, SEXP model_arg, SEXP vk_arg,
             Rcpp::NumericVector Sigma_diag)
    : Ctulm(y_arg, x_arg, (check_shapes(y_arg, x_arg, Sigma_diag), model_number(model_arg)),
            known_flag(vk_arg), Sigma_diag, true) {}

Ctulm::Ctulm(Rcpp::NumericVector y_arg, Rcpp::NumericVector x_arg, SEXP model_arg, SEXP vk_arg,
             Rcpp::NumericMatrix Sigma_arg, Rcpp::NumericMatrix Z_arg)
    : Ctulm(y_arg, x_arg, (check_shapes(y_arg, x_arg, Sigma_arg), model_number(model_arg)),
            known_flag(vk_arg), Sigma_arg, true, covariate_columns(Z_arg, x_arg.size())) {}

Ctulm::Ctulm(Rcpp::NumericVector y_arg, Rcpp::NumericVector x_arg, SEXP model_arg, SEXP vk_arg,
             Rcpp::NumericVector Sigma_diag, Rcpp::NumericMatrix Z_arg)
    : Ctulm(y_arg, x_arg, (check_shapes(y_arg, x_arg, Sigma_diag), model_number(model_arg)),
            known_flag(vk_arg), Sigma_diag, true, covariate_columns(Z_arg, x_arg.size())) {}

Ctulm::Ctulm(Rcpp::NumericVector y_arg, Rcpp::NumericVector x_arg, int model_arg, bool vk,
             Rcpp::NumericMatrix Sigma_arg, bool std_units, const Columns& Z) {
  R_xlen_t nx = check_shapes(y_arg, x_arg, Sigma_arg);
  init_scalars(nx, model_arg, vk, std_units);
  z_in = Z;
  // a diagonal matrix keeps only its diagonal
  bool diagonal = !tulm_dense_reference;
  for (int j = 0; j < n && diagonal; j++)
    for (int i = 0; i < n; i++)
      if (i != j && !(Sigma_arg(i, j) == 0.0)) {
        diagonal = false;
        break;
      }
  if (!diagonal) Covariance::check_dense_memory((double)n, Covariance::memory_available());
  try {
    y_in.resize(n);
    x_in.resize(n);
    cov = Covariance::make(n, diagonal, units.mirrored);
  } catch (std::bad_alloc& e) {
    report::alloc_failed(3, e.what());
  }
  for (int i = 0; i < n; i++) {
    y_in[i] = y_arg[i];
    x_in[i] = x_arg[i];
  }
  double* S = cov->entries();
  if (diagonal) {
    for (int i = 0; i < n; i++) S[i] = Sigma_arg(i, i);
  } else {
    // the argument is column-major; the object keeps it row-major
    for (int i = 0; i < n; i++)
      for (int j = 0; j < n; j++) S[(size_t)i * n + j] = Sigma_arg(i, j);
  }
  initialize();
}

Ctulm::Ctulm(Rcpp::NumericVector y_arg, Rcpp::NumericVector x_arg, int model_arg, bool vk,
             Rcpp::NumericVector Sigma_diag, bool std_units, const Columns& Z) {
  R_xlen_t nx = check_shapes(y_arg, x_arg, Sigma_diag);
  init_scalars(nx, model_arg, vk, std_units);
  z_in = Z;
  try {
    y_in.resize(n);
    x_in.resize(n);
    cov = Covariance::make(n, true, units.mirrored);
  } catch (std::bad_alloc& e) {
    report::alloc_failed(3, e.what());
  }
  for (int i = 0; i < n; i++) {
    y_in[i] = y_arg[i];
    x_in[i] = x_arg[i];
    cov->entries()[i] = Sigma_diag[i];
  }
  initialize();
}

void Ctulm::init_scalars(R_xlen_t nx, int model_arg, bool vk, bool std_units) {
  check_model(model_arg);
  standardise = std_units;
  units.x_shift = 0.0;
  units.x_scale = units.y_scale = units.Sigma_scale = 1.0;

  model = model_arg;
  units.mirrored = model < 1;
  n = (int)nx;
  vu = !vk;
  model_type = 0;
  d = 0;
  m = 0;
  kfirst = 0;
  hyp.th0out = false;
  response.exact_fit = false;
  hyp.k0 = 0;
  ndiv = 10;
  design.vfirst_sq = 0.0;
  response.s1y = response.sxy = response.syy = response.yy = response.rss = 0.0;
  hyp.w_a0 = hyp.th0 = hyp.a0 = hyp.w0 = hyp.wmax = hyp.ygam0 = hyp.rho_first = hyp.rho_last = 0.0;
  hyp.cx_a0 = hyp.c0_a0 = design.gam_length = hyp.rss_a0 = hyp.sqrt_rss_a0 = 0.0;
  ahigh_cache.a = ahigh_cache.th = af_cache.th = af_cache.alo = af_cache.ahi = 0.0;
  hyp.nudge_theta = 0.0;
  crit = CriticalLevel();
  tol_rho = acc = acc_geo = tol_theta = tol_alpha = step_theta = step_alpha = 0.0;
  response.y_version = 0;
  ahigh_cache.yv = af_cache.yv = 0;
  ahigh_cache.SL = af_cache.SL = TULM_NAN;
  ahigh_cache.method = -1;
  C[0] = C[1] = C[2] = C[3] = 0.0;
  C_n = 0.0;
}

Ctulm::~Ctulm() {}

bool tulm_quiet_setup = false;

// The constructions while it is set print nothing: no set-up report, no
// progress markers, no console notes.  The front end sets it for a quiet
// fit and clears it after the construction, also when that fails.
extern "C" SEXP tulm_value_quiet_setup(SEXP on) {
  tulm_quiet_setup = Rf_asLogical(on) == TRUE;
  return R_NilValue;
}

// Standard units for x and Sigma (units.cpp); for a known variance the y
// scale is the root of Sigma's scale, so y' and Sigma' stay in step.
// Invalid data are left as they are for the checks that follow.
void Ctulm::set_units() {
  x_user = x_in;   // the caller's values, for messages that name them
  units.set_x(x_in);
  double dmax = 0.0;
  bool ok = true;
  const double* S = cov->entries();
  for (size_t i = 0, len = cov->entry_count(); i < len; i++)
    if (!R_FINITE(S[i])) ok = false;
  for (int i = 0; i < n && ok; i++) dmax = std::max(dmax, cov->diagonal_entry(i));
  if (units.set_Sigma(ok ? dmax : 0.0, !vu)) cov->scale_down(units.Sigma_scale);
}

// Scale of a whitened response z (model orientation, the object's Sigma
// units): the root mean square of its part outside the model without a
// change (so that an offset or a trend in y does not hide its spread), or
// its largest absolute value where that part is 0 (an exact fit), or 1.
// Fixed when the variance is known.
double Ctulm::pick_y_scale(const std::vector<double>& z) const {
  if (!vu || !standardise) return units.y_scale;
  double s = 0.0, big = 0.0;
  for (size_t i = 0; i < z.size(); i++) big = std::max(big, std::fabs(z[i]));
  Vector<double> zv(n);
  for (int j = 0; j < n; j++) zv[j] = z[j];
  Vector<double> w = design.Qapply(design.fixed.residual(zv));
  for (int i = 0; i < d; i++) s += w[i] * w[i];
  s = std::sqrt(s / d);
  if (!(s > TULM_ZERO * big) || !R_FINITE(s)) s = big;
  if (!(s > 0.0) || !R_FINITE(s)) return 1.0;
  // a power of 2 near it, so that the rescaling is exact
  int e = (int)std::floor(std::log2(s) + 0.5);
  return std::ldexp(1.0, std::max(-1074, std::min(1023, e)));
}

void Ctulm::rescale_y(double c, double shift) {
  if (c == units.y_scale && shift == units.y_shift) return;
  hyp.a0 = shift == units.y_shift ? hyp.a0 * (units.y_scale / c) : (units.a_user(hyp.a0) - shift) / c;
  units.set_y(c, shift);
}

// ---- the response: new response -> its scale -> the fit -> the hypothesis ----
// The response y_in in standard units: whitened, its scale chosen, then set
// as the object's response (set_sy) with the alpha held in the new units.
void Ctulm::set_y() {
  double shift;
  std::vector<double> z = whitened_y(y_in, standardise && model_type != 2, design, units, shift);
  std::vector<double> v(n);
  // the response in standard units
  double c = pick_y_scale(z);
  for (int i = 0; i < n; i++) v[i] = z[units.row(i, n)] / c;
  rescale_y(c, shift);
  set_sy(&v[0], INIT);
}

// A new response for the same design, in the order of the constructor's y:
// whitened with the object's root and set as if it had been given at
// construction (hypothesis, settings and caches reset).  The response is
// checked before anything changes, so a bad one leaves the object as it was.
void Ctulm::set_raw_y(const double* v) {
  for (int i = 0; i < n; i++)
    if (std::fabs(v[i]) > TULM_DBL_MAX || ISNAN(v[i])) throw_error(_("invalid y value"));
  std::vector<double> keep(y_in);
  double keep_c = units.y_scale, keep_s = units.y_shift, keep_a0 = hyp.a0, keep_th0 = hyp.th0;
  try {
    y_in.assign(v, v + n);
    set_y();
    // the hypothesis of a new construction: nothing of the previous
    // response's state carries over
    set_theta0(design.xs[1], GEO2);
    set_alpha0(response.y[design.ixs[1]], GEO2);
    set_SL(0.05);
    set_acc(0.001);
  } catch (...) {
    // the old response, its scale and its hypothesis state again
    y_in.swap(keep);
    units.set_y(keep_c, keep_s);
    hyp.a0 = keep_a0;
    try {
      set_y();
      set_theta0(keep_th0, GEO2);
      set_alpha0(hyp.a0, GEO2);
    } catch (...) {
    }
    throw;
  }
}

// A whitened response (the object's units): the response's state, the
// residual sum of squares at the fit, and (method not INIT) the hypothesis
// held set up again for it, with the default settings.
void Ctulm::set_sy(double* v, METHOD method) {
  response.set(design, *cov, units, v);
  response.rss = rss_at_fit(design, response, kfirst);
  if (response.rss <= d * response.y_floor * response.y_floor) response.rss = 0.0;
  response.y_version++;
  if (method != INIT) {
    set_theta0(hyp.th0, method);
    set_alpha0(hyp.a0, method);
    set_SL(0.05);
    set_acc(0.001);
  }
}

namespace {

// the model's type, the dimension d of the reduced space and the first
// interval kfirst of the change-point scan
struct ModelShape {
  int model_type, d, kfirst;
};

ModelShape model_shape(int model, int n) {
  switch (model) {
    case 1:
      return {0, n - 2, 1};
    case 2:
    case -2:
      return {1, n - 1, 0};
    default:
      return {2, n, -1};
  }
}

// A large object (several n x n buffers for a general matrix, about 50
// n-vectors for a diagonal one): collect dropped objects first, so that
// objects made in a loop do not pile up waiting for their finalisers (the
// second collection frees what the finalisers of the first released).
void collect_before_large(bool diagonal, int n) {
  if ((diagonal ? 400.0 * n : 40.0 * n * n) > 1e6) {
    R_gc();
    R_gc();
  }
}

}  // namespace

void Ctulm::initialize() {
  // 1. classify Sigma
  cov->classify();

  // 2. set-up report; not composed at all for a quiet construction
  // (formatting n^2 numbers takes longer than the factorisation of a large
  // matrix)
  if (!tulm_quiet_setup) report::setup(*this);

  // 2a. standard units for x and Sigma (the response follows in set_y)
  if (standardise) set_units();

  // 3. model mapping
  set_dimensions();
  report::marker(1);

  // 4. - 5. root and inverse root of Sigma (n x n only for a general matrix)
  factor_covariance();
  report::marker(2);

  // 6. design storage and precomputation
  alloc_design();
  set_x();
  report::marker(3);

  // 7. response
  alloc_response();
  set_y();
  report::marker(4);

  // 8. - 9. hypothesis
  set_theta0(design.xs[1], INIT);
  report::marker(5);
  set_alpha0(response.y[design.ixs[1]], INIT);
  report::marker(6);

  // 10. - 11. settings
  crit.SL_q = -1.0;
  set_SL(0.05);
  report::marker(7);
  report::console_format();
  hyp.nudge_theta = 0.00001;
  set_acc(0.001);
  report::marker(8);

  // 12. - 13.
  set_density_constants();
  reset_alpha_caches();
  report::marker(9);
}

// Step 3: the model type, the residual dimension d (less the covariates)
// and the first interval of the curve, for the object and its design.
void Ctulm::set_dimensions() {
  ModelShape shape = model_shape(model, n);
  model_type = shape.model_type;
  int p = (int)z_in.size();
  d = shape.d - p;
  kfirst = shape.kfirst;
  // the residual dimension the engines need: 3 (2 when the variance is
  // known), as the model's minimum number of observations gives without
  // covariates
  if (p > 0 && d < (vu ? 3 : 2))
    throw_error(tfm::format(_("model %d with %d covariates needs at least %d observations"), model, p,
                            (n - shape.d) + p + (vu ? 3 : 2)));
  design.n = n;
  design.d = d;
  design.p = p;
  design.model_type = model_type;
  design.cov = cov.get();
}

// Steps 4 - 5: the covariance's storage, its factorisation and, with
// covariates, the projection off them.
void Ctulm::factor_covariance() {
  collect_before_large(cov->diagonal(), n);
  try {
    cov->allocate();
  } catch (std::bad_alloc& e) {
    report::alloc_failed(3, e.what());
  }
  cov->factor();
  if (!z_in.empty()) add_covariates();
}

// Step 5 with covariates: the whitening becomes W followed by the
// projection off the whitened covariates (model orientation).
void Ctulm::add_covariates() {
  Columns zm(z_in.size(), std::vector<double>(n));
  for (size_t j = 0; j < z_in.size(); j++)
    for (int i = 0; i < n; i++) zm[j][i] = z_in[j][units.row(i, n)];
  std::unique_ptr<Covariance> c(new CovariateWhitening(std::move(cov), zm));
  cov = std::move(c);
  design.cov = cov.get();
}

// Step 6 of initialize, after the storage: the design from x, the number of
// distinct x values, and the hypothesis's per-interval tables and the
// Monte-Carlo engine's, emptied for the new design.
void Ctulm::set_x() {
  design.build(x_in, x_user, model, vu, units);
  m = design.m;
  // a general Sigma's inverse is summed into the Gram tables: released
  if (!cov->diagonal()) cov->release_inverse();
  try {
    int mm = m + 1;
    for (std::vector<double>* t : {&hyp.q10, &hyp.qa0, &hyp.zp_num, &hyp.zp_den, &hyp.f01,
                                   &hyp.f0a, &hyp.rhosq_max})
      t->assign(mm, 0.0);
  } catch (std::bad_alloc& e) {
    report::alloc_failed(5, e.what());
  }
  mc_tables.clear();
  hyp.Mq1.clear();
}

// Step 6 of initialize: the design's storage; d < 1 is caught by the
// minimum-count test of set_x, so storage is made with at least length 1.
void Ctulm::alloc_design() {
  try {
    int dd = d > 0 ? d : 1;
    for (Vector<double>* v : {&design.xo, &design.nan_n, &design.vfirst, &design.ufirst, &design.ulast})
      *v = Vector<double>(n, 0.0);
    for (Vector<double>* v : {&design.nan_d, &design.gam_first, &design.gam_last, &design.gam_left, &hyp.Mu1})
      *v = Vector<double>(dd, 0.0);
    design.ixs.assign(n, 0);
  } catch (std::bad_alloc& e) {
    report::alloc_failed(4, e.what());
  }
}

// step 7 of initialize: the response's storage
void Ctulm::alloc_response() {
  try {
    response.y = Vector<double>(n, 0.0);
    response.irsy = Vector<double>(n, 0.0);
    response.Wy = Vector<double>(d, 0.0);
  } catch (std::bad_alloc& e) {
    report::alloc_failed(6, e.what());
  }
}

// 12. density constants
void Ctulm::set_density_constants() {
  // of dimensions nc - 4 .. nc, nc = n less the covariates (engine_util.h's fk_of)
  int nc = n - design.p;
  for (int j = 0; j < 4; j++) C[j] = cosine_law::get_C(nc - 1 - j);
  C_n = cosine_law::get_C(nc);
}

// 13. alpha-bound caches
void Ctulm::reset_alpha_caches() {
  ahigh_cache.a = 0.0;
  ahigh_cache.th = TULM_INF;
  af_cache.th = TULM_INF;
  af_cache.alo = 0.0;
  af_cache.ahi = 0.0;
}

SlInputs Ctulm::inputs() {
  SlInputs in = static_cast<const Ctulm&>(*this).inputs();
  in.tally = &counters;
  return in;
}

SlInputs Ctulm::inputs() const {
  return SlInputs{design, response, hyp, crit, cfg,
                  model_type, n, d, m, kfirst, vu, quiet,
                  acc, acc_geo, tol_rho, step_theta, C, C_n,
                  sf_cache, geo_bounds, NULL, cov->diagonal()};
}

// ---- the hypothesis (hypothesis.h) ----

HypSizes Ctulm::hyp_sizes() const {
  return HypSizes{model_type, n, d, m, kfirst, vu, cfg.fast};
}

// The hypothesis sets theta0 up from the design and the response; the
// object's own share is the Monte-Carlo engine's.
void Ctulm::set_theta0(double theta0, METHOD method) {
  hyp.set_theta0(design, response, hyp_sizes(), theta0, method);
  // the Monte-Carlo engine needs a defined, non-zero direction gam(th0);
  // its draws work in observation space and need no d-vector per interval.
  // The reference draws in the M coordinates build those tables (O(n d))
  // when they are used.
  hyp.mc_coords = false;
  if ((method == INIT || method == MC) && !hyp.th0out) {
    Vector<double> g0 = design.gam(hyp.th0, hyp.k0);
    threshold(g0);
    mc_basis::check(g0, d);
  }
  if (method == MC && !cfg.fast) mc_reference();
}

void Ctulm::set_alpha0(double alpha0, METHOD method) {
  hyp.set_alpha0(design, response, hyp_sizes(), alpha0, method);
}
