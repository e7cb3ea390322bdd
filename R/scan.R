#' Jonckheere-Terpstra trend scan of responses against SNPs
#'
#' Tests every (response, SNP) pair for a monotone trend of the response
#' across the genotype groups, ordered by genotype code (for instance 0, 1, 2
#' copies of the minor allele). For each pair the samples with both values
#' present are grouped by code and the Jonckheere-Terpstra statistic J is
#' computed in exact integer arithmetic, together with its tie-corrected
#' standardized form J*, which is referred to the standard normal
#' distribution for a p-value; pairs of at most 100 samples without tied
#' responses get exact p-values from the null distribution of J (see
#' `exact`).
#'
#' @param response The responses: a numeric matrix with one row per sample and
#'   one column per response (gene, metabolite, dose ...), a numeric vector
#'   (one response), or a data frame of numeric columns.
#' @param genotype The genotypes of the same samples in the same order, one
#'   column per SNP, with codes such as 0/1/2 copies of an allele and `NA` for
#'   a missing call (only the order of the codes matters). Any of: a numeric
#'   matrix or data frame; a PLINK `.bed` file opened with
#'   `BEDMatrix::BEDMatrix()`; a bigstatsr `FBM` of any cell type (bytes are
#'   codes 0 to 255) or `FBM.code256` (as `bigsnpr::snp_readBed()` and
#'   `bigsnpr::snp_attach()` give, decoded by its code table); a dense or
#'   sparse \pkg{Matrix} object; or any other object with `dim()` and
#'   column subsetting `x[, j]`. It is never converted whole, so a
#'   file-backed genotype can be larger than memory. Double, integer,
#'   logical (`FALSE`/`TRUE` are 0/1) and raw (bytes are codes 0 to 255)
#'   matrices, `.bed` files and FBM backing files are read by the scan's
#'   threads where they lie, in one pass that also applies `missing` and
#'   looks for likely missing-call codes; a `.bed` counts copies of its
#'   first (A1) allele, as `BEDMatrix` does (00 is 2, 10 is 1, 11 is 0, 01
#'   missing). Files are opened afresh by each scan from the path the object
#'   names, and refused with an error naming them when their size does not
#'   fit the dimensions or they change during the scan; a file replaced at
#'   the same path is read anew by the next scan. Other containers are read
#'   in R block by block.
#' @param top `NULL` (the default) to report every pair, or a whole number K
#'   to report only the K SNPs with the largest |J*| for each response. The
#'   ranking is by |J*| whatever the `alternative`; equal magnitudes rank the
#'   SNP that comes first in `genotype` first, and pairs whose J* is undefined
#'   (no spread in the response) rank after every number.
#' @param threads Number of OpenMP threads per scan, at least 1; capped at the
#'   cores available. Results are identical for every thread count.
#' @param alternative Direction of the trend the p-values are for:
#'   `"two.sided"`, `"increasing"` (the response rises with the genotype code,
#'   J* > 0) or `"decreasing"`.
#' @param raw `TRUE` to report the raw statistic J beside J*. It comes from
#'   the same pass over the data; only its matrix is extra. All-pairs and top
#'   scans only: threshold and cis tables always have the raw J (column `J`).
#' @param threshold `NULL` (the default), or a p-value in (0, 1]: report only
#'   the pairs whose p-value (for `alternative`) is below it, as a long table
#'   with Benjamini-Hochberg FDR over every pair tested. The all-pairs
#'   matrices are never built, so this scales to any number of SNPs. Only
#'   pairs whose |J*| lies near or beyond the cutoff of the threshold get a
#'   tail; the pairs kept are exactly those whose p-value, as reported, is
#'   below the threshold.
#'   A threshold keeps about that share of the pairs where there is no
#'   effect: in a scan of all pairs or a trans scan, one whose table would
#'   exceed option `ordix.maxHitBytes` (by default half the memory) is
#'   refused before any work, and one whose table would exceed 256 MB in
#'   memory or on disk is warned of (threshold = 1 over 9 million pairs is
#'   some 760 MB).
#'   Cannot be combined with `top`. In a cis scan it keeps the cis pairs
#'   below it (the FDR still counts every testable cis pair); with
#'   `scope = "both"` it may name its parts, `c(cis = , trans = )`.
#' @param file With `threshold` or in a cis scan: `NULL` to keep the table
#'   in the result, or a path to write it to: tab-separated text with a
#'   header (gzip compressed when the name ends in `.gz`), or Parquet when it
#'   ends in `.parquet` (needs the package \pkg{nanoparquet}). The file is
#'   written to a temporary file beside the target, checked (every write, and
#'   the rows it holds) and then renamed over the target, so an error or an
#'   interrupt leaves an earlier file at the path as it was and two scans
#'   writing one path never mix their rows. The result records the file and
#'   its size and modification time, and refuses to read it back once it has
#'   changed. The path is checked for writing before any work. A cis scan
#'   streams its pairs to the file batch by batch, holding one batch at a
#'   time (see Details). With `scope = "both"`, a vector naming the parts,
#'   `c(cis = "cis.tsv.gz", trans = "trans.tsv.gz")`.
#' @param scope With positions: `"cis"` (the default) tests only the cis
#'   pairs; `"trans"` tests every other pair (another chromosome, farther
#'   than `cisDistance`, or a chromosome that is `NA`) and needs `threshold`;
#'   `"both"` gives both tables from one call, as a list `list(cis = ,
#'   trans = )` of two results, each with its own threshold, test count and
#'   FDR (MatrixEQTL's `pvOutputThreshold.cis` and `pvOutputThreshold`):
#'   `threshold = c(cis = NA, trans = 1e-5)` lists every cis pair and the
#'   trans pairs below 1e-5. The list prints, summarises and plots part by
#'   part ([jtScopes]).
#' @param perChromosome In a cis scan with `file`: `TRUE` writes one file per
#'   chromosome of the responses, named by putting the chromosome before the
#'   extension of `file` (`file = "out/cis.tsv.gz"` gives `out/cis.1.tsv.gz`,
#'   `out/cis.2.tsv.gz`, ..., as tensorQTL's cis-nominal files; a character
#'   of a chromosome name other than a letter, digit or `_.-` is written as
#'   `%XX`, so `Un/x` gives `out/cis.Un%2Fx.tsv.gz`);
#'   [as.data.frame()] reads them back concatenated in chromosome order. The
#'   files are replaced as a set: all are written in full before any
#'   replaces its earlier version, so a scan that fails leaves the earlier
#'   set whole.
#' @param checkpoint `NULL` (the default), or a folder in which a long scan
#'   keeps its finished blocks, so that it can be resumed: each block is a
#'   numbered chunk written there (whole, or not at all) as soon as it is
#'   scanned, by this session or by the future worker that scanned it (on a
#'   cluster, a folder the nodes share). Running the same call again, after
#'   an interrupt, a crash of the session or failed jobs, reads the finished
#'   chunks back and scans only the others; the result is `identical()` to a
#'   scan in one go. The folder records a fingerprint of the responses, the
#'   genotype (a file by its path and identity, a matrix by its values), the
#'   settings and the ordix version, and a scan of anything else is refused
#'   there; a resumed scan keeps the first run's blocks (leave `blockSize`
#'   out, or give the same), even under another future plan. Under a future plan a chunk whose job fails is sent out again up
#'   to `getOption("ordix.chunkRetries", 2)` times. When the scan returns,
#'   the chunks and the folder (if nothing else is in it) are removed. For
#'   all-pairs, top, threshold and trans scans (a cis scan runs whole).
#' @param blockSize Number of SNP columns per block (scans of all pairs, top
#'   lists, thresholds and trans pairs; a cis scan, which cuts its work by the
#'   windows, refuses it), or `NULL` to choose one:
#'   blocks of about 2e9 sample updates (option `ordix.blockWork`), at least
#'   1024 SNPs, for progress reports; containers read in R also keep a block
#'   near 32 MB (option `ordix.blockBytes`); under a parallel
#'   [future::plan()] every worker gets a block. Within a block the native
#'   scan works in batches of SNP tiles and gives way to an interrupt
#'   between them, whatever the codes. Each response is ordered once per
#'   scan, not once per block.
#' @param covariates `NULL`, or covariates of the same samples in the same
#'   order: a numeric vector or matrix, or a data frame whose factor,
#'   character and logical columns become indicator columns. Each response is
#'   replaced by its least-squares residuals on an intercept and the
#'   covariates (on the scale `covariateScale` gives), over the samples where
#'   the response and every covariate are present, before the scan. Samples
#'   with a missing covariate are left out of every test, with a message
#'   saying how many. Samples with the same response and the same covariate
#'   values get exactly equal residuals, so the response's ties are kept (the
#'   fitted values are computed once per distinct row of covariates).
#'   Infinite values and categorical columns with one value are refused
#'   naming the column; a response left with no residual degrees of freedom
#'   is not tested, with a warning.
#' @param covariateScale With `covariates`: `"rank"` (the default) fits the
#'   covariates to each response's rank-based normal scores, `"raw"` to the
#'   response itself (see "Covariates" in Details). Without covariates the
#'   scan is the same either way.
#' @param maf `NULL` (the default), or a minor allele frequency in \[0, 0.5):
#'   SNPs whose minor allele frequency, `min(af, 1 - af)` with `af` as the
#'   long tables report it (over the SNP's called samples), is below `maf`
#'   are left out, as tensorQTL's `maf_threshold` leaves them out: their
#'   pairs are not tested, not counted in `nTests`, `responseTests` or the
#'   FDR, never listed (top, threshold, cis and trans scans), and `NA` in an
#'   all-pairs scan. SNPs not coded 0/1/2 have no frequency and are kept. The
#'   frequencies come from one extra pass over the genotype, a single
#'   response's scan.
#' @param snpPositions,responsePositions `NULL`, or (both together) the
#'   positions for a cis scan. `snpPositions`: a data frame with the SNP id,
#'   chromosome and position (columns `snp`, `chr`, `pos`, or its first three
#'   columns); `responsePositions`: the response id, chromosome, start and end
#'   (`response`, `chr`, `start`, `end`, or its first four columns). Ids are
#'   matched to the column names of `genotype` and `response` (`snp1`, ...
#'   and `response1`, ... when they have none); every column needs one row,
#'   and ids matching no column are refused.
#' @param cisDistance In a cis scan, the largest distance in base pairs
#'   between a SNP and the span of a response (0 inside it) for the pair to be
#'   tested. Given without positions, it is refused.
#' @param exact `NULL` (the default): each pair's p-value from the law the
#'   rule in "Which null law gives a p-value" gives it, decided from that
#'   pair's own samples. `TRUE`: an exact law for every pair (refused, with
#'   an error, past the limits given there). `FALSE`: the normal
#'   approximation of J* everywhere.
#'
#' @param missing `NULL` (the default), or the codes that mean a missing call
#'   in `genotype`, such as `-9` for PLINK text files: cells holding them are
#'   taken as `NA`. Without it, a SNP whose only negative code is its lowest
#'   and lies far below zero (by at least twice the span of the other codes,
#'   and at most -2, as -9 under 0/1/2) gives a warning naming the SNP, since
#'   that code is taken as a fourth, lowest genotype group.
#' @details
#' **Missing values.** A sample enters a pair only when both its response and
#' its genotype are present (`NA` or `NaN` is missing). A pair with fewer than
#' two genotype groups among those samples has no test: its J* and p-value
#' are `NA`, and in top mode it is never listed.
#'
#' **Which null law gives a p-value.** Four laws are used, decided for
#' each pair from its own kept samples (never from the other responses, the
#' blocks, the workers or the calls of a cis scan):
#' * `"normal"`: the normal approximation of J* (tie-corrected).
#' * `"exact"`: the exact null law of J for untied samples given the group
#'   sizes (the q-multinomial law, the one `clinfun::jonckheere.test()` uses).
#' * `"conditional"`: the exact law of J given the pair's group sizes and its
#'   ties, that is the permutation null: how the genotype groups fall into
#'   the response's blocks of equal values, by a dynamic program over the
#'   tie blocks.
#' * `"split"`: for a response whose lowest (or highest) value holds at least
#'   half the samples, such as the zeros of a sparse response, the law given
#'   the ties split at that block: how many samples of each group fall
#'   outside it is kept exact (hypergeometric), and the J of those samples
#'   given those counts is taken as normal (its mean and tie-corrected
#'   variance). Used where the exact split is past its budget; on the
#'   patterns tested it is within 1% of `"conditional"` down to 1e-10 and an
#'   approximation only farther out.
#'
#' With `exact = NULL` the law is chosen from the pair's shape alone (its
#' group sizes and the tie blocks of its responses), never from its
#' statistic, so that within one null law (one pattern of ties and group
#' sizes) a more extreme J never gets a larger p-value:
#' * an untied pair of at most 100 samples gets `"exact"`;
#' * any other pair keeps `"normal"`, with no law computed, when its shape
#'   says the normal tail is accurate: the skewness and excess kurtosis of the
#'   linear (Hajek) projection of J, from the group sizes and the moments of
#'   the midranks, are at most 0.1 (0.03 for a one-sided `alternative`) and
#'   0.03. That is where the normal tail is within about 1.5x of the law down
#'   to 1e-5: every pair of a common SNP with an untied, ordinal or Poisson
#'   response, and most scans of ordinary continuous responses with a few ties;
#' * the others are pairs of a small group (a rare variant) or of a response
#'   piled up at one value, where the normal law is off by factors of 10 to
#'   100 at 1e-5 (too small for sparse responses, too large for a rare
#'   variant). An untied one gets `"exact"` when its law takes at most 5e7
#'   operations (a small group's Mann-Whitney law comes from its generating
#'   function, so a group of up to about 20 samples qualifies at any N); a
#'   tied one gets the exact split (`"conditional"`) when the law of the
#'   samples outside the big block takes at most 3e7 operations and 2 MB
#'   (computed once per response and pattern of group sizes and shared by
#'   its SNPs), else `"split"`; without a big block, `"conditional"` when the
#'   whole program takes at most 2e7 operations and 8 MB. A pair past all of
#'   these keeps `"normal"`.
#'
#' A threshold scan forms the law of such a pair only when its normal p-value
#' is below the larger of the threshold and 0.05, or when it is a rare
#' variant's (fewer than 80 samples outside its largest group and a
#' platykurtic shape, where the normal p-value is the larger one). The
#' calibration of the
#' rule on simulated null data (type I error over alpha from 1e-2 to 1e-5,
#' N from 40 to 3000, sparse, ordinal, Poisson and untied responses, rare to
#' common SNPs) and its cost against `exact = FALSE` are in
#' `bench/RESULTS.md` ("Calibration and cost of the default p-values"). With
#' `exact = TRUE` untied pairs get `"exact"` and tied pairs `"conditional"`,
#' whatever their size, and the scan stops with an error naming the pair's
#' size when a law would take more than 1e10 operations (700 untied samples
#' in three groups is about at that limit) or, given ties, 256 MB; a law past
#' the limit is refused before it is computed.
#'
#' The exact p-values are the plain tails, as in `clinfun::jonckheere.test()`:
#' `"increasing"` P(J >= j), `"decreasing"` P(J <= j), two-sided twice the
#' smaller one, at most 1. For a discrete law this is conservative (the type
#' I error is at most alpha). Probabilities are scaled at every step, so
#' nothing overflows and tails stay accurate down to about 1e-300. The laws
#' are kept while a scan runs in one cache shared by its threads, least
#' recently used out past `getOption("ordix.exactCacheMB", 256)` megabytes,
#' and freed when the scan ends; results never depend on it. `law` in the
#' result (and the `law` column of long tables) says which law gave each
#' p-value.
#'
#' A pair whose kept responses are all equal has no spread: it has no test
#' (`NA`), decided from the integer tie counts, and is not counted in
#' `nTests` or listed.
#'
#' **Blocks, progress and interrupts.** The SNP columns are scanned in blocks
#' of `blockSize` columns, one native scan per block, so only one block of
#' `genotype` is held as a double matrix at a time. Progress is reported
#' through \pkg{progressr}: wrap the call in `progressr::with_progress()` or
#' set `progressr::handlers(global = TRUE)` to see a bar. Under `Rscript`
#' progressr shows nothing unless the environment variable
#' `R_PROGRESSR_ENABLE=true` is set (or `options(progressr.enable = TRUE)`);
#' `progressr::handlers("cli")` gives a bar with the estimated time left. The
#' scan can be interrupted between blocks. The result does not depend on the
#' block size.
#'
#' **Parallel and distributed scans.** With a parallel [future::plan()] set
#' (for instance `plan(multisession)`, a cluster of other hosts, or a
#' scheduler backend), the blocks are sent to the workers with
#' \pkg{future.apply}. An in-memory genotype is cut into blocks here and each
#' worker receives only its own block. A file-backed genotype (BEDMatrix,
#' FBM, FBM.code256) is not shipped at all: each worker opens the file and
#' reads its own column range, so the file must be visible to the workers
#' under the same path. The result is identical to the one from a single
#' process.
#'
#' **Sample names.** When both inputs have row names they must be the same
#' names in the same order. A BEDMatrix names its rows `FID_IID`; open it with
#' `BEDMatrix(path, simple_names = TRUE)` to have the IIDs only. A data frame's
#' automatic row names (1, 2, ...) count as none.
#'
#' **cis scans.** With `snpPositions` and `responsePositions`, only the pairs
#' on the same chromosome whose SNP lies within `cisDistance` of the
#' response's span are tested. The SNPs are sorted by position once and each
#' response is scanned against its contiguous run of cis SNPs (responses with
#' overlapping runs together), so the work grows with the number of cis
#' pairs, not with all pairs. `top` and `raw` do not apply (they are
#' refused): the result is the long table of the cis pairs described below,
#' ordered by response (responses in the order of their windows: chromosome
#' names sorted as text, then start), then SNP position. Chromosome names of
#' the two tables are matched after dropping a leading "chr" (with a warning
#' when that changed what matches); a missing chromosome is paired with
#' nothing. When there is no cis pair at all, the table is empty, with its
#' usual columns, and a warning says why (naming the chromosomes of each side
#' when they share none). One native call tests many responses, each
#' against its own SNPs only, on `threads` threads (shared over responses
#' and SNP tiles), reading the genotype where it lies (matrices in memory,
#' .bed and FBM files from the file) a chunk of the sorted SNPs at a time
#' (about 32 MB of genotype levels, option `ordix.blockBytes`), so memory
#' stays bounded whatever `cisDistance`; other containers are read in R a
#' block of SNPs at a time. Under a parallel [future::plan()] each worker
#' takes a run of the calls and reads its own SNPs (a file-backed genotype
#' is opened by the worker, an in-memory one is sent as those SNPs' columns
#' only).
#'
#' **cis tables written to files** (`file`): the rows of each call are
#' written as the call is done, so a cis-nominal scan of every cis pair
#' needs memory for one call's rows only (about 33,000 pairs to text,
#' 260,000 to Parquet), written by a native writer (gzip on the threads) from
#' one table that the calls reuse. (Parquet files are appended to by
#' \pkg{nanoparquet}, which reads the file's metadata back on every append:
#' their memory grows with the file, and text files are the choice at
#' genome scale.) Such a table has no `FDR` column: its
#' Benjamini-Hochberg values would need every p-value of the scan at once
#' (tensorQTL's cis-nominal files have none either); the result keeps the
#' test counts (`nTests`, `responseTests`) to compute it from the files.
#'
#' **trans scans** (`scope = "trans"` or `"both"`) run the threshold scan
#' over all pairs and leave out the cis pairs; their test count (`nTests`,
#' `responseTests`) and FDR count the trans pairs only, and their table adds
#' `snpChr`, `snpPos`, `responseChr`, `responsePos` (the response's start).
#' This is MatrixEQTL's split into cis and trans output in one call, with the
#' window `cisDistance` (its `cisDist`).
#'
#' **Covariates** are removed by residualizing: the Jonckheere-Terpstra
#' statistic has no term for them, and replacing each response by its
#' residuals on the covariates, as linear and rank-based eQTL pipelines
#' commonly do, removes their share of the response's variation before the
#' trend across genotypes is ranked. With `covariateScale = "rank"` (the
#' default) the response is first replaced, over the samples kept, by its
#' normal scores `qnorm((r - 3/8) / (n + 1/4))` of its ranks r (tied values
#' share their mean rank and so one score; `Inf` and `-Inf` rank as the most
#' extreme values), the scores are residualized on the covariates and the
#' scan ranks the residuals: the covariate-adjusted rank-based inverse
#' normal transform of Sofer et al. (Genet Epidemiol 2019), whose second
#' transform a rank test does not need. It makes no assumption about the
#' response's shape. With `covariateScale = "raw"` the raw response is
#' residualized: on a skewed response (counts, concentrations) the fit is
#' driven by its largest values, so the residuals keep part of the
#' covariates' effect and lose power; an infinite response is then refused.
#' The power and calibration of both on a simulated study of skewed counts
#' with genotype and expression principal components as covariates are in
#' `bench/RESULTS.md`, "Covariates on the rank scale".
#'
#' **Threshold scans.** With `threshold`, each block's pairs with
#' p < `threshold` are kept (ordered by SNP, then response) and every pair
#' with a p-value is counted. The `FDR` column is `p.adjust(p, "BH", n =
#' nTests)` over the kept pairs: it is the Benjamini-Hochberg value of the
#' whole scan wherever it is at most `threshold` (all pairs with a smaller
#' p-value are kept), and above that an upper bound of it.
#' With `file`, the hits of each block are staged in binary next to `file`
#' and written once the scan is done, when the FDR is known.
#'
#' **Threads.** `threads` is passed to the parallel region of each call; the
#' process-wide OpenMP setting is left as it was. A forked child process
#' (`parallel::mclapply()`, `future::plan(multicore)`) scans on one thread,
#' since the OpenMP runtime's threads do not survive the fork.
#'
#' @return An object of class `"jtScan"`, a list with
#' \describe{
#'   \item{`statistic`}{J*. All pairs: a SNPs x responses matrix with the SNP
#'     and response names as dimnames. Top mode: a rank x responses matrix,
#'     row r holding the r-th best SNP of each response, `NA` past the SNPs
#'     listed.}
#'   \item{`p.value`}{p-values for `alternative`, from the null law that
#'     `exact` and the rule below give each pair, shaped like `statistic`.
#'     Normal p-values are `identical()` to `2 * pnorm(-abs(statistic))`,
#'     `pnorm(statistic, lower.tail = FALSE)` or `pnorm(statistic)`, in
#'     every mode: the threads use R's own algorithm for [stats::pnorm()],
#'     with its operations in R's order (an all-pairs scan forms the tails of
#'     a tile's SNPs together, each with the same operations).}
#'   \item{`raw`}{The raw statistic J in the same layout, or `NULL` unless
#'     `raw = TRUE`.}
#'   \item{`law`}{Which null law gave each p-value, in the same layout: an
#'     integer matrix, 0 `"normal"`, 1 `"exact"`, 2 `"conditional"`, 3 `"split"` (see
#'     "Which null law gives a p-value"); `NULL` when every p-value is from
#'     the normal law.}
#'   \item{`snpIndex`, `snp`}{Top mode only: 1-based column numbers and names
#'     of the listed SNPs in `genotype`, `NA` past the SNPs listed.}
#'   \item{`effect`, `af`, `maSamples`, `maCount`}{Top mode only, in the same
#'     layout: each listed pair's concordance (2J - M) / M and its SNP's
#'     allele counts, from the scan's own pass and defined as for the long
#'     tables below (the sign of `effect` is the sign of J*); `NA` past the
#'     SNPs listed, and the allele counts `NA` for a SNP not coded 0/1/2.}
#'   \item{`snpNames`, `responseNames`}{Names of all SNPs and responses
#'     (`snp1`, ... and `response1`, ... for columns without a name).}
#'   \item{`nTests`, `responseTests`}{Pairs with a p-value, in the whole
#'     scan and per response.}
#'   \item{`top`, `alternative`, `nSamples`, `call`}{How the scan was run.}
#' }
#' Use [print()], [summary()], [as.data.frame()] (one row per pair, its
#' columns described in [as.data.frame.jtScan()]) and [plot()] on it.
#'
#' A threshold scan and a cis scan give `mode = "hits"` and the long table
#' `hits` (see [as.data.frame.jtScan()]) instead of the matrices, with
#' `nHits`, `threshold` and `file`: one row per listed pair, with `response`,
#' `snp`, `snpIndex` (1-based column in `genotype`), `n` (samples used by the
#' pair), `J` (raw statistic), `z` (J*), `p.value`, `law` (the null law of
#' the p-value: `"normal"`, `"exact"`, `"conditional"` or `"split"`), `FDR`
#' (Benjamini-Hochberg over every tested pair of the scan), and in a cis
#' scan `distance` (from
#' the SNP to the response's span: 0 inside it, negative before its start,
#' positive past its end), `snpChr` and `snpPos` (trans tables also
#' `responseChr`, `responsePos`). Threshold and cis scans also give, from
#' the scan's own pass and after the columns above, `effect` (`NA` for a
#' pair without a test), the concordance (2J - M) / M over the M = (n^2 - sum of
#' the squared group sizes) / 2 pairs of samples in different genotype
#' groups (in \[-1, 1\], positive when the response rises with the code),
#' and the SNP's allele counts as tensorQTL reports them, for codes 0/1/2
#' (`NA` for other codes): `af` the frequency of the allele the code counts
#' among the SNP's called samples (A1 for a `.bed` opened with BEDMatrix),
#' `maSamples` the samples carrying the minor allele and `maCount` its
#' copies (the counted allele is the minor one at `af` <= 0.5).
#' The character columns of an all-pairs cis table kept in memory
#' (`response`, `snp`, `snpChr`, `law`) are stored as indices into the names,
#' a few bytes a row; they behave as any character vector, and code that
#' asks R for their data pointer gets an ordinary one, made once.
#' Scans with positions keep `snpMap`
#' (`snp`, `chr`, `pos` in genotype column order) and `responseMap`
#' (`response`, `chr`, `start`, `end`), with normalised chromosome names,
#' `cisDistance` and `scope`; results written to files keep `file` (the
#' paths) and `fileStamps`.
#'
#' @seealso [plot.jtScan()], [jtPairPlot()], [as.data.frame.jtScan()],
#'   the data set [ordixExample].
#' @examples
#' data(ordixExample)
#' fit <- jtScan(ordixExample$response, ordixExample$genotype)
#' fit
#' summary(fit)
#' head(as.data.frame(fit))
#'
#' # only the three strongest SNPs of each response, with the raw J
#' best <- jtScan(ordixExample$response, ordixExample$genotype, top = 3,
#'                raw = TRUE)
#' as.data.frame(best)
#'
#' # a one-sided question for one response given as a vector
#' jtScan(ordixExample$response[, "geneA"], ordixExample$genotype,
#'        top = 5, alternative = "increasing")
#'
#' # covariates, and a cis scan with made-up spans for the responses
#' sex <- rep(c("f", "m"), length.out = nrow(ordixExample$response))
#' genes <- data.frame(response = colnames(ordixExample$response),
#'                     chr = c("1", "2", "3", "1"),
#'                     start = c(2e6, 2e7, 3e7, 4e7), end = c(2.1e6, 2.1e7, 3.1e7, 4.1e7))
#' cis <- jtScan(ordixExample$response, ordixExample$genotype,
#'               covariates = data.frame(sex = sex),
#'               snpPositions = ordixExample$map, responsePositions = genes,
#'               cisDistance = 5e6)
#' head(as.data.frame(cis))
#'
#' # every cis pair streamed to one file per chromosome, and the trans pairs
#' # with p below 1e-3 from the same call
#' both <- jtScan(ordixExample$response, ordixExample$genotype,
#'                snpPositions = ordixExample$map, responsePositions = genes,
#'                cisDistance = 5e6, scope = "both",
#'                threshold = c(cis = NA, trans = 1e-3),
#'                file = c(cis = file.path(tempdir(), "cis.tsv.gz")),
#'                perChromosome = TRUE)
#' both$cis$file
#' head(as.data.frame(both$cis))
#' both$trans
#'
#' # a PLINK .bed file, read block by block from disk
#' if (requireNamespace("BEDMatrix", quietly = TRUE) &&
#'     requireNamespace("genio", quietly = TRUE)) {
#'   prefix <- tempfile()
#'   g <- ordixExample$genotype
#'   genio::write_plink(prefix, t(g),
#'     bim = genio::make_bim(data.frame(id = colnames(g))),
#'     fam = genio::make_fam(data.frame(id = rownames(ordixExample$response))),
#'     verbose = FALSE)
#'   bed <- BEDMatrix::BEDMatrix(prefix, simple_names = TRUE)
#'   fromBed <- jtScan(ordixExample$response, bed, top = 3)
#'   identical(fromBed$statistic, best$statistic)
#' }
#'
#' # PLINK's -9 for a missing call, declared
#' g9 <- ordixExample$genotype
#' g9[is.na(g9)] <- -9
#' jtScan(ordixExample$response, g9, top = 3, missing = -9)
#'
#' # the pairs with p below 1e-3, with FDR, written to a compressed file
#' out <- file.path(tempdir(), "hits.tsv.gz")
#' hits <- jtScan(ordixExample$response, ordixExample$genotype,
#'                threshold = 1e-3, file = out)
#' hits
#' head(read.delim(out))
#'
#' \donttest{
#' # spread the blocks over two local R sessions
#' oplan <- future::plan(future::multisession, workers = 2)
#' par <- jtScan(ordixExample$response, ordixExample$genotype, blockSize = 50)
#' future::plan(oplan)
#' identical(par$statistic, fit$statistic)
#' }
#' @export
jtScan <- function(response, genotype, top = NULL, threads = 1,
                   alternative = c("two.sided", "increasing", "decreasing"),
                   raw = FALSE, blockSize = NULL, threshold = NULL, file = NULL,
                   missing = NULL, covariates = NULL, snpPositions = NULL,
                   responsePositions = NULL, cisDistance = 1e6, exact = NULL,
                   scope = NULL, perChromosome = FALSE, covariateScale = c("rank", "raw"),
                   maf = NULL, checkpoint = NULL) {
  call <- match.call()
  checkpoint <- checkCheckpoint(checkpoint)
  input <- scanInputs(response, genotype, missing)
  # the exact laws of this scan are freed when it ends
  exactCacheSetup()
  on.exit(exactCacheFree(), add = TRUE)
  # a scan that returns has no more use for its chunks; one that fails or
  # is interrupted leaves them for the next run
  if (!is.null(checkpoint)) {
    unfinished <- new.env()
    on.exit(if (!identical(returnValue(unfinished), unfinished)) checkpointClear(checkpoint),
            add = TRUE)
  }
  y <- input$y
  dims <- input$dims
  top <- checkCount(top, "top", min = 0, allowNull = TRUE)
  threads <- checkThreads(threads)
  alternative <- checkChoice(alternative, "alternative",
                             c("two.sided", "increasing", "decreasing"))
  raw <- checkFlag(raw, "raw")
  blockSize <- checkCount(blockSize, "blockSize", min = 1, allowNull = TRUE)
  exact <- checkExact(exact)
  covariateScale <- checkCovariateScale(covariateScale)
  maf <- checkMaf(maf)
  responseNames <- input$responseNames
  snpNames <- input$snpNames
  if (is.null(snpPositions) && is.null(responsePositions)) {
    # what the result would hold, before the covariates and the scan
    if (is.null(top) && is.null(threshold)) checkResultSize(ncol(y), dims[2L], raw)
    else if (!is.null(threshold)) {
      checkHitVolume(checkThreshold(threshold, top, file), ncol(y) * as.double(dims[2L]),
                     checkOutFile(file, threshold))
    }
  }
  if (!is.null(covariates)) y <- residualizeResponses(y, covariates, covariateScale)
  cis <- cisSetup(snpPositions, responsePositions, cisDistance, snpNames, responseNames, threads)
  keep <- mafKeep(maf, input$source, nrow(y), dims[2L], threads)
  if (!is.null(cis)) {
    cis$keep <- keep
    if (!is.null(top) || raw) {
      stop(sprintf("`%s` does not apply to a cis scan, which lists every cis pair with its raw J",
                   if (raw) "raw" else "top"), call. = FALSE)
    }
    return(withMissingCodeCheck(
      positionScan(y, input$source, cis, scope, threshold, file, perChromosome, threads,
                   blockSize, alternative, exact, snpNames, responseNames, call, checkpoint),
      snpNames))
  }
  if (!is.null(scope) || !isFALSE(perChromosome) || !missing(cisDistance)) {
    stop(sprintf("`%s` needs `snpPositions` and `responsePositions`",
                 if (!is.null(scope)) "scope" else if (!isFALSE(perChromosome)) "perChromosome"
                 else "cisDistance"), call. = FALSE)
  }
  threshold <- checkThreshold(threshold, top, file)
  if (raw && !is.null(threshold)) {
    stop("`raw` does not apply to a threshold scan, whose table gives each pair's raw J (column J)",
         call. = FALSE)
  }
  file <- checkOutFile(file, threshold)
  if (!is.null(threshold)) {
    return(withMissingCodeCheck(
      hitScan(y, input$source, threshold, file, alternative, threads, blockSize,
              snpNames, responseNames, call, exact, keep = keep, checkpoint = checkpoint),
      snpNames))
  }
  # a top count beyond the SNPs lists them all, as that many does; capping it
  # keeps a huge count from becoming a huge allocation
  withMissingCodeCheck({
    res <- blockScan(y, input$source, top = if (!is.null(top)) min(top, as.integer(dims[2L])),
                     raw = raw, threads = threads, blockSize = blockSize,
                     alternative = alternative, exact = exactCode(exact),
                     keep = if (!is.null(top)) keep, checkpoint = checkpoint)
    if (is.null(top)) res <- dropSnpRows(res, keep)
    newJtScan(res, top, alternative, snpNames, responseNames, nrow(y), call)
  }, snpNames)
}

