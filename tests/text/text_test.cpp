/*
 * Pins down the ASCII text helpers and the number parser by example, with most weight on the input
 * they must refuse or leave alone.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "core/text/ascii.h"
#include "core/text/number.h"

using namespace taldrove;

// Case never changes outside A-Z: a UTF-8 byte that a Latin-1 locale would
// lower (0xC3 'Ã') stays as it is.
TEST(Ascii, CaseAndBlanks) {
  EXPECT_EQ(text::lowerAscii("Content-TYPE: X\xc3"), "content-type: x\xc3");
  EXPECT_TRUE(text::equalsIgnoringAsciiCase("eTaG", "ETag"));
  EXPECT_FALSE(text::equalsIgnoringAsciiCase("etag", "etags"));
  // In Latin-1 these two bytes are the upper and lower case of one letter, so a locale-aware
  // comparison would call them equal.
  EXPECT_FALSE(text::equalsIgnoringAsciiCase("\xc3", "\xe3"));
  EXPECT_TRUE(text::startsWithIgnoringAsciiCase("Bytes=0-1", "bytes="));
  EXPECT_FALSE(text::startsWithIgnoringAsciiCase("byte", "bytes="));
  EXPECT_TRUE(text::endsWithIgnoringAsciiCase("Addon.TOC", ".toc"));
  EXPECT_FALSE(text::endsWithIgnoringAsciiCase("toc", ".toc"));
  EXPECT_EQ(text::trimBlanks(" \t gzip \r\n"), "gzip");
  EXPECT_EQ(text::trimBlanks(" \t\r\n"), "");
  EXPECT_EQ(text::trimBlanks("a b"), "a b");
}

TEST(Number, WholeTextOrNothing) {
  EXPECT_EQ(text::parseNumber<int64_t>("9223372036854775807"), INT64_MAX);
  EXPECT_EQ(text::parseNumber<int64_t>("-3"), -3);
  // The last entry is INT64_MAX plus one: overflow gives no value, rather than a clamped or
  // wrapped one.
  for (const char* bad : {"", " 1", "+1", "1 ", "1x", "0x10", "9223372036854775808"}) {
    EXPECT_FALSE(text::parseNumber<int64_t>(bad)) << bad;
  }
  // An unsigned type refuses the minus sign instead of wrapping to a huge value.
  EXPECT_FALSE(text::parseNumber<size_t>("-1"));
  EXPECT_EQ(text::parseNumber<double>("2.5e1"), 25.0);
}
