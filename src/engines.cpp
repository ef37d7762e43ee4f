// Significance-level engines: dispatch and approximate F, correlation
// geometry, geometric SLs, Monte-Carlo SLs, cosine-distribution functions.
#include "tulm.h"
#include <iomanip>

// ===================================================================
// Cosine-distribution functions.  Dimension k: X = <U, e> for U uniform
// on the unit sphere of R^(k+1); X has density c_k (1 - x^2)^(k/2 - 1).
// ===================================================================

double Ctulm::get_C(int k) const {
  if (k % 2 != 0) {
    int h = (k - 1) / 2;
    double c = 1.0;
    for (int b = h; b >= 1; b--) c = c * b / (b - 0.5);
    return c / M_PI;
  }
  if (k < 4) return 0.5;
  double p = 1.0;
  for (int j = k / 2 - 1; j >= 1; j--) p = p * (j + 0.5) / j;
  return 0.5 * p;
}

double Ctulm::F(int k, double x) const {
  if (x < -TULM_ONE) return 0.0;
  if (x > TULM_ONE) return 1.0;
  return Rf_pt(x * std::sqrt(k / (1.0 - x * x)), (double)k, 1, 0);
}

double Ctulm::fk(int k, double x) const {
  if (std::fabs(x) >= 1.0) return 0.0;
  double c;
  if (k == n) c = C_n;
  else if (k >= n - 4 && k <= n - 1) c = C[n - 1 - k];
  else c = get_C(k);
  return std::pow(1.0 - x * x, k / 2.0 - 1.0) * c;
}

double Ctulm::sF(int k, double x) const {
  if (k < 0 || ISNAN(x)) {
    Rcpp::Rcout << "sF k arg vu  " << k << " " << x << " " << (vu ? 1 : 0) << std::endl;
    Rcpp::Rcout << "y  " << y << std::endl;
    Rcpp::Rcout << "irsy  " << irsy << std::endl;
    throw_error(_("'sF': invalid input"));
  }
  if (x <= -TULM_ONE) return 0.0;
  if (x >= TULM_ONE) return 1.0;
  double a = 1.0 - x * x;
  if (k % 2 == 0) {
    int j = k / 2;
    double S = 0.0;
    if (j > 0) {
      double c = a / 2.0;
      for (int i = 1; i <= 2 * j - 1; i += 2) {
        S += c;
        c = c * i * a / (i + 3);
      }
    }
    return (x + 1.0 - S) / 2.0;
  }
  int j = (k - 1) / 2;
  double S = 0.0;
  if (j > 0) {
    double c = a / 3.0;
    for (int i = 2; i <= 2 * j; i += 2) {
      S += c;
      c = c * i * a / (i + 3);
    }
  }
  return (std::asin(x) * x + (1.0 - S) * std::sqrt(a)) / M_PI + x / 2.0;
}

// ===================================================================
// SL dispatch and approximate F
// ===================================================================

static void sl_final_check(const Ctulm& o, double s, bool theta_only) {
  if (ISNAN(s) || std::fabs(s) > TULM_DBL_MAX) {
    Rcpp::Rcout << "sL= " << s << std::endl;
    if (theta_only) Rcpp::Rcout << "th0  " << o.th0 << std::endl;
    Rcpp::Rcout << "y  " << o.y << std::endl;
    throw_error("debug");
  }
}

static void sl_tag(METHOD method, double err) {
  switch (method) {
    case AF:
      Rcpp::Rcout << "AF" << std::endl;
      break;
    case GEO:
      Rcpp::Rcout << "CLR  int.er.< " << err << std::endl;
      break;
    case MC:
      Rcpp::Rcout << "CLR-MC" << std::endl;
      break;
    default:
      break;
  }
}

