## Coverage of the 95% "clr" and "af" sets for the change-point with covariates: the
## share of simulated data sets whose SL at the true theta exceeds 0.05 (the set
## contains theta exactly then). n = 40, a covariate correlated with x and a factor.
##   R_LIBS=.lib Rscript tools/check-covariates-coverage.R   (about a minute)
suppressMessages(library(tulm))
set.seed(2027); R <- 300; hit <- hit_af <- 0; n <- 40
for (r in 1:R) {
  x <- sort(runif(n, 0, 10)); z <- 0.5 * x + rnorm(n); f <- factor(sample(c("a","b"), n, TRUE))
  y <- 1 + 0.3 * pmin(x - 5, 0) + 1.0 * pmax(x - 5, 0) + 0.8 * z - 0.5 * (f == "b") + rnorm(n, sd = 0.7)
  fit <- suppressWarnings(tulm(y ~ x + z + f, data.frame(x, y, z, f)))
  s <- tulm_sl(fit, 5); s2 <- tulm_sl(fit, 5, method = "af")
  hit <- hit + (s > 0.05); hit_af <- hit_af + (s2 > 0.05)
}
cat(sprintf("coverage of theta = 5 by the 95%% sets (SL > 0.05), %d data sets: clr %.3f (se %.3f), af %.3f\n", R, hit/R, sqrt(0.95*0.05/R), hit_af/R))
