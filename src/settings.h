// Tuning knobs of the computation: which path, which rules, which margins.
// The defaults are the fast path as shipped; the probe class sets them by
// name to compare the paths and to measure the work.
#ifndef TULM_SETTINGS_H
#define TULM_SETTINGS_H

struct Settings {
  // With `fast` off the object takes the slow reference path throughout:
  // sF from its closed form at every call, the adaptive quadrature for every
  // stretch, the change-point scan re-run at every call, the dense probe grid
  // of the interval search and one normal deviate per coordinate in
  // Monte-Carlo.  The tests compare both paths.
  bool fast = true;
  // fast path: the 3/7 pair before the 7/15 pair, on the stretches whose
  // arc is short against the integrand's angular scales (gk_arc_scale in
  // engine_geo_intensity.cpp): the 3/7 pair up to gk7_arc, the 7/15 pair up to 4 gk7_arc
  bool gk7_first = true;
  // fast path: the geometric walk skips runs of negligible intervals at once
  // and bounds the intensity's derivative factor on a single stretch
  // (engine_walk.cpp, engine_geo_bounds.cpp); off, it tests every interval
  // on its own as before
  bool geo_runs = true;
  double gk7_arc = 1.0;
  // the interval search probes every gap on the dense lattice when set (or
  // when `fast` is off); otherwise it probes the lattice only in the gaps
  // whose end and turning-point SLs come within the odds factor ci_margin of
  // the critical SL (see ci_geo)
  bool ci_dense = false;
  bool ci_tree = true;               // the search by SL bounds (false: the margins and the lattice)
  bool ci_secant = true;             // "clr" ends narrowed by the Illinois rule on their bracket (false: halving)
  bool ci_reach = true;              // lower bounds of a span stop at their reach (false: the whole SL)
  double ci_margin = 20.0;
  double ci_arc_k = 6.0;            // margin per unit of gap angle times sqrt(n) (see ci_geo)
  int ci_refine = 3;                // halvings of a gap near the critical SL before its lattice
  bool ci_record = false;           // keep (bracket low, high, lattice) log odds
  // panels of the rule of the rough joint SL (sl_geo2_rough), in phi
  // (x = w_a0 sin(phi)) when rough_phi, else in x (see Geo2Engine::rough)
  int rough_panels = 2;
  bool rough_phi = true;
  // the probes of the region's theta search try the bound of the rough SL's
  // maximum over alpha from its climb before sl_joint_side (region_search.cpp)
  bool joint_climb_bound = true;
  // the probes of the region's theta search are settled outside without a
  // joint SL where the closed-form bound of the joint SL over every alpha
  // (joint_bound.h) lies below the critical level
  bool joint_alpha_bound = true;
  // the outer integral of the joint "clr" SL, on either path: a fixed rule
  // (x = w_a0 sin(phi), 7-point Gauss panels in phi) when geo2_fixed,
  // else the adaptive rule, whose tolerances geo2_tighten divides (the
  // converged reference the tests compare the fixed rule with); `fast`
  // leaves it alone, so that the two paths compare the other shortcuts
  bool geo2_fixed = true;
  int geo2_panels = 6;
  double geo2_tighten = 1.0;
  int mc_cap = 0;                  // largest number of draws when positive (tests only)
};

#endif
