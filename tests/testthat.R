library(testthat)
library(tulm)
test_check("tulm")
