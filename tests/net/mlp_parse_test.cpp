// Reading network descriptions: what a valid text builds, every message
// with its "name:line: " prefix, recovery after faults in the scales and
// weights sections, hostile texts, and the round trip through the writer.
#include <gtest/gtest.h>

#include <bit>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "io/scanner.h"
#include "io/scanner_support.h"
#include "net/mlp.h"
#include "net/net_support.h"

namespace {

using nettest::MlpPtr;
using nettest::Random;

// One parse as the tests see it: the scanner's error text, the token left over and its text come
// from the base, and mlp owns the network, or is null when mlp_parse refused the description. The
// network is freed with the Parsed object, so a test must keep that object alive while it uses
// p.mlp.get().
struct Parsed : nettest::Scanned {
  MlpPtr mlp;
};

// Everything written to a stream from its start.
constexpr auto& slurp = scantest::contents;

// Runs mlp_parse inside the callback of scan, so the errors and the leftover token belong to this
// one source. A demanded size of 0 leaves that size unchecked. With enclosed at 0 the text starts
// directly with "units"; with 1 it must be wrapped as "mlp = { ... };".
Parsed parse(const std::string& source, int inputs = 0, int outputs = 0,
             int enclosed = 0) {
  Parsed p;
  p.scan(source, [&](Scanner* scn) {
    p.mlp.reset(mlp_parse(scn, inputs, outputs, enclosed));
  });
  return p;
}

// A weights section for `sizes` whose numbers are 1, 2, 3, ... in order.
std::string counted_weights(const std::vector<int>& sizes) {
  // For sizes {2, 3} the result is "weights = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};": one outer group
  // per processing layer, one inner group per unit.
  std::string s = "weights = ";
  // The counter is not reset between units or layers, so a correctly read network has i + 1 in
  // weights[i] throughout.
  int v = 1;
  for (std::size_t k = 1; k < sizes.size(); k++) {
    s += (k > 1) ? ", {" : "{";
    for (int i = 0; i < sizes[k]; i++) {
      s += (i > 0) ? ", {" : "{";
      // The bound is inclusive because a unit has one weight for each unit of the layer before it
      // and one more, its constant term. With no inputs a unit still gets one number.
      for (int j = 0; j <= sizes[k - 1]; j++)
        s += (j > 0 ? ", " : "") + std::to_string(v++);
      s += "}";
    }
    s += "}";
  }
  return s + ";\n";
}

std::string units(const std::vector<int>& sizes) {
  std::string s = "units = ";
  for (std::size_t k = 0; k < sizes.size(); k++)
    s += (k ? ", " : "") + std::to_string(sizes[k]);
  return s + ";\n";
}

// Several tests depend on the exact shape of this text. It holds 18 numbers, none with an
// exponent, and no digits outside them, which NonNumberAnywhereIsReported needs for its search. It
// ends in "};" and one newline, which the truncation and read error tests cut off by character
// count.
constexpr const char* kEnclosed =
    "mlp (target) = {\n"
    "  units    = 2, 2, 1;\n"
    "  scales   = [0.5, 2],\n"
    "             [-3, 0.25];\n"
    "  weights  = {{ +0.5, -1.25, +0 },\n"
    "              { +1, +2, -3 }},\n"
    "             {{ +0.1, -0.5, +2 }};\n"
    "  ranges   = [-1, 1];\n"
    "};\n";

TEST(MlpParse, BuildsNetworkFromDescription) {
  // The extra word after the closing ";" shows where reading stops: the parser has moved on to the
  // token behind the description but leaves it to the caller.
  Parsed p = parse(std::string(kEnclosed) + "next", 2, 1, 1);
  ASSERT_NE(p.mlp, nullptr) << p.errors;
  EXPECT_EQ(p.errors, "");
  const Mlp* mlp = p.mlp.get();
  // The input layer counts as a layer and its units as units: 2 + 2 + 1 = 5. The weights are 2 *
  // (2 + 1) + 1 * (2 + 1) = 9.
  EXPECT_EQ(mlp->layer_count, 3);
  EXPECT_EQ(mlp->unit_count, 5);
  EXPECT_EQ(mlp->weight_count, 9);
  // The weights lie in one flat array in the order of the text, layer by layer and unit by unit.
  const double weights[9] = {0.5, -1.25, 0, 1, 2, -3, 0.1, -0.5, 2};
  for (int i = 0; i < 9; i++) EXPECT_EQ(mlp->weights[i], weights[i]);
  EXPECT_EQ(mlp->scaling->dim, 2);
  // Each scales pair is [offset, factor], one per input, so index 1 holds the second pair, [-3,
  // 0.25].
  EXPECT_EQ(mlp->scaling->offsets[1], -3);
  EXPECT_EQ(mlp->scaling->factors[1], 0.25);
  EXPECT_EQ(mlp->range_lower[0], -1);
  EXPECT_EQ(mlp->range_upper[0], 1);
  EXPECT_EQ(p.token, TOKEN_ID);
  EXPECT_EQ(p.text, "next");
}

// Covers the limits of what the units section takes: no demanded sizes, other spellings of
// integers, no inputs, and 32 layers, the largest count accepted, since UnitsMessages has 33
// refused.
TEST(MlpParse, AcceptedSizes) {
  struct Case {
    std::vector<int> written;  // sizes as they stand in the text
    const char* units;         // the units section, if not plain
    // A value of 0 or -1 demands nothing, as the second row shows for both.
    int inputs, outputs;       // demanded
    std::vector<int> sizes;    // the network's
  };
  // A leading zero makes a size octal, so "010" is 8, while "0001" is still 1; a plus sign is
  // allowed. Zero is valid for the input layer only.
  const Case cases[] = {
      {{3, 4, 2}, nullptr, 3, 2, {3, 4, 2}},
      {{3, 4, 2}, nullptr, 0, -1, {3, 4, 2}},
      {{8, 2}, "units = 010, 2;\n", 8, 2, {8, 2}},
      {{2, 1}, "units = +2, 0001;\n", 0, 0, {2, 1}},
      {{0, 2}, nullptr, 0, 0, {0, 2}},
      {{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
        1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
       nullptr,
       0,
       0,
       std::vector<int>(32, 1)},
  };
  for (const Case& c : cases) {
    // The weights are written for the sizes the network should have. If a spelling such as "010"
    // were read as 10, the number of weights would not fit and the parse would fail.
    const std::string text =
        (c.units ? c.units : units(c.written)) + counted_weights(c.sizes);
    Parsed p = parse(text, c.inputs, c.outputs);
    ASSERT_NE(p.mlp, nullptr) << text << p.errors;
    EXPECT_EQ(p.errors, "");
    ASSERT_EQ(p.mlp->layer_count, static_cast<int>(c.sizes.size()));
    EXPECT_EQ(p.mlp->input_count, c.sizes.front());
    // layers[] leaves out the input layer, so layers[k - 1] belongs to sizes[k]; the input size is
    // in input_count instead.
    for (int k = 1; k < p.mlp->layer_count; k++)
      EXPECT_EQ(p.mlp->layers[k - 1].unit_count, c.sizes[k]);
    for (int i = 0; i < p.mlp->weight_count; i++)
      EXPECT_EQ(p.mlp->weights[i], i + 1);
    // With no ranges section the parser must look one token ahead to learn that it is absent, and
    // here that token is the end of the text.
    EXPECT_EQ(p.token, TOKEN_EOF);
  }
}

TEST(MlpParse, DefaultsWithoutScalesAndRanges) {
  // "rest" stands where a ranges section could begin. Since it is not that keyword, the
  // description ends there and the word stays for the caller.
  Parsed p = parse("units = 2, 3;\n" + counted_weights({2, 3}) + "rest");
  ASSERT_NE(p.mlp, nullptr) << p.errors;
  EXPECT_EQ(p.text, "rest");
  Mlp* mlp = p.mlp.get();
  ASSERT_NE(mlp->scaling, nullptr);
  EXPECT_EQ(mlp->scaling->dim, 2);
  // The default values are checked after mlp_setup, which is what a caller runs before using the
  // network; straight after parsing only the scaling object and its dimension are checked.
  mlp_setup(mlp);
  for (int j = 0; j < 2; j++) {
    EXPECT_EQ(mlp->scaling->offsets[j], 0);
    EXPECT_EQ(mlp->scaling->factors[j], 1);
  }
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(mlp->range_lower[i], 0);
    EXPECT_EQ(mlp->range_upper[i], 1);
  }
}

// Parsing keeps the bounds as written, even with the lower above the upper. mlp_setup then puts
// [0, 1] in place of such a range, so the fields hold different values before and after that call.
TEST(MlpParse, ReversedRangeIsAcceptedAndReplacedBySetup) {
  Parsed p = parse("units = 1, 1;\nweights = {{2, -1}};\nranges = [3, 1];");
  ASSERT_NE(p.mlp, nullptr) << p.errors;
  EXPECT_EQ(p.mlp->range_lower[0], 3);
  EXPECT_EQ(p.mlp->range_upper[0], 1);
  mlp_setup(p.mlp.get());
  EXPECT_EQ(p.mlp->range_lower[0], 0);
  EXPECT_EQ(p.mlp->range_upper[0], 1);
}

// Only a number too large for a double is refused; one too small to tell
// from 0 is 0, and reads back so.
TEST(MlpParse, UnderflowIsZero) {
  // The second number is negative, but -0.0 compares equal to 0, so the sign of the resulting zero
  // is left open by these checks.
  Parsed p = parse("units = 1, 1;\nweights = {{1e-400, -2e-999}};");
  ASSERT_NE(p.mlp, nullptr) << p.errors;
  EXPECT_EQ(p.mlp->weights[0], 0);
  EXPECT_EQ(p.mlp->weights[1], 0);
}

// A weight is strtod's value of its text, bit for bit, whatever the
// spelling: signs, no leading digit, subnormals, long mantissas, the range's
// edge.
TEST(MlpParse, NumbersReadAsStrtodReadsThem) {
  // Some of these need exact rounding. 9007199254740993 is 2^53 + 1, halfway between two doubles,
  // and rounds to the even one, 9007199254740992. 1.7976931348623157e308 is the largest finite
  // double, and 2.2250738585072014e-308 the smallest normal one, so a reader that scales by powers
  // of ten in steps could overflow or lose bits here.
  const char* const spellings[] = {"+0.5",
                                   "+.5",
                                   "-.25",
                                   "0.1",
                                   "+0.30000000000000004",
                                   "-0.6211323178955275",
                                   "1e-310",
                                   "+1e-310",
                                   "-4.9e-324",
                                   "1.7976931348623157e308",
                                   "+2.2250738585072014e-308",
                                   "123456789012345678901234567890",
                                   "+9007199254740993",
                                   "7.",
                                   "+7.e+2",
                                   "1E5"};
  for (const char* text : spellings) {
    SCOPED_TRACE(text);
    // Each spelling is used once as an offset and once as a weight, so both sections are held to
    // the same number reading.
    Parsed p = parse(std::string("units = 1, 1;\nscales = [") + text +
                     ", 1];\nweights = {{" + text + ", 0}};");
    ASSERT_NE(p.mlp, nullptr) << p.errors;
    const double want = std::strtod(text, nullptr);
    // Comparing the bits demands the same double including the sign, with no tolerance for a last
    // digit rounded differently.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(p.mlp->weights[0]),
              std::bit_cast<std::uint64_t>(want));
    EXPECT_EQ(std::bit_cast<std::uint64_t>(p.mlp->scaling->offsets[0]),
              std::bit_cast<std::uint64_t>(want));
  }
}

