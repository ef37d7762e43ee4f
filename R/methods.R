## Model-function methods of a fit: likelihood, variance estimates, the
## design at the estimate, linear-coefficient intervals, prediction bands and
## the test of no change against an "lm" fit.
##
## At the estimate theta-hat the broken-line model is linear in its other
## coefficients, so these follow the generalised-least-squares fit on the
## broken-line design at theta-hat. The residual degrees of freedom count
## theta as one coefficient more.

## arguments that a method does not use must not be given
.tulm_no_dots <- function(...) {
  if (...length() > 0L) {
    nm <- names(list(...))
    nm <- if (is.null(nm)) rep("", ...length()) else nm
    nm[nm == ""] <- "(unnamed)"
    stop(gettextf("unused argument(s): %s", paste(nm, collapse = ", ")), domain = NA)
  }
}

## names of the linear coefficients, in the order of coef() (the broken
## line's, then the covariates')
.tulm_linear_names <- function(fit) names(fit$coefficients)[-1L]

## names of the broken line's linear coefficients
.tulm_line_names <- function(fit) {
  nm <- names(fit$coefficients)
  nm[seq_len(length(nm) - 1L - .tulm_p(fit)) + 1L]
}

## the design at change-point th for x values x (the user's x): the broken
## line's columns, then the covariates' rows Z (NULL: the covariates at 0)
.tulm_design <- function(fit, th, x, Z = NULL) {
  cols <- list(alpha = rep(1, length(x)), beta_prime = pmin(x - th, 0), beta = pmax(x - th, 0))
  ln <- .tulm_line_names(fit)
  X <- do.call(cbind, cols[ln])
  if (is.null(dim(X))) X <- matrix(X, ncol = length(ln))
  colnames(X) <- ln
  p <- .tulm_p(fit)
  if (p) {
    if (is.null(Z)) Z <- matrix(0, length(x), p)
    X <- cbind(X, Z)
    colnames(X) <- .tulm_linear_names(fit)
  }
  X
}

.tulm_finite_theta <- function(fit) {
  if (!is.finite(fit$coefficients[["theta"]]))
    stop("the estimate of theta is not finite (the fit is a limit of the model): there is no broken-line design at the estimate")
}

## Whitening by the Cholesky factor of the (sorted) covariance: solves R'z = v
## with Sigma = R'R; held in the fit's environment once computed.
.tulm_whiten <- function(fit) {
  holder <- fit$core
  if (is.null(holder$whiten)) {
    S <- fit$Sigma
    if (is.null(dim(S))) {
      ## variances of independent observations
      sd <- sqrt(as.double(S))
      holder$whiten <- list(f = function(v) v / sd, logdet = 2 * sum(log(sd)))
    } else {
      R <- chol(S)
      holder$whiten <- list(f = function(v) backsolve(R, v, transpose = TRUE),
                            logdet = 2 * sum(log(diag(R))))
    }
  }
  holder$whiten
}

## Generalised-least-squares fit at change-point th (sorted data): the
## coefficients, the residual sum of squares and (X' Sigma^-1 X)^-1. Columns
## that vanish on the data (th outside the data range) are dropped; their
## coefficients are 0.
.tulm_gls <- function(fit, th) {
  wt <- .tulm_whiten(fit)
  X <- .tulm_design(fit, th, fit$x.sorted, .subset2(fit, "Z.sorted"))
  use <- colSums(X != 0) > 0
  Xw <- as.matrix(wt$f(X[, use, drop = FALSE]))
  yw <- wt$f(fit$y.sorted)
  cf <- stats::setNames(numeric(ncol(X)), colnames(X))
  C <- matrix(0, ncol(X), ncol(X), dimnames = list(colnames(X), colnames(X)))
  if (any(use)) {
    q <- qr(Xw)
    if (q$rank < ncol(Xw)) stop("the broken-line design is rank-deficient at this change-point")
    cf[use] <- qr.coef(q, yw)
    C[use, use] <- chol2inv(qr.R(q))[order(q$pivot), order(q$pivot)]
    rss <- sum(qr.resid(q, yw)^2)
  } else {
    rss <- sum(yw^2)
  }
  list(coef = cf, rss = rss, cov = C)
}

