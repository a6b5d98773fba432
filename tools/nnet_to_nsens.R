# nnet_to_nsens: writes a network fitted by R's nnet as a network description
# that nsens reads, headed by domain descriptions when the fit came from a
# formula on a data frame.
#
#   source("tools/nnet_to_nsens.R")
#   fit <- nnet(class ~ ., data = d, size = 4)
#   nnet_to_nsens(fit, "model.mlp", data = d)
#
# nnet keeps each unit's weights bias first; the description has the bias
# last, and is written so here. Hidden units are logistic; the output layer
# is logistic, linear (linout = TRUE) or softmax (softmax = TRUE, as for a
# factor response of three or more levels). A fit with skip-layer
# connections and hidden units (skip = TRUE, size > 0) cannot be written as a
# chain of layers and is refused; with size = 0 the inputs feed the outputs.
#
# Domains: with `data` and a formula fit, every term must be a column of
# `data` (a numeric column or a factor with the default treatment
# contrasts). The domain descriptions list the terms in the formula's order
# and the response last, marked ": out", so that nsens lays the attributes
# out on the network's units in the order of nnet's inputs. nsens codes a
# factor of n levels as n units (one per level; one unit, 0 or 1, for two
# levels), nnet as the n - 1 indicators of the levels after the first: the
# first level's unit gets weight 0 and the others keep theirs, so the
# network computes the same outputs on every tuple.

nnet_to_nsens <- function(fit, file = "", data = NULL) {
  if (!inherits(fit, "nnet")) stop("nnet_to_nsens: not an nnet fit")
  if (isTRUE(fit$censored)) stop("nnet_to_nsens: censored fits are not read")
  n_in <- fit$n[1]
  n_hid <- fit$n[2]
  n_out <- fit$n[3]
  # Unit numbers as nnet has them: 0 the bias, then inputs, hidden, outputs.
  first_hid <- n_in + 1
  first_out <- n_in + n_hid + 1
  incoming <- function(unit) {
    from <- fit$nconn[unit + 1] + 1
    to <- fit$nconn[unit + 2]
    if (to < from) return(list(src = integer(0), w = numeric(0)))
    list(src = fit$conn[from:to], w = fit$wts[from:to])
  }
  # A layer's rows: for each of its units the weights of the units
  # first_src .. first_src + n_src - 1, then the bias.
  layer_rows <- function(units, first_src, n_src) {
    lapply(units, function(u) {
      inc <- incoming(u)
      ok <- inc$src == 0 | (inc$src >= first_src & inc$src < first_src + n_src)
      if (!all(ok))
        stop("nnet_to_nsens: a fit with skip-layer connections (skip = TRUE) ",
             "and hidden units is not a chain of layers")
      row <- numeric(n_src + 1)
      for (k in seq_along(inc$src)) {
        s <- inc$src[k]
        pos <- if (s == 0) n_src + 1 else s - first_src + 1
        row[pos] <- row[pos] + inc$w[k]
      }
      row
    })
  }
  out_units <- first_out:(first_out + n_out - 1)
  if (n_hid > 0) {
    layers <- list(layer_rows(first_hid:(first_hid + n_hid - 1), 1, n_in),
                   layer_rows(out_units, first_hid, n_hid))
    sizes <- c(n_in, n_hid, n_out)
  } else {
    layers <- list(layer_rows(out_units, 1, n_in))
    sizes <- c(n_in, n_out)
  }
  out_act <- if (isTRUE(fit$softmax)) "softmax"
             else if (fit$nsunits < fit$nunits) "identity" else "logistic"
  acts <- c(rep("logistic", length(layers) - 1), out_act)

  domains <- character(0)
  if (!is.null(data)) {
    expanded <- expand_factor_units(fit, data)
    domains <- expanded$domains
    layers[[1]] <- lapply(layers[[1]], function(row) {
      c(expanded$spread(row[seq_len(n_in)]), row[n_in + 1])
    })
    sizes[1] <- expanded$units
  }

  num <- function(x) sprintf("%.17g", x)
  rows_text <- vapply(layers, function(rows) {
    paste0("{", paste0("{ ", vapply(rows, function(r)
      paste(num(r), collapse = ", "), ""), " }", collapse = ",\n            "),
      "}")
  }, "")
  text <- c(domains,
            "mlp = {",
            paste0("  units    = ", paste(sizes, collapse = ", "), ";"),
            if (any(acts != "logistic"))
              paste0("  activations = ", paste(acts, collapse = ", "), ";"),
            paste0("  weights  = ", paste(rows_text, collapse = ",\n           "),
                   ";"),
            "};")
  cat(text, file = file, sep = "\n")
  invisible(text)
}

# A name as the description's scanner reads it back: plain when it is a
# simple identifier, else in double quotes with \ and " escaped.
nsens_name <- function(name) {
  if (grepl("^[A-Za-z_][A-Za-z0-9_]*$", name)) return(name)
  paste0("\"", gsub("([\"\\\\])", "\\\\\\1", name), "\"")
}

# The domain descriptions of the fit's columns, the number of input units in
# nsens's coding and a function that spreads a row of weights over nnet's
# model-matrix columns onto those units.
expand_factor_units <- function(fit, data) {
  if (is.null(fit$terms)) stop("nnet_to_nsens: domains need a formula fit")
  labels <- attr(fit$terms, "term.labels")
  response <- all.vars(fit$terms)[attr(fit$terms, "response")]
  missing <- setdiff(c(labels, response), names(data))
  if (length(missing))
    stop("nnet_to_nsens: terms that are not columns of data: ",
         paste(missing, collapse = ", "))
  coefs <- fit$coefnames
  domains <- character(0)
  # For every input unit of nsens, the model-matrix column feeding it (0:
  # none, the first level of a factor of three or more levels).
  source_col <- integer(0)
  describe <- function(col, values) {
    x <- data[[col]]
    if (is.factor(x)) {
      if (is.ordered(x) || (!is.null(fit$contrasts[[col]]) &&
                            fit$contrasts[[col]] != "contr.treatment"))
        stop("nnet_to_nsens: factor '", col, "' has no treatment contrasts")
      levs <- levels(x)
      paste0("dom(", nsens_name(col), ") = {",
             paste(vapply(levs, nsens_name, ""), collapse = ", "), "}")
    } else if (is.integer(x)) {
      paste0("dom(", nsens_name(col), ") = ZZ")
    } else if (is.numeric(x)) {
      paste0("dom(", nsens_name(col), ") = IR")
    } else {
      stop("nnet_to_nsens: column '", col, "' is neither numeric nor a factor")
    }
  }
  for (col in labels) {
    x <- data[[col]]
    domains <- c(domains, paste0(describe(col), ";"))
    if (is.factor(x)) {
      levs <- levels(x)
      cols <- match(paste0(col, levs), coefs)
      if (length(levs) == 2) {
        source_col <- c(source_col, cols[2])
      } else {
        source_col <- c(source_col, 0L, cols[-1])
      }
    } else {
      source_col <- c(source_col, match(col, coefs))
    }
  }
  if (anyNA(source_col) || length(setdiff(seq_along(coefs), source_col)))
    stop("nnet_to_nsens: the fit's inputs are not the columns of data")
  domains <- c(domains, paste0(describe(response), " : out;"))
  spread <- function(w) {
    vapply(source_col, function(s) if (s == 0) 0 else w[s], 0)
  }
  list(domains = domains, units = length(source_col), spread = spread)
}
