/*
 * Pins the reserved-word table. Compile-time asserts fix its size and the numbers of chosen
 * keywords. The run-time tests check the spellings at fixed positions and that FindReservedWord
 * finds every entry in any letter case. They also check that near misses, non-ASCII bytes,
 * embedded NULs and over-long text give kNoKeyword.
 */
#include "engine/sql/reserved_words.h"

#include <gtest/gtest.h>

#include <string>

namespace halvex {
namespace {

// Keyword numbers are shared with the parsers and with statements that name
// keywords by number: the table's size and order are pinned.
static_assert(kReservedWordCount == 295);
static_assert(kwABSOLUTE == 0 && kwAND == 6 && kwFROM == 90 && kwHEX == 98 && kwMIME64 == 132);
static_assert(kwNULL == 146 && kwSELECT == 184 && kwPASSWORD == 236 && kwTOBLOB == 251 && kwGROUP_CONCAT == 294);
static_assert(KeywordNumber("SELECT") == kwSELECT && KeywordNumber("END-EXEC") == kwEND_EXEC);
static_assert(KeywordNumber("select") == kNoKeyword, "compile-time lookup takes the exact spelling");

TEST(ReservedWords, TableHoldsTheFixedSpellings) {
  ASSERT_EQ(kReservedWords.size(), 295u);
  EXPECT_EQ(kReservedWords[0], "ABSOLUTE");
  EXPECT_EQ(kReservedWords[kwEND_EXEC], "END-EXEC");
  // The literal index checks that kwEND_EXEC itself has not moved.
  EXPECT_EQ(kReservedWords[74], "END-EXEC");
  EXPECT_EQ(kReservedWords[kwSELECT], "SELECT");
  EXPECT_EQ(kReservedWords[kwBLOBCOMPRESSIONALGORITHM], "BLOBCOMPRESSIONALGORITHM");
  EXPECT_EQ(kReservedWords[294], "GROUP_CONCAT");
}

TEST(ReservedWords, EveryWordIsFoundInAnyCase) {
  for (std::size_t i = 0; i < kReservedWords.size(); ++i) {
    std::string lower(kReservedWords[i]);
    // This is ASCII-only lower-casing, so '-' and '_' stay as they are.
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    std::string mixed(kReservedWords[i]);
    // Even positions take lower case, so "SELECT" becomes "sElEcT".
    for (std::size_t k = 0; k < mixed.size(); k += 2) mixed[k] = lower[k];
    EXPECT_EQ(FindReservedWord(kReservedWords[i]), i) << kReservedWords[i];
    EXPECT_EQ(FindReservedWord(lower), i) << lower;
    EXPECT_EQ(FindReservedWord(mixed), i) << mixed;
  }
}

TEST(ReservedWords, OtherTextIsNoKeyword) {
  // Passed as const char*, "sel\0ect" stops at the NUL and arrives as "sel".
  for (const char* text : {"", "SELECTS", "SELEC", "A", "ZZZZ", "END_EXEC", "GROUP-CONCAT", "select ",
                           "BLOBCOMPRESSIONALGORITHMS", "\xC9V", "S\xC9LECT", "sel\0ect"}) {
    EXPECT_EQ(FindReservedWord(text), kNoKeyword) << text;
  }
  // The explicit length keeps the NUL, so a keyword followed by extra bytes must not match on its
  // prefix.
  EXPECT_EQ(FindReservedWord(std::string_view("AND\0", 4)), kNoKeyword);
  // This text is far longer than any table entry.
  EXPECT_EQ(FindReservedWord(std::string(1000, 'A')), kNoKeyword);
}

}  // namespace
}  // namespace halvex