TEST(MlpParse, NetworkWithoutInputsIgnoresItsInput) {
  // With no inputs each unit has only its constant term, so the outputs are the logistic function
  // of 1 and of -1, about 0.731 and 0.269.
  Parsed p = parse("units = 0, 2;\nweights = {{ 1 }, { -1 }};");
  ASSERT_NE(p.mlp, nullptr) << p.errors;
  ASSERT_NE(p.mlp->scaling, nullptr);
  EXPECT_EQ(p.mlp->scaling->dim, 0);
  mlp_setup(p.mlp.get());
  // This value must have no influence on the result; it is there so that mlp_exec gets a valid
  // pointer.
  const double in = 123;
  double out[2];
  mlp_exec(p.mlp.get(), &in, out);
  EXPECT_EQ(out[0], 1 / (1 + std::exp(-1.0)));
  EXPECT_EQ(out[1], 1 / (1 + std::exp(1.0)));
}

// A description with one fault: the whole message text and a null result.
struct FaultCase {
  std::string source;
  // The whole error stream, not just a part of it. Each message starts with a newline, so two
  // messages simply follow each other in the string.
  std::string errors;
  // Rows that leave these out test a bare description with no demanded sizes.
  int inputs = 0, outputs = 0, enclosed = 0;
};

// The comparison is exact, so a row also fails when a correct message is followed by an unwanted
// second one. The source is printed on failure because the rows have no names.
void check_faults(const std::vector<FaultCase>& cases) {
  for (const FaultCase& c : cases) {
    Parsed p = parse(c.source, c.inputs, c.outputs, c.enclosed);
    EXPECT_EQ(p.mlp, nullptr) << c.source;
    EXPECT_EQ(p.errors, c.errors) << c.source;
  }
}

