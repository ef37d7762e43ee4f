// The model object: construction, the initialisation sequence and the
// set-up report.
#include "tulm.h"
#include <sstream>

Ctulm::Ctulm(Rcpp::NumericVector y_arg, Rcpp::NumericVector x_arg, int model_arg, bool vk,
             Rcpp::NumericMatrix Sigma_arg) {
  // Shape checks come before any element is read.
  R_xlen_t nx = x_arg.size();
  if (nx < 1) throw_error(_("number of 'x' values less than minimum"));
  if (nx > 46340) throw_error(_("too many observations"));
  if (y_arg.size() != nx) throw_error(_("'y' and 'x' must have the same length"));
  if (Sigma_arg.nrow() != nx || Sigma_arg.ncol() != nx)
    throw_error(_("'Sigma' must be an n x n matrix, n the length of 'x'"));
  init_scalars(nx, model_arg, vk);
  // a diagonal matrix keeps only its diagonal
  bool diagonal = !tulm_dense_reference;
  for (int j = 0; j < n && diagonal; j++)
    for (int i = 0; i < n; i++)
      if (i != j && !(Sigma_arg(i, j) == 0.0)) {
        diagonal = false;
        break;
      }
  try {
    y_in.resize(n);
    x_in.resize(n);
    if (diagonal) sig_d.resize(n);
    else Sigma.resize((size_t)n * n);
  } catch (std::bad_alloc& e) {
    alloc_failed(3, e.what());
  }
  for (int i = 0; i < n; i++) {
    y_in[i] = y_arg[i];
    x_in[i] = x_arg[i];
  }
  if (diagonal) {
    for (int i = 0; i < n; i++) sig_d[i] = Sigma_arg(i, i);
  } else {
    // the argument is column-major; the object keeps it row-major
    for (int i = 0; i < n; i++)
      for (int j = 0; j < n; j++) Sigma[(size_t)i * n + j] = Sigma_arg(i, j);
  }
  initialize();
}

Ctulm::Ctulm(Rcpp::NumericVector y_arg, Rcpp::NumericVector x_arg, int model_arg, bool vk,
             Rcpp::NumericVector Sigma_diag) {
  R_xlen_t nx = x_arg.size();
  if (nx < 1) throw_error(_("number of 'x' values less than minimum"));
  if (nx > 46340) throw_error(_("too many observations"));
  if (y_arg.size() != nx) throw_error(_("'y' and 'x' must have the same length"));
  if (Sigma_diag.size() != nx) throw_error(_("'Sigma' given as a vector must have the length of 'x'"));
  init_scalars(nx, model_arg, vk);
  try {
    y_in.resize(n);
    x_in.resize(n);
    sig_d.resize(n);
  } catch (std::bad_alloc& e) {
    alloc_failed(3, e.what());
  }
  for (int i = 0; i < n; i++) {
    y_in[i] = y_arg[i];
    x_in[i] = x_arg[i];
    sig_d[i] = Sigma_diag[i];
  }
  initialize();
}

void Ctulm::init_scalars(R_xlen_t nx, int model_arg, bool vk) {
  if (model_arg != 1 && model_arg != 2 && model_arg != -2 && model_arg != 3 && model_arg != -3)
    throw_error(_("'model' must be 1, 2, -2, 3 or -3"));

  model = model_arg;
  n = (int)nx;
  vu = !vk;
  model_type = 0;
  d = 0;
  m = 0;
  kfirst = 0;
  th0out = false;
  exact_fit = false;
  k0 = 0;
  ndiv = 10;
  s11 = sx1 = sxx = rs11 = vfirst_sq = 0.0;
  s1y = sxy = syy = yy = rss = 0.0;
  w_a0 = th0 = a0 = w0 = wmax = ygam0 = rho_first = rho_last = 0.0;
  cx_a0 = c0_a0 = gam_length = rss_a0 = sqrt_rss_a0 = 0.0;
  ahigh_a = ahigh_th = af_th = af_alo = af_ahi = 0.0;
  nudge_theta = 0.0;
  SL = SL_q = qf3 = qchisq3 = qf2 = qchisq2 = 0.0;
  S0max3_vu = S0max3_vk = S0max2_vu = S0max2_vk = 0.0;
  tol_rho = acc = acc_geo = tol_theta = tol_alpha = step_theta = step_alpha = 0.0;
  y_version = 0;
  ahigh_yv = af_yv = 0;
  ahigh_SL = af_SL = TULM_NAN;
  ahigh_method = -1;
  C[0] = C[1] = C[2] = C[3] = 0.0;
  C_n = 0.0;
}

Ctulm::~Ctulm() {}

static void marker(int i) { Rcpp::Rcout << "i here" << i << std::endl; }

