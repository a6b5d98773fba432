// Reading a network description through the scanner. The header and the
// units section are read first and any fault there ends the reading; the
// layer counts are tallied in 64-bit arithmetic as the sizes come in, so a
// network whose counts would not fit an int is refused on the size that
// breaks them. The network is built before the scales and weights are read;
// a fault in those sections is followed by recovery at the next ";" so that
// later sections are still examined, and the partly built network is
// released whenever the result is null. The optional activations section
// names one activation per processing layer; softmax belongs to the output
// layer alone, and a network without the section is all logistic. A number
// beyond the range of a double is invalid: it would be written back as "inf",
// which reads as no number, and would turn every activation it reaches into
// NaN.
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "io/errors.h"
#include "io/numconv.h"
#include "io/scanner.h"
#include "net/mlp.h"
#include "net/mlp_act.h"
#include "net/mlp_build.h"

namespace {

// The module's own message codes, after the scanner's.
enum MlpParseError : int {
  ERR_ATTRIBUTE_EXPECTED = -16,
  ERR_INPUT_COUNT = MLP_ERR_INPUT_COUNT,
  ERR_OUTPUT_COUNT = MLP_ERR_OUTPUT_COUNT,
  ERR_LAYER_COUNT = -19,
  ERR_UNKNOWN_ACTIVATION = -20,
  ERR_HIDDEN_SOFTMAX = -21,
  ERR_ACTIVATION_COUNT = -22,
};

// Messages indexed by the negated code; the scanner supplies its own for
// -1 to -15, so those entries stay empty (ORDER: MlpParseError).
constexpr auto kMessages = [] {
  std::array<const char*, 23> t{};
  t[-ERR_ATTRIBUTE_EXPECTED] = "#attribute expected instead of '%s'";
  t[-ERR_INPUT_COUNT] = "#invalid number of inputs";
  t[-ERR_OUTPUT_COUNT] = "#invalid number of outputs";
  t[-ERR_LAYER_COUNT] = "#invalid number of layers";
  t[-ERR_UNKNOWN_ACTIVATION] = "#unknown activation '%s'";
  t[-ERR_HIDDEN_SOFTMAX] = "#softmax on a hidden layer";
  t[-ERR_ACTIVATION_COUNT] = "#invalid number of activations";
  return t;
}();
constexpr int kMessageCount = static_cast<int>(kMessages.size());
static_assert(kMessageCount == 23);

constexpr int kMaxLayers = 32;

// The token-level steps of the grammar. Each take_ function checks the
// current token, reports a fault (a token the scanner rejected with the
// scanner's own message) and reads the next token; false after a fault.
class Reader {
 public:
  explicit Reader(Scanner* scan) : scan_(scan) {}

  Scanner* scanner() const { return scan_; }
  int token() const { return scan_->token; }

  bool is_word(std::string_view word) const {
    return scan_->token == TOKEN_ID &&
           std::string_view(scan_->token_text,
                            static_cast<std::size_t>(scan_->token_length)) ==
               word;
  }

  // Reports `code` about the current token, or the scanner's own error.
  void report(int code) const {
    if (scan_->token < 0)
      scn_error(scan_, scan_->token);
    else
      scn_error(scan_, code);
  }

  bool advance() const {
    const int token = scn_next(scan_);
    if (token >= 0) return true;
    scn_error(scan_, token);
    return false;
  }

  bool take_char(int c) const {
    if (scan_->token == c) return advance();
    if (scan_->token < 0)
      scn_error(scan_, scan_->token);
    else
      scn_error(scan_, ERR_CHAR_EXPECTED, c);
    return false;
  }

  bool take_word(const char* word) const {
    if (is_word(word)) return advance();
    if (scan_->token < 0)
      scn_error(scan_, scan_->token);
    else
      scn_error(scan_, ERR_STRING_EXPECTED, word);
    return false;
  }

  bool take_number(double* value) const {
    if (scan_->token != TOKEN_NUMBER) {
      report(ERR_NUMBER_EXPECTED);
      return false;
    }
    *value = nc_token_value(scan_->token_text,
                            static_cast<std::size_t>(scan_->token_length));
    if (std::isinf(*value)) {
      scn_error(scan_, ERR_INVALID_NUMBER);
      return false;
    }
    return advance();
  }

