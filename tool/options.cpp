// Arguments are examined from the first to the last; a later occurrence of
// an option overrides an earlier one, and a value owed by the previous
// argument swallows the whole next argument, whatever it looks like.
#include "tool/options.h"

#include <string_view>

#include "tool/errexit.h"
#include "version.h"

namespace {

// Usage lines after the three heading lines. Line 7 holds the %d of the
// default significant digits.
// clang-format off
constexpr const char* kUsageLines[] = {
    "-s       sum sensitivity over output units      (default: take maximum)",
    "-i       sum sensitivity over input  units      (default: take maximum)",
    "-n       do not normalize sensitivity (do not divide by number of patterns)",
    "-o#      significant digits for sensitivity     (default: %d)",
    "-r#      record  separators                     (default: \"\\n\")",
    "-f#      field   separators                     (default: \" \\t,\")",
    "-b#      blank   characters                     (default: \" \\t\\r\")",
    "-C#      comment characters                     (default: \"#\")",
    "mlpfile  file to read neural network from",
    "-d       use default header (field names = field numbers)",
    "-h       read table header  (field names) from hdrfile",
    "hdrfile  file containing table header (field names)",
    "tabfile  table file to read (field names in first record)",
    "outfile  output file for sensitivity values [optional]",
};
// clang-format on

constexpr int kDefaultDigits = 6;
constexpr int kMaxDigits = 32;

// A whole decimal number from 1 to kMaxDigits (leading zeros allowed), or -1.
int parse_digits(std::string_view text) {
  if (text.empty()) return -1;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
    if (value > kMaxDigits) return -1;
  }
  return value >= 1 ? value : -1;
}

}  // namespace

void print_usage(std::FILE* out, const char* program) {
  std::fprintf(
      out, "usage: %s [options] mlpfile [-d|-h hdrfile] tabfile [outfile]\n",
      program);
  std::fprintf(out, "%s\n", kDescription);
  print_version(out);
  std::fputc('\n', out);
  for (const char* line : kUsageLines) {
    std::fprintf(out, line, kDefaultDigits);
    std::fputc('\n', out);
  }
}

void print_version(std::FILE* out) {
  std::fprintf(out, "version %s (%s)", kNsensVersion, kNsensDate);
}

int opt_parse(int argc, char** argv, Options& options, int* bad_letter,
              const char** bad_value) {
  const char** owed = nullptr;  // where the value owed by the last option goes
  bool digits_owed = false;     // the owed value is that of -o
  int positional = 0;

  auto take_digits = [&](const char* text) {
    int d = parse_digits(text);
    if (d < 0) {
      *bad_value = text;
      return false;
    }
    options.digits = d;
    return true;
  };

  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (digits_owed) {  // rule 1: the whole argument is the value
      digits_owed = false;
      if (!take_digits(arg)) return 6;
      continue;
    }
    if (owed) {
      *owed = arg;
      owed = nullptr;
      continue;
    }
    if (arg[0] == '-' && arg[1] != '\0') {  // rule 2: a group of options
      for (const char* s = arg + 1; *s; ++s) {
        const char** target = nullptr;
        switch (*s) {
          case 's':
            options.flags |= SENS_SUM_OUT;
            continue;
          case 'i':
            options.flags |= SENS_SUM_IN;
            continue;
          case 'n':
            options.normalise = false;
            continue;
          case 'd':
            options.header_mode = HEADER_DEFAULT;
            continue;
          case 'r':
            target = &options.record_seps;
            break;
          case 'f':
            target = &options.field_seps;
            break;
          case 'b':
            target = &options.blanks;
            break;
          case 'C':
            target = &options.comments;
            break;
          case 'h':
            target = &options.header_file;
            break;
          case 'o':
            break;
          default:
            *bad_letter = static_cast<unsigned char>(*s);
            return ERR_UNKNOWN_OPTION;
        }
        if (s[1] != '\0') {  // the rest of the argument is the value
          if (target) {
            *target = s + 1;
          } else if (!take_digits(s + 1)) {
            return 6;
          }
        } else if (target) {
          owed = target;
        } else {
          digits_owed = true;
        }
        break;
      }
      continue;
    }
    // rule 4: positional; a lone "-" is the empty name
    const char* name = (arg[0] == '-' && arg[1] == '\0') ? "" : arg;
    switch (positional++) {
      case 0:
        options.network_file = name;
        break;
      case 1:
        options.table_file = name;
        break;
      case 2:
        options.output_file = name;
        break;
      default:
        return ERR_ARG_COUNT;
    }
  }
  if (owed || digits_owed) return ERR_MISSING_OPTARG;  // rule 5
  if (positional < 2) return ERR_ARG_COUNT;

  if (options.header_file && std::string_view(options.header_file) == "-")
    options.header_file = "";  // rule 6
  int stdin_count = (options.header_file && !*options.header_file) +
                    !*options.network_file + !*options.table_file;
  if (stdin_count > 1) return ERR_STDIN_TWICE;  // rule 7
  if (options.output_file && !*options.output_file)
    options.output_file = nullptr;
  options.output_name = options.output_file ? options.output_file : "<stdout>";
  return 0;
}
