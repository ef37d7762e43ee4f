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
namespace {
// the set-up report's lines for Sigma as given (nothing for the identity)
void sigma_lines(std::ostream& os, const Covariance& cov, bool vu) {
  const int n = cov.size();
  const double* e = cov.entries();
  // A diagonal Sigma is read as n values, e[i], and a full one as n * n values row by row, so the
  // storage form must be settled before the first entry is read.
  if (cov.diagonal()) {
    // The return comes before the heading, which would otherwise stand with no values after it.
    if (cov.identity()) return;
    os << (vu ? _("weights:  ") : _("variances:  "));
    for (int i = 0; i < n; i++) os << " " << e[i];
    return;
  }
  os << (vu ? _("weights matrix:  ") : _("variance-covariance matrix:  "));
  os << n << " " << n << '\n';
  for (int i = 0; i < n; i++) {
    // The index is formed in size_t because i * n can pass the range of int for a large matrix.
    // With n = 3, row 1 and column 2 give entry 5.
    for (int j = 0; j < n; j++) os << e[(size_t)i * n + j] << " ";
    os << '\n';
  }
}
}  // namespace

void setup(const Ctulm& o) {
  const int n = o.n;
  std::ostringstream os;
  // The string stream takes over the console's precision and flags, so the numbers come out as
  // they would if written to Rcout directly.
  os.copyfmt(Rcpp::Rcout);
  os << '\n' << _("initializing:") << '\n';
  os << _("model ") << o.model << (o.vu ? _("  with variance unknown") : _("  with variance known")) << '\n';
  os << "y = ";
  for (int i = 0; i < n; i++) os << " " << o.y_in[i];
  os << '\n';
  os << "x = ";
  for (int i = 0; i < n; i++) os << " " << o.x_in[i];
  os << '\n';
  // The covariance object is dereferenced here, so it must exist before the report is called.
  sigma_lines(os, *o.cov, o.vu);
  os << '\n';
  Rcpp::Rcout << os.str() << std::flush;
}

void marker(int i) {
  if (tulm_quiet_setup) return;
  Rcpp::Rcout << "i here" << i << std::endl;
}

// The precision stays set on the shared stream, unlike a setw width, which holds for one item. Six
// significant digits show 1234567 as 1.23457e+06.
void console_format() { Rcpp::Rcout.precision(6); }

void alloc_message(int place, const char* what) {
  if (tulm_quiet_setup) return;
  Rcpp::Rcout << _("message: ") << place << " " << what << std::endl;
}

void alloc_message(int place) {
  if (tulm_quiet_setup) return;
  Rcpp::Rcout << _("message: ") << place << std::endl;
}

void alloc_failed(int place, const char* what) {
  // The message is dropped under tulm_quiet_setup, but the error below is raised either way. The
  // function is declared noreturn, so throw_error must not come back.
  alloc_message(place, what);
  throw_error(_("memory allocation failed"));
}

void alloc_failed(int place) {
  alloc_message(place);
  throw_error(_("memory allocation failed"));
}

// ===================================================================
// Design
// ===================================================================

void close_x_suggestion(int i, double xa, double xb) {
  if (tulm_quiet_setup) return;
  Rcpp::Rcout << _("suggest combining these data into two observations at a repeat 'x' value:") << std::endl;
  // i is the index of the second observation of the pair and must be at least 1. The labels count
  // from 0, so i = 3 shows x[2] and x[3].
  Rcpp::Rcout << "x[" << i - 1 << "] =" << xa << " ,  x[" << i << "] =" << xb << std::endl;
}

void warn_x_close(double xa, double xb, int npairs) {
  // Fifteen digits keep close values apart in the text: at the console's six, 1.0000001 and
  // 1.0000002 would both read 1.
  std::string msg = tfm::format(_("'x' values too close for reliable computations: %.15g and %.15g"), xa, xb);
  if (npairs > 1) msg += tfm::format(_(" (the closest of %d such pairs)"), npairs);
  tulm_warning(msg.c_str());
}