// It has no newline at its end, so each row decides for itself on which line the next token
// stands.
const std::string kW11 = "weights = {{1, 2}};";  // weights for sizes 1, 1

TEST(MlpParse, HeaderMessages) {
  check_faults({
      {"net = { units = 1, 1; " + kW11 + " };",
       "\nnet:1: 'mlp' expected instead of 'net'", 0, 0, 1},
      {"mlp (1) = {", "\nnet:1: attribute expected instead of '1'", 0, 0, 1},
      {"mlp (target = {", "\nnet:1: ')' expected instead of '='", 0, 0, 1},
      {"mlp {", "\nnet:1: '=' expected instead of '{'", 0, 0, 1},
      {"mlp =\n units", "\nnet:2: '{' expected instead of 'units'", 0, 0, 1},
      {"mlp = { units = 1, 1; " + kW11 + "\n",
       "\nnet:2: '}' expected instead of '<eof>'", 0, 0, 1},
      {"mlp = { units = 1, 1; " + kW11 + " }\n}",
       "\nnet:2: ';' expected instead of '}'", 0, 0, 1},
      {"mlp = { units = 1, 1; " + kW11 + " }; @",
       "\nnet:1: invalid character '@' (0x40)", 0, 0, 1},
      {"@", "\nnet:1: invalid character '@' (0x40)", 0, 0, 1},
      {"mlp ( @", "\nnet:1: invalid character '@' (0x40)", 0, 0, 1},
  });
}

TEST(MlpParse, UnitsMessages) {
  std::string sizes33 = "units = ";
  for (int i = 0; i < 32; i++) sizes33 += "1,\n";
  sizes33 += "1;";
  // Zero is refused after the first size only, which is why "-0, -1" is blamed on "-1". "08" fails
  // as an octal number, and "0x3" is not a number token at all. In "3 2" the list ends after one
  // size, so the layer count is at fault; in "3, 2 2" two sizes are enough and the missing ";" is
  // reported.
  check_faults({
      {"", "\nnet:1: 'units' expected instead of '<eof>'"},
      {"unit = 1, 1;", "\nnet:1: 'units' expected instead of 'unit'"},
      {"units 1, 1;", "\nnet:1: '=' expected instead of '1'"},
      {"units = ;", "\nnet:1: number expected instead of ';'"},
      {"units = 3, , 2;", "\nnet:1: number expected instead of ','"},
      {"units = 3;", "\nnet:1: invalid number of layers"},
      {sizes33, "\nnet:33: invalid number of layers"},
      {"units = 3, 0, 2;", "\nnet:1: invalid number '0'"},
      {"units = 3, -1, 2;", "\nnet:1: invalid number '-1'"},
      {"units = -0, -1;", "\nnet:1: invalid number '-1'"},
      {"units = 0x3, 2;", "\nnet:1: number expected instead of '0x3'"},
      {"units = 2.5, 2;", "\nnet:1: invalid number '2.5'"},
      {"units = 2, 1e1;", "\nnet:1: invalid number '1e1'"},
      {"units = 08, 2;", "\nnet:1: invalid number '08'"},
      {"units = 3, 4, 2;", "\nnet:1: invalid number of inputs", 4, 2},
      {"units = 3, 4, 2;", "\nnet:1: invalid number of outputs", 3, 3},
      {"units = 0, 4;", "\nnet:1: invalid number of inputs", 1, 4},
      {"units = 3 2;", "\nnet:1: invalid number of layers"},
      {"units = 3, 2 2;", "\nnet:1: ';' expected instead of '2'"},
      {"units = 3, 2", "\nnet:1: ';' expected instead of '<eof>'"},
      {"units = 3, 2 @", "\nnet:1: invalid character '@' (0x40)"},
      {"units = \"3", "\nnet:1: unterminated string"},
  });
}

