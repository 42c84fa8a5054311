// Names of the dated subfolder and the output table.
#include <string>

#include <gtest/gtest.h>

#include "PdxOutputNames.h"
#include "PdxPathParts.h"
#include "pdxdll.h"

namespace {

// Expected paths are built from the build's own separator, so the same cases hold whichever one
// the platform uses.
const std::string S = PDX_DIR_SEP_STR;

// Starts from a zeroed SYSTEMTIME, so the fields not given here stay 0. Nothing is range-checked:
// month 13 passes straight through, which the refusal test below relies on.
SYSTEMTIME at(int year, int month, int day, int hour, int minute, int second) {
  SYSTEMTIME t = {};
  t.wYear = (WORD)year;
  t.wMonth = (WORD)month;
  t.wDay = (WORD)day;
  t.wHour = (WORD)hour;
  t.wMinute = (WORD)minute;
  t.wSecond = (WORD)second;
  return t;
}

// One input with the two names it must give. The subfolder ends with a separator, so the table is
// the subfolder followed by the source's file name; what is printed when a case fails.
struct NamingCase {
  const char *what;
  std::string folder;
  std::string source;
  SYSTEMTIME time;
  std::string subfolder;
  std::string table;
};

TEST(OutputNames, FormsTheDatedSubfolderAndTheTable) {
  const NamingCase cases[] = {
      {"the 5th is not padded, the time is", "out", "data" + S + "ORDERS.DB", at(2010, 3, 5, 8, 4, 9),
       "out" + S + "Recovered ORDERS.DB 5-Mar-10 08.04.09" + S, "out" + S + "Recovered ORDERS.DB 5-Mar-10 08.04.09" + S + "ORDERS.DB"},
      {"last second of the year", "out", "ORDERS.DB", at(2010, 12, 31, 23, 59, 7),
       "out" + S + "Recovered ORDERS.DB 31-Dec-10 23.59.07" + S, "out" + S + "Recovered ORDERS.DB 31-Dec-10 23.59.07" + S + "ORDERS.DB"},
      {"no extension", "out", "D:\\Data\\ORDERS", at(2010, 3, 5, 8, 4, 9),
       "out" + S + "Recovered ORDERS 5-Mar-10 08.04.09" + S, "out" + S + "Recovered ORDERS 5-Mar-10 08.04.09" + S + "ORDERS"},
      {"a trailing separator is kept", "out" + S, "D:\\Data\\ORDERS.DB", at(2024, 1, 1, 0, 0, 0),
       "out" + S + S + "Recovered ORDERS.DB 1-Jan-24 00.00.00" + S, "out" + S + S + "Recovered ORDERS.DB 1-Jan-24 00.00.00" + S + "ORDERS.DB"},
      {"either separator splits the source", "o", "a/b\\c.x", at(2009, 7, 14, 12, 30, 45),
       "o" + S + "Recovered c.x 14-Jul-09 12.30.45" + S, "o" + S + "Recovered c.x 14-Jul-09 12.30.45" + S + "c.x"},
  };
  for (const NamingCase &c : cases) {
    PdxOutputNames names;
    // A refused case ends the whole test here, since its names would not be worth comparing.
    ASSERT_EQ(PDX_OK, PdxFormatOutputNames(c.folder.c_str(), c.source.c_str(), c.time, &names)) << c.what;
    EXPECT_EQ(c.subfolder, names.subfolder) << c.what;
    EXPECT_EQ(c.table, names.table) << c.what;
  }
}

TEST(OutputNames, MonthTableHasTwelveEntries) {
  const char *expected[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Months count from 1 as in SYSTEMTIME, so month 1 is expected[0]; the neighbours 0 and 13 must
  // give null, not a read outside the table.
  for (int m = 1; m <= 12; ++m) EXPECT_STREQ(expected[m - 1], PdxMonthName(m));
  EXPECT_EQ(nullptr, PdxMonthName(0));
  EXPECT_EQ(nullptr, PdxMonthName(13));
}

TEST(OutputNames, RefusesMissingInputsAndImpossibleMonths) {
  PdxOutputNames names;
  const SYSTEMTIME t = at(2010, 3, 5, 8, 4, 9);
  // Each call has just one bad input, so the code it returns can come from that input alone.
  EXPECT_EQ(PDX_ERR_ARGUMENT, PdxFormatOutputNames(nullptr, "A.DB", t, &names));
  EXPECT_EQ(PDX_ERR_ARGUMENT, PdxFormatOutputNames("", "A.DB", t, &names));
  EXPECT_EQ(PDX_ERR_ARGUMENT, PdxFormatOutputNames("out", nullptr, t, &names));
  EXPECT_EQ(PDX_ERR_ARGUMENT, PdxFormatOutputNames("out", "", t, &names));
  EXPECT_EQ(PDX_ERR_ARGUMENT, PdxFormatOutputNames("out", "A.DB", at(2010, 13, 5, 8, 4, 9), &names));
  // These read what the last call, the one with month 13, left behind: a refusal leaves both names
  // empty.
  EXPECT_STREQ("", names.subfolder);
  EXPECT_STREQ("", names.table);
}

// The output table is the longest name; it may take the whole buffer but its terminator.
TEST(OutputNames, RefusesAPathOneCharacterPastItsBuffer) {
  const SYSTEMTIME t = at(2010, 3, 5, 8, 4, 9);
  // With a one-character separator the tail is 1 + 32 + 1 + 4 = 38 characters, so a folder of room
  // - 38 characters fills the table's buffer up to its terminator.
  const std::string tail = S + "Recovered A.DB 5-Mar-10 08.04.09" + S + "A.DB";
  const size_t room = PdxOutputNames::kPathBufferSize - 1;
  PdxOutputNames names;

  std::string fits(room - tail.size(), 'f');
  ASSERT_EQ(PDX_OK, PdxFormatOutputNames(fits.c_str(), "A.DB", t, &names));
  EXPECT_EQ(room, std::string(names.table).size());

  std::string over = fits + "f";
  EXPECT_EQ(PDX_ERR_PATH_TOO_LONG, PdxFormatOutputNames(over.c_str(), "A.DB", t, &names));
  // The names still held the accepted result of the call before, so empty strings show that a
  // refusal clears them.
  EXPECT_STREQ("", names.subfolder);
  EXPECT_STREQ("", names.table);
}

TEST(OutputNames, ExtensionHoldsSevenCharactersWithItsDot) {
  const SYSTEMTIME t = at(2010, 3, 5, 8, 4, 9);
  PdxOutputNames names;
  // The dot and six letters make seven characters and are kept whole; a seventh letter makes eight
  // and is refused, not cut.
  ASSERT_EQ(PDX_OK, PdxFormatOutputNames("out", "TABLE.ABCDEF", t, &names));
  EXPECT_STREQ(".ABCDEF", names.ext);
  EXPECT_EQ(PDX_ERR_PATH_TOO_LONG, PdxFormatOutputNames("out", "TABLE.ABCDEFG", t, &names));
}

// A file name longer than the runtime's name part must not turn into a cut, different name.
TEST(OutputNames, RefusesAFileNameTheSplitCannotHold) {
  const SYSTEMTIME t = at(2010, 3, 5, 8, 4, 9);
  PdxOutputNames names;
  const std::string name = std::string(300, 'n') + ".DB";
  const std::string source = "dir" + S + name;
  const int result = PdxFormatOutputNames("o", source.c_str(), t, &names);
  // Either outcome is accepted, as the limit may differ between runtimes. On success the table
  // must end with the separator and all 303 characters of the name, so a name cut at either end
  // fails.
  if (result == PDX_OK) {
    const std::string table = names.table;
    ASSERT_GE(table.size(), name.size());
    EXPECT_EQ(S + name, table.substr(table.size() - name.size() - 1));
  } else {
    EXPECT_EQ(PDX_ERR_PATH_TOO_LONG, result);
  }
}

// A path's folder as a path of its own keeps a root whole; an extension is only ever the file
// name's.
TEST(PathParts, FolderPathsAndExtensions) {
  const struct {
    const char *path, *folder;
    // The index of the dot, or npos without an extension. In /out/R/T.DB the dot is at 8; in a.b/c
    // the only dot belongs to the folder, so npos; in x\.y the name starts with its dot, at 2.
    size_t extensionAt;
  } kCases[] = {
      {"/out/R/T.DB", "/out/R", 8},   {"T.DB", ".", 1},          {"/T.DB", "/", 2},
      {"C:\\T.DB", "C:\\", 4},         {"C:\\A\\T", "C:\\A", std::string::npos},
      {"a.b/c", "a.b", std::string::npos}, {"x\\.y", "x", 2},
  };
  for (const auto &c : kCases) {
    EXPECT_EQ(PdxFolderPathOf(c.path), c.folder) << c.path;
    EXPECT_EQ(PdxExtensionAt(c.path), c.extensionAt) << c.path;
  }
}

}  // namespace