void Ctulm::initialize() {
  // 1. classify Sigma
  Sigma_diagonal = Sigma.empty();
  Sigma_identity = Sigma_diagonal;
  for (int i = 0; i < n && Sigma_identity; i++)
    if (!(sig_d[i] == 1.0)) Sigma_identity = false;

  // 2. set-up report, composed first and written at once (a large matrix
  // would otherwise cost one console write per entry)
  std::ostringstream os;
  os.copyfmt(Rcpp::Rcout);
  os << '\n' << _("initializing:") << '\n';
  os << _("model ") << model << (vu ? _("  with variance unknown") : _("  with variance known"))
              << '\n';
  os << "y = ";
  for (int i = 0; i < n; i++) os << " " << y_in[i];
  os << '\n';
  os << "x = ";
  for (int i = 0; i < n; i++) os << " " << x_in[i];
  os << '\n';
  if (Sigma_diagonal && !Sigma_identity) {
    os << (vu ? _("weights:  ") : _("variances:  "));
    for (int i = 0; i < n; i++) os << " " << sig_d[i];
  } else if (!Sigma_diagonal) {
    os << (vu ? _("weights matrix:  ") : _("variance-covariance matrix:  "));
    os << n << " " << n << '\n';
    for (int i = 0; i < n; i++) {
      for (int j = 0; j < n; j++) os << Sigma[(size_t)i * n + j] << " ";
      os << '\n';
    }
  }
  os << '\n';
  Rcpp::Rcout << os.str() << std::flush;

  // 3. model mapping
  switch (model) {
    case 1:
      model_type = 0;
      d = n - 2;
      kfirst = 1;
      break;
    case 2:
    case -2:
      model_type = 1;
      d = n - 1;
      kfirst = 0;
      break;
    default:
      model_type = 2;
      d = n;
      kfirst = -1;
      break;
  }
  marker(1);

  // 4. a large object (several n x n buffers for a general matrix, about
  // 50 n-vectors for a diagonal one): collect dropped objects first, so that
  // objects made in a loop do not pile up waiting for their finalisers (the
  // second collection frees what the finalisers of the first released)
  if ((Sigma_diagonal ? 400.0 * n : 40.0 * n * n) > 1e6) {
    R_gc();
    R_gc();
  }

  // 5. root and inverse root of Sigma (n x n only for a general matrix)
  try {
    if (Sigma_diagonal) {
      wd.assign(n, 0.0);
      rwd.assign(n, 0.0);
    } else {
      irS.resize(n, n);
    }
  } catch (std::bad_alloc& e) {
    alloc_failed(3, e.what());
  }
  set_Sigma();
  marker(2);

  // 6. design storage and precomputation; d < 1 is caught by the
  // minimum-count test of set_x, so storage is made with at least length 1
  try {
    int dd = d > 0 ? d : 1;
    xo = Vector<double>(n, 0.0);
    irS1 = Vector<double>(n, 0.0);
    irSx = Vector<double>(n, 0.0);
    u1 = Vector<double>(n, 0.0);
    u2 = Vector<double>(n, 0.0);
    nan_n = Vector<double>(n, 0.0);
    vfirst = Vector<double>(n, 0.0);
    ufirst = Vector<double>(n, 0.0);
    ulast = Vector<double>(n, 0.0);
    nan_d = Vector<double>(dd, 0.0);
    gam_first = Vector<double>(dd, 0.0);
    gam_last = Vector<double>(dd, 0.0);
    gam_left = Vector<double>(dd, 0.0);
    Mu1 = Vector<double>(dd, 0.0);
    ixs.assign(n, 0);
  } catch (std::bad_alloc& e) {
    alloc_failed(4, e.what());
  }
  set_x();
  marker(3);

  // 7. response
  try {
    y = Vector<double>(n, 0.0);
    irsy = Vector<double>(n, 0.0);
    Wy = Vector<double>(d, 0.0);
  } catch (std::bad_alloc& e) {
    alloc_failed(6, e.what());
  }
  set_y();
  marker(4);

  // 8. - 9. hypothesis
  set_theta0(xs[1], INIT);
  marker(5);
  set_alpha0(y[ixs[1]], INIT);
  marker(6);

  // 10. - 11. settings
  SL_q = -1.0;
  set_SL(0.05);
  marker(7);
  Rcpp::Rcout.precision(6);
  nudge_theta = 0.00001;
  set_acc(0.001);
  marker(8);

  // 12. density constants
  C[0] = get_C(n - 1);
  C[1] = get_C(n - 2);
  C[2] = get_C(n - 3);
  C[3] = get_C(n - 4);
  C_n = get_C(n);

  // 13. alpha-bound caches
  ahigh_a = 0.0;
  ahigh_th = TULM_INF;
  af_th = TULM_INF;
  af_alo = 0.0;
  af_ahi = 0.0;
  marker(9);
}
