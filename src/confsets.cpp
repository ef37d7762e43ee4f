// Confidence sets: root finding, the alpha-profile basis functions and the
// alpha0 set-up, the confidence interval for theta, the alpha bounds at a
// fixed theta and the joint confidence region.
#include "tulm.h"
#include <iomanip>

// ===================================================================
// Alpha-profile functions: orthonormal basis of the model space at t
// ===================================================================

Vector<double> Ctulm::sf(double t, int k) const {
  Vector<double> v(n);
  const Vector<double>& a = irSx_r[k];
  const Vector<double>& b = irS1_r[k];
  for (int i = 0; i < n; i++) v[i] = a[i] - t * b[i];
  return v;
}

Vector<double> Ctulm::sfc(double t, int k) const {
  Vector<double> v(n);
  const Vector<double>& a = irSx_l[k];
  const Vector<double>& b = irS1_l[k];
  for (int i = 0; i < n; i++) v[i] = a[i] - t * b[i];
  return v;
}

Vector<double> Ctulm::gfr(double t, int k) const {
  if (t >= xs[m - 1]) return nan_n;
  if (xs[m - 2] <= t && t < xs[m - 1]) return ulast;
  Vector<double> v = sf(t, k);
  normalise(v);
  return v;
}

Vector<double> Ctulm::gsm(double t, int k) const {
  if (t <= xs[0]) return nan_n;
  if (Sigma_diagonal) {
    if (xs[0] < t && t < xs[1]) return ufirst;
    Vector<double> v = sfc(t, k);
    normalise(v);
    return v;
  }
  if (xs[0] < t && t <= xs[1]) {
    Vector<double> g = gfr(t, k);
    double c = dot(vfirst, g);
    double r = 1.0 / std::sqrt(vfirst_sq - c * c);
    Vector<double> v(n);
    for (int i = 0; i < n; i++) v[i] = (vfirst[i] - c * g[i]) * r;
    return v;
  }
  Vector<double> a = sfc(t, k), b = sf(t, k);
  double c = dot(a, b) / dot(b, b);
  for (int i = 0; i < n; i++) a[i] = a[i] - c * b[i];
  normalise(a);
  return a;
}

Vector<double> Ctulm::gbar_prime(double t, int k) const {
  if (t >= xs[m - 1] || (model_type == 0 && t <= xs[0])) return nan_n;
  Vector<double> g = gfr(t, k);
  double c = dot(u1, g);
  Vector<double> v(n);
  for (int i = 0; i < n; i++) v[i] = u1[i] - c * g[i];
  normalise(v);
  return v;
}

Vector<double> Ctulm::gbar(double t, int k) const {
  if (t >= xs[m - 1] || (model_type == 0 && t <= xs[0])) return nan_n;
  Vector<double> g = gfr(t, k);
  double c1 = dot(u1, g);
  Vector<double> s = gsm(t, k);
  double c2 = dot(u1, s);
  Vector<double> v(n);
  for (int i = 0; i < n; i++) v[i] = (u1[i] - c2 * s[i]) - c1 * g[i];
  normalise(v);
  return v;
}

static void clean_first(Vector<double>& v, int d) {
  for (int i = 0; i < d; i++)
    if (std::fabs(v[i]) < TULM_ZERO) v[i] = 0.0;
}

void Ctulm::set_alpha0(double alpha0, METHOD method) {
  if (std::fabs(alpha0) > TULM_DBL_MAX || ISNAN(alpha0)) throw_error(_("invalid 'alpha0' value"));
  a0 = alpha0;
  Vector<double> r(n);
  for (int i = 0; i < n; i++) r[i] = irsy[i] - a0 * irS1[i];
  bool coeffs = method != AF && method != AF2;
  if (model_type == 0 || model_type == 1) {
    double raw;
    if (model_type == 0) {
      if (th0out) {
        Vector<double> h(n);
        for (int i = 0; i < n; i++) h[i] = irSx[i] - th0 * irS1[i];
        double rh = dot(r, h);
        raw = dot(r, r) - rh * rh / dot(h, h);
      } else {
        Vector<double> s = gsm(th0, k0), g = gfr(th0, k0), b = gbar(th0, k0);
        clean_first(s, d);
        clean_first(g, d);
        clean_first(b, d);
        double rs = dot(r, s), rg = dot(r, g);
        raw = dot(r, r) - rs * rs - rg * rg;
        if (coeffs) {
          double D = dot(u1, g) * dot(u2, s) - dot(u1, s) * dot(u2, g);
          cx_a0 = -std::sqrt(std::max(0.0, raw)) * D;
          c0_a0 = dot(r, b) * D + ygam0;
        }
      }
    } else {
      if (th0out) {
        raw = dot(r, r);
      } else {
        Vector<double> g = gfr(th0, k0), bp = gbar_prime(th0, k0);
        clean_first(g, d);
        clean_first(bp, d);
        double rg = dot(r, g);
        raw = dot(r, r) - rg * rg;
        if (coeffs) {
          double D = dot(u1, g);
          cx_a0 = -std::sqrt(std::max(0.0, raw)) * D;
          c0_a0 = dot(r, bp) * D + ygam0;
        }
      }
    }
    rss_a0 = raw;
    sqrt_rss_a0 = std::sqrt(std::max(0.0, raw));
  }
  if (rss_a0 < TULM_ZERO) rss_a0 = 0.0;
  if (sqrt_rss_a0 < TULM_ZERO) sqrt_rss_a0 = 0.0;
  if (rss == 0.0) w_a0 = 1.0;
  else w_a0 = std::sqrt(std::max(0.0, 1.0 - rss / rss_a0));
}

