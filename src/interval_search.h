// The confidence-interval search for theta: the walk along the theta axis
// that locates the ends of the set {theta0 : SL(theta0) > critical SL}
// (CiWalk), and the "clr" search that chooses where the walk probes
// (GeoSearch): the region left of the data, the distinct x values with
// the estimate, and over the data either the search by SL bounds (spans
// shown on one side of the critical level by bounds on the SL) or the
// lattice of the grid increment with the sparse shortcut by the turning
// points of |w0|.  Every SL the search needs comes from a ThetaSl.
//   ci_walk.{h,cpp}      the walk and the SLs it is given (ThetaSl)
//   interval_search.cpp  the regions outside the data intervals
//   span_search.cpp      the search by SL bounds
//   lattice_search.cpp   the lattice search
//   ci.cpp               the object's entry points and its ThetaSl
#ifndef TULM_INTERVAL_SEARCH_H
#define TULM_INTERVAL_SEARCH_H

#include "ci_walk.h"

namespace interval_search {

// The "clr" search (and its joint variant), step by step; run() returns the
// number of intervals written to `ends`.
class GeoSearch {
 public:
  GeoSearch(Ctulm& obj, ThetaSl& sls, METHOD meth, double inc, std::vector<double>& e, bool side_probes);
  int run();

  // the object's design and settings the search reads
  Ctulm& o;
  ThetaSl& f;
  const METHOD method;
  const double inc;
  std::vector<double>& ends;
  const bool side_probes;
  const std::vector<double>& xs;
  const std::vector<double>& f11;
  const std::vector<double>& fa1;
  const std::vector<double>& faa;
  const std::vector<double>& xa;
  const std::vector<double>& fdet;
  const std::vector<double>& yq1;
  const std::vector<double>& yqa;
  const std::vector<double>& arc;
  const int &m, &n, &d, &ndiv, &kfirst, &model_type;
  const bool& vu;
  const double &SL, &acc, &acc_geo, &tol_theta, &yy;
  const Settings& cfg;
  Counters& counters;

  // the search's state
  bool joint;   // the joint-hypothesis variants probe just inside the end intervals
  CiWalk w;
  const double x0, xl;
  double that;
  bool left_walked = false;
  bool tree_mode = false, left_tree = false;
  std::vector<double> G;   // main probes
  int ng = 0;
  bool sparse = false;
  std::vector<double> tp;      // two turning points per data interval (NaN: none)
  std::vector<char> tp_ok;     // the interval's points are known
  std::vector<double> wS, wT;  // <Wy, q_f(t)> = S - (t - xa) T on the data interval
  double wstar = -1.0;
  double wscale = 1.0;

  double absw0(double t, int j) const {
    return std::fabs(wS[j] - o.design.sx(t, j) * wT[j]) / std::sqrt(o.design.ff(t, j)) * wscale;
  }
  bool left_arc(double est);
  void left_region();
  void main_probes();
  void interval_turning_points();
  void set_wstar();
  void right_end();
};

// the search by SL bounds over the data (GeoSearch's tree mode)
int span_search(GeoSearch& s);
// the lattice search over the gaps of the main probes
void lattice_search(GeoSearch& s);

}  // namespace interval_search

#endif