// Counts that would wrap in int arithmetic are refused on the size that
// breaks them.
TEST(MlpParse, OverflowingSizesAreInvalidNumbers) {
  // No single layer is too big here. The second size needs 46340 * 2 = 92680 weights and the third
  // 46340 * 46341 = 2147441940, which still fits an int, but their sum, 2147534620, exceeds
  // 2147483647. The running total must therefore be guarded, not just each product.
  std::string many = "units = 1";
  for (int i = 0; i < 31; i++) many += ", 46340";
  // In the pair 46341, 46341 the weights alone come to 46341 * 46342 = 2147534622, just over the
  // limit. Line breaks between the sizes show which of two equal numbers the message means.
  check_faults({
      {"units = 2147483648, 1;", "\nnet:1: invalid number '2147483648'"},
      {"units = 1, 99999999999999999999;",
       "\nnet:1: invalid number '99999999999999999999'"},
      {"units = 65536,\n65536,\n1;", "\nnet:2: invalid number '65536'"},
      {"units = 46341,\n46341;", "\nnet:2: invalid number '46341'"},
      {"units = 1, 2147483647;", "\nnet:1: invalid number '2147483647'"},
      {"units = 1,\n300000000;", "\nnet:2: invalid number '300000000'"},
      {"units = 1,\n400000000, 1;", "\nnet:2: invalid number '400000000'"},
      {many, "\nnet:1: invalid number '46340'"},
  });
}

TEST(MlpParse, ScalesWeightsAndRangesMessages) {
  // The units section fixes how many numbers each later section must have. A missing number
  // therefore shows up as "',' expected" and a surplus one as a closing bracket expected. With no
  // inputs there is nothing to scale, so a scales section is refused in favour of "weights".
  check_faults({
      {"units = 1, 1;\nranges = [0, 1];",
       "\nnet:2: 'weights' expected instead of 'ranges'"},
      {"units = 1, 1;\nweights {{1, 2}};",
       "\nnet:2: '=' expected instead of '{'"},
      {"units = 2, 1;\nweights = {{1, 2}};",
       "\nnet:2: ',' expected instead of '}'"},
      {"units = 2, 1;\nweights = {{1, 2, 3, 4}};",
       "\nnet:2: '}' expected instead of ','"},
      {"units = 2, 1;\nweights = {{1, x, 3}};",
       "\nnet:2: number expected instead of 'x'"},
      {"units = 1, 1;\nweights = {1, 2};",
       "\nnet:2: '{' expected instead of '1'"},
      {"units = 1, 2;\nweights = {{1, 2} {3, 4}};",
       "\nnet:2: ',' expected instead of '{'"},
      {"units = 1, 1, 1;\nweights = {{1, 2}} {{3, 4}};",
       "\nnet:2: ',' expected instead of '{'"},
      {"units = 1, 1;\nweights = {{1, 2}, {3, 4}};",
       "\nnet:2: '}' expected instead of ','"},
      {"units = 1, 1;\nweights = {{1, 2}}\nranges = [0, 1];",
       "\nnet:3: ';' expected instead of 'ranges'"},
      {"units = 1, 1;\n" + kW11 + "\nranges = [0, 1], [0, 1];",
       "\nnet:3: ';' expected instead of ','"},
      {"units = 1, 1;\n" + kW11 + "\nranges = [0; 1];",
       "\nnet:3: ',' expected instead of ';'"},
      {"units = 1, 1;\n" + kW11 + "\nranges = [a, 1];",
       "\nnet:3: number expected instead of 'a'"},
      {"units = 1, 1;\n" + kW11 + "\nranges [0, 1];",
       "\nnet:3: '=' expected instead of '['"},
      {"units = 1, 1;\n" + kW11 + "\nranges = (0, 1);",
       "\nnet:3: '[' expected instead of '('"},
      {"units = 1, 1;\n" + kW11 + "\nranges = [0, 1);",
       "\nnet:3: ']' expected instead of ')'"},
      {"units = 1, 1;\nscales = [0, 1]\n" + kW11,
       "\nnet:3: ';' expected instead of 'weights'"},
      {"units = 2, 1;\nscales = [0, 1];\nweights = {{1, 2, 3}};",
       "\nnet:2: ',' expected instead of ';'"},
      {"units = 0, 1;\nscales = [0, 1];\nweights = {{1}};",
       "\nnet:2: 'weights' expected instead of 'scales'"},
      {"units = 1, 1;\nweights = {{1, 2}};\n@",
       "\nnet:3: invalid character '@' (0x40)"},
      // Beyond the range of a double: it could not be written back.
      {"units = 1, 1;\nweights = {{1e999, 2}};",
       "\nnet:2: invalid number '1e999'"},
      {"units = 1, 1;\nweights = {{1, -1e999}};",
       "\nnet:2: invalid number '-1e999'"},
      {"units = 1, 1;\n" + kW11 + "\nranges = [0, 1e400];",
       "\nnet:3: invalid number '1e400'"},
      {"units = 1, 1;\nscales = [1e999, 1];\n" + kW11,
       "\nnet:2: invalid number '1e999'"},
      // A name from a quoted string is shown with its control characters
      // escaped; UTF-8 stays as it is.
      {"units = 1, 1;\nweights = {{1, \"\x1b[2J\r\"}};",
       "\nnet:2: number expected instead of '\\x1b[2J\\r'"},
      {"units = 1, 1;\nweights = {{1, 'gr\xc3\xbc\\0n'}};",
       "\nnet:2: number expected instead of 'gr\xc3\xbc\\x00n'"},
  });
}

