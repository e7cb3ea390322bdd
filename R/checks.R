# Argument checks shared by the exported functions. Every message names the
# argument and says what was expected, then shows what was given.

# A short description of a value for error messages: the value itself when it
# is a short scalar, its type and length otherwise.
describeValue <- function(x) {
  if (is.null(x)) return("NULL")
  if (is.function(x)) return("a function")
  if (is.factor(x)) {
    return(sprintf("a factor with %d level%s", nlevels(x), if (nlevels(x) == 1L) "" else "s"))
  }
  if (is.atomic(x) && length(x) == 1L && is.null(dim(x)) && is.null(attr(x, "class"))) {
    if (is.character(x)) return(sprintf("\"%s\"", x))
    return(format(x))
  }
  if (is.data.frame(x)) return(sprintf("a data frame with %d columns", ncol(x)))
  if (!is.null(dim(x))) {
    cls <- class(x)[1L]
    if (cls == "matrix" && is.atomic(x)) cls <- paste(typeof(x), "matrix")
    return(sprintf("%s with dimensions %s", withArticle(cls), paste(dim(x), collapse = " x ")))
  }
  sprintf("%s vector of length %d", withArticle(describeType(x)), length(x))
}

# The type of a vector as a user knows it: its class for dates, times and
# the like (a Date is stored as a double, but nobody calls it one).
describeType <- function(x) {
  if (is.factor(x)) return("factor")
  cls <- attr(x, "class")
  if (!is.null(cls) && is.atomic(x)) return(cls[1L])
  typeof(x)
}

