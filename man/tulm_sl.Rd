\name{tulm_sl}
\alias{tulm_sl}
\title{Significance Levels of Hypothesised Change-Points}
\description{
  Significance levels (SL) of hypothesised change-points theta0, or of joint
  hypotheses (theta0, alpha0) with alpha0 the height of the line at the
  change-point, for a \code{\link{tulm}} fit, returned as a numeric vector.
}
\usage{
tulm_sl(fit, theta0, alpha0 = NULL, method = c("clr", "af", "mc"), acc = NULL,
        quiet = getOption("tulm.quiet", TRUE))
}
\arguments{
  \item{fit}{a \code{"tulm"} fit.}
  \item{theta0}{numeric vector of hypothesised change-points (in the user's
    x; \code{-Inf} and \code{Inf} are allowed; dates or times when x is a
    Date or POSIXct).}
  \item{alpha0}{\code{NULL}, or a numeric vector of hypothesised heights at
    the change-point; \code{theta0} and \code{alpha0} are recycled to the
    longer length. Joint hypotheses need a model with alpha (numbers 1, 2,
    -2).}
  \item{method}{\code{"clr"}: the conditional likelihood-ratio SL by a
    geometric approximation (quick; close where the SL is small,
    conservative elsewhere and capped at 1); \code{"mc"}: the exact
    conditional SL that \code{"clr"} approximates, estimated by Monte-Carlo
    simulation (slow; uses R's random numbers); \code{"af"}: approximate F
    (or chi-square) test. See \code{\link{tulm-package}} for when to use
    which.}
  \item{acc}{the requested accuracy (absolute error of the SL) of
    \code{"clr"} and \code{"mc"}; \code{NULL} keeps the default 0.001.}
  \item{quiet}{logical: \code{FALSE} shows the Monte-Carlo progress table.}
}
\value{
  A numeric vector of SLs, one per hypothesis; the same values as
  \code{Ctulm}'s \code{sl(theta0, method, acc, FALSE)} and
  \code{sl(theta0, alpha0, method, acc, FALSE)}.

  Monte-Carlo SLs of several hypotheses report one progress step per
  hypothesis through \pkg{progressr} (for example inside
  \code{progressr::with_progress()}); the draws can be interrupted.
}
\seealso{\code{\link{tulm}}, \code{\link{confint.tulm}}, \code{\link{tulm_region}}}
\examples{
set.seed(3)
d <- data.frame(x = 1:20)
d$y <- 2 + 0.1 * pmin(d$x - 12, 0) + 0.6 * pmax(d$x - 12, 0) + rnorm(20, sd = 0.4)
fit <- tulm(y ~ x, d)
tulm_sl(fit, c(6, 10, 14))
tulm_sl(fit, c(6, 10, 14), method = "af")
tulm_sl(fit, 12, alpha0 = c(1.5, 2, 2.5), method = "af")
## SL as a function of theta0
th <- seq(1, 20, by = 0.5)
plot(th, tulm_sl(fit, th), type = "l", xlab = "theta0", ylab = "SL")
abline(h = 0.05, lty = 2)
}
\keyword{htest}