// The activations section names one activation per processing layer, in
// layer order; without it every layer is logistic.
TEST(MlpParse, ActivationsSection) {
  struct Case {
    std::vector<int> sizes;
    const char* section;  // null: none
    std::vector<MlpActivation> want;
  };
  // Softmax is accepted on the last layer, also when that is the only processing layer. The last
  // row shows that a name may be quoted and that line breaks between tokens do not matter.
  const Case cases[] = {
      {{2, 3, 1}, nullptr, {MLP_LOGISTIC, MLP_LOGISTIC}},
      {{2, 3, 4, 2},
       "activations = tanh, relu, softmax;\n",
       {MLP_TANH, MLP_RELU, MLP_SOFTMAX}},
      {{2, 3, 1},
       "activations = softplus, identity;\n",
       {MLP_SOFTPLUS, MLP_IDENTITY}},
      {{2, 1}, "activations = softmax;\n", {MLP_SOFTMAX}},
      {{0, 1}, "activations\n=\n\"logistic\";\n", {MLP_LOGISTIC}},
  };
  for (const Case& c : cases) {
    // The sections have a fixed order: units, activations, scales, weights. Scales are added where
    // there are two inputs, to see that the parser goes on correctly from activations to the next
    // optional section.
    const std::string text =
        units(c.sizes) + (c.section ? c.section : "") +
        (c.sizes[0] == 2 ? "scales = [0, 1], [1, 2];\n" : "") +
        counted_weights(c.sizes);
    Parsed p = parse(text);
    ASSERT_NE(p.mlp, nullptr) << text << p.errors;
    EXPECT_EQ(p.errors, "");
    EXPECT_EQ(p.token, TOKEN_EOF);
    // The input layer has no activation, so a network of n layers has n - 1 of them and layers[k]
    // matches want[k].
    for (int k = 0; k < p.mlp->layer_count - 1; k++)
      EXPECT_EQ(p.mlp->layers[k].activation, c.want[k]) << text << k;
  }
}

TEST(MlpParse, ActivationsMessages) {
  // Names are case sensitive, and any token in a name's place, even ";" or "1", is reported as an
  // unknown activation. A surplus name is reported once, on its own line, however many follow.
  // When the text ends after a reported fault, no second message complains about the missing
  // weights.
  check_faults({
      {"units = 1, 1;\nactivations = sigmoid;\n" + kW11,
       "\nnet:2: unknown activation 'sigmoid'"},
      {"units = 1, 1;\nactivations = Tanh;\n" + kW11,
       "\nnet:2: unknown activation 'Tanh'"},
      {"units = 1, 1;\nactivations = ;\n" + kW11,
       "\nnet:2: unknown activation ';'"},
      {"units = 1, 1;\nactivations = 1;\n" + kW11,
       "\nnet:2: unknown activation '1'"},
      {"units = 1, 1, 1;\nactivations = softmax, identity;\n",
       "\nnet:2: softmax on a hidden layer"},
      {"units = 1, 1, 1;\nactivations = tanh;\n",
       "\nnet:2: invalid number of activations"},
      {"units = 1, 1;\nactivations = tanh,\nrelu;\n" + kW11,
       "\nnet:3: invalid number of activations"},
      {"units = 1, 1;\nactivations tanh;\n" + kW11,
       "\nnet:2: '=' expected instead of 'tanh'"},
      {"units = 1, 1, 1;\nactivations = tanh relu;\n",
       "\nnet:2: ';' expected instead of 'relu'"},
      {"units = 1, 1;\nactivations = relu\n" + kW11,
       "\nnet:3: ';' expected instead of 'weights'"},
      {"units = 1, 1;\nactivations = \"\x1b\";\n" + kW11,
       "\nnet:2: unknown activation '\\x1b'"},
      {"units = 1, 1;\nactivations = @;\n" + kW11,
       "\nnet:2: invalid character '@' (0x40)"},
      // After the units section only: elsewhere it is no section.
      {"units = 1, 1;\nscales = [0, 1];\nactivations = relu;\n" + kW11,
       "\nnet:3: 'weights' expected instead of 'activations'"},
      // Recovery at the next ";": the later sections are still examined.
      {"units = 1, 1;\nactivations = tan;\nweights = {{1 2}};",
       "\nnet:2: unknown activation 'tan'"
       "\nnet:3: ',' expected instead of '2'"},
      {"units = 1, 1;\nactivations = relu, relu;\nscales = [0 1];\n" + kW11,
       "\nnet:2: invalid number of activations"
       "\nnet:3: ',' expected instead of '1'"},
      {"units = 1, 1;\nactivations = tanh, relu, identity;\n" + kW11,
       "\nnet:2: invalid number of activations"},
      {"units = 1, 1;\nactivations = relu, relu",
       "\nnet:2: invalid number of activations"},
  });
}

