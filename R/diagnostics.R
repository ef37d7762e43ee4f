## lm's regression diagnostics at theta-hat, and the slopes with their
## intervals.
##
## At the estimate theta-hat the model is the linear model on the broken-line
## design there. The diagnostics are lm's on that design: with weights, the
## weighted fit; with a covariance matrix, the least-squares fit of the data
## whitened by the Cholesky factor of Sigma (in the order of the data). The
## residual scale is the fit's own: theta counts as one coefficient more in
## the residual degrees of freedom (as in sigma, vcov and the summary), and a
## known variance has scale 1.

## The lm fit on the design at theta-hat, with the fit's residual degrees of
## freedom, and its influence (leave-one-out scales on the same degrees of
## freedom); held in the fit's environment once computed.
.tulm_lm <- function(fit) {
  holder <- fit$core
  if (!is.null(holder$lm)) return(holder$lm)
  .tulm_finite_theta(fit)
  X <- .tulm_design(fit, fit$coefficients[["theta"]], fit$x, .subset2(fit, "Z"))
  cn <- colnames(X)[colSums(X != 0) > 0]
  X <- X[, colSums(X != 0) > 0, drop = FALSE]
  y <- fit$y
  rn <- rownames(fit$model)
  w <- NULL
  if (is.matrix(fit$Sigma)) {
    inv <- order(fit$order)
    R <- chol(fit$Sigma[inv, inv, drop = FALSE])
    X <- backsolve(R, X, transpose = TRUE)
    colnames(X) <- colnames(X, do.NULL = FALSE)
    y <- backsolve(R, y, transpose = TRUE)
  } else if (!is.null(fit$weights)) {
    w <- fit$weights
  }
  rownames(X) <- names(y) <- rn
  d <- list(y = y, X = X)
  if (!is.null(w)) d$w <- w
  l <- if (is.null(w)) stats::lm(y ~ 0 + X, data = d) else stats::lm(y ~ 0 + X, data = d, weights = w)
  names(l$coefficients) <- cn
  colnames(l$qr$qr) <- cn
  l$call <- fit$call
  n <- length(y)
  p <- l$rank
  vk <- fit$variance.known
  if (!vk) l$df.residual <- fit$df.residual
  infl <- stats::lm.influence(l, do.coef = TRUE)
  e <- stats::weighted.residuals(l)
  h <- infl$hat
  rss <- sum(e^2)
  ## leave-one-out scales: the fit's residual degrees of freedom less one
  infl$sigma <- if (vk) stats::setNames(rep(1, n), rn)
                else sqrt(pmax(rss - e^2 / (1 - h), 0) / (fit$df.residual - 1))
  sd <- if (vk) 1 else sqrt(rss / fit$df.residual)
  holder$lm <- list(lm = l, infl = infl, sd = sd, vk = vk)
  holder$lm
}

## the user's call named after the generic, for conditions of the methods
.tulm_diag <- function(expr, generic) {
  cl <- sys.call(-1L)
  if (is.call(cl)) cl[[1L]] <- as.name(generic)
  .tulm_call(expr, cl)
}

hatvalues.tulm <- function(model, ...) {
  .tulm_diag({
    .tulm_no_dots(...)
    L <- .tulm_lm(model)
    stats::naresid(model$na.action, L$infl$hat)
  }, "hatvalues")
}

rstandard.tulm <- function(model, type = c("sd.1", "predictive"), ...) {
  .tulm_diag({
    .tulm_no_dots(...)
    type <- match.arg(type)
    L <- .tulm_lm(model)
    r <- stats::rstandard(L$lm, infl = L$infl, sd = L$sd, type = type)
    stats::naresid(model$na.action, r)
  }, "rstandard")
}

rstudent.tulm <- function(model, ...) {
  .tulm_diag({
    .tulm_no_dots(...)
    L <- .tulm_lm(model)
    r <- stats::rstudent(L$lm, infl = L$infl)
    stats::naresid(model$na.action, r)
  }, "rstudent")
}

cooks.distance.tulm <- function(model, ...) {
  .tulm_diag({
    .tulm_no_dots(...)
    L <- .tulm_lm(model)
    r <- stats::cooks.distance(L$lm, infl = L$infl, sd = L$sd)
    stats::naresid(model$na.action, r)
  }, "cooks.distance")
}

influence.tulm <- function(model, do.coef = TRUE, ...) {
  .tulm_diag({
    .tulm_no_dots(...)
    L <- .tulm_lm(model)
    infl <- L$infl
    if (!do.coef) infl$coefficients <- NULL
    infl
  }, "influence")
}

## stats::influence.measures(fit) works on a fit through influence(),
## residuals(type = "deviance"), df.residual(), variable.names() and the
## components "qr" and "rank" that `$` gives (those of the lm at theta-hat)
variable.names.tulm <- function(object, ...) colnames(.tulm_lm(object)$lm$qr$qr)

