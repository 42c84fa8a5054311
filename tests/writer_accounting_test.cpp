// What the table writer keeps and what it accounts for, on small built tables: each value test
// that sets a record aside and the log line that names it; blocks that give no record and why;
// a block whose header is damaged giving up its records; the totals, also past the number of
// lines a log gets; the header facts kept; and why a source without a block size is not a table.
#include <stdio.h>

#include <algorithm>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PdxPDataManager.h"
#include "RealTables.h"
#include "TestSupport.h"
#include "writer_helpers.h"

using pdxtest::Bytes;
using pdxtest::TableBuilder;
using writertest::le16;
using writertest::le32;
using writertest::put16;

namespace {

// A table of one field of each tested type; record 1 of its block 1 is the one a case damages.
TableBuilder testedTable() {
  TableBuilder tb;
  tb.blockSizeCode(1).field(1, 8, "Name").field(2, 4, "Day").field(6, 8, "Amount").field(9, 1, "Paid").field(20, 4, "At");
  for (const char *name : {"first", "second", "third"}) {
    tb.values({pdxtest::encodeAlpha(name, 8), pdxtest::encodeDate(2001, 2, 3), pdxtest::encodeNumber(12.5),
               pdxtest::encodeLogical(true), pdxtest::encodeTime(3600000)});
  }
  return tb;
}

struct Repair {
  int result = 0;
  std::string log;
  writertest::Table table;
  // The log's lines that hold needle, each from needle on (past the record's time and level).
  std::vector<std::string> lines(const std::string &needle) const {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < log.size()) {
      size_t end = log.find('\n', pos);
      if (end == std::string::npos) end = log.size();
      std::string line = log.substr(pos, end - pos);
      // A record's line ends in blanks.
      while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
      if (line.find(needle) != std::string::npos) out.push_back(line.substr(line.find(needle)));
      pos = end + 1;
    }
    return out;
  }
};

// Writes bytes as a table, repairs it through the manager and reads back the log and the table.
Repair repair(const pdxtest::ScratchDir &dir, const Bytes &bytes) {
  Repair r;
  const std::string source = dir.file("src.db"), out = dir.file("T.DB");
  pdxtest::writeFile(source, bytes);
  {
    writertest::LogCapture log(dir.file("log.txt"));
    PdxPDataManager m(source.c_str(), nullptr, nullptr);
    r.result = m.errorCode();
    if (r.result == PDX_OK) r.result = m.writeRAW(out.c_str());
    r.log = log.text();
  }
  if (r.result == PDX_OK) r.table = writertest::readTable(out);
  return r;
}

size_t recordAt(const TableBuilder &tb, uint32_t block, uint32_t index) {
  return tb.dataStart() + (size_t)(block - 1) * tb.blockSize() + 6 + (size_t)index * tb.recordSize();
}

struct RefusalCase {
  const char *name;
  uint32_t field;      // from 1
  uint32_t offset;     // of the damaged bytes in the record
  Bytes bytes;
  const char *test;
};

TEST(WriterAccounting, EachValueTestSetsTheRecordAsideWithItsLine) {
  const RefusalCase cases[] = {
      {"control byte", 1, 2, {0x07}, "control byte in text"},
      {"DEL", 1, 0, {0x7F}, "control byte in text"},
      {"bytes after the end", 1, 7, {'x'}, "bytes after the text's end"},
      {"date past 31 December 9999", 2, 8, pdxtest::encodeDay(3652060), "invalid date"},
      {"day 0, before year 1", 2, 8, pdxtest::encodeDay(0), "invalid date"},
      {"number", 3, 12, {0xFF, 0xF8, 0, 0, 0, 0, 0, 0}, "invalid number"},
      {"logical", 4, 20, {0x82}, "invalid logical"},
      {"time", 5, 21, pdxtest::encodeTime(86399001), "invalid time"},
  };
  const char *names[] = {"", "Name", "Day", "Amount", "Paid", "At"};
  for (const RefusalCase &c : cases) {
    SCOPED_TRACE(c.name);
    pdxtest::ScratchDir dir;
    const TableBuilder tb = testedTable();
    Bytes bytes = tb.build();
    std::copy(c.bytes.begin(), c.bytes.end(), bytes.begin() + recordAt(tb, 1, 1) + c.offset);
    const Repair r = repair(dir, bytes);
    ASSERT_EQ(r.result, PDX_OK);
    EXPECT_EQ(r.table.records().size(), 2u);
    const std::string line = "Records: set aside: block 1, record 1, field " + std::to_string(c.field) + " " +
                             names[c.field] + ": " + c.test;
    EXPECT_EQ(r.lines("Records: set aside:"), std::vector<std::string>{line});
    EXPECT_EQ(r.lines("Records: header announced"), std::vector<std::string>{"Records: header announced 3"});
    EXPECT_EQ(r.lines("Records: 2 written"), std::vector<std::string>{"Records: 2 written, 1 set aside, 0 blocks skipped"});
    EXPECT_EQ(r.table.records()[1], Bytes(bytes.begin() + recordAt(tb, 1, 2), bytes.begin() + recordAt(tb, 1, 3)));
  }
}

