/*
 * Builds readers over temporary files, recording setup failures without ending the test.
 */
#include "io/reader_support.h"

#include <gtest/gtest.h>

namespace readtest {

ReaderPtr reader_on(std::string_view text, const char* name) {
  ReaderPtr trd(trd_create());
  EXPECT_NE(trd, nullptr);
  // EXPECT_NE carries on after failing, so null must leave before trd_open.
  if (trd == nullptr) return trd;
  EXPECT_EQ(trd_open(trd.get(), stream_of(text), name), 0);
  return trd;
}

}  // namespace readtest