  // The current number token as a layer size: an integer in any base that
  // fills the whole token; -1 if it is none or does not fit a long.
  long size() const {
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(scan_->token_text, &end, 0);
    if (end != scan_->token_text + scan_->token_length || errno == ERANGE)
      return -1;
    return value;
  }

 private:
  Scanner* scan_;
};

// "mlp", an optional "(" name ")", "=" and "{".
bool read_header(const Reader& rd) {
  if (!rd.take_word("mlp")) return false;
  if (rd.token() == '(') {
    if (!rd.advance()) return false;
    if (rd.token() != TOKEN_ID) {
      if (rd.token() < 0)
        scn_error(rd.scanner(), rd.token());
      else
        scn_error(rd.scanner(), ERR_ATTRIBUTE_EXPECTED,
                  rd.scanner()->token_text);
      return false;
    }
    if (!rd.advance() || !rd.take_char(')')) return false;
  }
  return rd.take_char('=') && rd.take_char('{');
}

// The units section into sizes[]; the number of sizes, or 0 after a fault.
int read_units(const Reader& rd, int inputs, int outputs,
               int (&sizes)[kMaxLayers]) {
  if (!rd.take_word("units") || !rd.take_char('=')) return 0;
  Scanner* scan = rd.scanner();
  mlp_build::SizeTally tally;
  int count = 0;
  for (;;) {
    if (rd.token() != TOKEN_NUMBER) {
      rd.report(ERR_NUMBER_EXPECTED);
      return 0;
    }
    if (count == kMaxLayers) {
      scn_error(scan, ERR_LAYER_COUNT);
      return 0;
    }
    const long size = rd.size();
    if (size < 0 || (count > 0 && size == 0) || !tally.add(size)) {
      scn_error(scan, ERR_INVALID_NUMBER);
      return 0;
    }
    if (count == 0 && inputs > 0 && size != inputs) {
      scn_error(scan, ERR_INPUT_COUNT);
      return 0;
    }
    sizes[count++] = static_cast<int>(size);
    if (!rd.advance()) return 0;
    if (rd.token() != ',') break;
    if (!rd.advance()) return 0;
  }
  if (count < 2) {
    scn_error(scan, ERR_LAYER_COUNT);
    return 0;
  }
  if (outputs > 0 && sizes[count - 1] != outputs) {
    scn_error(scan, ERR_OUTPUT_COUNT);
    return 0;
  }
  return rd.take_char(';') ? count : 0;
}

// "activations" "=" and one name per processing layer, then ";", into the
// layers' activations.
bool read_activations(const Reader& rd, Mlp* mlp) {
  if (!rd.take_word("activations") || !rd.take_char('=')) return false;
  Scanner* scan = rd.scanner();
  const int layers = mlp->layer_count - 1;
  for (int k = 0;; k++) {
    if (k == layers) {
      scn_error(scan, ERR_ACTIVATION_COUNT);
      return false;
    }
    const int act = (rd.token() == TOKEN_ID)
                        ? mlp_act::find(std::string_view(
                              scan->token_text,
                              static_cast<std::size_t>(scan->token_length)))
                        : -1;
    if (act < 0) {
      if (rd.token() < 0)
        scn_error(scan, rd.token());
      else
        scn_error(scan, ERR_UNKNOWN_ACTIVATION, scan->token_text);
      return false;
    }
    if (act == MLP_SOFTMAX && k < layers - 1) {
      scn_error(scan, ERR_HIDDEN_SOFTMAX);
      return false;
    }
    mlp->layers[k].activation = static_cast<MlpActivation>(act);
    if (!rd.advance()) return false;
    if (rd.token() != ',') {
      if (rd.token() == ';' && k + 1 < layers) {
        scn_error(scan, ERR_ACTIVATION_COUNT);
        return false;
      }
      return rd.take_char(';');
    }
    if (!rd.advance()) return false;
  }
}

// "weights" "=" and the rows of every processing layer, then ";".
bool read_weights(const Reader& rd, Mlp* mlp) {
  if (!rd.take_word("weights") || !rd.take_char('=')) return false;
  for (int k = 0; k < mlp->layer_count - 1; k++) {
    const MlpLayer& layer = mlp->layers[k];
    if (k > 0 && !rd.take_char(',')) return false;
    if (!rd.take_char('{')) return false;
    for (int i = 0; i < layer.unit_count; i++) {
      if (i > 0 && !rd.take_char(',')) return false;
      if (!rd.take_char('{')) return false;
      double* row = layer.weights[i];
      for (int j = 0; j <= layer.input_count; j++) {
        if (j > 0 && !rd.take_char(',')) return false;
        if (!rd.take_number(&row[j])) return false;
      }
      if (!rd.take_char('}')) return false;
    }
    if (!rd.take_char('}')) return false;
  }
  return rd.take_char(';');
}

// "ranges" "=" and one "[lower, upper]" per output, then ";".
bool read_ranges(const Reader& rd, Mlp* mlp) {
  if (!rd.take_word("ranges") || !rd.take_char('=')) return false;
  for (int i = 0; i < mlp->output_count; i++) {
    if (i > 0 && !rd.take_char(',')) return false;
    if (!rd.take_char('[') || !rd.take_number(&mlp->range_lower[i]) ||
        !rd.take_char(',') || !rd.take_number(&mlp->range_upper[i]) ||
        !rd.take_char(']'))
      return false;
  }
  return rd.take_char(';');
}

// Skips past the next ";"; false when that reaches the end of the input or
// a read error ends it (reported unless it is the fault that led here).
bool recover(Scanner* scan) {
  const int before = scan->token;
  const int token = scn_recover(scan, ';', 0, 0, 0);
  if (token == ERR_FILE_READ && before != ERR_FILE_READ) scn_error(scan, token);
  return token != TOKEN_EOF && token != ERR_FILE_READ;
}

}  // namespace