TEST(WriterAccounting, TextsOfRealTablesPass) {
  // A tab, letters of a code page, a text that fills its field, a blank text with stale bytes
  // behind its zero, as engines leave a cleared value, and texts of two lines.
  pdxtest::ScratchDir dir;
  TableBuilder tb;
  tb.field(1, 6, "Name");
  tb.record({'a', '\t', 'b', 0, 0, 0}).record({0xC4, 0xE9, 0xFC, 0xA0, 0, 0}).record({'f', 'u', 'l', 'l', 'e', 'r'});
  tb.record({0, 0, 0, 0, 'F', 'e'}).record({'a', '\r', '\n', 'b', 0, 0}).record({'a', '\n', 'b', 0, 0, 0});
  const Repair r = repair(dir, tb.build());
  ASSERT_EQ(r.result, PDX_OK);
  EXPECT_EQ(r.table.records(), tb.records());
  EXPECT_TRUE(r.lines("Records: set aside:").empty());
}

// The setting that asks for the narrow date test, for the life of the object; null leaves it
// unset.
class StrictDates {
 public:
  explicit StrictDates(const char *value) { pdxtest::setEnv("QLCMN_STRICTDATES", value); }
  ~StrictDates() { pdxtest::setEnv("QLCMN_STRICTDATES", nullptr); }
  StrictDates(const StrictDates &) = delete;
  StrictDates &operator=(const StrictDates &) = delete;
};

TEST(WriterAccounting, TheStrictDatesSettingIsOnForOneYesOnOrTrueInAnyCase) {
  struct Case {
    const char *value;  // null: unset
    bool on;
  };
  for (const Case &c : {Case{nullptr, false}, Case{"", false}, Case{"0", false}, Case{"off", false},
                        Case{"strict", false}, Case{"1", true}, Case{"Yes", true}, Case{"ON", true},
                        Case{"true", true}}) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    StrictDates strict(c.value);
    EXPECT_EQ(PdxTableWriter::strictDatesWanted(), c.on);
  }
}

// A date of the format outside the years 1500 to 2500 stays in the table and is told in a
// WARNING record; with the setting StrictDates it sends its record to lost/, as a date outside
// the format always does.
TEST(WriterAccounting, FarCenturiesStayInTheTableWithAWarningUnlessDatesAreStrict) {
  struct Case {
    const char *name;
    Bytes day;
    const char *shown;  // as the warning names it; null for a usual date or a blank
    bool valid;
  };
  const Case cases[] = {
      {"1 January of year 1", pdxtest::encodeDate(1, 1, 1), "0001-01-01", true},
      {"12 October 1492", pdxtest::encodeDate(1492, 10, 12), "1492-10-12", true},
      {"31 December 1499", pdxtest::encodeDate(1499, 12, 31), "1499-12-31", true},
      {"1 January 1500", pdxtest::encodeDate(1500, 1, 1), nullptr, true},
      {"31 December 2500", pdxtest::encodeDate(2500, 12, 31), nullptr, true},
      {"29 February 2504", pdxtest::encodeDate(2504, 2, 29), "2504-02-29", true},
      {"31 December 2999", pdxtest::encodeDate(2999, 12, 31), "2999-12-31", true},
      {"31 December 9999", pdxtest::encodeDate(9999, 12, 31), "9999-12-31", true},
      {"blank", Bytes(4, 0), nullptr, true},
      {"1 January 10000", pdxtest::encodeDay(3652060), nullptr, false},
  };
  for (bool strict : {false, true}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.name) + (strict ? ", strict dates" : ""));
      StrictDates setting(strict ? "1" : nullptr);
      pdxtest::ScratchDir dir;
      const TableBuilder tb = testedTable();
      Bytes bytes = tb.build();
      std::copy(c.day.begin(), c.day.end(), bytes.begin() + recordAt(tb, 1, 1) + 8);
      const Repair r = repair(dir, bytes);
      ASSERT_EQ(r.result, PDX_OK);
      const bool unusual = c.shown != nullptr;
      const bool kept = c.valid && !(strict && unusual);
      const std::vector<std::string> warnings = r.lines("Records: unusual value:");
      if (kept) {
        const Bytes source(bytes.begin() + recordAt(tb, 1, 1), bytes.begin() + recordAt(tb, 1, 2));
        ASSERT_EQ(r.table.records().size(), 3u);
        EXPECT_EQ(r.table.records()[1], source);
        EXPECT_TRUE(r.lines("Records: set aside:").empty());
        EXPECT_EQ(r.lines("Records: 3 written"),
                  std::vector<std::string>{"Records: 3 written, 0 set aside, 0 blocks skipped"});
      } else {
        EXPECT_EQ(r.table.records().size(), 2u);
        EXPECT_EQ(r.lines("Records: set aside:"),
                  std::vector<std::string>{"Records: set aside: block 1, record 1, field 2 Day: invalid date"});
      }
      if (kept && unusual) {
        EXPECT_EQ(warnings, std::vector<std::string>{
                                std::string("Records: unusual value: block 1, record 1, field 2 Day: date ") + c.shown});
        // A record of the WARNING level, which no INFO reader takes for one of its own.
        const size_t at = r.log.find("Records: unusual value:");
        const size_t begin = r.log.rfind('\n', at) + 1;
        EXPECT_EQ(r.log.compare(begin, 8, "WARNING "), 0) << r.log.substr(begin, at - begin);
      } else {
        EXPECT_TRUE(warnings.empty());
      }
      EXPECT_EQ(r.lines("Value tests: dates outside the years 1500 to 2500 are refused").size(), strict ? 1u : 0u);
    }
  }
}

