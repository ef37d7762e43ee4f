# A short analysis with tulm: a broken-line fit to a small data set, with
# unknown error variance and equal weights, then a weighted and a
# known-variance version of the same problem.
suppressPackageStartupMessages(library(tulm))

# Growth of a plant (height in cm) against days since sowing: slow early
# growth, then a faster steady phase.
day    <- c(2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30, 32)
height <- c(1.1, 1.9, 2.2, 3.4, 3.6, 4.5, 5.0, 6.9, 9.1, 11.6, 13.2, 15.9, 17.7, 20.4, 22.1, 24.8)
n <- length(day)

cat("== Broken line, variance unknown, equal weights ==\n")
fit <- new(Ctulm, height, day, 1L, FALSE, diag(n))
fit$mle()
fit$sl(14, "af")
fit$sl(14, 5.2, "af")
show_or_skip <- function(expr) tryCatch(expr, error = function(e) cat("  (", conditionMessage(e), ")\n\n", sep = ""))
show_or_skip(fit$sl(14))
show_or_skip(fit$ci(0.95, "af"))
show_or_skip(fit$ci(0.95))

cat("== The same with AR(1)-correlated errors (weights matrix) ==\n")
S <- 0.3^abs(outer(seq_len(n), seq_len(n), "-"))
fit2 <- new(Ctulm, height, day, 1L, FALSE, S)
fit2$mle()
fit2$sl(14, "af")