// Faults in the scales and weights sections are followed by recovery at the
// next ";", so that the later sections are still examined.
TEST(MlpParse, RecoveryReportsLaterFaults) {
  // When the unexpected token is itself the ";", as in "scales = [0, 1];" for two inputs, recovery
  // stops at that one and does not skip to the next, or the fault in weights would be missed. An
  // invalid character ends the reading at once, without recovery. Later sections that read well do
  // not rescue the result: it stays null.
  check_faults({
      {"units = 1, 1;\nweights = {{1, x}};\nranges = [0 1];",
       "\nnet:2: number expected instead of 'x'"
       "\nnet:3: ',' expected instead of '1'"},
      {"units = 1, 1;\nweights = {{1, x}};\nranges = [0, 1];",
       "\nnet:2: number expected instead of 'x'"},
      {"mlp = {\nunits = 1, 1;\nweights = {{1, x}};\n};",
       "\nnet:3: number expected instead of 'x'", 0, 0, 1},
      {"units = 1, 1;\nweights = {{1, x}}",
       "\nnet:2: number expected instead of 'x'"},
      {"units = 2, 1;\nscales = [0, 1];\nweights = {{1, 2}};",
       "\nnet:2: ',' expected instead of ';'"
       "\nnet:3: ',' expected instead of '}'"},
      {"units = 1, 1;\nscales = [0 1];\nweights = {{1, 2}};\nranges = [0, "
       "1;",
       "\nnet:2: ',' expected instead of '1'"
       "\nnet:4: ']' expected instead of ';'"},
      {"units = 1, 1;\nscales = [0, 1, 2];\nweights = {{1, 2}};\n"
       "ranges = [0, 1];",
       "\nnet:2: ']' expected instead of ','"},
      {"units = 1, 1;\nscales = [0 1]", "\nnet:2: ',' expected instead of '1'"},
      {"units = 1, 1;\nscales = [0, 1];\nweights = {{1, @}};\nranges = [0, "
       "1];\nranges",
       "\nnet:3: invalid character '@' (0x40)"},
      {"units = 1, 1;\nscales = [0, @];\nweights = {{1, 2}};",
       "\nnet:2: invalid character '@' (0x40)"},
  });
}

// The numbers of a valid description, each replaced by a name in turn: one
// message on the right line, and null.
TEST(MlpParse, NonNumberAnywhereIsReported) {
  const std::string base = kEnclosed;
  int replaced = 0;
  for (std::size_t pos = 0; pos < base.size(); pos++) {
    const char c = base[pos];
    // A sign counts as the start of a number only if a digit follows, so sign and digits are
    // replaced together. Reading base[pos + 1] at the last character is valid, since a std::string
    // yields a null character at its size.
    const bool starts =
        std::isdigit(static_cast<unsigned char>(c)) ||
        ((c == '+' || c == '-') &&
         std::isdigit(static_cast<unsigned char>(base[pos + 1])));
    if (!starts) continue;
    std::size_t end = pos + 1;
    // Digits and dots are enough to find the end, as the description has no exponents. For "-1.25"
    // this covers all five characters.
    while (std::isdigit(static_cast<unsigned char>(base[end])) ||
           base[end] == '.')
      end++;
    // The edit goes into a copy, so the positions in base stay valid for the rest of the loop.
    const std::string text = base.substr(0, pos) + "x" + base.substr(end);
    int line = 1;
    // The comparison adds 1 for each newline before the number, which gives the line the message
    // must name.
    for (std::size_t i = 0; i < pos; i++) line += base[i] == '\n';
    Parsed p = parse(text, 0, 0, 1);
    EXPECT_EQ(p.mlp, nullptr) << text;
    EXPECT_EQ(p.errors, "\nnet:" + std::to_string(line) +
                            ": number expected instead of 'x'")
        << text;
    // The loop's own increment then goes on behind the number; otherwise the 25 of "0.25" would be
    // taken for further numbers.
    pos = end - 1;
    replaced++;
  }
  // Sizes, scales, weights and range bounds. The count guards against a search that finds too
  // little and so passes without testing much.
  EXPECT_EQ(replaced, 3 + 4 + 9 + 2);
}

// Every proper prefix of an enclosed description is a truncated file: null
// with at least one positioned message.
TEST(MlpParse, TruncatedDescriptionsFailCleanly) {
  const std::string base = kEnclosed;
  const std::string last = base.substr(0, base.size() - 1);
  // The longest prefix tried lacks the last ";" and the newline. Leaving off the newline alone
  // gives a complete description, which is why the loop stops there and `last` is checked
  // separately below.
  for (std::size_t n = 0; n < base.size() - 1; n++) {
    Parsed p = parse(base.substr(0, n), 0, 0, 1);
    EXPECT_EQ(p.mlp, nullptr) << n;
    // Searching backwards from position 0 can match only at the start, so this is a test for the
    // prefix.
    EXPECT_EQ(p.errors.rfind("\nnet:", 0), 0u) << n << ": " << p.errors;
  }
  EXPECT_NE(parse(last, 0, 0, 1).mlp, nullptr);
}