# The response as a double matrix, the genotype's dimensions and the names
# of both, after the checks that the two go together.
# `source` is the genotype as every reader of its blocks takes it, with the
# codes that mean a missing call.
scanInputs <- function(response, genotype, missing = NULL) {
  # a misspelt object fails here, once, with R's own message
  force(response)
  force(genotype)
  # a PLINK prefix or a bigSNP: its matrix, named by its map and .fam
  named <- genotypeInput(genotype)
  genotype <- named$genotype
  y <- asResponseMatrix(response)
  dims <- checkGenotype(genotype)
  missing <- checkMissingCodes(missing)
  checkSamples(y, genotype, dims)
  if (!is.null(named$samples)) checkSampleNames(rownames(y), named$samples)
  if (ncol(y) == 0L) stop("`response` must have at least one column, not 0", call. = FALSE)
  if (dims[2L] == 0) stop("`genotype` must have at least one SNP column, not 0", call. = FALSE)
  if (dims[2L] > .Machine$integer.max) {
    stop("`genotype` has more SNP columns than R can index", call. = FALSE)
  }
  responseNames <- filledNames(colnames(y), "response", ncol(y))
  snpNames <- filledNames(if (!is.null(named$snpNames)) named$snpNames else
                            tryCatch(colnames(genotype), error = function(e) NULL),
                          "snp", dims[2L])
  list(y = y, dims = dims, responseNames = responseNames, snpNames = snpNames,
       source = genotypeSource(genotype, missing))
}

