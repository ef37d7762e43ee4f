// The joint (theta, alpha) confidence region: the theta intervals of the
// region (the joint search of the interval code, or the interval for the
// joint hypothesis), then rows of alpha slices on a lattice of theta (the
// user's increment), at the data values inside the intervals and at the
// interval ends.  The slices come from the alpha-bound functions
// (alpha_bounds.h) through SliceBounds; the computation fills the rows and
// tells a RegionListener of its progress; report.h prints the table.  The
// entry points are the Ctulm members cr, cr_rows, cr_region and ci_joint.
#ifndef TULM_REGION_SEARCH_H
#define TULM_REGION_SEARCH_H

#include "tulm.h"

namespace region_search {

// Told of the region's progress as its rows are taken (the console
// report shows it): before the theta search, before the rows, when the
// rows pass 25, 50 and 75 percent of the theta range, after the rows.
class RegionListener {
 public:
  virtual ~RegionListener() {}
  virtual void theta_start() = 0;
  virtual void alpha_start() = 0;
  virtual void marker(int percent) = 0;
  virtual void end() = 0;
};

// The alpha-bound functions the rows are taken by, for the region's method:
// the centre of the slice at t (the one row of a theta interval's end), its
// ends, and the one row of data on a broken line (the line at the estimate).
struct SliceBounds {
  Ctulm& o;
  METHOD method;
  double centre(double t) const { return o.ahigh(method, t); }
  double exact(double t) const { return o.ahigh(AF, t); }
  double lower(double t) const { return o.a_sl(method, t, -1); }
  double upper(double t) const { return o.a_sl(method, t, 1); }
};

// The rows of the region for the theta intervals in ends (2 nci ends; the
// infinite ends and the ends next to the first and last data values are
// set to the values the rows use, in place); show, when given, is told of
// the progress.  Returns the number of rows (theta, min. alpha, max. alpha).
int region_rows(Ctulm& o, METHOD method, double inc, RegionListener* show, std::vector<double>& ends,
                std::vector<double>& rows);

// The closed-form bound of the joint SL over every alpha at theta0 = t
// (joint_bound.h) where it is at most target, from the hypotheses at the
// least-squares alpha and one step from it; 1 where it is not or where
// there is none (theta0 outside the data, the variance known, a degenerate
// fit).  Leaves theta0 = t set.
double alpha_bound(Ctulm& o, double t, double target);

}  // namespace region_search

#endif
