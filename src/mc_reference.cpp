// The coordinates the reference draws of the Monte-Carlo engine read, set
// up for the object's th0.
#include "tulm.h"
#include "report.h"
#include "mc_tables.h"

// The per-interval tables (mc_tables) and their coordinates in the basis M
// for the current th0 (the identity away from the data range), into
// hyp.Mq1 and hyp.Mu1: what the draws in the M coordinates, the slow
// reference path of the Monte-Carlo engine, read.  O(n d) storage, built on
// demand.
void Ctulm::mc_reference() {
  if (hyp.mc_coords) return;
  const std::vector<Vector<double> >& q1 = mc_tables.get(design).q1();
  if (hyp.Mq1.size() != q1.size()) {
    int dd = d > 0 ? d : 1;
    try {
      hyp.Mq1.assign(q1.size(), Vector<double>(dd, 0.0));
    } catch (std::bad_alloc& e) {
      report::alloc_failed(5, e.what());
    }
  }
  if (hyp.th0out) {
    for (int k = 0; k <= m; k++) {
      hyp.Mq1[k] = q1[k];
      threshold(hyp.Mq1[k]);
    }
    if (model_type == 2) {
      hyp.Mu1 = design.gam(-TULM_INF, 0);
      threshold(hyp.Mu1);
    }
  } else {
    Vector<double> g0 = design.gam(hyp.th0, hyp.k0);
    threshold(g0);
    mc_basis::matrix(g0, d, NULL);   // the checks of the basis, one row at a time
    // model type 2: the limit direction theta -> -Inf as well
    Vector<double> u1;
    if (model_type == 2) u1 = design.gam(-TULM_INF, 0);
    mc_basis::coords(g0, d, q1, model_type == 2 ? &u1 : NULL, hyp.Mq1, hyp.Mu1);
  }
  hyp.mc_coords = true;
}
