# Design tables, projections, the change-point direction gam and the two
# orthonormal bases.

test_that("grouping and orientation of x", {
  p <- mkp(c(1, 2, 1.5, 3, 5), c(1, 2, 2, 3, 4), 1, FALSE)
  expect_equal(p$get("m"), 4)
  expect_equal(p$get("xs"), c(1, 2, 3, 4))
  expect_equal(p$get("ixs"), c(0L, 2L, 3L, 4L))
  p <- mkp(c(1, 2, 4), c(1, 2, 4), -2, TRUE)
  expect_equal(p$get("xo"), c(-4, -2, -1))
  expect_equal(p$get("xs"), c(-4, -2, -1))
})

# Whitened design of a problem, recomputed directly in R.
direct_tables <- function(p) {
  irS <- p$get("irS"); Q <- p$get("Q"); xo <- p$get("xo"); xs <- p$get("xs")
  m <- length(xs); W <- Q %*% irS
  lapply(0:m, function(k) {
    R <- if (k < m) as.numeric(xo >= xs[k + 1]) else rep(0, length(xo))
    list(irS1_r = drop(irS %*% R), irSx_r = drop(irS %*% (xo * R)),
         irS1_l = drop(irS %*% (1 - R)), irSx_l = drop(irS %*% (xo * (1 - R))),
         q1 = drop(W %*% R), qx = drop(W %*% (xo * R)))
  })
}

test_that("per-interval tables equal the direct products (all model types, both matrix kinds)", {
  set.seed(5); n <- 11
  x <- sort(round(runif(n, 0, 10), 1)); x[7] <- x[6]; y <- rnorm(n)
  for (mod in c(1L, -2L, 3L)) for (S in list(diag(seq(1, 3, length.out = n)), ar1(n, 0.6))) {
    p <- mkp(y, x, mod, FALSE, S)
    d <- p$get("d"); m <- p$get("m")
    Q <- p$get("Q")
    expect_equal(dim(Q), c(d, n))
    expect_equal(Q %*% t(Q), diag(d), tolerance = 1e-12)
    expect_lt(max(abs(Q %*% p$get("u1"))), if (mod == 3L) 2 else 1e-12)
    if (mod == 1L) expect_lt(max(abs(Q %*% p$get("u2"))), 1e-12)
    tab <- direct_tables(p)
    for (f in c("irS1_r", "irSx_r", "irS1_l", "irSx_l", "q1", "qx")) {
      got <- p$get(f)
      for (k in 0:m) expect_equal(got[[k + 1]], tab[[k + 1]][[f]], tolerance = 1e-10,
                                  info = paste(mod, f, k))
    }
    q1 <- p$get("q1"); qx <- p$get("qx")
    expect_equal(p$get("f11"), sapply(q1, function(v) sum(v^2)), tolerance = 1e-12)
    expect_equal(p$get("fx1"), mapply(function(a, b) sum(a * b), qx, q1), tolerance = 1e-12)
    expect_equal(p$get("f11")[m + 1], 0)
    expect_equal(p$get("fdet")[m + 1], 0)
    expect_true(is.nan(p$get("ff_left")[1]))
    xs <- p$get("xs")
    for (k in 2:m) expect_equal(p$get("ff_left")[k], p$run("ff", c(xs[k - 1], k - 1)), tolerance = 1e-12)
    # structurally zero entries are exact zeros for a diagonal matrix
    if (p$get("Sigma_diagonal")) expect_true(all(p$get("irS1_r")[[3]][1:2] == 0))
  }
})

test_that("gam: special values, unit length, continuity and the curve length", {
  set.seed(8); n <- 12; x <- sort(round(runif(n, 0, 10), 1)); y <- rnorm(n)
  for (mod in c(1L, 2L, 3L)) {
    p <- mkp(y, x, mod, FALSE, ar1(n, 0.3))
    xs <- p$get("xs"); m <- length(xs)
    g <- function(t, k) p$run("gam", c(t, k))
    expect_true(is.nan(g(xs[m], m)[1]))
    expect_equal(g(xs[m - 1], m - 1), p$get("gam_last"))
    if (mod == 1L) {
      expect_true(is.nan(g(xs[1], 0)[1]))
      expect_equal(g(xs[2], 1), p$get("gam_first"))
      expect_equal(g(xs[3], 2), g(xs[3], 3), tolerance = 1e-12)
    }
    if (mod == 2L) {
      expect_true(is.nan(g(-Inf, 0)[1]))
      expect_equal(g(-1e99, 0), p$get("gam_left"))
    }
    if (mod == 3L) {
      expect_equal(g(-Inf, 0), p$get("u1"))
      expect_true(is.nan(g(Inf, m)[1]))
    }
    k <- 4; t <- mean(xs[k:(k + 1)])
    v <- g(t, k)
    expect_equal(sum(v^2), 1, tolerance = 1e-12)
    expect_equal(v, p$run("q_f", c(t, k)) / sqrt(p$run("ff", c(t, k))))
    # curve length: a fine polygon along the moving arcs
    lo <- switch(mod, 1, 0, 0)
    L <- 0
    if (mod == 3L) L <- acos(sum(g(-Inf, 0) * g(xs[1], 0)))
    for (j in lo:(m - 3)) {
      tt <- seq(xs[j + 1], xs[j + 2], length.out = 200)
      G <- sapply(tt, function(t) g(t, j + 1))
      L <- L + sum(acos(pmin(1, colSums(G[, -1] * G[, -ncol(G)]))))
    }
    expect_equal(p$get("gam_length"), L, tolerance = 1e-6)
  }
})

test_that("the Monte-Carlo basis is orthonormal with first row gam(th0)", {
  set.seed(4); n <- 10; x <- sort(runif(n, 0, 10)); y <- rnorm(n)
  for (mod in c(1L, 3L)) {
    p <- mkp(y, x, mod, FALSE, ar1(n, 0.5))
    xs <- p$get("xs")
    p$run("set_theta0", c(mean(xs[4:5]), M_MC))
    M <- p$run("get_M", numeric())
    expect_equal(M %*% t(M), diag(nrow(M)), tolerance = 1e-12)
    expect_equal(M[1, ], p$run("gam", c(p$get("th0"), p$get("k0"))), tolerance = 1e-15)
    q1 <- p$get("q1"); Mq1 <- p$get("Mq1")
    for (k in seq_along(q1)) expect_equal(Mq1[[k]], drop(M %*% q1[[k]]), tolerance = 1e-12)
    if (mod == 3L) expect_equal(p$get("Mu1"), drop(M %*% p$get("u1")), tolerance = 1e-12)
  }
  # outside the data the basis is the identity
  p <- mkp(y, x, 1, FALSE)
  p$run("set_theta0", c(max(x) + 1, M_MC))
  expect_equal(p$get("Mq1"), p$get("q1"))
  expect_error(p$run("get_M", numeric()), "gam\\(th0\\) is the zero vector, so cannot get matrix M")
})
