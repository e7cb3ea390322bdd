# Regenerates man/ and NAMESPACE from the roxygen comments of R/, against the
# installed package (R CMD INSTALL . first): the data set is loaded from data/
# beside the sources, which roxygen2 alone does not find.
roxygen2::roxygenise(load_code = function(path) {
  ns <- roxygen2::load_installed(path)
  e <- new.env(parent = ns)
  for (f in list.files(file.path(path, "R"), full.names = TRUE)) sys.source(f, envir = e)
  load(file.path(path, "data/ordixExample.rda"), envir = e)
  e
})
