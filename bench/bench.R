# Runs every benchmark script of this directory in turn.
for (f in sort(list.files("bench", pattern = "^bench_.*\\.R$", full.names = TRUE))) {
  cat("\n####", f, "\n")
  source(f, local = new.env())
}
