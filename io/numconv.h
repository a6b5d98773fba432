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
