# Trains small nnet fits on a data frame, writes each with nnet_to_nsens
# (domains and network), the data as a table, and the report nsens should
# give: for every input attribute the largest over its units of the mean
# over the tuples of the largest absolute derivative of the outputs with
# respect to the unit, by central differences of nnet's own predict on the
# model matrix.
#
# usage: Rscript nnet_models.R SOURCE_DIR FOLDER
# Writes FOLDER/NAME.mlp, NAME.tab, NAME.ref ("attribute value" lines; for
# the fit of the matrix interface "input value" in pattern mode),
# FOLDER/cases, and FOLDER/refused.txt with the message of a skip-layer fit.

args <- commandArgs(trailingOnly = TRUE)
source(file.path(args[1], "tools", "nnet_to_nsens.R"))
folder <- args[2]
suppressMessages(library(nnet))
set.seed(17)

n <- 60
# Attribute mode holds real values as 32-bit floats: the inputs are made
# exact in single precision, so that nsens and R see the same numbers.
float_exact <- function(x) round(x * 2^16) / 2^16
d <- data.frame(a = float_exact(runif(n, -1, 1)),
                z = float_exact(rnorm(n)),
                b = factor(sample(c("u", "v", "w"), n, TRUE)),
                c = factor(sample(c("p", "q"), n, TRUE)))
d$y <- 2 * d$a^2 - d$z + (d$b == "v") - 0.5 * (d$c == "q") + rnorm(n, sd = 0.1)
d$cls <- factor(ifelse(d$a > 0.3, "hi", ifelse(d$z > 0, "mid", "lo")),
                levels = c("lo", "mid", "hi"))
d$bin <- factor(ifelse(d$a + (d$b == "w") > 0.5, "yes", "no"))

fits <- list(
  linout = nnet(y ~ a + b + c, data = d, size = 3, linout = TRUE,
                decay = 0.05, maxit = 300, trace = FALSE),
  softmax = nnet(cls ~ a + z + c, data = d, size = 4, decay = 0.05,
                 maxit = 300, trace = FALSE),
  entropy = nnet(bin ~ b + a, data = d, size = 2, decay = 0.05,
                 maxit = 300, trace = FALSE),
  noskip = nnet(y ~ a + z + b, data = d, size = 0, skip = TRUE,
                linout = TRUE, trace = FALSE)
)

h <- 1e-6
for (name in names(fits)) {
  fit <- fits[[name]]
  nnet_to_nsens(fit, file.path(folder, paste0(name, ".mlp")), data = d)
  labels <- attr(fit$terms, "term.labels")
  response <- all.vars(fit$terms)[attr(fit$terms, "response")]
  cols <- c(labels, response)
  table <- vapply(cols, function(col) {
    x <- d[[col]]
    if (is.factor(x)) as.character(x) else sprintf("%.17g", x)
  }, character(n))
  writeLines(c(paste(cols, collapse = " "),
               apply(table, 1, paste, collapse = " ")),
             file.path(folder, paste0(name, ".tab")))

  # nnet's predict on model-matrix rows (the fit without its formula).
  net <- fit
  class(net) <- "nnet"
  mm <- model.matrix(fit$terms, model.frame(fit$terms, d))
  mm <- mm[, fit$coefnames, drop = FALSE]
  unit_sens <- function(col) {
    up <- mm
    down <- mm
    up[, col] <- up[, col] + h
    down[, col] <- down[, col] - h
    deriv <- (predict(net, up) - predict(net, down)) / (2 * h)
    mean(apply(abs(as.matrix(deriv)), 1, max))
  }
  ref <- vapply(labels, function(col) {
    x <- d[[col]]
    if (!is.factor(x)) return(unit_sens(col))
    levs <- levels(x)
    max(vapply(paste0(col, levs[-1]), unit_sens, 0))
  }, 0)
  writeLines(paste(labels, sprintf("%.17g", ref)),
             file.path(folder, paste0(name, ".ref")))
}
# The matrix interface: no formula, no domains; a table of numbers for
# pattern mode, whose report names the inputs 0, 1, ...
x <- as.matrix(d[, c("a", "z")])
fit <- nnet(x, d$y, size = 3, linout = TRUE, decay = 0.05, maxit = 300,
            trace = FALSE)
nnet_to_nsens(fit, file.path(folder, "matrix.mlp"))
writeLines(apply(cbind(x, d$y), 1, function(r)
  paste(sprintf("%.17g", r), collapse = " ")),
  file.path(folder, "matrix.tab"))
ref <- vapply(seq_len(ncol(x)), function(j) {
  up <- x
  down <- x
  up[, j] <- up[, j] + h
  down[, j] <- down[, j] - h
  mean(abs((predict(fit, up) - predict(fit, down)) / (2 * h)))
}, 0)
writeLines(paste(seq_len(ncol(x)) - 1, sprintf("%.17g", ref)),
           file.path(folder, "matrix.ref"))

writeLines(c(names(fits), "matrix"), file.path(folder, "cases"))

skip <- nnet(y ~ a + z, data = d, size = 2, skip = TRUE, linout = TRUE,
             trace = FALSE)
message <- tryCatch({
  nnet_to_nsens(skip, file.path(folder, "skip.mlp"))
  "written"
}, error = function(e) conditionMessage(e))
writeLines(message, file.path(folder, "refused.txt"))