## the error-variance scale of the fit: RSS over the residual degrees of
## freedom, or 1 when the variance is known
.tulm_scale2 <- function(fit, rss) if (fit$variance.known) 1 else rss / fit$df.residual

## residual sum of squares of the fit, whitened by Sigma
.tulm_rss <- function(fit) {
  r <- fit$y.sorted - .tulm_mean(fit, fit$x.sorted, .subset2(fit, "Z.sorted"))
  sum(.tulm_whiten(fit)$f(r)^2)
}

deviance.tulm <- function(object, ...) .tulm_rss(object)

sigma.tulm <- function(object, ...) {
  if (object$variance.known) 1 else sqrt(.tulm_rss(object) / object$df.residual)
}

logLik.tulm <- function(object, ...) {
  .tulm_call({
    .tulm_no_dots(...)
    n <- object$n
    rss <- .tulm_rss(object)
    logdet <- .tulm_whiten(object)$logdet
    ll <- if (object$variance.known) -0.5 * (n * log(2 * pi) + logdet + rss)
          else -0.5 * (n * (log(2 * pi) + 1 - log(n) + log(rss)) + logdet)
    ## theta, the linear coefficients and the variance where it is estimated
    df <- length(object$coefficients) + !object$variance.known
    structure(ll, nobs = n, df = df, class = "logLik")
  }, .tulm_user_call("logLik"))
}

vcov.tulm <- function(object, ...) {
  .tulm_call({
    .tulm_no_dots(...)
    .tulm_vcov(object)
  }, .tulm_user_call("vcov"))
}

.tulm_vcov <- function(object) {
  .tulm_finite_theta(object)
  g <- .tulm_gls(object, object$coefficients[["theta"]])
  g$cov * .tulm_scale2(object, g$rss)
}

model.matrix.tulm <- function(object, ...) {
  .tulm_call({
    .tulm_no_dots(...)
    .tulm_finite_theta(object)
    X <- .tulm_design(object, object$coefficients[["theta"]], object$x, .subset2(object, "Z"))
    rownames(X) <- rownames(object$model)
    X
  }, .tulm_user_call("model.matrix"))
}

residuals.tulm <- function(object, type = c("response", "working", "pearson", "deviance"), ...) {
  .tulm_call({
    .tulm_no_dots(...)
    types <- c("response", "working", "pearson", "deviance")
    if (!is.character(type) || length(type) < 1L || !(type[1L] %in% types))
      stop(gettextf("'type' must be one of %s", paste(dQuote(types, FALSE), collapse = ", ")),
           domain = NA)
    type <- type[1L]
    r <- object$residuals
    if (type %in% c("pearson", "deviance") && is.matrix(object$Sigma)) {
      ## a covariance matrix: the residuals whitened by its Cholesky factor
      ## in the order of the data (those of the diagnostics at theta-hat)
      inv <- order(object$order)
      R <- chol(object$Sigma[inv, inv, drop = FALSE])
      r <- stats::setNames(drop(backsolve(R, r, transpose = TRUE)), names(r))
    } else if (type %in% c("pearson", "deviance")) {
      v <- if (!is.null(object$weights)) 1 / object$weights
           else if (is.null(dim(object$Sigma))) object$Sigma[order(object$order)]
           else diag(object$Sigma)[order(object$order)]
      r <- r / sqrt(v)
    }
    stats::naresid(object$na.action, r)
  }, .tulm_user_call("residuals"))
}

