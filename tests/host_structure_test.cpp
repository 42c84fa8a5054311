// The command-line host's reading of a repair's structure records: the records among the others
// of a log, in the record format the logger writes, with or without a time stamp; what is passed
// over; and the lines the user reads, shortened for a wide table.
#include <stdio.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "StructureReport.h"
#include "TestSupport.h"

namespace {

// A record as the logger writes it: the level right-aligned in six characters, the time stamp or
// nothing, " | ", the text and a blank.
std::string record(const char *level, const std::string &text, const char *stamp = "") {
  char head[32];
  snprintf(head, sizeof head, "%6s %s | ", level, stamp);
  return head + text + " \n";
}

std::string info(const std::string &text, const char *stamp = "") { return record("INFO", text, stamp); }

const char kRebuilt[] = "Structure: header rebuilt";

TEST(HostStructure, ReadsTheRecordsAmongTheOthers) {
  const std::string log = info("Log file name: /tmp/x.log", "10:15:42") + record("DEBUG", "PdxRecover::recoverHeader") +
                          info("Structure: witness ORDERS.VAL: used, 3 fields with their types and names, code page 1252") +
                          info("Structure: witness template EMPTY.DB: refused, its record length is 60, not 63") +
                          info(kRebuilt, "10:15:44") + info("File size is: 4096 bytes") +
                          info("Structure: witness names area: refused, no names area found") +
                          info("Structure: field 1: Name, type 0x01, 40 bytes") +
                          info("Structure: field 2: Born, type 0x02, 4 bytes") +
                          info("Structure: field 3: Paid, type 0x09, 1 bytes");
  const StructureReport r = StructureReport::fromLogText(log);
  EXPECT_EQ(r.header(), StructureReport::Header::Rebuilt);
  ASSERT_EQ(r.witnesses().size(), 3u);
  EXPECT_EQ(r.witnesses()[0].source, "ORDERS.VAL");
  EXPECT_TRUE(r.witnesses()[0].used);
  EXPECT_EQ(r.witnesses()[0].detail, "3 fields with their types and names, code page 1252");
  EXPECT_EQ(r.witnesses()[1].source, "template EMPTY.DB");
  EXPECT_FALSE(r.witnesses()[1].used);
  EXPECT_EQ(r.witnesses()[1].detail, "its record length is 60, not 63");
  EXPECT_EQ(r.witnesses()[2].source, "names area");
  ASSERT_EQ(r.fields().size(), 3u);
  EXPECT_EQ(r.fields()[0].name, "Name");
  EXPECT_EQ(r.fields()[0].type, 0x01u);
  EXPECT_EQ(r.fields()[0].length, 40u);
  EXPECT_EQ(r.fields()[2].type, 0x09u);
  EXPECT_EQ(r.fields()[2].length, 1u);

  const std::vector<std::string> expected = {
      "Header: rebuilt from the data",
      "Witness ORDERS.VAL: used, 3 fields with their types and names, code page 1252",
      "Witness template EMPTY.DB: refused, its record length is 60, not 63",
      "Witness names area: refused, no names area found",
      "Fields of the rebuilt table: 3",
      "     1  Name  alpha    0x01     40 bytes",
      "     2  Born  date     0x02      4 bytes",
      "     3  Paid  logical  0x09      1 byte",
  };
  EXPECT_EQ(r.lines(), expected);
}

TEST(HostStructure, AProtectedSourceIsToldFirst) {
  const std::string log = info("Source: protected table, key 0x6e25449a") + info("Structure: header trusted") +
                          info("Protection: the header names key 0x00001234, but the blocks read as plain: read as not protected");
  const StructureReport r = StructureReport::fromLogText(log);
  EXPECT_EQ(r.protection(), "protected table, key 0x6e25449a");
  const std::vector<std::string> expected = {"Source: protected table, key 0x6e25449a", "Header: trusted"};
  EXPECT_EQ(r.lines(), expected);
  EXPECT_EQ(StructureReport::fromLogText(info("Structure: header trusted")).protection(), "");
}

// Lines of a log that is not this format, records of other levels, and structure records that do
// not parse are passed over, each alone.
TEST(HostStructure, PassesOverWhatIsNoStructureRecord) {
  const std::string passedOver[] = {
      "Structure: header rebuilt\n",                    // no record: no level, no separator
      record("DEBUG", kRebuilt),                        // not an INFO record
      record("ERROR", kRebuilt),
      info("structure: header rebuilt"),                // the prefix as written, in its case
      info("Structure: header rebuilt twice"),
      info("Structure: header"),
      info("Note: Structure: header rebuilt"),
      info("Structure: witness : used, nothing"),       // no source
      info("Structure: witness ORDERS.VAL used, 3"),    // no mark after the source
      info("Structure: field 0x1: A, type 0x01, 4 bytes"),
      info("Structure: field 1 A, type 0x01, 4 bytes"),
      info("Structure: field 1: A, type 01, 4 bytes"),
      info("Structure: field 1: A, type 0x01, 4"),
      info("Structure: field 1: A, type 0x01, -4 bytes"),
      info("Structure: field 1: A, type 0x01, 4 bytes more"),
      info("Structure: field 1: A, type 0x01, 99999999999 bytes"),
      info("Structure: field 2: A, type 0x01, 4 bytes"),  // out of turn: no field 1 before it
      "      | Structure: header rebuilt \n",             // no level
      "",
  };
  for (const std::string &line : passedOver) {
    const StructureReport r = StructureReport::fromLogText(line);
    EXPECT_TRUE(r.empty()) << line;
    EXPECT_TRUE(r.fields().empty()) << line;
    EXPECT_TRUE(r.lines().empty()) << line;
  }
}

TEST(HostStructure, TakesRecordsWithOrWithoutStampAndLineEnd) {
  const std::string forms[] = {
      info(kRebuilt), info(kRebuilt, "23:59:59"),
      "  INFO  | Structure: header rebuilt \r\n",  // a line end of Windows
      "  INFO  | Structure: header rebuilt ",      // the last line, cut before its end
      "  INFO  | Structure: header rebuilt",       // no trailing blank
  };
  for (const std::string &line : forms)
    EXPECT_EQ(StructureReport::fromLogText(line).header(), StructureReport::Header::Rebuilt) << line;
}

// A name may hold anything a field name can: blanks, commas, the marks of the record itself, and
// letters of the table's code page.
TEST(HostStructure, AFieldNameIsReadFromItsEnds) {
  const std::string names[] = {"First name", "a, b", "x, type 0x02, 3 bytes", "Stra\xdf" "e", "1: one"};
  for (const std::string &name : names) {
    const StructureReport r = StructureReport::fromLogText(info(kRebuilt) + info("Structure: field 1: " + name + ", type 0x04, 4 bytes"));
    ASSERT_EQ(r.fields().size(), 1u) << name;
    EXPECT_EQ(r.fields()[0].name, name);
    EXPECT_EQ(r.fields()[0].type, 0x04u) << name;
    EXPECT_EQ(r.fields()[0].length, 4u) << name;
  }
}

TEST(HostStructure, ATrustedHeaderIsOneLineAndItsFieldsAreNotListed) {
  const StructureReport r = StructureReport::fromLogText(info("Structure: header trusted") +
                                                         info("Structure: field 1: Name, type 0x01, 40 bytes"));
  EXPECT_EQ(r.lines(), std::vector<std::string>{"Header: trusted"});
}

// Without INFO records (a log level that hides them) there is nothing to tell.
TEST(HostStructure, NothingToTellWithoutTheRecords) {
  const std::string log = record("ERROR", "File open error !") + record("ASSERT", "A.F. x");
  const StructureReport r = StructureReport::fromLogText(log);
  EXPECT_TRUE(r.empty());
  EXPECT_TRUE(r.lines().empty());
}

// A wide table shows its first fields, then how many more it has.
TEST(HostStructure, AWideTableIsShortened) {
  std::string log = info(kRebuilt);
  for (int i = 1; i <= 250; ++i)
    log += info("Structure: field " + std::to_string(i) + ": FIELD_" + std::to_string(i - 1) + ", type 0x18, 3 bytes");
  const StructureReport r = StructureReport::fromLogText(log);
  EXPECT_EQ(r.fields().size(), 250u);
  const std::vector<std::string> lines = r.lines();
  ASSERT_EQ(lines.size(), 1u + 1u + 20u + 1u);
  EXPECT_EQ(lines[1], "Fields of the rebuilt table: 250");
  EXPECT_EQ(lines[2], "     1  FIELD_0   bytes  0x18      3 bytes");
  EXPECT_EQ(lines[21], "    20  FIELD_19  bytes  0x18      3 bytes");
  EXPECT_EQ(lines[22], "  ... and 230 more");
  EXPECT_EQ(r.lines(250).size(), 252u);  // all of them, when asked
}

// A second list of fields (field 1 again) replaces the first; the last header record counts.
TEST(HostStructure, TheLastListOfFieldsCounts) {
  const std::string log = info("Structure: header trusted") + info("Structure: field 1: A, type 0x01, 4 bytes") +
                          info("Structure: field 2: B, type 0x01, 4 bytes") + info(kRebuilt) +
                          info("Structure: field 1: C, type 0x04, 4 bytes");
  const StructureReport r = StructureReport::fromLogText(log);
  EXPECT_EQ(r.header(), StructureReport::Header::Rebuilt);
  ASSERT_EQ(r.fields().size(), 1u);
  EXPECT_EQ(r.fields()[0].name, "C");
}

TEST(HostStructure, UnknownTypesAreShownByNumber) {
  EXPECT_EQ(StructureReport::typeName(0x17), "BCD");
  EXPECT_EQ(StructureReport::typeName(0x0E), "formatted memo");
  EXPECT_EQ(StructureReport::typeName(0x42), "type 0x42");
}

// A log read from a stream: from where it stands to the end, a very long line passed over, and a
// record that has no line end after it still read.
TEST(HostStructure, ReadsALogStreamFromWhereItStands) {
  pdxtest::ScratchDir dir;
  const std::string before = info("Structure: header trusted");
  const std::string appended = record("DEBUG", std::string(200000, 'x')) + info(kRebuilt) +
                               "  INFO  | Structure: field 1: " + std::string(70000, 'n') + ", type 0x01, 4 bytes \n" +
                               "  INFO  | Structure: witness names area: refused, no names area found ";
  pdxtest::writeText(dir.file("repair.log"), before + appended);
  FILE *f = fopen(dir.file("repair.log").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(fseek(f, (long)before.size(), SEEK_SET), 0);
  const StructureReport r = StructureReport::fromLog(f);
  fclose(f);
  EXPECT_EQ(r.header(), StructureReport::Header::Rebuilt);
  EXPECT_TRUE(r.fields().empty());
  ASSERT_EQ(r.witnesses().size(), 1u);
  EXPECT_EQ(r.witnesses()[0].detail, "no names area found");
  EXPECT_TRUE(StructureReport::fromLog(nullptr).empty());
}

}  // namespace
