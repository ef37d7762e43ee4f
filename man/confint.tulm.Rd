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
    (\code{"theta"}, \code{"alpha"}, \code{"beta_prime"}, \code{"beta"},
    as in \code{coef}) or positions of the coefficients.}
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