## ---- intervals for the coefficients ----
## theta: the confidence set of the core; the linear coefficients: t (or
## normal, variance known) intervals conditional on theta-hat
.tulm_confint <- function(object, parm, level, method) {
  nms <- names(object$coefficients)
  if (is.numeric(parm)) {
    if (any(is.na(parm)) || any(parm < 1) || any(parm > length(nms)))
      stop(gettextf("'parm' must name coefficients (%s) or give their positions",
                    paste(nms, collapse = ", ")), domain = NA)
    parm <- nms[parm]
  }
  if (!is.character(parm) || length(parm) == 0L || any(!(parm %in% nms)))
    stop(gettextf("'parm' must name coefficients (%s) or give their positions",
                  paste(nms, collapse = ", ")), domain = NA)
  a <- (1 - level) / 2
  lab <- paste(format(100 * c(a, 1 - a), trim = TRUE, scientific = FALSE, digits = 3), "%")
  out <- list()
  lin <- setdiff(parm, "theta")
  if (length(lin)) {
    V <- .tulm_vcov(object)
    q <- if (object$variance.known) stats::qnorm(1 - a) else stats::qt(1 - a, object$df.residual)
    est <- object$coefficients[lin]
    se <- sqrt(diag(V)[lin])
    lm_ci <- cbind(est - q * se, est + q * se)
  }
  for (p in parm) {
    if (p == "theta") out[[p]] <- .tulm_theta_set(object, level, method)
    else out[[p]] <- matrix(lm_ci[p, ], 1L, dimnames = list(p, NULL))
  }
  r <- do.call(rbind, out)
  colnames(r) <- lab
  r
}

## ---- predictions and bands ----
predict.tulm <- function(object, newdata, se.fit = FALSE,
                         interval = c("none", "confidence", "prediction"), level = 0.95,
                         theta.uncertainty = FALSE, method = c("clr", "af"), pred.var = NULL,
                         type = "response", ...) {
  .tulm_call({
    ## the mean is the response's: "response" is the one type (as for lm)
    if (!identical(type, "response") && !identical(type, c("response", "terms")))
      stop("'type' must be \"response\": the predictions are the mean of the response")
    .tulm_predict(object, newdata, se.fit, interval, level, theta.uncertainty, method, pred.var, ...)
  }, .tulm_user_call("predict"))
}

