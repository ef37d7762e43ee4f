\name{tulm-diagnostics}
\alias{tulm-diagnostics}
\alias{hatvalues.tulm}
\alias{rstandard.tulm}
\alias{rstudent.tulm}
\alias{cooks.distance.tulm}
\alias{influence.tulm}
\alias{variable.names.tulm}
\alias{simulate.tulm}
\alias{extractAIC.tulm}
\alias{formula.tulm}
\alias{$.tulm}
\title{Regression Diagnostics of a Broken-Line Fit}
\description{
  \code{\link{lm}}'s diagnostics for a \code{\link{tulm}} fit, at the
  estimated change-point: leverages, standardised and studentised residuals,
  Cook's distances, the influence measures, simulated responses and the AIC
  of \code{\link{step}}.
}
\usage{
\method{hatvalues}{tulm}(model, \dots)
\method{rstandard}{tulm}(model, type = c("sd.1", "predictive"), \dots)
\method{rstudent}{tulm}(model, \dots)
\method{cooks.distance}{tulm}(model, \dots)
\method{influence}{tulm}(model, do.coef = TRUE, \dots)
\method{variable.names}{tulm}(object, \dots)
\method{simulate}{tulm}(object, nsim = 1, seed = NULL, \dots)
\method{extractAIC}{tulm}(fit, scale = 0, k = 2, \dots)
\method{formula}{tulm}(x, \dots)
\method{$}{tulm}(x, name)
}
\arguments{
  \item{model, object, fit, x}{a \code{"tulm"} fit.}
  \item{type}{as for \code{\link{rstandard}}.}
  \item{do.coef}{logical: include the changes of the coefficients.}
  \item{nsim, seed}{the number of simulated responses and the random seed, as
    for \code{\link{simulate}}.}
  \item{scale, k}{as for \code{\link{extractAIC}}; a known variance has
    scale 1.}
  \item{name}{a component name, matched exactly.}
  \item{\dots}{not used (an argument given there is an error).}
}
\details{
  At the estimate theta-hat the broken-line model is linear in its other
  coefficients. These functions give \code{lm}'s values for the linear model
  on the broken-line design at theta-hat (the columns of
  \code{\link[=model.matrix.tulm]{model.matrix}}): the weighted fit for
  \code{weights}, and for a covariance matrix \code{Sigma} the least-squares
  fit of the data whitened by the Cholesky factor of \code{Sigma} (in the
  order of the data), as generalised least squares. Leverages and the
  changes of the coefficients are conditional on theta-hat.

  The residual scale is the fit's own, \code{sigma(fit)}: theta counts as
  one coefficient more in the residual degrees of freedom, as in
  \code{vcov}, \code{confint} and the summary. So \code{rstandard} and
  \code{cooks.distance} are \code{lm}'s with \code{sd = sigma(fit)};
  \code{rstudent}, \code{dffits} and the covariance ratios use the
  leave-one-out scales on \code{df.residual(fit) - 1} degrees of freedom. With
  a known variance the scale is 1, left out or not.

  \code{simulate} draws responses from the fitted broken line with errors of
  covariance \code{sigma(fit)^2} times the weights' variances or
  \code{Sigma} (\code{Sigma} itself when the variance is known).
  \code{extractAIC} counts theta among the parameters: its equivalent degrees
  of freedom are \code{n - df.residual(fit)}.

  \code{\link{influence.measures}(fit)} (of \pkg{stats}) works on a fit
  through \code{influence}, \code{variable.names} (the linear
  coefficients), the residuals of type \code{"deviance"} (weighted, or
  whitened by \code{Sigma}) and the components \code{qr} and \code{rank},
  which \code{fit$qr} and \code{fit$rank} give from the linear model at
  theta-hat. Its covariance ratios and Cook's distances take the residual
  scale \code{sigma(fit)} also when the variance is known.

  \code{formula(fit)} is the model formula without the attributes of its
  terms. \code{$} takes whole names only (\code{fit$mod} is \code{NULL}).
}
\value{
  As the \code{lm} methods: vectors in the order of the data (padded by
  \code{na.exclude}), a list for \code{influence}, an object of class
  \code{"infl"} from \code{influence.measures}, the names of the linear
  coefficients for \code{variable.names}, a data frame of
  \code{nsim} columns for \code{simulate}, and \code{c(edf, AIC)} for
  \code{extractAIC}.
}
\seealso{\code{\link{tulm}}, \code{\link{plot.tulm}} (residual plots),
  \code{\link{tulm-methods}}}
\examples{
set.seed(2)
d <- data.frame(x = runif(30, 0, 10))
d$y <- 1 + 0.8 * pmax(d$x - 4, 0) + rnorm(30, sd = 0.5)
fit <- tulm(y ~ x, d, model = "flat-slope")
head(hatvalues(fit))
head(rstudent(fit))
summary(influence.measures(fit))
extractAIC(fit)
head(simulate(fit, nsim = 2, seed = 1))
}
\keyword{regression}
