# The geometric walk by runs of negligible intervals against the walk that
# tests every interval on its own (the reference): the theta-only "clr" SL
# agrees within max(1e-8, 1e-6 SL) across models, both variance cases,
# diagonal and general Sigma, with and without covariates.

walk_probe <- function(n, model, vk, kind, seed, cov = FALSE) {
  set.seed(seed)
  x <- seq(0, 10, length.out = n) + runif(n, -0.3, 0.3) * 10 / n; w <- runif(n, 0.5, 2)
  y <- 1 + 0.4 * x * (model == 1) + 0.6 * pmax(x - 6, 0) + rnorm(n) / sqrt(w)
  p <- NULL
  if (kind == "general") {
    S <- diag(1 / w) + 0.3 * exp(-abs(outer(x, x, "-")))
    invisible(capture.output(p <- new(tulm:::CtulmProbe, y, x, as.integer(model), vk, S)))
  } else {
    Z <- if (cov) cbind(z1 = rnorm(n), z2 = sin(x)) else matrix(0, n, 0)
    if (cov) y <- y + Z %*% c(0.5, -0.3)
    invisible(capture.output(p <- new(tulm:::CtulmProbe, as.numeric(y), x, as.integer(model), vk, 1 / w, Z)))
  }
  p
}

# SLs at theta0 over the data range and a little beyond, by runs (1) or interval by interval (0)
walk_sls <- function(p, th, runs) {
  p$run("set_geo_runs", runs)
  on.exit(p$run("set_geo_runs", 1))
  vapply(th, function(t) p$run("sl", c(t, M_GEO)), 0)
}

walk_grid <- function(p, k = 25) {
  xs <- p$get("xs")
  r <- range(xs)
  c(seq(r[1] + 0.01, r[2] - 0.01, length.out = k), r[1] - 0.5)
}

walk_cases <- expand.grid(model = c(1, 2, -2, 3, -3), vk = c(FALSE, TRUE),
                          kind = c("diagonal", "general", "covariates"), stringsAsFactors = FALSE)

test_that("the walk by runs gives the SLs of the interval-by-interval walk", {
  for (i in seq_len(nrow(walk_cases))) {
    cs <- walk_cases[i, ]
    p <- walk_probe(40, cs$model, cs$vk, cs$kind, seed = 10 + i, cov = cs$kind == "covariates")
    th <- walk_grid(p)
    ref <- suppressWarnings(walk_sls(p, th, 0))
    fast <- suppressWarnings(walk_sls(p, th, 1))
    label <- sprintf("model %g, vk %s, %s", cs$model, cs$vk, cs$kind)
    expect_true(all(is.finite(fast)), label = label)
    expect_lte(max(abs(fast - ref) / pmax(1e-8, 1e-6 * ref)), 1, label = label)
  }
})

test_that("at n = 3000 with weights the runs skip most intervals and keep the SLs", {
  for (vk in c(FALSE, TRUE)) {
    # (every neighbour pair of 3000 points in a range of 10 draws the closeness warning)
    p <- suppressWarnings(walk_probe(3000, 2, vk, "diagonal", seed = 7))
    mle <- p$run("mle", numeric())[1]
    th <- mle + c(-0.6, -0.25, -0.08, 0, 0.05, 0.2, 0.5)
    ref <- walk_sls(p, th, 0)
    fast <- walk_sls(p, th, 1)
    expect_lte(max(abs(fast - ref) / pmax(1e-8, 1e-6 * ref)), 1, label = paste("vk", vk))
    expect_true(any(ref > 1e-3 & ref < 0.5), label = paste("vk", vk))
    # the runs: far fewer tests than intervals on a side
    p$run("sl", c(mle + 0.05, M_GEO))
    expect_gt(p$run("geo_skipped", numeric()), 1000)
  }
})

test_that("with a general Sigma at n = 300 the runs keep the SLs", {
  for (vk in c(FALSE, TRUE)) {
    p <- walk_probe(300, 3, vk, "general", seed = 5)
    th <- walk_grid(p, 12)
    ref <- suppressWarnings(walk_sls(p, th, 0))
    fast <- suppressWarnings(walk_sls(p, th, 1))
    expect_lte(max(abs(fast - ref) / pmax(1e-8, 1e-6 * ref)), 1, label = paste("vk", vk))
  }
})

test_that("the rows of the correlation tables filled as the walk reads them are those of the full set-up", {
  tabs <- c("q10", "qx0", "thZp_num", "thZp_den", "f01", "f0x", "rhosq_max")
  for (kind in c("diagonal", "general", "covariates")) {
    p <- walk_probe(300, 2, FALSE, kind, seed = 3, cov = kind == "covariates")
    for (t in quantile(p$get("xs"), c(0.3, 0.7))) {
      # the joint engines' set-up fills every row at once
      p$run("set_theta0", c(t, M_GEO2))
      full <- lapply(tabs, p$get)
      p$run("sl", c(t, M_GEO))
      expect_identical(lapply(tabs, p$get), full, label = kind)
    }
  }
})