.tulm_predict <- function(object, newdata, se.fit, interval, level, theta.uncertainty, method,
                          pred.var, ...) {
  .tulm_check_fit(object)
  .tulm_no_dots(...)
  choices <- c("none", "confidence", "prediction")
  if (!is.character(interval) || length(interval) < 1L || !(interval[1L] %in% choices))
    stop(gettextf("'interval' must be one of %s", paste(dQuote(choices, FALSE), collapse = ", ")),
         domain = NA)
  interval <- interval[1L]
  for (a in c("se.fit", "theta.uncertainty")) {
    v <- get(a)
    if (!is.logical(v) || length(v) != 1L || is.na(v))
      stop(gettextf("'%s' must be TRUE or FALSE", a), domain = NA)
  }
  level <- .tulm_level(level)
  method <- .tulm_method(method, c("clr", "af"))
  if (theta.uncertainty && interval == "none")
    stop("'theta.uncertainty' needs an 'interval'")

  Z <- NULL
  if (missing(newdata) || is.null(newdata)) {
    x <- object$x
    Z <- .subset2(object, "Z")
    nm <- rownames(object$model)
    pad <- TRUE
  } else if (inherits(newdata, "tulm_xvalues")) {
    ## values of the explanatory variable itself (the plots' grid), the
    ## covariates at 0
    x <- unclass(newdata)$x
    nm <- NULL
    pad <- FALSE
  } else {
    tt <- delete.response(object$terms)
    cv <- .subset2(object, "covariates")
    if (!is.null(cv) && (is.list(newdata) || is.environment(newdata))) {
      vars <- setdiff(all.vars(tt), all.vars(tt[1L]))
      lack <- vars[!vars %in% names(newdata)]
      if (length(lack))
        stop(gettextf("'newdata' must hold the covariates (missing: %s)", paste(lack, collapse = ", ")),
             domain = NA)
    }
    mf <- model.frame(tt, newdata, na.action = stats::na.pass,
                      xlev = if (is.null(cv)) NULL else cv$xlevels)
    x <- if (is.null(cv)) mf[[1L]] else mf[[attr(tt, "term.labels")[1L]]]
    if (inherits(x, c("Date", "POSIXct"))) x <- .tulm_x_in(object, x, "newdata")
    if (!is.numeric(x) || !is.null(dim(x)))
      stop("the explanatory variable in 'newdata' must be numeric")
    x <- as.double(x)
    if (!is.null(cv)) {
      Z <- .tulm_cov_matrix(tt, mf, cv$contrasts)
      if (!identical(colnames(Z), cv$names))
        stop("the covariates in 'newdata' do not give the fit's covariate columns")
    }
    nm <- rownames(mf)
    pad <- FALSE
  }
  fit0 <- .tulm_mean(object, x, Z)
  if (!is.null(Z)) x[rowSums(is.na(Z)) > 0] <- NA_real_
  fit0[is.na(x)] <- NA_real_
  names(fit0) <- nm
  if (!se.fit && interval == "none")
    return(if (pad) stats::napredict(object$na.action, fit0) else fit0)

  .tulm_finite_theta(object)
  th <- object$coefficients[["theta"]]
  df <- if (object$variance.known) Inf else object$df.residual
  if (!is.null(pred.var) && (!is.numeric(pred.var) || any(!is.finite(pred.var)) ||
                             any(pred.var < 0) || !(length(pred.var) %in% c(1L, length(x)))))
    stop("'pred.var' must be non-negative numbers, one or one per prediction")
  band <- function(t, lev) {
    g <- .tulm_gls(object, t)
    s2 <- .tulm_scale2(object, g$rss)
    X <- .tulm_design(object, t, x, Z)
    mu <- drop(X %*% g$coef)
    se <- sqrt(pmax(rowSums((X %*% g$cov) * X) * s2, 0))
    pv <- if (is.null(pred.var)) s2 else pred.var
    w <- if (interval == "prediction") sqrt(se^2 + pv) else se
    q <- if (is.finite(df)) stats::qt((1 + lev) / 2, df) else stats::qnorm((1 + lev) / 2)
    list(fit = mu, se = se, s2 = s2, lwr = mu - q * w, upr = mu + q * w)
  }
  b0 <- band(th, level)
  out_fit <- fit0
  res <- NULL
  if (interval != "none") {
    if (!theta.uncertainty) {
      lwr <- b0$lwr
      upr <- b0$upr
    } else {
      ## Bonferroni: a (1 + level)/2 set for theta and, at each theta in it,
      ## the (1 + level)/2 band conditional on theta; the envelope of those
      ## bands covers the mean (a new observation) with probability at least
      ## level
      lev2 <- (1 + level) / 2
      grid <- .tulm_theta_grid(object, .tulm_theta_set(object, lev2, method))
      lwr <- rep(Inf, length(x))
      upr <- rep(-Inf, length(x))
      progress <- progressr::progressor(steps = length(grid))
      for (t in grid) {
        bt <- band(t, lev2)
        lwr <- pmin(lwr, bt$lwr)
        upr <- pmax(upr, bt$upr)
        progress()
      }
    }
    res <- cbind(fit = out_fit, lwr = lwr, upr = upr)
    res[is.na(x), ] <- NA_real_
    rownames(res) <- nm
    if (pad) res <- stats::napredict(object$na.action, res)
  }
  if (!se.fit) return(res)
  se <- b0$se
  se[is.na(x)] <- NA_real_
  names(se) <- nm
  if (pad) {
    se <- stats::napredict(object$na.action, se)
    out_fit <- stats::napredict(object$na.action, out_fit)
  }
  list(fit = if (is.null(res)) out_fit else res, se.fit = se, df = df,
       residual.scale = sqrt(b0$s2))
}

