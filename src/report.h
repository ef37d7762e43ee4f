// The user-facing texts of the model object: the set-up report, the
// estimates table, the SL lines, the Monte-Carlo table, the console notes
// and the texts of the warnings.  The numerical code returns its results
// (Estimates, SlResult, McTable, tulm.h) and these functions format them,
// in the user's units and orientation of x.
#ifndef TULM_REPORT_H
#define TULM_REPORT_H

#include "tulm.h"
#include "report_design.h"
#include "engine_mc.h"
#include "report_engine.h"

namespace report {

// ---- construction ----
// (a quiet construction, tulm_quiet_setup, prints none of the lines below
// but the warnings)
// the data as given, the model and the kind of Sigma (before the units are set)
void setup(const Ctulm& o);
// progress marker i of the initialisation sequence
void marker(int i);
// the console's number format the object's later reports rely on
void console_format();
// the allocation failures: report_design.h

// ---- design: report_design.h ----

// ---- estimation ----
// the estimates in the user's units, the two slope columns in the user's
// orientation of x (the one place where the negative models are mirrored)
UserEstimates to_user_estimates(const Ctulm& o, const Estimates& e);
void estimates(const Ctulm& o, const Estimates& e);

// ---- root finding ----
// the starting values of a bisection (or of a slice end's halving) that
// brackets no root (g1, g2: the differences to the target there); the const
// form (report_engine.h) also shows the response
void bisect_no_start(double x1, double x2, double g1, double g2);
// the same for a crossing of the critical SL, with the SLs (g + SL) and
// the starting values in the user's units
void bisect_sl_no_start(const Ctulm& o, double x1, double x2, double g1, double g2);

// ---- confidence interval for theta ----
// the level, the intervals (ends in the user's units and orientation) and
// the method tag, followed by an empty line
void interval_line(double level, const std::vector<double>& u, METHOD method);

// ---- SLs ----
// the SL line of sl() for theta0 or for (theta0, alpha0), with its method tag
void sl_line(const Ctulm& o, const SlResult& r);
// the lines shown before the error of an SL with no finite value
void sl_undefined(const Ctulm& o, const SlResult& r);
// the engines' integrator flag and the lines before their errors: report_engine.h

// The Monte-Carlo table shown on the console as it grows: its heading (the
// hypothesis in the units of the object it reports for), a line per
// checkpoint and the elapsed time.
class McConsole : public McListener {
 public:
  explicit McConsole(const Units& u) : units(u) {}
  void begin(const McTable& t) override;
  void row(const McTable& t) override;
  void end(const McTable& t) override;

 private:
  const Units& units;
};

// ---- joint confidence region ----
// the progress lines of the region on the console: before the theta
// search, before the rows, the markers at 25, 50 and 75 percent of the
// theta range, and the end of the progress line
void region_theta_start();
void region_alpha_start();
void region_marker(int percent);
void region_progress_end();
// the region's table: the heading with the level and the method tag, the
// column header, a row per theta (user's units and orientation, rows holds
// theta, min. alpha, max. alpha in the model's) and an empty line after each
// theta interval (ends: the 2 nci ends the rows were taken for)
void region_table(const Ctulm& o, METHOD method, const std::vector<double>& rows, int nr,
                  const std::vector<double>& ends);

}  // namespace report

#endif