void warn_x_tied(double xa, double xb, double tie, int npairs) {
  // Seventeen significant digits tell any two different doubles apart, which values near enough to
  // be tied may need. tie is shown as a fraction of the range, not as a percentage.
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
  u.theta = o.units.to_user(e.theta);
  u.alpha = o.units.a_user(e.alpha);
  // a negative model is fitted on -x: its slopes change places
  u.beta_prime = o.units.slope_user(o.model > 0 ? e.beta_prime : e.beta);
  // This has to mirror the choice made for beta_prime, or one slope would be reported twice and
  // the other lost. For model -2 with beta_prime = 1 and beta = 3, the 3 is converted into
  // u.beta_prime and the 1 into u.beta.
  u.beta = o.units.slope_user(o.model > 0 ? e.beta : e.beta_prime);
  u.variance = o.units.var_user(e.variance);
  return u;
}

void estimates(const Ctulm& o, const Estimates& e) {
  UserEstimates u = to_user_estimates(o, e);
  Rcpp::Rcout << _("maximum likelihood estimates of parameters") << std::endl;
  // std::right stays in force for the rows below, while each setw covers just the next item and
  // has to be repeated.
  Rcpp::Rcout << std::right << std::setw(10) << "theta" << std::setw(13) << "alpha" << std::setw(18)
              << "beta-prime" << std::setw(12) << "beta" << std::setw(13) << "var" << std::endl;
  Rcpp::Rcout << std::setw(10) << u.theta << std::setw(14) << u.alpha << std::setw(16) << u.beta_prime
              << std::setw(14) << u.beta << std::setw(14) << u.variance << std::endl;
  // the covariates' coefficients, one line each
  std::vector<double> g = o.covariate_estimates(e);
  // Without coefficients the loop prints nothing. The label is built as one string because setw
  // would otherwise pad only its first piece, and the numbering starts at 1. The values are
  // printed as covariate_estimates returns them, with no conversion here.
  for (size_t j = 0; j < g.size(); j++)
    Rcpp::Rcout << std::setw(10) << ("gamma[" + std::to_string(j + 1) + "]") << std::setw(14) << g[j] << std::endl;
  Rcpp::Rcout << std::endl;
}

// ===================================================================
// Root finding
// ===================================================================

void bisect_no_start(double x1, double x2, double g1, double g2) {
  // The x values are printed as they come, since no Units object is at hand to convert them;
  // bisect_sl_no_start has one and does convert.
  Rcpp::Rcout << _("'bisect' to find x such that f(x)=0 starting from input values:") << std::endl;
  Rcpp::Rcout << "x1, x2, f(x1), f(x2) =  " << x1 << " " << x2 << " " << g1 << " " << g2 << std::endl;
}

void bisect_const_no_start(const Response& r, double x1, double x2, double g1, double g2) {
  Rcpp::Rcout << "const " << _("'bisect' to find x such that f(x)=0 starting from input values:") << std::endl;
  Rcpp::Rcout << "x1, x2, f(x1), f(x2) =  " << x1 << " " << x2 << " " << g1 << " " << g2 << std::endl;
  Rcpp::Rcout << "y " << r.y << std::endl;
}

void bisect_sl_no_start(const Ctulm& o, double x1, double x2, double g1, double g2) {
  Rcpp::Rcout << _("'bisect_sl' to find x such that sl(x) = critical SL, starting from input values:")
              << std::endl;
  // g1 and g2 are SLs less the critical SL, so adding it back shows the SLs themselves: with a
  // critical SL of 0.05, g1 = -0.02 is printed as 0.03.
  Rcpp::Rcout << "x1, x2, sl(x1), sl(x2) =  " << o.units.to_user(x1) << " " << o.units.to_user(x2) << " " << g1 + o.crit.SL << " "
              << g2 + o.crit.SL << std::endl;
}

// ===================================================================
// Confidence interval for theta
// ===================================================================