// A read error in the middle of the description ends the reading with the
// scanner's message and no network, whichever section it strikes, also
// while skipping ahead after a fault.
TEST(MlpParse, ReadErrorEndsCleanly) {
  const std::string base = kEnclosed;
  // Unlike the parser's messages this one carries no line number.
  const std::string read_error = "\nread error on file net";
  // In these two rows a fault comes first and the stream breaks before the next ";", so the read
  // error strikes during recovery. Both messages must appear, in that order.
  std::vector<std::pair<std::string, std::string>> cases = {
      {"mlp = {\nunits = 1, 1;\nscales = [0 1] more",
       "\nnet:3: ',' expected instead of '1'" + read_error},
      {"mlp = {\nunits = 1, 1;\nweights = {{1 2}} more",
       "\nnet:3: ',' expected instead of '2'" + read_error},
  };
  // The cuts fall before any text, inside the word "units", in the scales and twice in the
  // weights.
  for (std::size_t cut : {0, 20, 60, 100, 150})
    cases.emplace_back(base.substr(0, cut), read_error);
  // Dropping the last four characters leaves everything up to the ";" of ranges, so the error
  // comes where the closing "}" is due.
  cases.emplace_back(base.substr(0, base.size() - 4), read_error);
  for (const auto& [data, expected] : cases) {
    // The scanner is set up by hand here because the input must end in a read error instead of an
    // ordinary end of file.
    scantest::ScriptedStream script{data};
    std::FILE* in = scantest::open_scripted(script);
    std::FILE* err = std::tmpfile();
    ASSERT_TRUE(in && err);
    Scanner* scan = scn_create();
    ASSERT_NE(scan, nullptr);
    ASSERT_EQ(scn_open(scan, in, "net"), 0);
    ASSERT_EQ(scn_erropen(scan, err, "err"), 0);
    EXPECT_EQ(mlp_parse(scan, MLP_ANY_SIZE, MLP_ANY_SIZE, MLP_ENCLOSED),
              nullptr)
        << data;
    // The scanner goes first, while both streams are still open. They remain the test's own: err
    // is read afterwards and both are closed below.
    scn_delete(scan, 0);
    EXPECT_EQ(slurp(err), expected) << data;
    std::fclose(in);
    std::fclose(err);
  }
}

// Random edits of a valid description (tokens dropped, doubled or replaced
// by stray ones) never crash the reader, and a null result always comes with
// a message.
TEST(MlpParse, MangledDescriptionsNeverCrash) {
  // The tokens form a valid enclosed description for sizes 2, 2, 1 with all sections but
  // activations, so each edit strikes something that was correct.
  const std::vector<std::string> base = {
      "mlp", "(", "t", ")", "=",      "{", "units", "=", "2",       ",",
      "2",   ",", "1", ";", "scales", "=", "[",     "1", ",",       "2",
      "]",   ",", "[", "3", ",",      "4", "]",     ";", "weights", "=",
      "{",   "{", "1", ",", "2",      ",", "3",     "}", ",",       "{",
      "4",   ",", "5", ",", "6",      "}", "}",     ",", "{",       "{",
      "7",   ",", "8", ",", "9",      "}", "}",     ";", "ranges",  "=",
      "[",   "0", ",", "1", "]",      ";", "}",     ";"};
  // Keywords and brackets in wrong places, numbers that are refused elsewhere, and openings
  // without an end: a lone quote can swallow the tokens behind it.
  const std::vector<std::string> stray = {
      "mlp", "units", "scales",      "weights", "ranges", "=", "{",
      "}",   "[",     "]",           ",",       ";",      "(", ")",
      "0",   "-1",    "33",          "010",     "1e999",  "x", "@",
      "\"q", "/*",    "99999999999", "65536",   "2.5"};
  Random rnd{99};
  int nulls = 0;
  for (int trial = 0; trial < 3000; trial++) {
    std::vector<std::string> tokens = base;
    // One to four edits per trial. Each works on the result of the one before, so a stray token
    // may itself be doubled or dropped.
    const int edits = 1 + rnd.below(4);
    for (int e = 0; e < edits; e++) {
      const std::size_t at =
          static_cast<std::size_t>(rnd.below(static_cast<int>(tokens.size())));
      switch (rnd.below(3)) {
        case 0:
          tokens.erase(tokens.begin() + at);
          break;
        case 1:
          // Passing an element of the same vector is allowed: insert must work even though the
          // element may move.
          tokens.insert(tokens.begin() + at, tokens[at]);
          break;
        default:
          tokens[at] = stray[rnd.below(static_cast<int>(stray.size()))];
      }
      if (tokens.empty()) tokens.push_back(";");
    }
    std::string text;
    // About one token in four is followed by a newline, the others by a space, so faults occur on
    // different lines.
    for (const std::string& t : tokens) text += t + (rnd.below(4) ? " " : "\n");
    Parsed p = parse(text, 0, 0, 1);
    if (!p.mlp) {
      nulls++;
      // Some edits leave the text valid, so both outcomes are allowed, but they must be
      // consistent: null with a message, or a network with none.
      EXPECT_EQ(p.errors.rfind("\nnet:", 0), 0u) << text;
    } else {
      EXPECT_EQ(p.errors, "") << text;
      EXPECT_GE(p.mlp->layer_count, 2);
    }
  }
  // More than half of the 3000 trials must fail, or the edits would be too mild to exercise the
  // error paths.
  EXPECT_GT(nulls, 1500);
}

