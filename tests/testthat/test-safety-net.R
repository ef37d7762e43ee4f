# Everything the Ctulm class prints and returns, for the table of cases in
# fixtures/values-cases.R, against what tools/record-safety-net.R recorded:
# the console transcript byte for byte, the values bit for bit. A change here
# is a change of behaviour (see the notes at the top of the recording script
# for when re-recording is allowed).

source(test_path("fixtures", "values-cases.R"), local = TRUE)

sn_dir <- test_path("fixtures")
sn_golden_values <- readRDS(sn_values_file(sn_dir))

# "line i: got <a>, recorded <b>" for the first line where two transcripts
# part, or "" when they agree
sn_first_difference <- function(got, want) {
  n <- max(length(got), length(want))
  g <- c(got, rep(NA_character_, n - length(got)))
  w <- c(want, rep(NA_character_, n - length(want)))
  i <- which(is.na(g) != is.na(w) | (!is.na(g) & !is.na(w) & g != w))
  if (!length(i)) return("")
  sprintf("line %d: got <%s>, recorded <%s>", i[1], g[i[1]], w[i[1]])
}

# the largest relative difference of two numeric values of the same shape
sn_value_difference <- function(got, want) {
  g <- unlist(got); w <- unlist(want)
  if (!is.numeric(g) || !is.numeric(w) || length(g) != length(w)) return("values of another shape")
  d <- abs(g - w) / pmax(abs(w), .Machine$double.xmin)
  d[is.na(g) & is.na(w)] <- 0
  sprintf("largest relative difference %g", max(d))
}

for (sn_case in sn_cases()) {
  test_that(sprintf("case %s: console transcript and values as recorded", sn_case$name), {
    r <- sn_run(sn_case)
    f <- sn_transcript_file(sn_dir, sn_case$name)
    expect_true(file.exists(f), label = sprintf("a recorded transcript %s", basename(f)))
    golden <- if (file.exists(f)) readLines(f) else character()
    expect_identical(paste(r$transcript, collapse = "\n"), paste(golden, collapse = "\n"),
                     info = sn_first_difference(r$transcript, golden))
    want <- sn_golden_values[[sn_case$name]]
    expect_identical(names(r$values), names(want))
    for (k in intersect(names(r$values), names(want)))
      expect_identical(r$values[[k]], want[[k]], label = k,
                       info = sn_value_difference(r$values[[k]], want[[k]]))
  })
}
