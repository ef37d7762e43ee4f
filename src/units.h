// The object's units and orientation of x: the object works on
// x' = (x - x_shift) / x_scale, y' = (y - y_shift) / y_scale and
// Sigma' = Sigma / Sigma_scale, and a negative model number is fitted on -x
// with its observations in reverse order.  Every value reported is mapped
// back through these.
#ifndef TULM_UNITS_H
#define TULM_UNITS_H

#include <vector>

class Units {
 public:
  // y_scale^2 = Sigma_scale when the variance is known
  double x_shift = 0.0, x_scale = 1.0, y_scale = 1.0, Sigma_scale = 1.0;
  // the midrange of y for the models with a constant (so that y - y_shift
  // is exact for an offset response); 0 otherwise and for a response given
  // whitened
  double y_shift = 0.0;
  // a negative model number: x is mirrored
  bool mirrored = false;

  double to_model(double th) const {
    double t = (th - x_shift) / x_scale;
    return mirrored ? -t : t;
  }
  double to_user(double th) const { return (mirrored ? -th : th) * x_scale + x_shift; }
  // the user's origin of x in the model's orientation
  double x_origin() const { return mirrored ? -x_shift : x_shift; }
  double a_user(double a) const { return a * y_scale + y_shift; }
  double a_model(double a) const { return (a - y_shift) / y_scale; }
  double slope_user(double b) const { return b * (y_scale / x_scale); }
  double var_user(double v) const { return v * (y_scale * y_scale / Sigma_scale); }
  // the row of a sequence of len rows (observations, interval ends, region
  // rows) that comes i-th in the other orientation: the model's order is
  // the user's reversed for a negative model
  int row(int i, int len) const { return mirrored ? len - 1 - i : i; }
  // interval ends in the user's orientation of x (reversed and negated for
  // a negative model number)
  std::vector<double> user_ends(const std::vector<double>& ends) const;
  // the nr rows (theta, lowest alpha, highest alpha) of a joint region, in
  // the user's order, units and orientation of x (theta + 0: no "-0")
  std::vector<double> user_rows(const std::vector<double>& rows, int nr) const;

  // x' from the midpoint and the half-range of the x values, x mapped in
  // place; x left as it is (and the units) for invalid or constant x
  void set_x(std::vector<double>& x);
  // Sigma_scale from the largest diagonal entry dmax of Sigma (false: dmax
  // not a positive finite number, Sigma_scale kept); the y scale of a known
  // variance is its root
  bool set_Sigma(double dmax, bool known);
  void set_y(double scale, double shift) {
    y_scale = scale;
    y_shift = shift;
  }
};

#endif
