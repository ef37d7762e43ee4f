\name{tulm-tidiers}
\alias{tulm-tidiers}
\alias{tidy.tulm}
\alias{glance.tulm}
\alias{augment.tulm}
\title{Tidy Summaries of a Fit for broom}
\description{
  Methods for the \code{tidy}, \code{glance} and \code{augment} generics of
  the \pkg{generics} package (used by \pkg{broom}); they are registered when
  that package is loaded.
}
\usage{
\method{tidy}{tulm}(x, conf.int = FALSE, conf.level = 0.95, method = c("clr", "af"), \dots)
\method{glance}{tulm}(x, \dots)
\method{augment}{tulm}(x, data = NULL, newdata = NULL, se_fit = FALSE,
        interval = c("none", "confidence", "prediction"), conf.level = 0.95, \dots)
}
\arguments{
  \item{x}{a \code{"tulm"} fit.}
  \item{conf.int}{logical: add \code{conf.low} and \code{conf.high}.}
  \item{conf.level}{the confidence level.}
  \item{method}{the method of the confidence set of theta.}
  \item{data}{the data of the fit, one row per observation used (default:
    the model frame).}
  \item{newdata}{new data for predictions.}
  \item{se_fit}{logical: add \code{.se.fit}.}
  \item{interval}{add \code{.lower} and \code{.upper} of this band.}
  \item{\dots}{not used.}
}
\details{
  \code{tidy} gives one row per coefficient: for the linear coefficients the
  standard errors, t statistics, p-values and intervals conditional on
  theta-hat (see \code{\link{vcov.tulm}}); for theta only the estimate and,
  with \code{conf.int}, the hull of its confidence set (the set can be a
  union of intervals: \code{\link{confint.tulm}} gives them all).
  \code{glance} gives one row with \code{sigma}, \code{theta}, the
  \code{"clr"} SL of no change (\code{nochange.sl}, see
  \code{\link{anova.tulm}}), \code{logLik}, \code{AIC}, \code{BIC},
  \code{deviance}, \code{df}, \code{df.residual}, \code{nobs} and the model
  number. \code{augment} adds \code{.fitted}, \code{.resid} (not for
  \code{newdata}), the diagnostics at theta-hat \code{.hat},
  \code{.sigma} (leave-one-out scales), \code{.cooksd} and
  \code{.std.resid} (see \code{\link{tulm-diagnostics}}; not for
  \code{newdata} or a fit without a finite theta) and, on request, \code{.se.fit}, \code{.lower} and
  \code{.upper} (the bands of \code{\link{predict.tulm}}, conditional on
  theta-hat).
}
\value{
  A tibble (a data frame when \pkg{tibble} is not installed).
}
\seealso{\code{\link{tulm}}, \code{\link{tulm-methods}}}
\examples{
if (requireNamespace("broom", quietly = TRUE)) {
  set.seed(1)
  d <- data.frame(x = runif(30, 0, 10))
  d$y <- 1 + 0.2 * pmin(d$x - 4, 0) + 0.8 * pmax(d$x - 4, 0) + rnorm(30, sd = 0.5)
  fit <- tulm(y ~ x, data = d)
  broom::tidy(fit, conf.int = TRUE)
  broom::glance(fit)
  head(broom::augment(fit))
}
}
\keyword{regression}
