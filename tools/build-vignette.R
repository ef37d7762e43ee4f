# Builds the vignette from vignettes/ against the installed package, in a
# temporary directory (the sources stay clean); exits non-zero when it does
# not build. Part of `make test`: the vignette's code is run as a test.
src <- file.path("vignettes", "tulm.Rmd")
out <- file.path(tempfile("tulm-vignette-"))
dir.create(out)
invisible(file.copy(src, out))
t0 <- proc.time()[["elapsed"]]
res <- tryCatch({
  suppressPackageStartupMessages(
    tools::buildVignette(file.path(out, "tulm.Rmd"), dir = out, tangle = FALSE,
                         quiet = TRUE, clean = TRUE))
}, error = function(e) e)
if (inherits(res, "error")) {
  cat("vignette build failed:", conditionMessage(res), "\n")
  quit(status = 1)
}
html <- file.path(out, "tulm.html")
if (!file.exists(html)) {
  cat("vignette build failed: no tulm.html\n")
  quit(status = 1)
}
cat(sprintf("vignette built (%.0f s, %.0f kB)\n", proc.time()[["elapsed"]] - t0,
            file.size(html) / 1024))
unlink(out, recursive = TRUE)