## change-points at which the conditional bands are joined: theta-hat, a
## grid over each interval of the confidence set (cut to the data range,
## where the design outside the data is the same as at the data's end) and
## the distinct x values in it; for a model that is zero before the change,
## change-points below the data give different lines and are added
.tulm_theta_grid <- function(fit, set) {
  xs <- sort(unique(fit$x.sorted))
  lo <- min(xs)
  hi <- max(xs)
  span <- hi - lo
  g <- fit$coefficients[["theta"]]
  for (i in seq_len(nrow(set))) {
    a <- set[i, 1]
    b <- set[i, 2]
    if (fit$model.number == 3 && a < lo) {
      far <- lo - span * c(0.01, 0.03, 0.1, 0.3, 1, 3, 10, 30, 100, 1000)
      g <- c(g, far[far >= a])
    }
    if (fit$model.number == -3 && b > hi) {
      far <- hi + span * c(0.01, 0.03, 0.1, 0.3, 1, 3, 10, 30, 100, 1000)
      g <- c(g, far[far <= b])
    }
    a <- max(a, lo)
    b <- min(b, hi)
    if (a > b) next
    g <- c(g, seq(a, b, length.out = 41L), xs[xs > a & xs < b])
  }
  sort(unique(g[is.finite(g)]))
}

## ---- the test of no change ----
## anova() for a fit and the "lm" fit of the model without a change inside
## the data (a straight line, a constant mean or a zero mean), in either
## order; stats' anova otherwise.
anova <- function(object, ...) {
  if (inherits(object, "tulm") || any(vapply(list(...), inherits, NA, what = "tulm")))
    return(.tulm_call(.tulm_anova(object, ...), sys.call()))
  stats::anova(object, ...)
}

anova.tulm <- function(object, ..., method = c("clr", "af")) {
  .tulm_call(.tulm_anova(object, ..., method = method), .tulm_user_call("anova"))
}

.tulm_anova <- function(object, ..., method = c("clr", "af")) {
  fits <- list(object, ...)
  if (!is.null(names(fits)) && any(names(fits)[-1L] != ""))
    stop(gettextf("unused argument(s): %s", paste(names(fits)[names(fits) != ""], collapse = ", ")),
         domain = NA)
  is_t <- vapply(fits, inherits, NA, what = "tulm")
  if (sum(is_t) != 1L || length(fits) > 2L ||
      (length(fits) == 2L && !inherits(fits[[which(!is_t)]], "lm")))
    stop("anova compares one \"tulm\" fit with the \"lm\" fit of the model without a change, or takes the \"tulm\" fit alone")
  fit <- fits[[which(is_t)]]
  method <- .tulm_method(method, c("clr", "af"))
  ## the model without a change inside the data: theta0 at the last x value
  ## (the first for a mirrored model)
  th0 <- if (fit$model.number > 0) max(fit$x) else min(fit$x)
  X0 <- .tulm_limit_design(fit, NaN, fit$x.sorted)
  p <- .tulm_p(fit)
  if (p) X0 <- cbind(X0, fit$Z.sorted)
  wt <- .tulm_whiten(fit)
  yw <- wt$f(fit$y.sorted)
  rss0 <- if (ncol(X0)) sum(qr.resid(qr(as.matrix(wt$f(X0))), yw)^2) else sum(yw^2)
  null_label <- switch(as.character(abs(fit$model.number)),
                       "1" = "a straight line", "2" = "a constant mean", "3" = "a zero mean")
  null_formula <- NULL
  if (p) null_label <- paste(null_label, gettext("and the covariates"))
  if (length(fits) == 2L) {
    l <- fits[[which(!is_t)]]
    dev <- stats::deviance(l)
    if (stats::nobs(l) != fit$n || ncol(X0) != length(stats::coef(l)) ||
        abs(dev - rss0) > 1e-7 * max(rss0, 1e-300) + 1e-12 * sum(yw^2))
      stop(gettextf("the \"lm\" fit is not the model without a change (%s) on the same data, weights and covariance",
                    null_label), domain = NA)
    null_formula <- paste(deparse(stats::formula(l)), collapse = " ")
  }
  sl <- .tulm_sl(fit, th0, NULL, method, NULL, TRUE)
  p0 <- ncol(X0)
  df0 <- fit$n - p0
  rss1 <- .tulm_rss(fit)
  df1 <- fit$df.residual
  sl_col <- if (method == "clr") "Pr(>LR)" else "Pr(>F)"
  tab <- data.frame(c(df0, df1), c(rss0, rss1), c(NA, df0 - df1), c(NA, rss0 - rss1), c(NA, sl))
  names(tab) <- c("Res.Df", "RSS", "Df", "Sum of Sq", sl_col)
  rownames(tab) <- c("1", "2")
  resp <- deparse(fit$terms[[2L]])
  xl <- attr(fit$terms, "term.labels")
  rhs <- if (abs(fit$model.number) == 1) xl[1L] else if (p0 - p) "1" else "0"
  if (p) rhs <- paste(c(if (rhs != "1") rhs, fit$covariates$labels, if (rhs == "0") "- 1"),
                      collapse = " + ")
  rhs <- sub("+ - 1", "- 1", rhs, fixed = TRUE)
  head <- c(gettextf("Test of no change inside the data (theta0 = %s) by \"%s\"\n",
                     format(th0), method),
            paste0(gettextf("Model 1: %s", if (is.null(null_formula))
                     paste(resp, "~", rhs)
                     else null_formula), " (", null_label, ")"),
            gettextf("Model 2: %s", paste(deparse(fit$call), collapse = " ")))
  structure(tab, heading = head, class = c("anova", "data.frame"))
}