double Ctulm::sl(double theta0, METHOD method, bool verbose) {
  double s = 1.0, err = 0.0;
  double T;
  if (exact_fit) {
    double t = mle(false, NULL);
    if (ISNAN(t)) s = 1.0;
    else if (t == theta0) s = 1.0;
    else if (model_type == 1 && t == xs[0]) s = theta0 <= t ? 1.0 : 0.0;
    else s = 0.0;
    if (verbose) {
      T = model > 0 ? theta0 : -theta0;
      Rcpp::Rcout << _("  for theta0= ") << T << "  SL= " << s << std::endl << std::endl;
    }
    sl_final_check(*this, s, true);
    return s;
  }
  set_theta0(theta0, method);
  s = 1.0;
  if (std::fabs(w0) < wmax) {
    switch (method) {
      case GEO:
        s = sl_geo(&err);
        break;
      case GEO2: {
        double a = ahigh(GEO, th0);
        set_alpha0(a, GEO2);
        s = sl_geo2(&err);
        break;
      }
      case AF:
        s = sl_af(0);
        break;
      case AF2:
        s = sl_af(2);
        break;
      case MC:
        s = sl_mc();
        break;
      default:
        s = 1.0;
    }
  }
  if (verbose) {
    T = model > 0 ? th0 : -th0;
    Rcpp::Rcout << _("  for theta0= ") << T << "  SL= " << s << _("  by method ");
    sl_tag(method, err);
    Rcpp::Rcout << std::endl;
  }
  sl_final_check(*this, s, true);
  return s;
}

double Ctulm::sl(double theta0, double alpha0, METHOD method, bool verbose) {
  double s = 0.0, err = 0.0;
  bool exact = exact_fit;
  if (exact) {
    double t = mle(false, NULL);
    if (ISNAN(t) || (t == xs[0] && theta0 <= t)) {
      double y0 = y[ixs[0]], y1 = y[ixs[1]];
      double b = (y1 - y0) / (xs[1] - xs[0]);
      s = std::fabs(alpha0 - (y0 + b * (theta0 - xs[0]))) < TULM_ZERO ? 1.0 : 0.0;
    } else {
      set_theta0(theta0, method);
      set_alpha0(alpha0, method);
      s = rss_a0 < TULM_ZERO ? 1.0 : 0.0;
    }
  } else {
    set_theta0(theta0, method);
    set_alpha0(alpha0, method);
    switch (method) {
      case GEO:
        s = sl_geo2(&err);
        break;
      case AF:
        s = sl_af2();
        break;
      case MC:
        s = sl_mc2();
        break;
      default:
        s = 1.0;
    }
  }
  if (verbose) {
    double t = exact ? theta0 : th0;
    double T = model > 0 ? t : -t;
    Rcpp::Rcout << _(" for (th0,a0)= ( ") << T << ", " << alpha0 << " )   SL= " << s;
    if (exact) {
      Rcpp::Rcout << std::endl << std::endl;
    } else {
      Rcpp::Rcout << _("  by method ");
      sl_tag(method, err);
        Rcpp::Rcout << std::endl;
    }
  }
  sl_final_check(*this, s, false);
  return s;
}

double Ctulm::sl_af(int k) const {
  double q = 1.0 + (th0out ? 1.0 : 0.0) + (k == 2 ? 1.0 : 0.0);
  double S0 = yy - ygam0 * ygam0;
  if (!vu) return 1.0 - Rf_pchisq(std::fabs(S0 - rss), q, 1, 0);
  return 1.0 - Rf_pf(((d - 2) / q) * std::fabs(S0 / rss - 1.0), q, (double)(d - 2), 1, 0);
}

double Ctulm::sl_af2() const {
  double q = 2.0 + (th0out ? 1.0 : 0.0);
  if (!vu) return 1.0 - Rf_pchisq(std::fabs(rss_a0 - rss), q, 1, 0);
  return 1.0 - Rf_pf(((d - 2) / q) * std::fabs(rss_a0 / rss - 1.0), q, (double)(d - 2), 1, 0);
}

// ===================================================================
// Correlation geometry
// ===================================================================

// (not built yet)

// ===================================================================
// Geometric SL, variance unknown and known
// ===================================================================

double Ctulm::sl_geo(double*) { throw_error(_("the 'clr' method is not built yet")); }

// ===================================================================
// Geometric SL for (theta0, alpha0)
// ===================================================================

double Ctulm::sl_geo2(double*) { throw_error(_("the 'clr' method for (theta0, alpha0) is not built yet")); }

// ===================================================================
// Monte-Carlo SL
// ===================================================================

double Ctulm::sl_mc() const { throw_error(_("the 'mc' method is not built yet")); }
double Ctulm::sl_mc2() const { throw_error(_("the 'mc' method is not built yet")); }