// ===================================================================
// Root finding
// ===================================================================

// Shared halving loop; g is the difference to the target.  Returns the end
// of the final bracket on the side that the sign of tol asks for.
template <class G>
static double halve(double x1, double x2, double g1, double tol, G g, bool& converged) {
  double a = x1, b = x2, fa = g1;
  converged = true;
  if (std::fabs(x1 - x2) > std::fabs(tol)) {
    int i = 0;
    while (true) {
      double mid = 0.5 * (a + b);
      double gm = g(mid);
      if (fa * gm <= 0.0) {
        if (fa == gm) {
          fa = gm;
          a = mid;
        } else {
          b = mid;
        }
      } else {
        fa = gm;
        a = mid;
      }
      i++;
      if (std::fabs(a - b) <= std::fabs(tol)) break;
      if (i >= 50) {
        converged = false;
        break;
      }
    }
  }
  if (tol < 0.0) return fa <= 0.0 ? a : b;
  return fa >= 0.0 ? a : b;
}

static bool cannot_start(double g1, double g2) {
  double p = g1 * g2;
  return p > 0.0 || g1 == g2 || ISNAN(p);
}

double Ctulm::bisect(double x1, double x2, tulm_fun f, int k, double target, double tol) {
  double g1 = (this->*f)(x1, k) - target;
  double g2 = (this->*f)(x2, k) - target;
  if (cannot_start(g1, g2)) {
    Rcpp::Rcout << _("'bisect' to find x such that f(x)=0 starting from input values:") << std::endl;
    Rcpp::Rcout << "x1, x2, f(x1), f(x2) =  " << x1 << " " << x2 << " " << g1 << " " << g2 << std::endl;
    throw_error(_("'bisect' cannot find interim point from starting values"));
  }
  bool ok;
  double r = halve(x1, x2, g1, tol, [&](double x) { return (this->*f)(x, k) - target; }, ok);
  if (!ok) {
    tulm_warning(_("'bisect' failed to reach tolerance after maximum number of iterations"));
    throw_error("debug");
  }
  return r;
}

double Ctulm::bisect(double x1, double x2, tulm_cfun f, int k, double target, double tol) const {
  double g1 = (this->*f)(x1, k) - target;
  double g2 = (this->*f)(x2, k) - target;
  if (cannot_start(g1, g2)) {
    Rcpp::Rcout << "const " << _("'bisect' to find x such that f(x)=0 starting from input values:") << std::endl;
    Rcpp::Rcout << "x1, x2, f(x1), f(x2) =  " << x1 << " " << x2 << " " << g1 << " " << g2 << std::endl;
    Rcpp::Rcout << "y " << y << std::endl;
    throw_error(_("'bisect' const  cannot find interim point from starting values"));
  }
  bool ok;
  double r = halve(x1, x2, g1, tol, [&](double x) { return (this->*f)(x, k) - target; }, ok);
  if (!ok) {
    tulm_warning(_("'bisect' const  failed to reach tolerance after maximum number of iterations"));
    Rcpp::Rcout << "y " << y << std::endl;
    throw_error("debug");
  }
  return r;
}

double Ctulm::bisect_sl(double x1, double x2, METHOD method, double tol) {
  double g1 = sl(x1, method, false) - SL;
  double g2 = sl(x2, method, false) - SL;
  if (std::fabs(g1) < TULM_ZERO && std::fabs(g1 - g2) < TULM_ZERO) return 0.5 * (x1 + x2);
  if (cannot_start(g1, g2) || std::fabs(g1 * g2) > 1.0) {
    Rcpp::Rcout << _("'bisect_sl' to find x such that sl(x) = critical SL, starting from input values:")
                << std::endl;
    Rcpp::Rcout << "x1, x2, sl(x1), sl(x2) =  " << x1 << " " << x2 << " " << g1 + SL << " " << g2 + SL
                << std::endl;
    throw_error(_("'bisect_sl' cannot find interim point from starting values"));
  }
  bool ok;
  double r = halve(x1, x2, g1, tol, [&](double x) { return sl(x, method, false) - SL; }, ok);
  if (!ok) {
    tulm_warning(_("'bisect_sl' failed to reach tolerance after maximum number of iterations"));
    throw_error("debug");
  }
  return r;
}

// ===================================================================
// Confidence interval for theta
// ===================================================================

int Ctulm::ci(METHOD, double, bool, double*) { throw_error(_("confidence intervals are not built yet")); }
int Ctulm::ci_geo(METHOD, double, double*) { throw_error(_("confidence intervals are not built yet")); }
int Ctulm::ci_af(METHOD, double*) { throw_error(_("confidence intervals are not built yet")); }

// ===================================================================
// Alpha bounds at a fixed theta
// ===================================================================

double Ctulm::ahigh(METHOD, double) { throw_error(_("joint confidence regions are not built yet")); }
double Ctulm::a_af(double, int) { throw_error(_("joint confidence regions are not built yet")); }
double Ctulm::a_sl(METHOD, double, int) { throw_error(_("joint confidence regions are not built yet")); }
double Ctulm::sl_a(double, int) { throw_error(_("joint confidence regions are not built yet")); }

// ===================================================================
// Joint confidence region
// ===================================================================

int Ctulm::cr(METHOD, double, bool, double*) { throw_error(_("joint confidence regions are not built yet")); }
