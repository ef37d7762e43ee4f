// The hypothesis under test and what is derived from it: the change-point
// theta0 (th0, its data interval k0), the intercept alpha0 (a0), the
// statistics of the response along the direction gam(th0), the correlations
// at the ends of the data, the per-interval tables of the correlation
// geometry and the Monte-Carlo coordinates.  Set up by set_theta0 and
// set_alpha0 (hypothesis.cpp) from the design and the response.
#ifndef TULM_HYPOTHESIS_H
#define TULM_HYPOTHESIS_H

#include <tnt/tnt.h>
#include <vector>

#include "design.h"
#include "response.h"
#include "results.h"

// The sizes of the problem the set-up reads: model type (0: no level, 1:
// level, 2: broken line), observations, residual dimension, distinct x,
// the first interval of the fit's scan; vu: the variance is unknown; fast:
// the scan may be served from the response's cache.
struct HypSizes {
  int model_type, n, d, m, kfirst;
  bool vu, fast;
};

class Hypothesis;

// The rows of the per-interval tables of the geometric engines filled on
// demand, for the theta-only geometric SL at large m (a cache): blocks of
// 8 intervals, each filled the first time one of its rows is read, with
// the expressions of the full set-up, so that every row read holds what
// the full set-up puts there.  Readers of a row k call need(k) first.
class GeoRowsCache {
 public:
  GeoRowsCache() = default;
  GeoRowsCache(const GeoRowsCache&) = delete;
  GeoRowsCache& operator=(const GeoRowsCache&) = delete;
  // every row filled already (the full set-up)
  void full() { lazy = false; }
  // no row of h's tables filled yet, rows 0 .. m
  void start(Hypothesis* h, const Design* d, int m);
  void need(int k) const {
    if (lazy && k >= 0 && k <= m && stamp[k >> shift] != epoch) fill_block(k >> shift);
  }
  void need_all() const;

 private:
  void fill_block(int b) const;
  static const int shift = 3;        // 2^shift intervals a block
  Hypothesis* owner = nullptr;
  const Design* design = nullptr;
  mutable std::vector<unsigned> stamp;   // block b filled when stamp[b] == epoch
  unsigned epoch = 0;
  bool lazy = false;
  int m = 0;
};

// The fields are public for reading.  The set-up writes them, except where
// noted: the size of the per-interval tables is the design's (the object's
// set_x), the engines that flip the statistic's sign or set the joint one
// write w0 and wmax (as do the searches bounding by them), the object
// rescales a0 with the response's units, and the Monte-Carlo coordinates
// are the Monte-Carlo engine's.
class Hypothesis {
 public:
  double th0 = 0.0, a0 = 0.0;      // theta0 and alpha0 (model units)
  int k0 = 0;                      // the data interval of th0
  bool th0out = false;             // th0 outside the data range
  double nudge_theta = 0.0;        // relative step inward from an end of a theta interval (the region's rows; set at construction)
  // ygam0 = <Wy, gam(th0)>, w0 the statistic from it (scaled by |Wy| when the
  // variance is unknown) and wmax the statistic's largest value over theta
  double w0 = 0.0, wmax = 0.0, ygam0 = 0.0;
  double rho_first = 0.0, rho_last = 0.0;   // correlations of gam(th0) with the end directions
  // the joint hypothesis: the line through (th0, a0) and its residual sums of squares
  double w_a0 = 0.0, cx_a0 = 0.0, c0_a0 = 0.0;
  double rss_a0 = 0.0, sqrt_rss_a0 = 0.0;
  // per-interval tables of the correlation with gam(th0) (m + 1 entries):
  // q10 = <g0, q1[k]>, qa0 = <g0, qa[k]>, f01, f0a those of F = q_f(th0),
  // and the theta where the correlation's derivative vanishes, about the
  // anchor: zp_num / zp_den = Z_k - xa[k] (design.h)
  std::vector<double> q10, qa0, zp_num, zp_den, f01, f0a, rhosq_max;
  std::vector<double> gr1, grx;    // design.gram_rows at gam(th0)'s combination
  // the rows above filled on demand (all_rows(): every row filled); with
  // lazy_rows off every set-up fills them all (the walk as it was, for
  // comparison)
  GeoRowsCache rows;
  bool lazy_rows = true;
  const Hypothesis& all_rows() const {
    rows.need_all();
    return *this;
  }
  // the Monte-Carlo coordinates of q1[k] (and u1) for th0
  std::vector< TNT::Vector<double> > Mq1;   // d each
  TNT::Vector<double> Mu1;                  // d
  bool mc_coords = false;          // Mq1 (and Mu1) hold the coordinates for the current th0

  // The change-point theta0 for an SL by method: snapped to the data, the
  // observed statistics and, for the geometric engines, the per-interval
  // tables.  A NaN theta0 is an error and leaves the hypothesis as it was.
  void set_theta0(const Design& design, const Response& response, const HypSizes& s, double theta0,
                  METHOD method);
  // The intercept alpha0 at th0: the residual sum of squares of the lines
  // through the pair and the statistics of the joint engines.  An infinite
  // or NaN alpha0 is an error and leaves the hypothesis as it was.
  void set_alpha0(const Design& design, const Response& response, const HypSizes& s, double alpha0,
                  METHOD method);

 private:
  // set_theta0's per-interval tables of the geometric engines
  void set_geo_tables(const Design& design, const HypSizes& s, const Design::Src& G, const Design::Src& F,
                      double sg0, bool lazy);
  // rows k1 .. k2 of those tables, from what set_geo_tables keeps
  void fill_geo_rows(const Design& design, int k1, int k2);
  friend class GeoRowsCache;
  struct GeoRowsInputs {
    Design::Src G, F;
    double sg0, ff0;
    bool cst, same, th0_finite;
  } geo_in;
};

#endif