## ---- the coefficient table of the summary ----
## Estimates, standard errors, t (z, variance known) values and p-values of
## the linear coefficients, conditional on theta-hat (the least-squares fit on
## the broken-line design there, theta counted in the degrees of freedom);
## theta's row has its estimate only: its uncertainty is its confidence set.
.tulm_coef_table <- function(fit) {
  cf <- fit$coefficients
  lin <- .tulm_linear_names(fit)
  vk <- fit$variance.known
  cols <- c("Estimate", "Std. Error", if (vk) c("z value", "Pr(>|z|)") else c("t value", "Pr(>|t|)"))
  M <- matrix(NA_real_, length(cf), 4L, dimnames = list(names(cf), cols))
  M[, 1L] <- cf
  if (is.finite(cf[["theta"]]) && length(lin)) {
    se <- sqrt(diag(.tulm_vcov(fit)))[lin]
    tv <- cf[lin] / se
    M[lin, 2L] <- se
    M[lin, 3L] <- tv
    M[lin, 4L] <- if (vk) 2 * stats::pnorm(-abs(tv)) else 2 * stats::pt(-abs(tv), fit$df.residual)
  }
  M
}

## prints the table as printCoefmat does, theta's row with its set text
.tulm_print_coef_table <- function(M, set_text, digits, theta_text = NULL) {
  out <- utils::capture.output(stats::printCoefmat(M, digits = digits, na.print = "",
                                                   signif.legend = nrow(M) > 1L))
  i <- grep("^theta ", out)[1L]
  if (!is.na(i)) {
    head <- out[1L]
    est_end <- regexpr("Estimate", head, fixed = TRUE) + nchar("Estimate") - 1L
    est <- if (is.null(theta_text)) trimws(substr(out[i], nchar("theta") + 1L, est_end))
           else theta_text
    w <- max(est_end, nchar("theta") + 1L + nchar(est))
    out[i] <- paste0(formatC("theta", width = -(w - nchar(est))), est, "  ", set_text)
  }
  writeLines(out)
}
