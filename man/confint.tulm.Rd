\name{confint.tulm}
\alias{confint.tulm}
\title{Confidence Set for the Change-Point; Intervals for the Other Coefficients}
\description{
  The confidence set for the change-point theta of a \code{\link{tulm}} fit,
  as a matrix of interval ends: one row per interval when the set is a union
  of intervals. With \code{parm}, also intervals for the linear coefficients
  (the height alpha and the slopes), conditional on the estimated
  change-point.
}
\usage{
\method{confint}{tulm}(object, parm, level = 0.95, method = c("clr", "af"), \dots)
}
\arguments{
  \item{object}{a \code{"tulm"} fit.}
  \item{parm}{missing: the change-point only; otherwise the names
    (\code{"theta"}, \code{"alpha"}, \code{"beta_prime"}, \code{"beta"}
    and the covariates', as in \code{coef}) or positions of the
    coefficients.}
  \item{level}{the confidence level, between 0 and 1.}
  \item{method}{\code{"clr"}: the set of theta0 whose conditional
    likelihood-ratio significance level (geometric approximation) is at least
    1 - \code{level}; \code{"af"}: the same by the approximate F test.}
  \item{\dots}{not used.}
}
\details{
  The ends are those that \code{Ctulm}'s \code{ci(level, method)} prints, as
  numbers. An end can be \code{-Inf} or \code{Inf} when the set reaches past
  the data.

  How the \code{"clr"} set is searched. The significance level of theta0
  is a conditional probability given the projection w0 of the standardised
  response on the direction gam(theta0) of the change-point regressor; at a
  fixed direction it grows with |w0|. Between two data values gam runs
  along an arc of a great circle, so over any stretch of the theta axis the
  range of |w0| and the length of the arc are known in closed form, and the
  largest angle phi between gam at a point of the stretch and gam at its
  middle is at most that length. Rotating the direction by phi moves the
  whole curve by at most phi, so every significance level of the stretch
  lies between two levels computed at the middle: one with the largest
  |w0| and the observed maximum moved closer by phi, one with the smallest
  |w0| and the maximum moved away by phi. A stretch whose upper bound is at
  most 1 - \code{level} is outside the set, one whose lower bound exceeds it
  is inside (the level is a sum of non-negative terms along the curve, so the
  lower bound may stop summing once it has passed three times 1 -
  \code{level}), one whose bounds are within the accuracy of the significance
  level of each other is decided by the levels at its ends, and any other
  is halved until one of these holds. So the set contains every theta0
  whose level is above 1 - \code{level} by more than that accuracy and none
  below it by more, whatever lies between data values or grid points. Any
  point of the curve may serve in place of the middle, with phi the largest
  angle from it: a stretch very close to a data value is bounded at the data
  value itself, where the level is computed reliably (just off it the short
  piece of curve up to it is not resolved). A stretch that cannot be settled
  (it cannot be halved in floating point, fails at 2^-40 of the data range,
  or has no bound to be had) is taken inside, so that the set may grow by it
  but never loses a piece; the search then goes on with stretches twice as
  wide, and close to a data value a run of such stretches grows
  geometrically, so the search never crawls on at the width of the
  rounding. A set with more pieces than distinct x values (levels that the
  engine does not resolve) has its narrowest holes closed.
  Left of the data, for the model without a level, the same holds along the
  arc out to -Inf, whatever the distance of the estimate. Each end is then
  resolved to half a millionth of the width of its own interval (ends of
  unbounded intervals to the fixed tolerance of the search; the same for
  \code{"af"}), so narrow
  sets keep their relative precision as the noise falls.

  The intervals for the linear coefficients are t intervals (normal ones
  when the variance is known) from \code{\link{vcov.tulm}}, on
  \code{df.residual} degrees of freedom: they are \emph{conditional on
  theta = theta-hat} and ignore the uncertainty in the change-point.
}
\value{
  A matrix with two columns (the lower and upper ends, labelled by their
  probabilities as in \code{\link{confint}}) and one row per interval
  (\code{"theta"}, or \code{"theta.1"}, \code{"theta.2"}, \dots), then one
  row per linear coefficient asked for.
}
\seealso{\code{\link{tulm}}, \code{\link{tulm_sl}}}
\examples{
set.seed(2)
d <- data.frame(x = 1:20)
d$y <- 2 + 0.1 * pmin(d$x - 12, 0) + 0.6 * pmax(d$x - 12, 0) + rnorm(20, sd = 0.4)
fit <- tulm(y ~ x, d)
confint(fit)
confint(fit, level = 0.9, method = "af")
confint(fit, parm = c("theta", "beta_prime", "beta"))
}
\keyword{htest}
