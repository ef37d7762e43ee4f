// Single Gauss-Kronrod rules on a finite interval [a, b] (a > b allowed: the
// integral from a to b).  Stateless: the integrand is a callable
// f(double* x, int count) that replaces the count abscissae x[0 .. count) by
// the integrand's values there (the calling convention of R's integr_fn, so
// that an integrand evaluates all nodes of a rule at once); the rules return
// their values in a small struct.  The adaptive routines stay R's (Rdqags,
// Rdqagi); these are the single rules the fast paths try first.
#ifndef TULM_QUADRATURE_H
#define TULM_QUADRATURE_H

#include <R_ext/Applic.h>
#include <cfloat>
#include <cmath>
#include <algorithm>

namespace quadrature {

// the nodes c -+ hl x[j] of a symmetric rule, in pairs, into v[0 .. 2 k);
// its centre c goes to v[2 k] by the caller
inline void symmetric_nodes(double c, double hl, const double* x, int k, double* v) {
  for (int j = 0; j < k; j++) {
    v[2 * j] = c - hl * x[j];
    v[2 * j + 1] = c + hl * x[j];
  }
}

// The 7-point Gauss and 15-point Kronrod pair: the Kronrod value, QUADPACK's
// error estimate for it (the rule of dqk15), and its approximations of the
// integrals of |f| and of |f - mean of f| (resabs, resasc).  The Kronrod rule
// is exact for polynomials up to degree 22, the Gauss rule up to 13.
struct Gk15Result {
  double value, abserr, resabs, resasc;
};

template <class Fn>
Gk15Result gk15(Fn&& f, double a, double b) {
  static const double xgk[8] = {0.991455371120812639206854697526329, 0.949107912342758524526189684047851,
                                0.864864423359769072789712788640926, 0.741531185599394439863864773280788,
                                0.586087235467691130294144845693013, 0.405845151377397166906606412076961,
                                0.207784955007898467600689403773245, 0.0};
  static const double wgk[8] = {0.022935322010529224963732008058970, 0.063092092629978553290700663189204,
                                0.104790010322250183839876322541518, 0.140653259715525918745189590510238,
                                0.169004726639267902826583426598550, 0.190350578064785409913256402421014,
                                0.204432940075298892414161999234649, 0.209482141084727828012999174891714};
  static const double wg[4] = {0.129484966168869693270611432679082, 0.279705391489276667901467771423780,
                               0.381830050505118944950369775488975, 0.417959183673469387755102040816327};
  double c = 0.5 * (a + b), hl = 0.5 * (b - a), dh = std::fabs(hl);
  double v[15];
  symmetric_nodes(c, hl, xgk, 7, v);
  v[14] = c;
  f(v, 15);
  double fc = v[14];
  double resg = fc * wg[3], resk = fc * wgk[7];
  double rabs = std::fabs(resk);
  for (int j = 0; j < 7; j++) {
    double f1 = v[2 * j], f2 = v[2 * j + 1];
    resk += wgk[j] * (f1 + f2);
    rabs += wgk[j] * (std::fabs(f1) + std::fabs(f2));
    if (j % 2 == 1) resg += wg[j / 2] * (f1 + f2);
  }
  double reskh = 0.5 * resk;
  double rasc = wgk[7] * std::fabs(fc - reskh);
  for (int j = 0; j < 7; j++) rasc += wgk[j] * (std::fabs(v[2 * j] - reskh) + std::fabs(v[2 * j + 1] - reskh));
  Gk15Result r;
  r.value = resk * hl;
  rabs *= dh;
  rasc *= dh;
  double e = std::fabs((resk - resg) * hl);
  if (rasc != 0.0 && e != 0.0) e = rasc * std::min(1.0, std::pow(200.0 * e / rasc, 1.5));
  if (rabs > DBL_MIN / (50.0 * DBL_EPSILON)) e = std::max(50.0 * DBL_EPSILON * rabs, e);
  r.abserr = e;
  r.resabs = rabs;
  r.resasc = rasc;
  return r;
}

// The 7-point Gauss-Legendre rule, exact for polynomials up to degree 13,
// and as its error estimate the difference from the interpolatory rule on
// four of its nodes (the outer pairs +-x[0] and +-x[2], exact up to degree
// 3, with positive weights): a pessimistic estimate, since the difference is
// dominated by the lower rule's own error.
//   Its result is that of the 3/7 pair below: a rule's value and its
// difference from a lower rule on some of its nodes (times the half-length).
struct RuleDiff {
  double value, diff;
};
typedef RuleDiff Gl7Result;

template <class Fn>
Gl7Result gl7(Fn&& f, double a, double b) {
  static const double x[3] = {0.949107912342758524526189684047851, 0.741531185599394439863864773280788,
                              0.405845151377397166906606412076961};
  static const double w[4] = {0.129484966168869693270611432679082, 0.279705391489276667901467771423780,
                              0.381830050505118944950369775488975, 0.417959183673469387755102040816327};
  // weights of the four-node rule: w4a + w4b = 1, w4a x0^2 + w4b x2^2 = 1/3
  static const double w4a = (1.0 / 3.0 - x[2] * x[2]) / (x[0] * x[0] - x[2] * x[2]), w4b = 1.0 - w4a;
  double c = 0.5 * (a + b), hl = 0.5 * (b - a);
  double v[7];
  symmetric_nodes(c, hl, x, 3, v);
  v[6] = c;
  f(v, 7);
  double res = w[3] * v[6];
  for (int j = 0; j < 3; j++) res += w[j] * (v[2 * j] + v[2 * j + 1]);
  double res4 = w4a * (v[0] + v[1]) + w4b * (v[4] + v[5]);
  Gl7Result r;
  r.value = res * hl;
  r.diff = std::fabs((res - res4) * hl);
  return r;
}

// The 3-point Gauss and 7-point Kronrod pair: the Kronrod value and the
// difference of the two rules (times the half-length) as its error estimate.
// The Kronrod rule is exact for polynomials up to degree 10, the Gauss rule
// up to 5.
typedef RuleDiff Gk7Result;

template <class Fn>
Gk7Result gk7(Fn&& f, double a, double b) {
  static const double xk[3] = {0.960491268708020283423507092629080, 0.774596669241483377035853079956480,
                               0.434243749346802558002071502844628};
  static const double wk[4] = {0.104656226026467265193823857192073, 0.268488089868333440728569280666710,
                               0.401397414775962222905051818618432, 0.450916538658474142345110087045571};
  static const double wg[2] = {0.555555555555555555555555555555556, 0.888888888888888888888888888888889};
  double c = 0.5 * (a + b), hl = 0.5 * (b - a);
  double v[7];
  symmetric_nodes(c, hl, xk, 3, v);
  v[6] = c;
  f(v, 7);
  double resk = wk[3] * v[6], resg = wg[1] * v[6];
  for (int j = 0; j < 3; j++) resk += wk[j] * (v[2 * j] + v[2 * j + 1]);
  resg += wg[0] * (v[2] + v[3]);
  Gk7Result r;
  r.diff = std::fabs((resk - resg) * hl);
  r.value = resk * hl;
  return r;
}

// The 7/15 pair accepted by the test QUADPACK applies to its own first rule
// at the tolerances epsabs and epsrel: a finite value and error estimate,
// and an estimate of 0 or within max(epsabs, epsrel |value|) and not equal
// to resasc.  ok false: the caller integrates adaptively.
struct FirstRuleResult {
  bool ok;
  double value, abserr;
};

template <class Fn>
FirstRuleResult gk15_first(Fn&& f, double a, double b, double epsabs, double epsrel) {
  Gk15Result g = gk15(f, a, b);
  FirstRuleResult r = {false, 0.0, 0.0};
  double bound = std::max(epsabs, epsrel * std::fabs(g.value));
  if (!(std::isfinite(g.value) && std::isfinite(g.abserr))) return r;
  if (g.abserr == 0.0 || (g.abserr <= bound && g.abserr != g.resasc)) {
    r.ok = true;
    r.value = g.value;
    r.abserr = g.abserr;
  }
  return r;
}

// an integrand in R's convention: f(x, count, ex)
struct IntegrFn {
  integr_fn* f;
  void* ex;
  void operator()(double* x, int count) const { f(x, count, ex); }
};

}  // namespace quadrature

#endif