TEST(WriterAccounting, DamagedBlockHeaderGivesUpItsRecords) {
  // Three blocks of two records; block 2's last-record offset is damaged three ways. Its two
  // records are kept, and the slots after them, all zero, are no records.
  for (uint16_t damaged : {0x7F00, 3, 0x0101}) {
    SCOPED_TRACE(damaged);
    pdxtest::ScratchDir dir;
    TableBuilder tb;
    tb.blockSizeCode(1).recordsPerBlock(2).field(1, 10, "Name").field(4, 4, "N");
    for (int i = 0; i < 6; ++i) tb.values({pdxtest::encodeAlpha("r" + std::to_string(i), 10), pdxtest::encodeLong(i)});
    Bytes bytes = tb.build();
    put16(bytes, tb.dataStart() + tb.blockSize() + 4, damaged);
    const Repair r = repair(dir, bytes);
    ASSERT_EQ(r.result, PDX_OK);
    writertest::expectConsistent(r.table);
    EXPECT_EQ(r.table.records(), tb.records());
    EXPECT_EQ(r.lines("Records: 6 written"), std::vector<std::string>{"Records: 6 written, 0 set aside, 0 blocks skipped"});
  }
}

TEST(WriterAccounting, FreeBlocksStaleSlotsAndForeignHeadersGiveNoRecord) {
  pdxtest::ScratchDir dir;
  TableBuilder tb;
  tb.blockSizeCode(1).recordsPerBlock(2).field(1, 10, "Name").field(4, 4, "N");
  for (int i = 0; i < 8; ++i) tb.values({pdxtest::encodeAlpha("r" + std::to_string(i), 10), pdxtest::encodeLong(i)});
  Bytes bytes = tb.build();
  const size_t block2 = tb.dataStart() + tb.blockSize(), block3 = block2 + tb.blockSize();
  const size_t block4 = block3 + tb.blockSize();
  // Block 2 is freed the way engines free a block, its records left behind.
  put16(bytes, block2 + 4, 0x10000 - tb.recordSize());
  // Block 3 holds one record now; the second one's bytes are stale.
  put16(bytes, block3 + 4, 0);
  // Block 4's header is damaged and its links point outside the file.
  put16(bytes, block4 + 0, 0x4000);
  put16(bytes, block4 + 2, 0x5000);
  put16(bytes, block4 + 4, 0x1234);
  const Repair r = repair(dir, bytes);
  ASSERT_EQ(r.result, PDX_OK);
  const std::vector<Bytes> all = tb.records();
  EXPECT_EQ(r.table.records(), std::vector<Bytes>({all[0], all[1], all[4]}));
  EXPECT_EQ(r.lines("Records: block"), (std::vector<std::string>{
                                           "Records: block 2 skipped: free block",
                                           "Records: block 4 skipped: header damaged, links outside the file"}));
  EXPECT_EQ(r.lines("Records: 3 written"), std::vector<std::string>{"Records: 3 written, 0 set aside, 2 blocks skipped"});
}