withArticle <- function(word) {
  paste(if (grepl("^[aeiouAEIOU]", word)) "an" else "a", word)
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
  if (isWholeNumber(x) && x > .Machine$integer.max) {
    argError(name, sprintf("at most %d (the largest integer R indexes with)",
                           .Machine$integer.max), x)
  }
  if (!isWholeNumber(x) || x < min) {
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

# One of `choices`, or a unique abbreviation of one, as match.arg() takes.
checkChoice <- function(x, name, choices) {
  what <- sprintf("one of %s", paste0("\"", choices, "\"", collapse = ", "))
  if (!is.character(x) || length(x) < 1L || is.na(x[1L])) argError(name, what, x)
  # the default is the whole vector of choices; take its first
  if (identical(x, choices)) return(choices[1L])
  i <- if (length(x) == 1L) pmatch(x, choices) else NA_integer_
  if (is.na(i)) argError(name, paste(what, "(or a unique abbreviation)"), x)
  choices[i]
}

# Codes that mean a missing call: NULL or numbers.
checkMissingCodes <- function(missing) {
  if (is.null(missing)) return(NULL)
  if (!is.numeric(missing) || is.factor(missing) || length(missing) == 0L ||
      anyNA(missing) || !is.null(dim(missing))) {
    argError("missing", "NULL or a numeric vector of the codes that mean a missing call (such as -9)",
             missing)
  }
  as.double(missing)
}

# A data frame argument must hold numeric (or logical) columns only.
checkNumericColumns <- function(df, arg, what) {
  bad <- which(!vapply(df, function(v) (is.numeric(v) || is.logical(v)) && !is.factor(v), NA))
  if (length(bad)) {
    v <- df[[bad[1L]]]
    type <- if (is.character(v)) "character" else withArticle(describeType(v))
    stop(sprintf("`%s` columns must all be %s; column \"%s\" is %s%s", arg, what,
                 names(df)[bad[1L]], type, codingHint(v, arg)),
         call. = FALSE)
  }
}

# How to turn character or factor values into numbers, for error messages.
codingHint <- function(x, arg) {
  if (is.factor(x)) {
    return(paste0(" (levels ", sampleValues(levels(x)), "); use as.numeric(as.character(x))",
                  " if the levels are numbers, or as.integer(x) for the level order"))
  }
  if (is.character(x)) {
    if (arg == "genotype") {
      return(paste0(" (", sampleValues(x), "); code the genotypes as numbers, such as",
                    " 0/1/2 copies of one allele: match(x, c(\"AA\", \"AB\", \"BB\")) - 1"))
    }
    return(paste0(" (", sampleValues(x), "); use as.numeric(x) if the values are numbers",
                  " stored as text"))
  }
  cls <- attr(x, "class")
  if (!is.null(cls)) return("; use as.numeric(x) if its values are meant as numbers")
  ""
}

sampleValues <- function(x) {
  v <- unique(x[!is.na(x)])
  shown <- paste0("\"", v[seq_len(min(3L, length(v)))], "\"", collapse = ", ")
  if (length(v) > 3L) shown <- paste0(shown, ", ...")
  shown
}

# The response as a numeric matrix with one column per response variable.
# A vector is one response; a data frame must hold numeric columns only.
asResponseMatrix <- function(response) {
  what <- "a numeric vector, matrix or data frame"
  if (is.data.frame(response)) {
    checkNumericColumns(response, "response", "numeric")
    m <- as.matrix(response)
    storage.mode(m) <- "double"
    # automatic row names (1, 2, ...) carry no sample identity
    if (is.null(sampleNames(response))) rownames(m) <- NULL
    return(m)
  }
  # dates and times are stored as doubles, but their numbers are no response
  plain <- (is.numeric(response) || is.logical(response)) && !isS4(response) &&
    !inherits(response, c("factor", "Date", "POSIXt", "difftime"))
  if (is.null(dim(response))) {
    if (!plain) {
      stop(sprintf("`response` must be %s, not %s%s", what, describeValue(response),
                   if (is.atomic(response)) codingHint(response, "response") else ""), call. = FALSE)
    }
    m <- matrix(as.double(response), ncol = 1L,
                dimnames = list(names(response), "response"))
    return(m)
  }
  if (!is.matrix(response) || length(dim(response)) != 2L || !plain) {
    hint <- if (is.matrix(response) && is.atomic(response)) codingHint(as.vector(response), "response") else ""
    stop(sprintf("`response` must be %s, not %s%s", what, describeValue(response), hint),
         call. = FALSE)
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
  } else if (genotypeKind(genotype) == "matrix" &&
             !(is.numeric(genotype) || is.logical(genotype) || is.raw(genotype))) {
    stop(sprintf("`genotype` must be a numeric matrix of genotype codes, not %s%s",
                 describeValue(genotype),
                 if (is.atomic(genotype)) codingHint(as.vector(genotype), "genotype") else ""),
         call. = FALSE)
  }
  as.numeric(d)
}

# Sample names of an input, NULL when it has none; a data frame's row
# numbers (automatic row names, those kept from subsetting, or "1", "2", ...
# as text) are none.
sampleNames <- function(x) {
  if (is.data.frame(x)) {
    rn <- attr(x, "row.names")
    if (is.integer(rn) || identical(rn, as.character(seq_len(nrow(x))))) return(NULL)
  }
  tryCatch(rownames(x), error = function(e) NULL)
}

# The two inputs must hold the same samples in the same order: the same
# number of rows, and the same names where both have them.
checkSamples <- function(y, genotype, dims) {
  if (dims[1L] != nrow(y)) {
    hint <- ""
    if (dims[2L] == nrow(y)) {
      hint <- paste("; its columns match the samples of `response`: if `genotype` has",
                    "SNPs in rows and samples in columns (as MatrixEQTL keeps them),",
                    "pass t(genotype)")
    } else if (ncol(y) == dims[1L]) {
      hint <- paste("; the columns of `response` match the samples of `genotype`: if",
                    "`response` has samples in columns, pass t(response)")
    }
    stop(sprintf(paste0("`response` and `genotype` must have the same samples (rows):",
                        " `response` has %d, `genotype` has %.0f%s"),
                 nrow(y), dims[1L], hint), call. = FALSE)
  }
  checkSampleNames(rownames(y), sampleNames(genotype))
}

# Sample names are compared only when both inputs have them: a different
# order of the same samples is the mistake this catches.
checkSampleNames <- function(a, b) {
  if (is.null(a) || is.null(b) || identical(a, b)) return(invisible())
  differ <- is.na(a) != is.na(b) | (!is.na(a) & !is.na(b) & a != b)
  i <- which(differ)[1L]
  if (is.na(i)) return(invisible())
  # PLINK's FID_IID against IIDs (BEDMatrix names its rows this way)
  if (all(!is.na(a) & !is.na(b) & endsWith(b, paste0("_", a)))) {
    stop(sprintf(paste("`genotype` names its samples FID_IID (\"%s\") and `response` by",
                       "IID (\"%s\"); open the .bed with BEDMatrix(path, simple_names = TRUE)",
                       "or set rownames(genotype) to the IIDs"), b[1L], a[1L]), call. = FALSE)
  }
  shown <- function(v) if (is.na(v)) "NA (no name)" else sprintf("\"%s\"", v)
  stop(sprintf(paste("`response` and `genotype` name their samples differently",
                     "(row %d: %s and %s); put both in the same sample order"),
               i, shown(a[i]), shown(b[i])), call. = FALSE)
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

# Names for the columns of an input: its own, with "prefix<i>" for a column
# that has none (or a blank or NA one).
filledNames <- function(names, prefix, n) {
  # natively: paste0() takes longer than an all-pairs scan's other R work
  if (is.null(names)) return(.Call(ordix_numberedNames, prefix, as.integer(n)))
  # the blanks found natively: names are copied only when some are blank
  blank <- .Call(ordix_blankNames, names)
  if (length(blank)) names[blank] <- paste0(prefix, blank)
  names
}