Mlp* mlp_parse(Scanner* scan, int inputs, int outputs, int enclosed) {
  scn_setmsgs(scan, kMessages.data(), kMessageCount);
  scn_first(scan);
  const Reader rd(scan);
  if (enclosed && !read_header(rd)) return nullptr;
  int sizes[kMaxLayers];
  const int layer_count = read_units(rd, inputs, outputs, sizes);
  if (layer_count == 0) return nullptr;

  MlpPtr mlp(mlp_build::create(layer_count, sizes));
  if (!mlp) {
    scn_error(scan, ERR_NO_MEMORY);
    return nullptr;
  }
  bool failed = false;
  if (rd.is_word("activations") && !read_activations(rd, mlp.get())) {
    if (!recover(scan)) return nullptr;
    failed = true;
  }
  if (mlp->input_count >= 1) {
    if (rd.is_word("scales")) {
      mlp->scaling = nst_parse(scan, mlp->input_count);
    } else {
      mlp->scaling = nst_create(mlp->input_count);
      if (!mlp->scaling) scn_error(scan, ERR_NO_MEMORY);
    }
    // Memory that ran out ends the parse: nothing after it is a fault of
    // the description.
    if (!mlp->scaling) {
      if (scan->reported == ERR_NO_MEMORY || !recover(scan)) return nullptr;
      failed = true;
    }
  }
  if (!read_weights(rd, mlp.get())) {
    if (!recover(scan) || !rd.is_word("ranges")) return nullptr;
    read_ranges(rd, mlp.get());  // for its messages only
    return nullptr;
  }
  if (rd.is_word("ranges") && !read_ranges(rd, mlp.get())) return nullptr;
  if (failed) return nullptr;
  if (!mlp->scaling) {
    mlp->scaling = nst_create(mlp->input_count);
    if (!mlp->scaling) {
      scn_error(scan, ERR_NO_MEMORY);
      return nullptr;
    }
  }
  if (enclosed && (!rd.take_char('}') || !rd.take_char(';'))) return nullptr;
  return mlp.release();
}