simulate.tulm <- function(object, nsim = 1, seed = NULL, ...) {
  .tulm_diag({
    .tulm_no_dots(...)
    if (!is.numeric(nsim) || length(nsim) != 1L || is.na(nsim) || nsim < 1)
      stop("'nsim' must be a positive whole number")
    nsim <- as.integer(nsim)
    if (!exists(".Random.seed", envir = .GlobalEnv, inherits = FALSE)) stats::runif(1)
    if (is.null(seed)) {
      RNGstate <- get(".Random.seed", envir = .GlobalEnv)
    } else {
      R.seed <- get(".Random.seed", envir = .GlobalEnv)
      set.seed(seed)
      RNGstate <- structure(seed, kind = as.list(RNGkind()))
      on.exit(assign(".Random.seed", R.seed, envir = .GlobalEnv))
    }
    ftd <- object$fitted.values
    n <- length(ftd)
    s2 <- if (object$variance.known) 1 else sigma.tulm(object)^2
    if (is.matrix(object$Sigma)) {
      ## correlated errors: Sigma's Cholesky factor (the data's order) times
      ## independent normal draws
      inv <- order(object$order)
      R <- chol(object$Sigma[inv, inv, drop = FALSE])
      z <- matrix(stats::rnorm(n * nsim), n, nsim)
      val <- ftd + sqrt(s2) * crossprod(R, z)
    } else {
      v <- if (!is.null(object$weights)) s2 / object$weights else s2 * object$Sigma[order(object$order)]
      val <- matrix(ftd + stats::rnorm(n * nsim, sd = sqrt(v)), n, nsim)
    }
    val <- as.data.frame(val)
    names(val) <- paste0("sim_", seq_len(nsim))
    row.names(val) <- names(ftd)
    attr(val, "seed") <- RNGstate
    val
  }, "simulate")
}

## lm's extractAIC with theta counted as a parameter: n log(RSS/n) + k edf
## (variance unknown), RSS/scale - n + k edf (a known scale; 1 when the
## variance is known)
extractAIC.tulm <- function(fit, scale = 0, k = 2, ...) {
  .tulm_diag({
    .tulm_no_dots(...)
    n <- fit$n
    edf <- n - fit$df.residual
    rss <- .tulm_rss(fit)
    if (fit$variance.known && scale == 0) scale <- 1
    dev <- if (scale > 0) rss / scale - n else n * log(rss / n)
    c(edf, dev + k * edf)
  }, "extractAIC")
}

## the formula of the fit, a plain formula (terms' attributes dropped)
formula.tulm <- function(x, ...) {
  f <- x$terms
  attributes(f) <- NULL
  f <- stats::as.formula(f, env = environment(x$terms))
  f
}

## ---- slopes ----
slope <- function(object, ...) UseMethod("slope")

## Slopes left and right of the change-point and their difference, with
## intervals conditional on theta-hat or, with theta.uncertainty = TRUE,
## carried over theta's confidence set: a (1 + level)/2 set for theta and at
## each theta in it the (1 + level)/2 conditional interval; the union covers
## with probability at least level (Bonferroni), as predict's bands do.
slope.tulm <- function(object, level = 0.95, theta.uncertainty = FALSE, method = c("clr", "af"),
                       ...) {
  .tulm_call({
    .tulm_check_fit(object)
    .tulm_no_dots(...)
    level <- .tulm_level(level)
    method <- .tulm_method(method, c("clr", "af"))
    if (!is.logical(theta.uncertainty) || length(theta.uncertainty) != 1L || is.na(theta.uncertainty))
      stop("'theta.uncertainty' must be TRUE or FALSE")
    .tulm_finite_theta(object)
    .tulm_slopes(object, level, theta.uncertainty, method)
  }, .tulm_user_call("slope"))
}

## the slopes as linear combinations of the linear coefficients: rows
## "left", "right" and "difference" (right minus left)
.tulm_slope_map <- function(fit) {
  lin <- .tulm_linear_names(fit)
  L <- matrix(0, 3L, length(lin), dimnames = list(c("left", "right", "difference"), lin))
  if ("beta_prime" %in% lin) L["left", "beta_prime"] <- 1
  if ("beta" %in% lin) L["right", "beta"] <- 1
  L["difference", ] <- L["right", ] - L["left", ]
  L
}

.tulm_slopes <- function(fit, level, theta.uncertainty, method) {
  L <- .tulm_slope_map(fit)
  df <- if (fit$variance.known) Inf else fit$df.residual
  qf <- function(lev) if (is.finite(df)) stats::qt((1 + lev) / 2, df) else stats::qnorm((1 + lev) / 2)
  at <- function(t, lev) {
    g <- .tulm_gls(fit, t)
    s2 <- .tulm_scale2(fit, g$rss)
    est <- drop(L %*% g$coef)
    se <- sqrt(pmax(rowSums((L %*% g$cov) * L) * s2, 0))
    list(est = est, se = se, lwr = est - qf(lev) * se, upr = est + qf(lev) * se)
  }
  b0 <- at(fit$coefficients[["theta"]], level)
  lwr <- b0$lwr
  upr <- b0$upr
  if (theta.uncertainty) {
    lev2 <- (1 + level) / 2
    grid <- .tulm_theta_grid(fit, .tulm_theta_set(fit, lev2, method))
    lwr <- rep(Inf, 3L)
    upr <- rep(-Inf, 3L)
    progress <- progressr::progressor(steps = length(grid))
    for (t in grid) {
      bt <- at(t, lev2)
      lwr <- pmin(lwr, bt$lwr)
      upr <- pmax(upr, bt$upr)
      progress()
    }
  }
  tv <- b0$est / b0$se
  a <- (1 - level) / 2
  lab <- paste(format(100 * c(a, 1 - a), trim = TRUE, scientific = FALSE, digits = 3), "%")
  out <- cbind(b0$est, b0$se, tv, lwr, upr)
  dimnames(out) <- list(rownames(L), c("Estimate", "Std. Error",
                                       if (fit$variance.known) "z value" else "t value", lab))
  ## a slope the model fixes at zero has no interval
  fixed <- rowSums(L != 0) == 0
  out[fixed, -1L] <- NA
  out
}