void interval_line(double level, const std::vector<double>& u, METHOD method) {
  // The ends come in pairs, lower then upper. An empty u gives zero intervals, and the line then
  // holds just the level and the method tag.
  int nint = (int)(u.size() / 2);
  Rcpp::Rcout << _("confidence level,  confidence interval for theta,  and  method:") << std::endl;
  Rcpp::Rcout << "  " << level << "    ";
  for (int i = 0; i < nint; i++) {
    double lo = u[2 * i], hi = u[2 * i + 1];
    if (i > 0) Rcpp::Rcout << ",  ";
    Rcpp::Rcout << "[ ";
    // Infinite ends are spelled out in R's manner, as the stream would write its own form such as
    // inf. The ends {1, 2, 5, infinity} print as [ 1, 2 ],  [ 5, Inf ].
    if (std::isinf(lo)) Rcpp::Rcout << (lo < 0 ? "-Inf" : "Inf");
    else Rcpp::Rcout << lo + 0.0;   // + 0.0: no "-0" for a negated zero
    Rcpp::Rcout << ", ";
    if (std::isinf(hi)) Rcpp::Rcout << (hi < 0 ? "-Inf" : "Inf");
    else Rcpp::Rcout << hi + 0.0;
    Rcpp::Rcout << " ]";
  }
  Rcpp::Rcout << "    ";
  // GEO is shown to the user as CLR. A method other than GEO and AF gets no tag, and the line
  // still ends normally.
  if (method == GEO) Rcpp::Rcout << "CLR";
  else if (method == AF) Rcpp::Rcout << "AF";
  Rcpp::Rcout << std::endl << std::endl;
}

// ===================================================================
// SLs
// ===================================================================

namespace {
// Each named method ends the output line itself, so callers add one more endl for the blank line.
// The error bound is printed for GEO alone.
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
  double T = o.units.to_user(r.theta) + 0.0;   // (+ 0.0: no -0 for a negated zero)
  if (!r.joint) {
    // An exact SL carries no method tag and so writes both line ends here; in the other branch
    // method_tag writes the first. Either way one blank line follows.
    if (r.exact) {
      Rcpp::Rcout << _("  for theta0= ") << T << "  SL= " << r.value << std::endl << std::endl;
    } else {
      Rcpp::Rcout << _("  for theta0= ") << T << "  SL= " << r.value << _("  by method ");
      method_tag(r.method, r.err);
      Rcpp::Rcout << std::endl;
    }
    return;
  }
  Rcpp::Rcout << _(" for (th0,a0)= ( ") << T << ", " << o.units.a_user(r.alpha) << " )   SL= " << r.value;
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
  // A joint hypothesis gets the value alone; otherwise theta0 is taken from r.th0, where sl_line
  // reads r.theta.
  if (!r.joint) Rcpp::Rcout << "th0  " << o.units.to_user(r.th0) << std::endl;
}

void warn_integration_flag() { tulm_warning(_("integration flag")); }

// (the data are not dumped: a failure names its cause, not the response)
void sF_failed(bool vu, int k, double x) {
  Rcpp::Rcout << "sF k arg vu  " << k << " " << x << " " << (vu ? 1 : 0) << std::endl;
}

void rho_inv_failed(const SlInputs& o, double s, int k, int hilo) {
  // An interval index outside 0..m has no table entries, so for such a k only the request and the
  // hypothesis are printed.
  bool kk = k >= 0 && k <= o.m;
  Rcpp::Rcout << "s k hilo  " << s << " " << k << " " << hilo << std::endl;
  Rcpp::Rcout << "k0 th0 a0  " << o.hyp.k0 << " " << o.hyp.th0 << " " << o.hyp.a0 << std::endl;
  if (kk) {
    // (the forms about 0, as the vectors give them, not about the anchor xa[k])
    const Design& D = o.design;
    const double a = D.xa[k];
    // The tables hold sums about the anchor a, and a sum of x t is the sum of (x - a) t plus a
    // times the sum of t. The ratio printed below is therefore a + zp_num / zp_den; a zero zp_den
    // shows there as an infinity or a NaN.
    double num = o.hyp.zp_num[k] + a * o.hyp.zp_den[k];
    Rcpp::Rcout << "thZp  " << num << " " << o.hyp.zp_den[k] << " " << num / o.hyp.zp_den[k] << std::endl;
    Rcpp::Rcout << "q10 qx0  " << o.hyp.q10[k] << " " << o.hyp.qa0[k] + a * o.hyp.q10[k] << std::endl;
    // The last form is quadratic in x, so its shift uses x^2 = (x - a)^2 + 2a(x - a) + a^2. For
    // one point x = 5 of unit weight and a = 2, the tables hold 1, 3 and 9, and the line shows 1,
    // 3 + 2 = 5 and 9 + 2 * (6 + 2) = 25.
    Rcpp::Rcout << "ff f01 f0x 11 x1 xx  " << D.ff(o.hyp.th0, o.hyp.k0) << " " << o.hyp.f01[k] << " "
                << o.hyp.f0a[k] + a * o.hyp.f01[k] << " " << D.f11[k] << " " << D.fa1[k] + a * D.f11[k] << " "
                << D.faa[k] + a * (2.0 * D.fa1[k] + a * D.f11[k]) << std::endl;
  }
  // (the data themselves are not dumped)
}