checkThreshold <- function(threshold, top, file) {
  if (is.null(threshold)) {
    if (!is.null(file)) {
      stop("`file` needs `threshold`: only a threshold scan writes its pairs to a file",
           call. = FALSE)
    }
    return(NULL)
  }
  if (!is.numeric(threshold) || length(threshold) != 1L || is.na(threshold) ||
      threshold <= 0 || threshold > 1) {
    argError("threshold", "a single p-value in (0, 1] or NULL", threshold)
  }
  if (!is.null(top)) {
    stop("`top` and `threshold` cannot be combined: give one of them", call. = FALSE)
  }
  as.double(threshold)
}

newJtScan <- function(res, top, alternative, snpNames, responseNames, nSamples, call) {
  out <- list(top = top, alternative = alternative, nSamples = nSamples,
              snpNames = snpNames, responseNames = responseNames, call = call,
              nTests = sum(res$tests),
              responseTests = stats::setNames(res$tests, responseNames))
  dn <- if (is.null(top)) list(snpNames, responseNames) else list(NULL, responseNames)
  name <- function(m) {
    if (!is.null(m)) dimnames(m) <- dn
    m
  }
  out$statistic <- name(res$z)
  out$p.value <- name(res$p)
  out$raw <- name(res$raw)
  # all pairs: the engine counted the exact p-values, so a scan without any
  # needs no pass over its law matrix
  out$law <- name(if (identical(res$exactPairs, 0)) NULL else keptLaw(res$law))
  if (!is.null(top)) {
    index <- name(res$snpIndex)
    out$snpIndex <- index
    out$snp <- matrix(snpNames[index], nrow(index), ncol(index), dimnames = dn)
    out$effect <- name(res$effect)
    out$af <- name(res$af)
    out$maSamples <- name(res$maSamples)
    out$maCount <- name(res$maCount)
  }
  structure(out, class = "jtScan")
}
