// The Monte-Carlo SLs: the conditional likelihood-ratio SL of a change-point
// and of (theta0, alpha0) by simulation, as an engine over the SL's inputs.
#ifndef TULM_ENGINE_MC_H
#define TULM_ENGINE_MC_H

#include <tnt/tnt.h>
#include <vector>

#include "engine_inputs.h"
#include "results.h"

// Told of the table while the draws run (the console report shows it as it
// grows): before the first draw, at each checkpoint, after the last draw.
class McListener {
 public:
  virtual ~McListener() {}
  virtual void begin(const McTable& t) = 0;
  virtual void row(const McTable& t) = 0;
  virtual void end(const McTable& t) = 0;
};

// A Monte-Carlo SL: the estimate and the table of its checkpoints.
struct McEstimate {
  double value = 0.0;
  McTable table;
};

// The draws read the design (its whitening included), the response and the
// hypothesis; the reference path (cfg.fast off) reads the coordinates of the
// per-interval vectors in the basis M, hyp.Mq1 and hyp.Mu1, which the object
// sets up for th0 before the engine runs (Ctulm::mc_reference).  R's random
// stream is the only state the engine changes.
class McEngine : public SlInputs {
 public:
  explicit McEngine(const SlInputs& in) : SlInputs(in) {}
  // the SL of th0 and the joint SL of (th0, a0); show, when given, is told
  // of the table as it grows
  McEstimate single(McListener* show) const;
  McEstimate joint(McListener* show) const;
  // does max over theta of <y, gam(theta)>^2 reach W? (y in the M coordinates)
  bool m_ge_w(double W, const TNT::Vector<double>& yv) const;
  // the observation-space direction G0 of the O(n) draws for th0 (empty
  // away from the data range or when it cannot be formed)
  std::vector<double> direction() const;

 private:
  struct Fast;   // the O(n) draws in observation space
  bool one(Fast& mf, TNT::Vector<double>& yv, bool quick, double W, double s0) const;
  void inner2(double x, double& W, double& s0) const;
  template <class Draw, class Checkpoint>
  int draws(McTable& table, McListener* show, double start, Draw draw, Checkpoint checkpoint) const;
};

#endif
