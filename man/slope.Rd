\name{slope}
\alias{slope}
\alias{slope.tulm}
\title{Slopes of a Broken-Line Fit with Their Intervals}
\description{
  The slopes of the fitted line left and right of the change-point and their
  difference, with standard errors and confidence intervals, conditional on
  the estimated change-point or carried over its confidence set.
}
\usage{
slope(object, \dots)
\method{slope}{tulm}(object, level = 0.95, theta.uncertainty = FALSE,
      method = c("clr", "af"), \dots)
}
\arguments{
  \item{object}{a \code{"tulm"} fit.}
  \item{level}{the confidence level.}
  \item{theta.uncertainty}{logical: \code{FALSE} gives intervals
    conditional on theta = theta-hat; \code{TRUE} intervals that also cover
    the uncertainty in theta (see Details).}
  \item{method}{the method of the confidence set for theta used by
    \code{theta.uncertainty = TRUE}: \code{"clr"} or \code{"af"}.}
  \item{\dots}{not used (an argument given there is an error).}
}
\details{
  The rows are \code{left} (the slope before the change-point,
  \code{beta_prime}), \code{right} (after it, \code{beta}) and
  \code{difference} (right minus left). A slope that the model fixes at zero
  (left for models 2 and 3, right for -2 and -3) has its estimate 0 and no
  interval.

  Conditional intervals are the t intervals (normal when the variance is
  known) of the least-squares fit on the broken-line design at theta-hat,
  as \code{confint(fit, parm = c("beta_prime", "beta"))} gives them. With
  \code{theta.uncertainty = TRUE} the interval is the union, over theta in
  the (1 + level)/2 confidence set for theta, of the conditional intervals
  at level (1 + level)/2 (Bonferroni): it covers the slope with probability
  at least \code{level}, as the bands of \code{\link{predict.tulm}} do.
  Standard errors and t values stay those at theta-hat. The work over the set
  reports progress through \pkg{progressr}.
}
\value{
  A matrix with rows \code{left}, \code{right}, \code{difference} and columns
  \code{Estimate}, \code{Std. Error}, \code{t value} (\code{z value}) and the
  interval ends.
}
\seealso{\code{\link{tulm}}, \code{\link{predict.tulm}}, \code{\link{confint.tulm}}}
\examples{
set.seed(3)
d <- data.frame(x = 1:30)
d$y <- 2 + 0.1 * pmin(d$x - 15, 0) + 0.6 * pmax(d$x - 15, 0) + rnorm(30, sd = 0.5)
fit <- tulm(y ~ x, d)
slope(fit)
slope(fit, theta.uncertainty = TRUE, method = "af")
}
\keyword{regression}
