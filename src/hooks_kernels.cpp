// Probes of the stateless kernels: the cosine law (its constants, the
// distribution, density and survival function, the tabulated survival
// function) and the Gauss-Kronrod rules on test integrands.
#include "hooks.h"
#include "quadrature.h"

using Rcpp::NumericVector;

namespace {

// A test integrand of the quadrature rules: kind 0 the polynomial
// sum p[j] x^j, 1 exp(p[0] x), 2 1 / (1 + p[0] x^2); it counts its calls
// and the nodes it is given.
struct TestIntegrand {
  int kind;
  std::vector<double> p;
  int calls = 0, nodes = 0;
  void operator()(double* x, int count) {
    calls++;
    nodes += count;
    for (int i = 0; i < count; i++) {
      double t = x[i], v = 0.0;
      if (kind == 0) {
        for (size_t j = p.size(); j-- > 0;) v = v * t + p[j];
      } else if (kind == 1) {
        v = std::exp(p[0] * t);
      } else {
        v = 1.0 / (1.0 + p[0] * t * t);
      }
      x[i] = v;
    }
  }
};

// (k, x...): f(k, x) for each x
NumericVector cosine_values(NumericVector a, double (*f)(int, double)) {
  if (a.size() < 2) throw_error("expected (k, x...)");
  int k = (int)a[0];
  NumericVector v(a.size() - 1);
  for (int i = 0; i < v.size(); i++) v[i] = f(k, a[i + 1]);
  return v;
}

double cosine_fk(int k, double x) { return cosine_law::fk(k, x); }

// sF(k, x...) from a table of dimension k >= 6 built afresh, inside (-1, 1)
SEXP sf_table(Ctulm&, NumericVector a) {
  if (a.size() < 2) throw_error("expected (k, x...)");
  if (a[0] < 6) throw_error("the table is for k >= 6");
  cosine_law::SfTable t = cosine_law::sf_table((int)a[0]);
  NumericVector v(a.size() - 1);
  for (int i = 0; i < v.size(); i++) v[i] = t.at(a[i + 1]);
  return v;
}

// one rule on [lo, hi] of a test integrand: (rule, lo, hi, epsabs, epsrel,
// kind, p...); rule 15: value, abserr, resabs, resasc; 7: value, diff;
// -7 (the 7-point Gauss rule): value, diff; 1 (the first-rule test of the
// 7/15 pair at epsabs, epsrel): ok, value, abserr; each followed by the
// integrand's calls and nodes
SEXP quad_rule(Ctulm&, NumericVector a) {
  if (a.size() < 7) throw_error("quad_rule: (rule, lo, hi, epsabs, epsrel, kind, p...)");
  TestIntegrand f;
  f.kind = (int)a[5];
  f.p.assign(a.begin() + 6, a.end());
  int rule = (int)a[0];
  NumericVector r;
  if (rule == 15) {
    quadrature::Gk15Result g = quadrature::gk15(f, a[1], a[2]);
    r = NumericVector::create(g.value, g.abserr, g.resabs, g.resasc);
  } else if (rule == 7) {
    quadrature::Gk7Result g = quadrature::gk7(f, a[1], a[2]);
    r = NumericVector::create(g.value, g.diff);
  } else if (rule == -7) {
    quadrature::Gl7Result g = quadrature::gl7(f, a[1], a[2]);
    r = NumericVector::create(g.value, g.diff);
  } else if (rule == 1) {
    quadrature::FirstRuleResult g = quadrature::gk15_first(f, a[1], a[2], a[3], a[4]);
    r = NumericVector::create(g.ok ? 1.0 : 0.0, g.value, g.abserr);
  } else {
    throw_error("quad_rule: unknown rule");
  }
  r.push_back((double)f.calls);
  r.push_back((double)f.nodes);
  return r;
}

// the cosine law: (k) for get_C; (k, x...) for F, fk and sF, one value per x
const ProbeEntry kernel_ops[] = {
    {"get_C", [](Ctulm&, NumericVector a) -> SEXP { return Rcpp::wrap(cosine_law::get_C((int)a[0])); }},
    {"F", [](Ctulm&, NumericVector a) -> SEXP { return cosine_values(a, &cosine_law::F); }},
    {"fk", [](Ctulm&, NumericVector a) -> SEXP { return cosine_values(a, &cosine_fk); }},
    {"sF", [](Ctulm&, NumericVector a) -> SEXP { return cosine_values(a, &cosine_law::sF); }},
    {"sF_table", &sf_table},
    {"quad_rule", &quad_rule},
};

}  // namespace

ProbeOp probe_kernel_op(const std::string& op) {
  return probe_find(std::begin(kernel_ops), std::end(kernel_ops), op);
}
