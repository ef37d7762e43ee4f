\name{predict.tulm}
\alias{predict.tulm}
\title{Predictions and Bands from a Broken-Line Fit}
\description{
  Means of a \code{\link{tulm}} fit at new x values, with standard errors and
  confidence or prediction bands: conditional on the estimated change-point,
  as \code{\link{predict.lm}} gives them, or widened to cover the
  uncertainty in the change-point as well.
}
\usage{
\method{predict}{tulm}(object, newdata, se.fit = FALSE,
        interval = c("none", "confidence", "prediction"), level = 0.95,
        theta.uncertainty = FALSE, method = c("clr", "af"), pred.var = NULL,
        type = "response", \dots)
}
\arguments{
  \item{object}{a \code{"tulm"} fit.}
  \item{newdata}{a data frame with the explanatory variable (and the
    covariates, for a fit with covariates); missing: the observations of the
    fit (padded by \code{na.exclude}).}
  \item{se.fit}{logical: return standard errors (conditional on
    theta-hat).}
  \item{interval}{\code{"confidence"}: a band for the mean;
    \code{"prediction"}: for a new observation.}
  \item{level}{the confidence level of the band.}
  \item{theta.uncertainty}{logical: \code{FALSE} gives the band conditional
    on theta = theta-hat; \code{TRUE} the band that also covers the
    uncertainty in theta (see Details).}
  \item{method}{the method of the confidence set of theta used by
    \code{theta.uncertainty = TRUE}: \code{"clr"} or \code{"af"}.}
  \item{pred.var}{the variance of a new observation for
    \code{"prediction"} (one value or one per prediction); default: the
    residual variance \code{sigma(object)^2} (1 when the variance is known),
    as for an observation of weight 1 that is independent of the data.}
  \item{type}{\code{"response"}, the one type: the predictions are the
    mean of the response (as \code{predict.lm}'s default).}
  \item{\dots}{not used (an argument given there is an error).}
}
\details{
  A Date or POSIXct x in \code{newdata} is taken as the fit's x was. With
  \code{theta.uncertainty = TRUE} the work over the set of theta reports
  progress through \pkg{progressr}.


  Conditional bands (\code{theta.uncertainty = FALSE}) treat the change-point
  as known and equal to its estimate: they are those of the (generalised)
  least-squares fit on the broken-line design at theta-hat, with the
  residual variance \code{sigma(object)^2} and t quantiles on
  \code{df.residual(object)} degrees of freedom (normal quantiles when the
  variance is known). They are too narrow where the data locate theta
  badly, near the change-point above all.

  With \code{theta.uncertainty = TRUE} the band is the union, over the
  change-points theta in the confidence set of level (1 + \code{level})/2
  (\code{\link[=confint.tulm]{confint}} with \code{method}), of the
  conditional bands of level (1 + \code{level})/2 at theta (each with its own
  least-squares fit). By Bonferroni's inequality it covers the mean (or a
  new observation) at each x with probability at least \code{level},
  whatever the true change-point, as far as the confidence set of theta
  has its nominal level. (In a simulation with 25 observations and a weak
  change, 90-percent conditional bands covered the mean at the change-point
  in 68 percent of the samples, these bands in 95 percent.) The union is taken over a grid of the set
  (41 points per interval, the data values inside it and theta-hat). Where
  the set reaches past the data, the change-points beyond the data give the
  same fit to the data as one at the last data value, and the grid stops
  there (for models 3 and -3 it goes on beyond the data, where each
  change-point gives another line).
}
\value{
  Without \code{se.fit} and \code{interval}: a vector of means. With
  \code{interval}: a matrix with columns \code{fit}, \code{lwr}, \code{upr}.
  With \code{se.fit}: a list with \code{fit} (the vector or matrix),
  \code{se.fit}, \code{df} and \code{residual.scale}, as from
  \code{\link{predict.lm}}.
}
\seealso{\code{\link{tulm}}, \code{\link{confint.tulm}}, \code{\link{vcov.tulm}}}
\examples{
set.seed(1)
d <- data.frame(x = runif(30, 0, 10))
d$y <- 1 + 0.2 * pmin(d$x - 4, 0) + 0.8 * pmax(d$x - 4, 0) + rnorm(30, sd = 0.5)
fit <- tulm(y ~ x, data = d)
nd <- data.frame(x = c(2, 4, 8))
predict(fit, nd, interval = "confidence")
predict(fit, nd, interval = "confidence", theta.uncertainty = TRUE, method = "af")
predict(fit, nd, interval = "prediction", se.fit = TRUE)
}
\keyword{regression}
