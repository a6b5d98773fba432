// Text-to-number conversion of whole fields: the value and the acceptance of
// strtod in the C locale (the program never changes its locale), computed
// without strtod for the plain decimal spellings that make up data tables.
#pragma once

#include <cstddef>

// Converts `text` (`length` characters, text[length] == '\0') as strtod
// does. True if strtod would consume at least one character and everything
// up to the first null character. *value receives strtod's value; errno is
// left as strtod leaves it (ERANGE on overflow and underflow, else as it was).
[[nodiscard]] bool nc_strtod(const char* text, std::size_t length,
                             double* value);

// strtod's value of a text strtod reads whole (a number token; text[length]
// == '\0'), fast for plain decimals also after a '+' before a digit or
// point, which changes nothing of the value.
[[nodiscard]] double nc_token_value(const char* text, std::size_t length);
