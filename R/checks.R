# Argument checks shared by the exported functions. Every message names the
# argument and says what was expected, then shows what was given.

# A short description of a value for error messages: the value itself when it
# is a short scalar, its type and length otherwise.
describeValue <- function(x) {
  if (is.null(x)) return("NULL")
  if (is.function(x)) return("a function")
  if (is.atomic(x) && length(x) == 1L && is.null(dim(x))) {
    if (is.character(x)) return(sprintf("\"%s\"", x))
    if (is.factor(x)) return(sprintf("a factor (\"%s\")", as.character(x)))
    return(format(x))
  }
  if (is.data.frame(x)) return(sprintf("a data frame with %d columns", ncol(x)))
  if (!is.null(dim(x))) {
    cls <- class(x)[1L]
    return(sprintf("%s %s with dimensions %s", if (grepl("^[aeiou]", cls)) "an" else "a", cls,
                   paste(dim(x), collapse = " x ")))
  }
  type <- typeof(x)
  sprintf("%s %s vector of length %d", if (grepl("^[aeiou]", type)) "an" else "a",
          type, length(x))
}

argError <- function(name, expected, x) {
  stop(sprintf("`%s` must be %s, not %s", name, expected, describeValue(x)),
       call. = FALSE)
}

isWholeNumber <- function(x) {
  is.numeric(x) && length(x) == 1L &&
    is.null(dim(x)) && !is.na(x) && is.finite(x) && x == round(x)
}

checkCount <- function(x, name, min = 0, allowNull = FALSE) {
  if (allowNull && is.null(x)) return(NULL)
  if (!isWholeNumber(x) || x < min || x > .Machine$integer.max) {
    what <- sprintf("a single whole number >= %d", as.integer(min))
    if (allowNull) what <- paste(what, "or NULL")
    argError(name, what, x)
  }
  as.integer(x)
}

checkFlag <- function(x, name) {
  if (!is.logical(x) || length(x) != 1L || is.na(x)) argError(name, "TRUE or FALSE", x)
  x
}

checkChoice <- function(x, name, choices) {
  if (!is.character(x) || length(x) < 1L || is.na(x[1L])) {
    argError(name, sprintf("one of %s", paste0("\"", choices, "\"", collapse = ", ")), x)
  }
  # the default is the whole vector of choices; take its first
  if (identical(x, choices)) return(choices[1L])
  if (length(x) != 1L || !x %in% choices) {
    argError(name, sprintf("one of %s", paste0("\"", choices, "\"", collapse = ", ")), x)
  }
  x
}

# A data frame argument must hold numeric (or logical) columns only.
checkNumericColumns <- function(df, arg, what) {
  bad <- which(!vapply(df, function(v) is.numeric(v) || is.logical(v), NA))
  if (length(bad)) {
    stop(sprintf("`%s` columns must all be %s; column \"%s\" is %s", arg, what,
                 names(df)[bad[1L]], class(df[[bad[1L]]])[1L]), call. = FALSE)
  }
}

# The response as a numeric matrix with one column per response variable.
# A vector is one response; a data frame must hold numeric columns only.
asResponseMatrix <- function(response) {
  if (is.data.frame(response)) {
    checkNumericColumns(response, "response", "numeric")
    rn <- attr(response, "row.names")
    m <- as.matrix(response)
    storage.mode(m) <- "double"
    # automatic row names (1, 2, ...) carry no sample identity
    if (is.integer(rn)) rownames(m) <- NULL
    return(m)
  }
  if (is.null(dim(response))) {
    if (!(is.numeric(response) || is.logical(response)) || is.factor(response)) {
      argError("response", "a numeric vector, matrix or data frame", response)
    }
    m <- matrix(as.double(response), ncol = 1L,
                dimnames = list(names(response), "response"))
    return(m)
  }
  if (!is.matrix(response) || length(dim(response)) != 2L ||
      !(is.numeric(response) || is.logical(response))) {
    argError("response", "a numeric vector, matrix or data frame", response)
  }
  if (!is.double(response)) storage.mode(response) <- "double"
  response
}

# A genotype argument is used through dim() and [ , j] only, so anything
# matrix-like is accepted here; its cells are checked block by block.
checkGenotype <- function(genotype) {
  d <- tryCatch(dim(genotype), error = function(e) NULL)
  if (length(d) != 2L) {
    argError("genotype", "a matrix or a matrix-like object with two dimensions",
             genotype)
  }
  if (is.data.frame(genotype)) {
    checkNumericColumns(genotype, "genotype", "numeric codes")
  } else if (is.matrix(genotype) && !(is.numeric(genotype) || is.logical(genotype))) {
    argError("genotype", "a numeric matrix of genotype codes", genotype)
  }
  as.numeric(d)
}

# One block of genotype columns as the double matrix the native scan reads.
asGenotypeBlock <- function(block, cols) {
  if (is.data.frame(block)) block <- as.matrix(block)
  if (is.null(dim(block))) block <- matrix(block, ncol = length(cols))
  if (!(is.numeric(block) || is.logical(block))) {
    stop(sprintf("`genotype` must hold numeric codes; columns %d to %d are %s",
                 min(cols), max(cols), typeof(block)), call. = FALSE)
  }
  block <- as.matrix(block)
  if (!is.double(block)) storage.mode(block) <- "double"
  dimnames(block) <- NULL
  block
}

checkThreads <- function(threads) {
  threads <- checkCount(threads, "threads", min = 1)
  # more threads than cores only adds contention; the native side caps again
  max(1L, min(threads, coreCount()))
}

# Looking the cores up costs milliseconds, which small scans would feel.
coreCache <- new.env(parent = emptyenv())
coreCount <- function() {
  if (is.null(coreCache$n))
    coreCache$n <- as.integer(tryCatch(future::availableCores(), error = function(e) 1L))
  coreCache$n
}
