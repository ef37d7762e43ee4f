## broom-style summaries of a fit: one row per coefficient (tidy), one row
## per fit (glance) and one row per observation (augment). They are
## registered for the generics package's tidy, glance and augment when that
## package is loaded.

.tulm_tibble <- function(df) {
  if (requireNamespace("tibble", quietly = TRUE)) tibble::as_tibble(df) else df
}

tidy.tulm <- function(x, conf.int = FALSE, conf.level = 0.95, method = c("clr", "af"), ...) {
  .tulm_call({
    .tulm_check_fit(x)
    if (!is.logical(conf.int) || length(conf.int) != 1L || is.na(conf.int))
      stop("'conf.int' must be TRUE or FALSE")
    cf <- x$coefficients
    lin <- .tulm_linear_names(x)
    est <- unname(cf)
    se <- stat <- p <- rep(NA_real_, length(cf))
    if (is.finite(cf[["theta"]]) && length(lin)) {
      i <- match(lin, names(cf))
      se[i] <- sqrt(diag(.tulm_vcov(x)))[lin]
      stat[i] <- est[i] / se[i]
      p[i] <- if (x$variance.known) 2 * stats::pnorm(-abs(stat[i]))
              else 2 * stats::pt(-abs(stat[i]), x$df.residual)
    }
    out <- data.frame(term = names(cf), estimate = est, std.error = se, statistic = stat,
                      p.value = p, stringsAsFactors = FALSE)
    if (conf.int) {
      level <- .tulm_level(conf.level)
      method <- .tulm_method(method, c("clr", "af"))
      lo <- hi <- rep(NA_real_, length(cf))
      ## theta: the hull of its confidence set (which can be a union of
      ## intervals)
      set <- .tulm_theta_set(x, level, method)
      if (nrow(set)) {
        lo[1L] <- min(set[, 1])
        hi[1L] <- max(set[, 2])
      }
      if (is.finite(cf[["theta"]]) && length(lin)) {
        ci <- .tulm_confint(x, lin, level, method)
        i <- match(lin, names(cf))
        lo[i] <- ci[, 1]
        hi[i] <- ci[, 2]
      }
      out$conf.low <- lo
      out$conf.high <- hi
    }
    .tulm_tibble(out)
  }, .tulm_user_call("tidy"))
}

glance.tulm <- function(x, ...) {
  .tulm_call({
    .tulm_check_fit(x)
    ll <- logLik(x)
    th0 <- if (x$model.number > 0) max(x$x) else min(x$x)
    sl <- tryCatch(.tulm_sl(x, th0, NULL, "clr", NULL, TRUE), error = function(e) NA_real_)
    out <- data.frame(sigma = sigma(x), theta = x$coefficients[["theta"]],
                      nochange.sl = sl, logLik = as.numeric(ll),
                      AIC = stats::AIC(ll), BIC = stats::BIC(ll), deviance = deviance(x),
                      df = attr(ll, "df"), df.residual = x$df.residual, nobs = x$n,
                      model = x$model.number)
    .tulm_tibble(out)
  }, .tulm_user_call("glance"))
}

augment.tulm <- function(x, data = NULL, newdata = NULL, se_fit = FALSE,
                         interval = c("none", "confidence", "prediction"), conf.level = 0.95,
                         ...) {
  .tulm_call({
    .tulm_check_fit(x)
    choices <- c("none", "confidence", "prediction")
    if (!is.character(interval) || !(interval[1L] %in% choices))
      stop(gettextf("'interval' must be one of %s", paste(dQuote(choices, FALSE), collapse = ", ")),
           domain = NA)
    interval <- interval[1L]
    if (is.null(newdata)) {
      if (is.null(data)) {
        df <- x$model
        df[["(.tulm_row)"]] <- NULL
        xx <- x
        xx$na.action <- NULL
        p <- .tulm_predict(xx, NULL, se_fit, interval, conf.level, FALSE, "clr", NULL)
      } else {
        df <- data
        if (NROW(df) != x$n)
          stop(gettextf("'data' must have the %d rows used by the fit", x$n), domain = NA)
        p <- .tulm_predict(x, df, se_fit, interval, conf.level, FALSE, "clr", NULL)
      }
      resid <- x$y - .tulm_mean(x, x$x, .subset2(x, "Z"))
    } else {
      df <- newdata
      p <- .tulm_predict(x, df, se_fit, interval, conf.level, FALSE, "clr", NULL)
      resid <- NULL
    }
    out <- as.data.frame(df)
    fitv <- if (se_fit) p$fit else p
    if (is.matrix(fitv)) {
      out$.fitted <- unname(fitv[, "fit"])
      out$.lower <- unname(fitv[, "lwr"])
      out$.upper <- unname(fitv[, "upr"])
    } else {
      out$.fitted <- unname(fitv)
    }
    if (se_fit) out$.se.fit <- unname(p$se.fit)
    if (!is.null(resid)) out$.resid <- unname(resid)
    if (!is.null(resid) && is.finite(x$coefficients[["theta"]])) {
      ## lm's diagnostics at theta-hat, as broom gives them for lm
      L <- .tulm_lm(x)
      out$.hat <- unname(L$infl$hat)
      out$.sigma <- unname(L$infl$sigma)
      out$.cooksd <- unname(stats::cooks.distance(L$lm, infl = L$infl, sd = L$sd))
      out$.std.resid <- unname(stats::rstandard(L$lm, infl = L$infl, sd = L$sd))
    }
    .tulm_tibble(out)
  }, .tulm_user_call("augment"))
}
