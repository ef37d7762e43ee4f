// The response's side of the reduced space (its inner products with the
// vectors b(p, k) and its group sums), and the coordinates the reference
// draws of the Monte-Carlo engine read, set up for the object's th0.
#include "tulm.h"
#include "report.h"
#include "mc_tables.h"

// The response's Gram sums: the reduced-space inner products <b(p, k), y>
// from the prefix and suffix sums of Sigma^-1 y (the design's Gram sums,
// gram_sums.cpp, for the rest).
double Ctulm::gram_y(int p, int k) const {
  bool fa = cov->diagonal() && design.gflip[k] && (model_type == 0 || (model_type == 1 && p == 0));
  double raw = fa ? response.tpre[p][design.gb[k]] : response.tsuf[p][design.gb[k]];
  if (model_type == 2) return raw;
  double a0, a1, m0, m1, m2;
  if (cov->diagonal()) {
    int la = fa ? 0 : design.gb[k], ha = fa ? design.gb[k] : n;
    a0 = design.range_sum(p, la, ha);
    a1 = design.range_sum(p + 1, la, ha);
    m0 = design.csuf[0][0];
    m1 = design.csuf[1][0];
    m2 = design.csuf[2][0];
  } else {
    int M = m + 1;
    a0 = p == 0 ? design.D00[(size_t)k * M] : design.D01[k];
    a1 = p == 0 ? design.D01[(size_t)k * M] : design.D11[(size_t)k * M];
    m0 = design.D00[0];
    m1 = design.D01[0];
    m2 = design.D11[0];
  }
  double y0 = response.tsuf[0][0], y1 = response.tsuf[1][0], sg = fa ? -1.0 : 1.0;
  if (model_type == 1) return sg * (raw - a0 * y0 / m0);
  double e = m1 / m0;
  return sg * (raw - a0 * y0 / m0 - (a1 - a0 * e) * (y1 - y0 * e) / (m2 - m1 * e));
}

double Ctulm::gram_y(const Src& a) const {
  double s = 0.0;
  for (int i = 0; i < a.len; i++)
    if (a.c[i] != 0.0) s += a.c[i] * gram_y(a.p[i], a.k[i]);
  return s;
}

// Prefix and suffix sums of (x - xc)^p t, t = Sigma^-1 y (internal order).
void Ctulm::response_sums(const std::vector<double>& t) {
  for (int p = 0; p < 2; p++) {
    response.tpre[p].assign(n + 1, 0.0);
    response.tsuf[p].assign(n + 1, 0.0);
  }
  for (int i = 0; i < n; i++) {
    double z = design.xo[i] - design.xc;
    response.tpre[0][i + 1] = response.tpre[0][i] + t[i];
    response.tpre[1][i + 1] = response.tpre[1][i] + t[i] * z;
  }
  for (int i = n - 1; i >= 0; i--) {
    double z = design.xo[i] - design.xc;
    response.tsuf[0][i] = response.tsuf[0][i + 1] + t[i];
    response.tsuf[1][i] = response.tsuf[1][i + 1] + t[i] * z;
  }
  response.yq1.assign(m + 1, 0.0);
  response.yqx.assign(m + 1, 0.0);
  for (int k = 0; k <= m; k++) {
    double a = gram_y(0, k);
    response.yq1[k] = a;
    response.yqx[k] = gram_y(1, k) + design.xc * a;
  }
}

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
      hyp.Mu1 = design.fixed.basis(0);
      threshold(hyp.Mu1);
    }
  } else {
    Vector<double> g0 = design.gam(hyp.th0, hyp.k0);
    threshold(g0);
    mc_basis::matrix(g0, d, NULL);   // the checks of the basis, one row at a time
    mc_basis::coords(g0, d, q1, model_type == 2 ? &design.fixed.basis(0) : NULL, hyp.Mq1, hyp.Mu1);
  }
  hyp.mc_coords = true;
}
