\name{plot.tulm}
\alias{plot.tulm}
\title{Plot a Broken-Line Fit}
\description{
  Plots the data with the fitted broken line, the confidence set for the
  change-point and, on request, a confidence band (\code{which = 7}, the
  default); the joint confidence region for (theta, alpha) (\code{which =
  8}); or \code{\link{lm}}'s residual plots at theta-hat in
  \code{\link{plot.lm}}'s numbering (\code{which = 1} to \code{6}).
}
\usage{
\method{plot}{tulm}(x, which = 7L, level = 0.95, method = c("clr", "af"),
     ci = TRUE, band = FALSE, theta.uncertainty = FALSE, increment = 0.2,
     xlab = NULL, ylab = NULL, main = NULL, \dots)
}
\arguments{
  \item{x}{a \code{"tulm"} fit.}
  \item{which}{one or more of: 1 residuals against fitted values, 2 normal
    Q-Q plot, 3 scale-location, 4 Cook's distances, 5 residuals against
    leverage, 6 Cook's distances against leverage (as
    \code{\link{plot.lm}}, for the linear model at theta-hat, see
    \code{\link{tulm-diagnostics}}); 7 data, fit and confidence set for
    theta; 8 joint confidence region (see \code{\link{tulm_region}}).}
  \item{level, method}{confidence level and method of the confidence set,
    band or region.}
  \item{ci}{logical: draw the confidence set for theta (\code{which = 7}).}
  \item{band}{logical: shade the confidence band of the mean (\code{which =
    7}), from \code{\link[=predict.tulm]{predict}(interval = "confidence")}.}
  \item{theta.uncertainty}{logical: the band also covers the uncertainty in
    theta (see \code{\link{predict.tulm}}); \code{FALSE} gives the band
    conditional on theta-hat.}
  \item{increment}{the theta step of the region (\code{which = 8}).}
  \item{xlab, ylab, main}{axis labels (by default the names of the
    variables) and title.}
  \item{\dots}{further graphical parameters for \code{plot} (or
    \code{plot.lm} for \code{which} 1 to 6).}
}
\details{
  For \code{which = 7} the fitted line is drawn over the range of the data,
  the estimate of theta as a dashed vertical line, and the confidence set as
  thick bars just above the lower edge of the frame (room is left below the
  points); an interval that runs past the plotted range (an unbounded set)
  ends in an arrow at the frame. The legend goes to the corner with the
  fewest points. A Date or POSIXct x gets a date axis. With covariates the
  plot is of the partial fit: the response less the covariates' part
  (\code{Z \%*\% gamma}) against x, and the broken line with the covariates
  at 0 (its band too).

  The residual plots (1 to 6) are those of the linear model on the
  broken-line design at theta-hat, with the fit's residual scale (theta
  counted in the degrees of freedom); with a covariance matrix
  \code{Sigma} they show the whitened data.
}
\value{
  \code{which = 7}: the confidence set drawn (as a matrix of interval ends),
  or \code{NULL} without it; \code{which = 8}: the region; both invisibly
  (the last plot's, when \code{which} has several numbers).
}
\seealso{\code{\link{tulm}}, \code{\link{tulm_region}}, \code{\link{tulm-diagnostics}}}
\examples{
set.seed(5)
d <- data.frame(x = 1:20)
d$y <- 2 + 0.1 * pmin(d$x - 12, 0) + 0.6 * pmax(d$x - 12, 0) + rnorm(20, sd = 0.4)
fit <- tulm(y ~ x, d)
plot(fit)
plot(fit, band = TRUE)
plot(fit, which = 1)
plot(fit, which = 8, method = "af", increment = 0.5)
}
\keyword{hplot}