// Written descriptions of random networks read back into the same network,
// to the last of the 16 digits written.
TEST(MlpParse, RoundTripThroughWriter) {
  Random rnd{4242};
  for (int trial = 0; trial < 80; trial++) {
    // The input layer may be empty, with 0 to 4 units; the other layers have 1 to 5, since zero is
    // refused there.
    std::vector<int> sizes = {rnd.below(5)};
    // Cycles through 2, 3, 4 and 5 layers.
    const int layers = 2 + trial % 4;
    for (int k = 1; k < layers; k++) sizes.push_back(1 + rnd.below(5));
    MlpPtr mlp(mlp_create(layers, sizes.data()));
    ASSERT_NE(mlp, nullptr);
    for (int i = 0; i < mlp->weight_count; i++)
      mlp->weights[i] = std::ldexp(rnd.next(-1, 1), rnd.below(40) - 20);
    // The two flags change at different rates, so four trials in a row cover every combination of
    // scales and ranges given or left at their defaults.
    const bool scaled = trial % 2, ranged = (trial / 2) % 2;
    if (scaled)
      for (int j = 0; j < mlp->input_count; j++)
        nst_scale(mlp->scaling, j, rnd.next(-1e4, 1e4), rnd.next(1e-6, 10));
    if (ranged)
      for (int i = 0; i < mlp->output_count; i++) {
        mlp->range_lower[i] = rnd.next(-100, 100);
        // The width is drawn from 0 upwards, so the upper bound does not fall below the lower one.
        mlp->range_upper[i] = mlp->range_lower[i] + rnd.next(0, 1e3);
      }
    // Every third network all logistic, the others with random activations
    // (softmax on the output layer only).
    if (trial % 3)
      for (int k = 0; k + 1 < layers; k++)
        mlp->layers[k].activation = static_cast<MlpActivation>(
            (k + 2 < layers) ? (MLP_SOFTMAX + 1 + rnd.below(5)) % 6
                             : rnd.below(6));
    // All four flag combinations occur, each for four trials in a row. In the activation draw
    // above, adding 1 to 5 to MLP_SOFTMAX modulo 6 reaches each of the six activations except
    // softmax itself, so hidden layers never get it and the parser does not refuse the text.
    const int flags = (trial / 4) % 4;  // MLP_TITLE, MLP_INFO
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(mlp_desc(mlp.get(), f, flags, trial % 3 ? 0 : 40), 0);
    const std::string text = slurp(f);
    std::fclose(f);

    // The real sizes are demanded, so the size checks must pass too; an input count of 0 demands
    // nothing.
    Parsed p = parse(text, sizes.front(), sizes.back(), 1);
    ASSERT_NE(p.mlp, nullptr) << text << p.errors;
    EXPECT_EQ(p.errors, "");
    EXPECT_EQ(p.token, TOKEN_EOF);
    const Mlp* back = p.mlp.get();
    ASSERT_EQ(back->layer_count, layers);
    for (int k = 1; k < layers; k++)
      EXPECT_EQ(back->layers[k - 1].unit_count, sizes[k]);
    // Sixteen digits do not always identify a double, so the original is put through the same
    // rounding before the comparison. For example, 0.30000000000000004 is written as 0.3 and must
    // read back as the double 0.3.
    auto written = [](double v) {
      char digits[64];
      std::snprintf(digits, sizeof digits, "%.16g", v);
      return std::strtod(digits, nullptr);
    };
    // A fatal check, because the loop below indexes both weight arrays with the same bound.
    ASSERT_EQ(back->weight_count, mlp->weight_count);
    for (int i = 0; i < back->weight_count; i++)
      EXPECT_EQ(back->weights[i], written(mlp->weights[i]));
    ASSERT_EQ(back->scaling->dim, mlp->input_count);
    for (int j = 0; j < mlp->input_count; j++) {
      EXPECT_EQ(back->scaling->offsets[j], written(mlp->scaling->offsets[j]));
      EXPECT_EQ(back->scaling->factors[j], written(mlp->scaling->factors[j]));
    }
    for (int i = 0; i < mlp->output_count; i++) {  // empty ones became [0, 1]
      EXPECT_EQ(back->range_lower[i], written(mlp->range_lower[i]));
      EXPECT_EQ(back->range_upper[i], written(mlp->range_upper[i]));
    }
    // The writer leaves the activations section out when every layer is logistic, which the parser
    // takes as the default. This can also happen by chance in trials with random activations, so
    // it is worked out from the layers and not from the trial number.
    bool logistic = true;
    for (int k = 0; k + 1 < layers; k++) {
      EXPECT_EQ(back->layers[k].activation, mlp->layers[k].activation);
      logistic = logistic && mlp->layers[k].activation == MLP_LOGISTIC;
    }
    EXPECT_EQ(text.find("\n  activations = ") != std::string::npos, !logistic)
        << text;
    // Written again, the network read back gives the same text.
    std::FILE* again = std::tmpfile();
    ASSERT_NE(again, nullptr);
    // The flags and the last argument must be those of the first writing, or the two texts could
    // differ in layout although the networks agree.
    ASSERT_EQ(mlp_desc(p.mlp.get(), again, flags, trial % 3 ? 0 : 40), 0);
    EXPECT_EQ(slurp(again), text);
    std::fclose(again);
  }
}

}  // namespace