// ---- the Monte-Carlo table ----

void McConsole::begin(const McTable& t) {
  // The hypothesis is converted through the Units reference taken at construction, so that object
  // must outlive the listener.
  double T = units.to_user(t.theta) + 0.0;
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
                << units.a_user(t.alpha) << _("),  target accuracy = ") << t.target << ":" << std::endl
                << std::endl
                << std::setw(10) << "iteration" << std::setw(14) << "est. SL" << std::setw(15) << "est. acc."
                << std::endl;
  }
  // Flushing here and after each row lets the user watch the table grow while the evaluation is
  // still running.
  tulm_flush_console();
}

void McConsole::row(const McTable& t) {
  // Only the newest checkpoint is printed, so the caller must append it to t.rows before the call,
  // and call once per checkpoint. An empty t.rows would make back() undefined.
  const McRow& r = t.rows.back();
  // The SL column is 14 wide for a joint hypothesis and 12 otherwise, matching the two headings in
  // begin; change them together.
  Rcpp::Rcout << std::setw(10) << r.iteration << std::setw(t.joint ? 14 : 12) << r.sl << std::setw(15) << r.acc
              << std::endl;
  tulm_flush_console();
}

void McConsole::end(const McTable& t) {
  Rcpp::Rcout << std::endl << "elapsed  " << t.elapsed << " sec" << std::endl << std::endl;
}

// ===================================================================
// Joint confidence region
// ===================================================================

void region_theta_start() {
  Rcpp::Rcout << "   " << _("getting theta-boundaries...") << std::endl;
  tulm_flush_console();
}

void region_alpha_start() {
  // The line is left open so that the percentage markers continue it, until region_progress_end
  // closes it. With no line end written, the flush is what brings the text to the screen.
  Rcpp::Rcout << "   " << _("getting alpha-boundaries...");
  tulm_flush_console();
}

void region_marker(int percent) {
  switch (percent) {
    case 25:
      Rcpp::Rcout << "  25%...";
      break;
    case 50:
      Rcpp::Rcout << "  50%...";
      break;
    case 75:
      Rcpp::Rcout << "  75%...";
      break;
    default:
      // Any other percentage prints nothing and skips the flush.
      return;
  }
  tulm_flush_console();
}

void region_progress_end() { Rcpp::Rcout << std::endl << std::endl; }

void region_table(const Ctulm& o, METHOD method, const std::vector<double>& rows, int nr,
                  const std::vector<double>& ends) {
  int nci = (int)ends.size() / 2;
  // The level is the complement of the critical SL: 0.05 is shown as 95.
  Rcpp::Rcout << " " << (1.0 - o.crit.SL) * 100.0
              << _("-percent joint confidence region for  (theta, alpha)  by method  ")
              << (method == GEO ? "CLR" : "AF") << std::endl
              << std::endl;
  Rcpp::Rcout << std::setw(10) << "theta" << std::setw(16) << "min. alpha" << std::setw(15) << "max. alpha"
              << std::endl
              << std::endl;
  // The converted copy is for printing only; the model's rows are kept for the comparison with
  // ends below.
  std::vector<double> u = o.units.user_rows(rows, nr);
  for (int r = 0; r < nr; r++) {
    Rcpp::Rcout << std::setw(10) << u[3 * r] << "," << std::setw(14) << u[3 * r + 1] << "," << std::setw(14)
                << u[3 * r + 2] << std::endl;
    // a blank line after the row at an interval's upper end in the user's x
    double t = rows[3 * o.units.row(r, nr)];
    // Equality without a tolerance works because t is read from the unconverted rows, and ends
    // must hold the very values those rows were taken at. For ends {1, 2, 5, 7} a blank line
    // follows the rows at 2 and 7, or those at 1 and 5 when x is mirrored, as a lower end is then
    // the user's upper one. The flag keeps it to one blank line even if two intervals match.
    bool gap = false;
    for (int k = 0; k < nci; k++)
      if (t == ends[2 * k + (o.units.mirrored ? 0 : 1)]) gap = true;
    if (gap) Rcpp::Rcout << std::endl;
  }
  tulm_flush_console();
}

}  // namespace report