TEST(WriterAccounting, ManyRefusalsGetAThousandLinesAndExactTotals) {
  pdxtest::ScratchDir dir;
  TableBuilder tb;
  tb.blockSizeCode(4).field(9, 1, "Paid");
  for (int i = 0; i < 3000; ++i) tb.record({(uint8_t)(i % 3 == 0 ? 0x81 : 0x05)});
  const Repair r = repair(dir, tb.build());
  ASSERT_EQ(r.result, PDX_OK);
  EXPECT_EQ(r.table.records().size(), 1000u);
  const std::vector<std::string> listed = r.lines("Records: set aside: block");
  ASSERT_EQ(listed.size(), 1000u);
  EXPECT_EQ(listed.back(), "Records: set aside: block 1, record 1499, field 1 Paid: invalid logical");
  EXPECT_EQ(r.lines("Records: set aside: 1000 more"),
            std::vector<std::string>{"Records: set aside: 1000 more records, not listed one by one"});
  EXPECT_EQ(r.lines("Records: 1000 written"),
            std::vector<std::string>{"Records: 1000 written, 2000 set aside, 0 blocks skipped"});
}

TEST(WriterAccounting, ManyUnusualValuesGetAThousandLinesAndTheRestCounted) {
  pdxtest::ScratchDir dir;
  TableBuilder tb;
  tb.blockSizeCode(4).field(2, 4, "Ends");
  // Every third record ends on 31 December 9999, the others in 2024.
  for (int i = 0; i < 4500; ++i)
    tb.values({i % 3 == 0 ? pdxtest::encodeDate(9999, 12, 31) : pdxtest::encodeDate(2024, 1 + i % 12, 1)});
  const Repair r = repair(dir, tb.build());
  ASSERT_EQ(r.result, PDX_OK);
  EXPECT_EQ(r.table.records(), tb.records());
  const std::vector<std::string> listed = r.lines("Records: unusual value: block");
  ASSERT_EQ(listed.size(), 1000u);
  EXPECT_EQ(listed.front(), "Records: unusual value: block 1, record 0, field 1 Ends: date 9999-12-31");
  // A 4 KiB block holds 1,022 records of 4 bytes: the thousandth unusual value is record 2997.
  EXPECT_EQ(listed.back(), "Records: unusual value: block 3, record 953, field 1 Ends: date 9999-12-31");
  EXPECT_EQ(r.lines("Records: unusual value: 500 more"),
            std::vector<std::string>{"Records: unusual value: 500 more values, not listed one by one"});
  EXPECT_EQ(r.lines("Records: 4500 written"),
            std::vector<std::string>{"Records: 4500 written, 0 set aside, 0 blocks skipped"});
}

TEST(WriterAccounting, HeaderFactsAreKept) {
  pdxtest::ScratchDir dir;
  TableBuilder tb;
  tb.tableName("orders.db").field(0x16, 4, "Id").field(1, 8, "Name");
  for (int id : {3, 41, 7}) tb.values({pdxtest::encodeLong(id), pdxtest::encodeAlpha("x", 8)});
  Bytes bytes = tb.build();
  put16(bytes, 0x6A, 1252);
  // The sort order "ascii" becomes "intl".
  const std::string ascii("ascii", 6);
  const size_t sortAt = std::string(bytes.begin(), bytes.begin() + 2048).find(ascii);
  ASSERT_NE(sortAt, std::string::npos);
  std::copy_n("intl\0", 6, bytes.begin() + sortAt);
  struct Case {
    uint32_t headerValue, written;
  };
  // The header's value is the last one handed out: a record's larger value wins.
  for (const Case &c : {Case{40, 41}, Case{3988, 3988}}) {
    SCOPED_TRACE(c.headerValue);
    writertest::put16(bytes, 0x49, c.headerValue & 0xFFFF);
    writertest::put16(bytes, 0x4B, c.headerValue >> 16);
    const Repair r = repair(dir, bytes);
    ASSERT_EQ(r.result, PDX_OK);
    const Bytes &out = r.table.bytes;
    EXPECT_EQ(le16(out, 0x6A), 1252u);
    EXPECT_EQ(le32(out, 0x49), c.written);
    // The table name in the 261-byte area before the field names, the sort order after the IDs.
    const size_t names = 0x78 + 2 * 2 + 4 + 4 * 2;
    EXPECT_EQ(std::string((const char *)out.data() + names), "orders.db");
    EXPECT_EQ(std::string((const char *)out.data() + le16(out, 0x6E) + 0x58), "intl");
    EXPECT_EQ(le16(out, 0x6E) + 0x58u, le16(out, 0x51) - 5u);
  }
  // A code page that no table has is not carried over.
  put16(bytes, 0x6A, 4242);
  const Repair r = repair(dir, bytes);
  ASSERT_EQ(r.result, PDX_OK);
  EXPECT_EQ(le16(r.table.bytes, 0x6A), 437u);
}

