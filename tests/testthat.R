library(testthat)
library(ordix)

test_check("ordix")
