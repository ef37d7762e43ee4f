// The user-facing texts of the model object (see report.h).
#include "report.h"
#include "covariance.h"
#include <iomanip>
#include <sstream>

namespace report {

// ===================================================================
// Construction
// ===================================================================

// Composed first and written at once: a large matrix would otherwise cost
// one console write per entry.
void setup(const Ctulm& o) {
  const int n = o.n;
  std::ostringstream os;
  os.copyfmt(Rcpp::Rcout);
  os << '\n' << _("initializing:") << '\n';
  os << _("model ") << o.model << (o.vu ? _("  with variance unknown") : _("  with variance known")) << '\n';
  os << "y = ";
  for (int i = 0; i < n; i++) os << " " << o.y_in[i];
  os << '\n';
  os << "x = ";
  for (int i = 0; i < n; i++) os << " " << o.x_in[i];
  os << '\n';
  o.cov->report(os, o.vu);
  os << '\n';
  Rcpp::Rcout << os.str() << std::flush;
}

void marker(int i) { Rcpp::Rcout << "i here" << i << std::endl; }

void console_format() { Rcpp::Rcout.precision(6); }

void alloc_message(int place, const char* what) {
  Rcpp::Rcout << _("message: ") << place << " " << what << std::endl;
}

void alloc_message(int place) { Rcpp::Rcout << _("message: ") << place << std::endl; }

// ===================================================================
// Design
// ===================================================================

void close_x_suggestion(int i, double xa, double xb) {
  Rcpp::Rcout << _("suggest combining these data into two observations at a repeat 'x' value:") << std::endl;
  Rcpp::Rcout << "x[" << i - 1 << "] =" << xa << " ,  x[" << i << "] =" << xb << std::endl;
}

void warn_x_close(double xa, double xb, int npairs) {
  std::string msg = tfm::format(_("'x' values too close for reliable computations: %.15g and %.15g"), xa, xb);
  if (npairs > 1) msg += tfm::format(_(" (the closest of %d such pairs)"), npairs);
  tulm_warning(msg.c_str());
}

void warn_x_tied(double xa, double xb, double tie, int npairs) {
  std::string msg = tfm::format(_("'x' values too close for reliable computations: %.17g and %.17g are taken as tied (values closer than %g of the range of 'x')"),
                                xa, xb, tie);
  if (npairs > 1) msg += tfm::format(_(" (the closest of %d such pairs)"), npairs);
  tulm_warning(msg.c_str());
}

// ===================================================================
// Estimation
// ===================================================================

UserEstimates to_user_estimates(const Ctulm& o, const Estimates& e) {
  UserEstimates u;
  u.theta = o.to_user(e.theta);
  u.alpha = o.a_user(e.alpha);
  // a negative model is fitted on -x: its slopes change places
  u.beta_prime = o.slope_user(o.model > 0 ? e.beta_prime : e.beta);
  u.beta = o.slope_user(o.model > 0 ? e.beta : e.beta_prime);
  u.variance = o.var_user(e.variance);
  return u;
}

void estimates(const Ctulm& o, const Estimates& e) {
  UserEstimates u = to_user_estimates(o, e);
  Rcpp::Rcout << _("maximum likelihood estimates of parameters") << std::endl;
  Rcpp::Rcout << std::right << std::setw(10) << "theta" << std::setw(13) << "alpha" << std::setw(18)
              << "beta-prime" << std::setw(12) << "beta" << std::setw(13) << "var" << std::endl;
  Rcpp::Rcout << std::setw(10) << u.theta << std::setw(14) << u.alpha << std::setw(16) << u.beta_prime
              << std::setw(14) << u.beta << std::setw(14) << u.variance << std::endl;
  Rcpp::Rcout << std::endl;
}

// ===================================================================
// SLs
// ===================================================================

namespace {
void method_tag(METHOD method, double err) {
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
}  // namespace

void sl_line(const Ctulm& o, const SlResult& r) {
  double T = o.to_user(r.theta) + 0.0;   // (+ 0.0: no -0 for a negated zero)
  if (!r.joint) {
    if (r.exact) {
      Rcpp::Rcout << _("  for theta0= ") << T << "  SL= " << r.value << std::endl << std::endl;
    } else {
      Rcpp::Rcout << _("  for theta0= ") << T << "  SL= " << r.value << _("  by method ");
      method_tag(r.method, r.err);
      Rcpp::Rcout << std::endl;
    }
    return;
  }
  Rcpp::Rcout << _(" for (th0,a0)= ( ") << T << ", " << o.a_user(r.alpha) << " )   SL= " << r.value;
  if (r.exact) {
    Rcpp::Rcout << std::endl << std::endl;
  } else {
    Rcpp::Rcout << _("  by method ");
    method_tag(r.method, r.err);
    Rcpp::Rcout << std::endl;
  }
}

void sl_undefined(const Ctulm& o, const SlResult& r) {
  Rcpp::Rcout << "sL= " << r.value << std::endl;
  if (!r.joint) Rcpp::Rcout << "th0  " << o.to_user(r.th0) << std::endl;
}

void warn_integration_flag() { tulm_warning(_("integration flag")); }

// (the data are not dumped: a failure names its cause, not the response)
void sF_failed(const Ctulm& o, int k, double x) {
  Rcpp::Rcout << "sF k arg vu  " << k << " " << x << " " << (o.vu ? 1 : 0) << std::endl;
}

void rho_inv_failed(const Ctulm& o, double s, int k, int hilo) {
  bool kk = k >= 0 && k <= o.m;
  Rcpp::Rcout << "s k hilo  " << s << " " << k << " " << hilo << std::endl;
  Rcpp::Rcout << "k0 th0 a0  " << o.k0 << " " << o.th0 << " " << o.a0 << std::endl;
  if (kk) {
    Rcpp::Rcout << "thZp  " << o.thZp_num[k] << " " << o.thZp_den[k] << " " << o.thZp_num[k] / o.thZp_den[k]
                << std::endl;
    Rcpp::Rcout << "q10 qx0  " << o.q10[k] << " " << o.qx0[k] << std::endl;
    Rcpp::Rcout << "ff f01 f0x 11 x1 xx  " << o.ff(o.th0, o.k0) << " " << o.f01[k] << " " << o.f0x[k] << " "
                << o.f11[k] << " " << o.fx1[k] << " " << o.fxx[k] << std::endl;
  }
  // (the data themselves are not dumped)
}

// ---- the Monte-Carlo table ----

void McConsole::begin(const Ctulm& o, const McTable& t) {
  double T = o.to_user(t.theta) + 0.0;
  if (!t.joint) {
    Rcpp::Rcout << std::endl
                << _("MC evaluation of conditional likelihood-ratio SL") << std::endl
                << _("for theta0= ") << T << _(",  target accuracy =  ") << t.target << ":" << std::endl
                << std::endl
                << std::setw(10) << "iteration" << std::setw(12) << "est. SL" << std::setw(15) << "est. acc."
                << std::endl;
  } else {
    Rcpp::Rcout << std::endl
                << _("MC evaluation of conditional likelihood-ratio SL for (th0,a0)= (") << T << ","
                << o.a_user(t.alpha) << _("),  target accuracy = ") << t.target << ":" << std::endl
                << std::endl
                << std::setw(10) << "iteration" << std::setw(14) << "est. SL" << std::setw(15) << "est. acc."
                << std::endl;
  }
  tulm_flush_console();
}

void McConsole::row(const Ctulm&, const McTable& t) {
  const McRow& r = t.rows.back();
  Rcpp::Rcout << std::setw(10) << r.iteration << std::setw(t.joint ? 14 : 12) << r.sl << std::setw(15) << r.acc
              << std::endl;
  tulm_flush_console();
}

void McConsole::end(const Ctulm&, const McTable& t) {
  Rcpp::Rcout << std::endl << "elapsed  " << t.elapsed << " sec" << std::endl << std::endl;
}

}  // namespace report