TEST(WriterAccounting, SourceWithoutBlockSizeSaysWhatItIs) {
  // An index's header is a table's, whose descriptors (the key fields) do not add up to its
  // record size; the file ends before a data block.
  Bytes index = testedTable().build();
  index.resize(2048);
  put16(index, 0, 31);
  Bytes primary = index, secondary = index;
  primary[4] = 1;
  secondary[4] = 3;
  const std::string text = "name,city\nSmith,Leeds\n";
  struct Case {
    const char *name;
    Bytes bytes;
    const char *line;
  };
  const Case cases[] = {
      {"empty", {}, "Source: the file is empty"},
      {"primary index", primary, "Source: the file is a primary index, not a table"},
      {"secondary index", secondary, "Source: the file is a secondary index, not a table"},
      {"text", Bytes(text.begin(), text.end()), "Source: not a Paradox table (the file holds text)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    pdxtest::ScratchDir dir;
    const Repair r = repair(dir, c.bytes);
    EXPECT_EQ(r.result, PDX_ERR_BLOCK_SIZE);
    const std::vector<std::string> lines = r.lines("Source: ");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], c.line);
    EXPECT_EQ(r.lines("cant determine blocksize").size(), 1u);
  }
}

// A real primary index has data blocks that the block size search finds; it is refused all
// the same, before any report, and never repaired into a table of keys.
TEST(WriterAccounting, RealPrimaryIndexesAreRefused) {
  const std::vector<pdxtest::RealTable> tables = pdxtest::loadRealTables();
  ASSERT_FALSE(tables.empty());
  int indexes = 0;
  for (const pdxtest::RealTable &t : tables) {
    const std::string dir = t.localPath.substr(0, t.localPath.find_last_of('/') + 1);
    for (const std::string &sibling : t.siblings) {
      const std::string ext = sibling.substr(sibling.find_last_of('.') + 1);
      if (ext != "PX" && ext != "px") continue;
      SCOPED_TRACE(dir + sibling);
      pdxtest::ScratchDir scratch;
      const Repair r = repair(scratch, pdxtest::readFile(pdxtest::fixturePath(dir + sibling)));
      EXPECT_EQ(r.result, PDX_ERR_BLOCK_SIZE);
      const std::vector<std::string> lines = r.lines("Source: ");
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0], "Source: the file is a primary index, not a table");
      ++indexes;
    }
  }
  EXPECT_GT(indexes, 0);
}

}  // namespace

TEST(WriterAccounting, RebuiltHeaderKeepsTheFactsOfItsNamesArea) {
  // The descriptors are lost; the names area and the fixed part around it survive.
  pdxtest::ScratchDir dir;
  TableBuilder tb;
  tb.tableName("people.db").field(1, 12, "Name").field(4, 4, "Age").field(2, 4, "Born");
  for (int i = 0; i < 200; ++i) {
    tb.values({pdxtest::encodeAlpha("person " + std::to_string(i * 37 % 1000), 12), pdxtest::encodeLong(20 + i % 50),
               pdxtest::encodeDate(1950 + i % 40, 1 + i % 12, 1 + i % 28)});
  }
  Bytes bytes = tb.build();
  put16(bytes, 0x6A, 866);
  put16(bytes, 0x49, 512);
  std::fill(bytes.begin() + 0x78, bytes.begin() + 0x78 + 6, 0);
  const Repair r = repair(dir, bytes);
  ASSERT_EQ(r.result, PDX_OK);
  ASSERT_EQ(r.lines("Structure: header rebuilt").size(), 1u);
  EXPECT_EQ(le16(r.table.bytes, 0x6A), 866u);
  EXPECT_EQ(le32(r.table.bytes, 0x49), 512u);
  EXPECT_EQ(r.lines("Records: header announced").size(), 0u);
}
