\name{tulm-methods}
\alias{tulm-methods}
\alias{logLik.tulm}
\alias{deviance.tulm}
\alias{sigma.tulm}
\alias{vcov.tulm}
\alias{model.matrix.tulm}
\alias{residuals.tulm}
\alias{anova}
\alias{anova.tulm}
\title{Likelihood, Variance Estimates, Design and the Test of No Change for a Fit}
\description{
  The model-function methods of a \code{\link{tulm}} fit. At the estimate
  theta-hat of the change-point the broken-line model is linear in its other
  coefficients; these methods give what \code{\link{lm}} gives for the
  (generalised) least-squares fit on the broken-line design at theta-hat,
  with theta counted as one parameter more. \code{anova} tests the model
  without a change inside the data by the exact conditional significance
  level.
}
\usage{
\method{logLik}{tulm}(object, \dots)
\method{deviance}{tulm}(object, \dots)
\method{sigma}{tulm}(object, \dots)
\method{vcov}{tulm}(object, \dots)
\method{model.matrix}{tulm}(object, \dots)
\method{residuals}{tulm}(object, type = c("response", "working", "pearson", "deviance"), \dots)

anova(object, \dots)
\method{anova}{tulm}(object, \dots, method = c("clr", "af"))
}
\arguments{
  \item{object}{a \code{"tulm"} fit; for \code{anova} also the \code{"lm"}
    fit of the model without a change, with the fit in \code{\dots} (either
    order), or any other object (passed on to \code{stats::anova}).}
  \item{type}{\code{"response"} and \code{"working"}: observed minus fitted;
    \code{"pearson"} and \code{"deviance"}: those times the square root of
    the weights (as for \code{lm}); with a covariance matrix \code{Sigma},
    the residuals whitened by its Cholesky factor in the order of the data
    (those of \code{\link{tulm-diagnostics}}).}
  \item{method}{the significance level of the test of no change:
    \code{"clr"} (conditional likelihood ratio, geometric approximation) or
    \code{"af"} (approximate F).}
  \item{\dots}{for \code{anova}: the other fit; otherwise not used (an
    argument given there is an error).}
}
\details{
  \describe{
    \item{\code{logLik}}{the Gaussian log-likelihood at the maximum-likelihood
      estimate, with the covariance \code{Sigma} (up to the variance factor,
      which is estimated, when the variance is unknown). Its \code{df} counts
      theta, the linear coefficients and the variance where it is estimated:
      one more than \code{lm}'s on the broken-line design at theta-hat.
      \code{AIC} and \code{BIC} follow from it.}
    \item{\code{deviance}}{the residual sum of squares, weighted by the
      inverse of \code{Sigma} (by the weights).}
    \item{\code{sigma}}{the square root of the residual variance, the
      deviance over the residual degrees of freedom n - (number of linear
      coefficients) - 1; 1 when the variance is known.}
    \item{\code{vcov}}{the covariance matrix of the linear coefficients
      (alpha and the slopes) \emph{conditional on theta = theta-hat}: that of
      the least-squares fit on the design at theta-hat, with \code{sigma()}
      as the error scale. It ignores the uncertainty in the change-point and
      so understates the variance of the slopes when theta is poorly
      determined; use the confidence set of theta
      (\code{\link[=confint.tulm]{confint}}) and the bands of
      \code{\link[=predict.tulm]{predict}} with
      \code{theta.uncertainty = TRUE} for that. Theta has no row: the
      inference for theta is its exact confidence set (a normal
      approximation for theta-hat, with a standard error, can be poor when
      the change is weak or the data locate it badly).}
    \item{\code{model.matrix}}{the broken-line design at theta-hat (columns
      \code{alpha}, \code{beta_prime}, \code{beta} as in the model), in the
      order of the data.}
  }
  Where the estimate of theta is infinite (the fit is a limit of the model)
  there is no design at theta-hat: \code{vcov}, \code{model.matrix} and the
  intervals are errors.

  \code{anova(lm(y ~ x, data), fit)} (or with the two fits in the other
  order, or \code{anova(fit)} alone) gives the test of no change inside the
  data: the model whose change-point is at the largest x (the smallest for a
  negative model number), which is a straight line for model 1, a constant
  mean for models 2 and -2 (\code{lm(y ~ 1)}) and a zero mean for models 3
  and -3 (\code{lm(y ~ 0)}). The \code{"lm"} fit must be that model on the
  same observations and weights; its residual sum of squares is checked.
  With covariates that model has them too (\code{lm(y ~ x + z)} for
  \code{tulm(y ~ x + z)}).
  The table gives the residual degrees of freedom and sums of squares of
  both models and the significance level of theta0 at that end, as
  \code{\link{tulm_sl}} gives it: a conditional likelihood-ratio SL
  (\code{"Pr(>LR)"}) by default, the approximate F one (\code{"Pr(>F)"}) on
  request. The usual F test of \code{anova.lm} does not apply: the
  change-point is not identified under the null.

  The package's \code{anova} passes every call without a \code{"tulm"} fit
  to \code{stats::anova}; it exists so that \code{anova(lm, fit)}, whose
  first argument is an \code{"lm"} fit, reaches the fit.
}
\value{
  \code{logLik}: an object of class \code{"logLik"}; \code{vcov}: a matrix;
  \code{anova}: an \code{"anova"} table.
}
\seealso{\code{\link{tulm}}, \code{\link{confint.tulm}}, \code{\link{predict.tulm}},
  \code{\link{tulm-tidiers}}}
\examples{
set.seed(1)
d <- data.frame(x = runif(30, 0, 10))
d$y <- 1 + 0.2 * pmin(d$x - 4, 0) + 0.8 * pmax(d$x - 4, 0) + rnorm(30, sd = 0.5)
fit <- tulm(y ~ x, data = d)
logLik(fit)
AIC(fit, lm(y ~ x, data = d))
sigma(fit)
vcov(fit)
anova(lm(y ~ x, data = d), fit)
anova(fit, method = "af")
}
\keyword{regression}
\keyword{htest}
