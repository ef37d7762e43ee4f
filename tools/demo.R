# A short analysis with tulm: a broken-line fit to a small data set, with
# unknown error variance and equal weights, then the same problem with
# AR(1)-correlated errors and with a known variance.
suppressPackageStartupMessages(library(tulm))

# Growth of a plant (height in cm) against days since sowing: slow early
# growth, then a faster steady phase.
day    <- c(2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30, 32)
height <- c(1.1, 1.9, 2.2, 3.4, 3.6, 4.5, 5.0, 6.9, 9.1, 11.6, 13.2, 15.9, 17.7, 20.4, 22.1, 24.8)
n <- length(day)

cat("== Broken line, variance unknown, equal weights ==\n")
fit <- new(Ctulm, height, day, 1L, FALSE, diag(n))
fit$mle()
cat("-- significance levels of a change at day 14 (and of height 5.2 there)\n")
fit$sl(14)
fit$sl(14, "af")
set.seed(2026)
fit$sl(14, "mc", 0.002)
fit$sl(14, 5.2)
fit$sl(14, 5.2, "af")
cat("-- 95% confidence sets for the change-point\n")
fit$ci(0.95)
fit$ci(0.95, "af")
cat("-- 95% joint confidence region for (change-point, height), rows every 0.5 days\n")
fit$cr(0.95, "clr", 0.5)

cat("== The same with AR(1)-correlated errors (weights matrix) ==\n")
S <- 0.3^abs(outer(seq_len(n), seq_len(n), "-"))
fit2 <- new(Ctulm, height, day, 1L, FALSE, S)
fit2$mle()
fit2$sl(14)
fit2$ci(0.95)

cat("== Known error variance 0.09 (sd 0.3), level-then-rise model ==\n")
fit3 <- new(Ctulm, height, day, 2L, TRUE, diag(0.09, n))
fit3$mle()
fit3$sl(14)
fit3$ci(0.95)

cat("== The formula interface: ozone against temperature (R's airquality data) ==\n")
# Ozone is flat at low temperatures and rises above some temperature: the
# flat-then-slope model (number 2).
oz <- tulm(Ozone ~ Temp, data = airquality, model = "flat-slope")
print(summary(oz))
cat("-- SLs of change-points at 70, 75 and 80 degrees F, by \"clr\" and \"af\"\n")
print(rbind(clr = tulm_sl(oz, c(70, 75, 80)), af = tulm_sl(oz, c(70, 75, 80), method = "af")))
cat("-- 95% confidence set for the change-point by \"af\"\n")
print(confint(oz, method = "af"))
cat("-- 95% joint confidence region by \"af\" (first rows)\n")
reg <- tulm_region(oz, method = "af", increment = 1)
print(head(as.data.frame(reg)))

cat("== Covariates: CO2 uptake against concentration, adjusted for origin and treatment (R's CO2 data) ==\n")
# uptake rises with the CO2 concentration and then levels off (model -2);
# the plants' origin (Type) and chilling (Treatment) shift the curve
co2 <- tulm(uptake ~ conc + Type + Treatment, data = CO2, model = -2)
print(co2)
cat("-- 95% confidence set for the change-point by \"clr\" and \"af\"\n")
print(rbind(clr = confint(co2)[1, ], af = confint(co2, method = "af")[1, ]))

pdf_file <- file.path(getwd(), "tulm-demo.pdf")
grDevices::pdf(pdf_file)
plot(oz, xlab = "temperature (F)", ylab = "ozone (ppb)")
plot(reg)
plot(co2, xlab = "CO2 concentration (mL/L)", ylab = "uptake less the covariates' part")
invisible(grDevices::dev.off())
cat("plots of the fits and the region written to", pdf_file, "\n")
