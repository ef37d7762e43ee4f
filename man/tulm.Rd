\name{tulm}
\alias{tulm}
\alias{print.tulm}
\alias{summary.tulm}
\alias{print.summary.tulm}
\alias{nobs.tulm}
\title{Fit a Broken-Line (Change-Point) Regression Model}
\description{
  Fits a continuous broken-line regression of a response on one explanatory
  variable by exact maximum likelihood, with a formula and a data frame as
  \code{\link{lm}} takes them. The fit keeps its \code{\link{Ctulm}} object, so
  that significance levels (\code{\link{tulm_sl}}), confidence intervals for
  the change-point (\code{\link[=confint.tulm]{confint}}) and joint
  confidence regions (\code{\link{tulm_region}}) are computed on it.
}
\usage{
tulm(formula, data, subset, weights, na.action, model = 1, Sigma = NULL,
     variance.known = FALSE, quiet = getOption("tulm.quiet", TRUE))

\method{print}{tulm}(x, digits = max(3L, getOption("digits") - 3L), \dots)
\method{summary}{tulm}(object, level = 0.95, method = c("clr", "af"), \dots)
\method{print}{summary.tulm}(x, digits = max(3L, getOption("digits") - 3L), \dots)
\method{nobs}{tulm}(object, \dots)
}
\arguments{
  \item{formula}{a formula \code{y ~ x} with one numeric response and one
    numeric, Date or POSIXct explanatory variable (transformations such as
    \code{log(y)} or \code{I(x/10)} are allowed), or \code{y ~ x + z1 + f}
    with covariates after it (see \sQuote{Covariates}). The model sets the
    mean function, so \code{offset()} terms and a removed intercept
    (\code{- 1}, \code{+ 0}) are errors; a mean that is zero at the
    change-point is model 3 or -3.}
  \item{data}{an optional data frame (or list or environment) holding the
    variables of the formula.}
  \item{subset}{an optional vector selecting the observations used.}
  \item{weights}{an optional vector of positive weights, as in
    \code{\link{lm}}: observation i has variance proportional to
    1/\code{weights[i]} (with \code{variance.known = TRUE}, variance equal to
    1/\code{weights[i]}).}
  \item{na.action}{what to do with missing values; see
    \code{\link{na.omit}}. \code{na.exclude} pads \code{fitted} and
    \code{residuals} with \code{NA}.}
  \item{model}{the mean function: a model number or its name (in any
    case, and abbreviated as long as it is unique),
    \describe{
      \item{1, \code{"broken"}}{alpha + beta_prime * min(x - theta, 0) +
        beta * max(x - theta, 0);}
      \item{2, \code{"flat-slope"}}{alpha + beta * max(x - theta, 0);}
      \item{-2, \code{"slope-flat"}}{alpha + beta_prime * min(x - theta, 0);}
      \item{3, \code{"zero-slope"}}{beta * max(x - theta, 0);}
      \item{-3, \code{"slope-zero"}}{beta_prime * min(x - theta, 0).}
    }}
  \item{Sigma}{an optional covariance matrix of the responses (up to a
    factor when the variance is unknown), with one row and column per
    observation of \code{data}, before \code{subset} and \code{na.action}: it
    is cut to the observations kept. It must be symmetric (a matrix that is
    symmetric up to rounding, such as \code{sd * R * rep(sd, each = n)}, is
    made exactly symmetric) and positive definite. Give \code{weights} or
    \code{Sigma}, not both; without either the errors are independent with
    equal variances.}
  \item{variance.known}{logical: \code{TRUE} when the error covariance is
    known: \code{Sigma}, or the variances 1/\code{weights}. Without either
    it is an error (the variances are needed).}
  \item{quiet}{logical: \code{FALSE} shows the set-up report that the
    \code{Ctulm} class prints while it is built. Warnings and errors are shown
    either way.}
  \item{x, object}{a \code{"tulm"} fit (\code{x} of \code{print.summary.tulm}:
    its summary).}
  \item{digits}{significant digits printed.}
  \item{level}{the confidence level of the interval for theta in the
    summary.}
  \item{method}{the method of that interval: \code{"clr"} (conditional
    likelihood ratio, geometric approximation) or \code{"af"} (approximate
    F).}
  \item{\dots}{not used.}
}
\details{
  The observations are sorted by x for the core (which needs non-decreasing
  x); fitted values and residuals are returned in the order of the data.

  The coefficients are those of the mean functions above, in the user's x.
  For the negative model numbers they are the negatives of the slopes that
  \code{Ctulm}'s \code{mle()} prints (it prints the mirrored model's
  parameters); \code{fit$mle} keeps the printed values. When the likelihood
  is largest at an infinite change-point (a limit of the model: a straight
  line or a constant), \code{theta} is \code{-Inf} or \code{Inf} and the fitted
  values are that limit, fitted by generalised least squares.

  \code{summary} prints a coefficient table as \code{lm}'s: the estimates,
  their standard errors, t values (z values when the variance is known) and
  p-values, conditional on theta-hat (those of the least-squares fit on the
  broken-line design there, with theta counted in the degrees of freedom).
  theta's row shows its confidence set instead, as its standard error
  would misstate its uncertainty. \code{coef(summary(fit))} is that matrix
  (\code{NA} in theta's row but for its estimate).

  The summary adds the significance levels (printed as by
  \code{\link{format.pval}}), by \code{"clr"} and by
  \code{"af"}, of the model without a change inside the data: theta0 at the
  largest x (the smallest for a negative model number), where the model is a
  straight line (model 1), a constant (models 2, -2) or zero (models 3, -3);
  \code{NA} where the core cannot compute it. It also gives the confidence
  set for theta.

  Close x values: neighbouring distinct x values closer than 1e-13 of the
  range of x (1e-5 with a non-diagonal \code{Sigma}) are taken as tied
  (each takes the value of the first of its run), with one warning per fit
  that names the closest pair. The closed forms of the short interval
  between such values would be rounding; the fit is then that of the tied
  data, which moves no x value by more than that fraction of the range.
  Ordinary data, a million x values drawn from a continuous law included,
  have no such pairs. From that gap up the fits, SLs and
  sets keep their stated accuracy (measured against a brute-force scan of
  least-squares fits over theta and the reference computations of the
  core, \file{bench/study_close_x.R}). Round x, or combine the values, to
  choose the tie yourself. The \code{Ctulm} class keeps its own report and
  warning.

  A Date or POSIXct x is fitted in its numbers (days, or seconds, since
  1970-01-01): \code{coef} gives theta as that number, while
  \code{confint(fit)} (the set for theta), \code{\link{tulm_region}} and the
  printed summary give theta in x's class; \code{\link{tulm_sl}} and
  \code{predict} take dates or times.

  \strong{Covariates.} In \code{y ~ x + z1 + z2 + f} the first term is the
  change-point variable and the others are covariates: the mean is the
  broken line in x plus \code{Z \%*\% gamma}, with Z the columns that
  \code{\link{model.matrix}} makes of those terms for \code{lm(y ~ x + z1 +
  z2 + f)} (without the intercept and x's column), so factors, logical and
  character variables (as factors), interactions among the covariates,
  \code{poly()} and the like work as in \code{lm}. \code{coef()} gives the
  broken line's coefficients, then the covariates', named as \code{lm} names
  them. A covariate term involving x (\code{I(x^2)}, \code{x:z}) is an error:
  x enters the mean through the broken line only. The covariates must add to
  the line's columns 1 and x and to each other (a constant column, a column
  equal to a multiple of x, collinear covariates are errors, as are too few
  observations for the coefficients). Missing covariates drop their rows as
  a missing response does (\code{na.action}).

  With covariates, \code{alpha} is the height of the broken line at theta
  with every covariate at 0. Centring a covariate (\code{I(age - 50)},
  \code{scale(z, scale = FALSE)}) makes alpha the height at a typical value
  of it; the change-point, the slopes and the SLs of theta do not change.
  \code{predict} needs the covariates in \code{newdata}; \code{plot} shows
  the partial fit: the response less the covariates' part against x, with
  the broken line. \code{anova} compares the fit with the \code{lm} fit of
  the model without a change and the same covariates
  (\code{lm(y ~ x + z1 + z2 + f)} for model 1).

  A constant response (zero throughout for models 3 and -3) is an error:
  it has no change-point.

  A fit that was saved and loaded again rebuilds its \code{Ctulm} object from
  the stored data when it is next used.
}
\value{
  \code{tulm} returns an object of class \code{"tulm"}, a list with
  \item{coefficients}{the estimates (theta first, the covariates' last).}
  \item{sigma2}{the estimated error variance (1 when it is known).}
  \item{weights}{the weights, if given.}
  \item{df.residual}{the residual degrees of freedom, n minus the number of
    coefficients.}
  \item{fitted.values, residuals}{in the order of the data.}
  \item{mle}{the estimates as \code{Ctulm}'s \code{mle()} prints them.}
  \item{call, terms, model, na.action}{as for \code{lm} (\code{model} is the
    model frame).}
  \item{model.number, variance.known, n}{the model number, the variance flag
    and the number of observations.}
  \item{x, y, order, x.sorted, y.sorted, Sigma, core}{the data, its order by
    x, the sorted data and covariance passed to the core, and an environment
    holding the \code{Ctulm} object (see \code{\link{tulm_core}}).}
  \item{Z, Z.sorted, covariates}{with covariates: their columns in the order
    of the data and sorted by x, and their names, terms, contrasts and factor
    levels.}
  \code{summary} returns an object of class \code{"summary.tulm"}, with
  the coefficient table as its \code{coefficients}.
}
\seealso{\code{\link{tulm-package}} (which method when),
  \code{\link{tulm-diagnostics}} (\code{hatvalues}, \code{rstudent}, \dots), \code{\link{slope}},
  \code{\link{tulm-methods}} (\code{logLik}, \code{vcov}, \code{anova}, \dots),
  \code{\link{predict.tulm}}, \code{\link{tulm-tidiers}}, \code{\link{tulm_sl}}, \code{\link{confint.tulm}},
  \code{\link{tulm_region}}, \code{\link{plot.tulm}}, \code{\link{Ctulm}}}
\examples{
set.seed(1)
d <- data.frame(x = runif(30, 0, 10))
d$y <- 1 + 0.2 * pmin(d$x - 4, 0) + 0.8 * pmax(d$x - 4, 0) + rnorm(30, sd = 0.5)
fit <- tulm(y ~ x, data = d)
fit
coef(fit)
summary(fit, method = "af")
coef(summary(fit, method = "af"))
predict(fit, data.frame(x = c(2, 4, 8)), interval = "confidence")
anova(lm(y ~ x, data = d), fit)

## weights, a subset and a model that is flat before the change
fit2 <- tulm(y ~ x, data = d, weights = rep(c(1, 2), 15), subset = x > 1,
             model = "flat-slope")
coef(fit2)

## covariates: a factor and a centred numeric covariate (alpha is then the
## height at the change-point for group "a" at age 50)
d$g <- factor(rep(c("a", "b", "c"), 10))
d$age <- round(runif(30, 30, 70))
d$y2 <- d$y + c(a = 0, b = 0.5, c = -0.5)[d$g] + 0.02 * (d$age - 50)
fit3 <- tulm(y2 ~ x + g + I(age - 50), data = d)
coef(fit3)
predict(fit3, data.frame(x = 5, g = "b", age = 60))
anova(lm(y2 ~ x + g + I(age - 50), data = d), fit3, method = "af")
}
\keyword{regression}
\keyword{models}
