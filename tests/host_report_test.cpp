// The command-line host's reading of what a repair wrote and what became of the records: the
// output paths, the counts, the skipped blocks and set-aside records among the other records of
// a log, the rule that tells a repair that kept every record from one that did not, the lines the
// user reads, the errors of a failure; and which file names belong to a table's set.
#include <stdio.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Outcomes.h"
#include "RepairReport.h"
#include "TableSet.h"
#include "TestSupport.h"

namespace {

std::string record(const char *level, const std::string &text, const char *stamp = "") {
  char head[32];
  snprintf(head, sizeof head, "%6s %s | ", level, stamp);
  return head + text + " \n";
}

std::string info(const std::string &text) { return record("INFO", text); }

const char kTable[] = "/out/Recovered T.DB 5-Jan-26 10.15.42/T.DB";
const char kLost[] = "/out/Recovered T.DB 5-Jan-26 10.15.42/lost/T.DB";

TEST(HostReport, ReadsTheRecordsAmongTheOthers) {
  const std::string log = info("Log file name: /tmp/x.log") + info(std::string("Output: table ") + kTable) +
                          record("DEBUG", "Records: 9 written, 9 set aside, 9 blocks skipped") +
                          info("Records: header announced 43185") + info(std::string("Output: lost ") + kLost) +
                          info("Output: val /out/R/T.VAL") + info("Output: memo /out/R/a b.MB") +
                          info("Records: block 7 skipped: links outside the file") +
                          info("Records: block 9 skipped: free block") +
                          info("Records: set aside: block 3, record 0, field 2 Born: invalid date") +
                          record("INFO", "Records: 21561 written, 1 set aside, 2 blocks skipped", "10:15:44");
  const RepairReport r = RepairReport::fromLogText(log);
  EXPECT_EQ(r.table(), kTable);
  EXPECT_EQ(r.lost(), kLost);
  EXPECT_EQ(r.val(), "/out/R/T.VAL");
  EXPECT_EQ(r.memo(), "/out/R/a b.MB");
  ASSERT_TRUE(r.announcedKnown());
  EXPECT_EQ(r.announced(), 43185u);
  ASSERT_TRUE(r.countsKnown());
  EXPECT_EQ(r.written(), 21561u);
  EXPECT_EQ(r.setAside(), 1u);
  EXPECT_EQ(r.blocksSkipped(), 2u);
  EXPECT_EQ(r.blocksSkippedWithData(), 1u);
  EXPECT_EQ(r.missing(), 43185u - 21561u - 1u);
  EXPECT_TRUE(r.incomplete());
  const std::vector<std::string> expected = {
      "Records announced by the header: 43185",
      "Records written: 21561",
      std::string("Records set aside: 1 in ") + kLost,
      "  block 3, record 0, field 2 Born: invalid date",
      "Free blocks: 1 (kept empty for new records, as is normal)",
      "Blocks skipped for damage: 1",
      "  block 7: links outside the file",
      "Records missing: 21623 (announced by the header, neither written nor set aside)",
  };
  EXPECT_EQ(r.lines(), expected);
}

// The secondary indexes written and not written, and the copied view and family files.
TEST(HostReport, ReadsTheSecondaryIndexesAndTheCompanionFiles) {
  const std::string log = info("Output: secondary index /out/R/T.XG0") + info("Output: secondary index /out/R/T.YG0") +
                          info("Output: secondary index T.X02 not written: its flags 0x03 are not known") +
                          info("Output: view /out/R/T.TV") + info("Output: family not written: No space left on device") +
                          info("Output: index /out/R/T.PX");
  const RepairReport r = RepairReport::fromLogText(log);
  EXPECT_EQ(r.secondaryIndexes(), (std::vector<std::string>{"/out/R/T.XG0", "/out/R/T.YG0"}));
  EXPECT_EQ(r.secondaryIndexesNotWritten(), std::vector<std::string>{"T.X02: its flags 0x03 are not known"});
  EXPECT_EQ(r.view(), "/out/R/T.TV");
  EXPECT_EQ(r.family(), "");
  EXPECT_EQ(r.companionsNotWritten(), std::vector<std::string>{"family not written: No space left on device"});
  EXPECT_EQ(r.index(), "/out/R/T.PX");
}

// When the repair kept every record, and when it did not: the exit status follows this.
TEST(HostReport, IncompleteWhenRecordsAreMissingOrSetAside) {
  struct Case {
    const char *log;
    bool incomplete;
  };
  const Case cases[] = {
      {"Records: header announced 30|Records: 30 written, 0 set aside, 0 blocks skipped", false},
      {"Records: header announced 30|Records: 26 written, 4 set aside, 0 blocks skipped", true},
      {"Records: header announced 30|Records: 29 written, 0 set aside, 0 blocks skipped", true},
      // More written than announced: the table holds a record the source may lack.
      {"Records: header announced 30|Records: 31 written, 0 set aside, 0 blocks skipped", true},
      // A trusted count decides alone: the skipped block held nothing of it.
      {"Records: header announced 30|Records: 30 written, 0 set aside, 1 blocks skipped|"
       "Records: block 4 skipped: links outside the file",
       false},
      // Without one, a skipped block that may have held records counts; a free one does not.
      {"Records: 30 written, 0 set aside, 1 blocks skipped|Records: block 4 skipped: links outside the file", true},
      {"Records: 30 written, 0 set aside, 2 blocks skipped|Records: block 4 skipped: free block|"
       "Records: block 5 skipped: all records zero",
       false},
      // No counts told (a log level above INFO): nothing known here.
      {"Records: header announced 30", false},
      // Every record there, but a memo value cut or lost; those of lost/ are no loss of the table.
      {"Records: header announced 30|Records: 30 written, 0 set aside, 0 blocks skipped|"
       "Memo: 12 values kept whole, 1 cut, 0 lost",
       true},
      {"Records: header announced 30|Records: 30 written, 0 set aside, 0 blocks skipped|"
       "Memo: 12 values kept whole, 0 cut, 2 lost",
       true},
      {"Records: header announced 30|Records: 30 written, 0 set aside, 0 blocks skipped|"
       "Memo: 13 values kept whole, 0 cut, 0 lost|Memo: 13 values read from blocks whose header is damaged|"
       "Memo: in lost/: 0 values kept whole, 3 cut, 0 lost",
       false},
  };
  for (const Case &c : cases) {
    std::string log, text = c.log;
    for (size_t start = 0; start <= text.size();) {
      size_t bar = text.find('|', start);
      if (bar == std::string::npos) bar = text.size();
      log += info(text.substr(start, bar - start));
      start = bar + 1;
    }
    EXPECT_EQ(RepairReport::fromLogText(log).incomplete(), c.incomplete) << c.log;
  }
}

TEST(HostReport, StaleSlotsAndCopiesAreNoRecordsOfTheSource) {
  // A block copied over another: its 10 records set aside, the 10 it overwrote missing.
  const RepairReport copied = RepairReport::fromLogText(
      info("Records: header announced 30") + info("Records: set aside as stale or copied: 10") +
      info("Records: 20 written, 10 set aside, 0 blocks skipped"));
  EXPECT_EQ(copied.notRecords(), 10u);
  EXPECT_EQ(copied.missing(), 10u);
  EXPECT_EQ(copied.surplus(), 0u);
  EXPECT_TRUE(copied.incomplete());
  // Stale slots set aside, the table holding exactly the count announced: whole.
  const RepairReport stale = RepairReport::fromLogText(
      info("Records: header announced 30") + info("Records: set aside as stale or copied: 2") +
      info("Records: 30 written, 2 set aside, 0 blocks skipped"));
  EXPECT_EQ(stale.missing(), 0u);
  EXPECT_FALSE(stale.incomplete());
  // Without a count, a copied block hides the one it overwrote.
  EXPECT_TRUE(RepairReport::fromLogText(info("Records: set aside as stale or copied: 5") +
                                        info("Records: 20 written, 5 set aside, 0 blocks skipped"))
                  .incomplete());
  const RepairReport surplus = RepairReport::fromLogText(info("Records: header announced 30") +
                                                         info("Records: 33 written, 0 set aside, 0 blocks skipped"));
  EXPECT_EQ(surplus.missing(), 0u);
  EXPECT_EQ(surplus.surplus(), 3u);
  bool told = false;
  for (const std::string &line : surplus.lines(5, ""))
    told = told || line.find("Records beyond the header's count: 3") != std::string::npos;
  EXPECT_TRUE(told);
}

// An emptied table: its records deleted, kept in deleted/, are no missing records.
TEST(HostReport, DeletedRecordsAreToldAndLeaveTheRepairComplete) {
  const char kDeleted[] = "/out/Recovered T.DB 5-Jan-26 10.15.42/deleted/T.DB";
  const RepairReport r = RepairReport::fromLogText(
      info("Records: block 1 skipped: free block") + info("Records: block 2 skipped: free block") +
      info("Records: deleted records: 171 kept (171 from free blocks, 0 from behind the last record of a block); "
           "left out: 0 copies of records of the table, 151 repeated, 0 failing a value test") +
      info("Records: header announced 0") + info("Records: 0 written, 0 set aside, 2 blocks skipped") +
      info(std::string("Output: deleted ") + kDeleted));
  EXPECT_EQ(r.deletedCount(), 171u);
  EXPECT_EQ(r.deleted(), kDeleted);
  EXPECT_EQ(r.missing(), 0u);
  EXPECT_FALSE(r.incomplete());
  const std::vector<std::string> expected = {"Records announced by the header: 0", "Records written: 0",
                                             std::string("Deleted records found: 171 in ") + kDeleted,
                                             "Free blocks: 2 (kept empty for new records, as is normal)"};
  EXPECT_EQ(r.lines(), expected);
}

// Records of other levels, other prefixes and forms that do not parse are passed over, each alone.
TEST(HostReport, PassesOverWhatIsNoRecordOfItsForms) {
  const std::string passedOver[] = {
      "Output: table /x/T.DB\n",  // no record
      record("DEBUG", "Output: table /x/T.DB"),
      record("WARN", "Records: 1 written, 0 set aside, 0 blocks skipped"),
      info("Output: table"),
      info("Output: table "),
      info("Output: index /x/T.PX"),
      info("output: table /x/T.DB"),
      info("Records: header announced"),
      info("Records: header announced 12x"),
      info("Records: header announced -1"),
      info("Records: 1 written, 0 set aside"),
      info("Records: 1 written, 0 set aside, 0 blocks skipped more"),
      info("Records: 1234567890123456789012 written, 0 set aside, 0 blocks skipped"),
      info("Records: block x skipped: free block"),
      info("Records: block 3 skipped: "),
      info("Records: set aside: record 3"),
      info("Records: unusual value: block 1, record 0, field 1 Ends: date 9999-12-31"),  // not a WARNING
      record("WARNING", "Records: unusual value: record 0"),
      record("WARNING", "Records: unusual value: 5 more"),
      record("WARNING", "Records: unusual values: block 1, record 0, field 1 Ends: date 9999-12-31"),
      "",
  };
  for (const std::string &line : passedOver) {
    const RepairReport r = RepairReport::fromLogText(line);
    EXPECT_TRUE(r.table().empty()) << line;
    EXPECT_FALSE(r.countsKnown()) << line;
    EXPECT_FALSE(r.announcedKnown()) << line;
    EXPECT_TRUE(r.skippedShown().empty()) << line;
    EXPECT_TRUE(r.setAsideShown().empty()) << line;
    EXPECT_TRUE(r.unusualShown().empty()) << line;
    EXPECT_EQ(r.unusual(), 0u) << line;
    EXPECT_TRUE(r.lines().empty()) << line;
  }
}

// The memo values are counted on screen, with the first of those not kept whole (a salvaged one
// is whole and not listed).
TEST(HostReport, MemoValuesNotKeptWholeAreTold) {
  const std::string log = info("Records: header announced 2") + info("Records: 2 written, 0 set aside, 0 blocks skipped") +
                          info("Memo: 1 values kept whole, 1 cut, 1 lost") +
                          info("Memo: value: block 1, record 1, field 2: salvaged from a block whose header is damaged") +
                          info("Memo: value: block 1, record 2, field 2: cut to the 50 of its 701 bytes that the "
                               "record holds: the memo file is missing") +
                          info("Memo: value: block 1, record 2, field 3: lost (38886 bytes): the memo file is missing");
  const RepairReport r = RepairReport::fromLogText(log);
  ASSERT_TRUE(r.memoKnown());
  EXPECT_EQ(r.memoWhole(), 1u);
  EXPECT_EQ(r.memoCut(), 1u);
  EXPECT_EQ(r.memoLost(), 1u);
  EXPECT_TRUE(r.incomplete());
  const std::vector<std::string> expected = {
      "Records announced by the header: 2",
      "Records written: 2",
      "Memo values: 1 kept whole, 1 cut to the part the record holds, 1 lost",
      "  block 1, record 2, field 2: cut to the 50 of its 701 bytes that the record holds: the memo file is missing",
      "  block 1, record 2, field 3: lost (38886 bytes): the memo file is missing",
  };
  EXPECT_EQ(r.lines(), expected);
}

// Unusual values are told after the records written, with the count past the log's first
// thousand; they leave the repair complete.
TEST(HostReport, UnusualValuesAreToldAndLeaveTheRepairComplete) {
  std::string log = info("Records: header announced 4000");
  for (int i = 0; i < 1000; ++i)
    log += record("WARNING", "Records: unusual value: block 1, record " + std::to_string(i) +
                                 ", field 3 Ends: date 9999-12-31");
  log += record("WARNING", "Records: unusual value: 1500 more values, not listed one by one");
  log += info("Records: 4000 written, 0 set aside, 0 blocks skipped");
  const RepairReport r = RepairReport::fromLogText(log);
  EXPECT_EQ(r.unusual(), 2500u);
  EXPECT_EQ(r.unusualShown().size(), RepairReport::kKept);
  EXPECT_FALSE(r.incomplete());
  const std::vector<std::string> expected = {
      "Records announced by the header: 4000",
      "Records written: 4000",
      "Unusual values kept: 2500 (dates before 1500 or after 2500)",
      "  block 1, record 0, field 3 Ends: date 9999-12-31",
      "  block 1, record 1, field 3 Ends: date 9999-12-31",
      "  ... and 2498 more",
  };
  EXPECT_EQ(r.lines(2), expected);
}

// A path may hold blanks, and the line end of Windows is not part of it.
TEST(HostReport, APathIsTakenWhole) {
  const RepairReport r = RepairReport::fromLogText(std::string("  INFO  | Output: table ") + kTable + " \r\n");
  EXPECT_EQ(r.table(), kTable);
}

// A long list shows its first items and how many more; the log keeps only the first few.
TEST(HostReport, LongListsAreShortened) {
  std::string log;
  for (int i = 0; i < 5000; ++i) {
    log += info("Records: block " + std::to_string(i) + " skipped: links outside the file");
    log += info("Records: set aside: block " + std::to_string(i) + ", record 0, field 1 Name: control byte in text");
  }
  log += info("Records: 10 written, 5000 set aside, 5000 blocks skipped");
  const RepairReport r = RepairReport::fromLogText(log);
  EXPECT_EQ(r.skippedShown().size(), RepairReport::kKept);
  EXPECT_EQ(r.setAsideShown().size(), RepairReport::kKept);
  EXPECT_EQ(r.blocksSkippedWithData(), 5000u);
  const std::vector<std::string> lines = r.lines(3, "/o/lost/T.DB");
  const std::vector<std::string> expected = {
      "Records written: 10",
      "Records set aside: 5000 in /o/lost/T.DB",
      "  block 0, record 0, field 1 Name: control byte in text",
      "  block 1, record 0, field 1 Name: control byte in text",
      "  block 2, record 0, field 1 Name: control byte in text",
      "  ... and 4997 more",
      "Blocks skipped for damage: 5000",
      "  block 0: links outside the file",
      "  block 1: links outside the file",
      "  block 2: links outside the file",
      "  ... and 4997 more",
  };
  EXPECT_EQ(lines, expected);
}

// Free blocks are normal: one line with their count, from the map when it is told (the lines of
// skipped blocks stop after the library's first 1,000), and only damaged blocks listed.
TEST(HostReport, FreeBlocksAreCountedNotListed) {
  struct Case {
    const char *name;
    bool map;
    std::vector<std::string> lines;
  };
  std::string skipped;
  for (int b = 2; b <= 19; ++b) skipped += info("Records: block " + std::to_string(b) + " skipped: free block");
  const std::string counts = info("Records: header announced 30") + info("Records: 30 written, 0 set aside, 18 blocks skipped");
  const std::string damaged = info("Records: block 1020 skipped: links outside the file") +
                              info("Records: 30 written, 0 set aside, 1019 blocks skipped");
  const std::string map = info("Records: map: 1100 blocks of 4096 bytes from offset 2048, 4507648 bytes in the file") +
                          info("Records: map: block 1 at 2048: sound, next 0, prev 0, 30 records") +
                          info("Records: map: blocks 2-1019: free") + info("Records: map: block 1020: skipped");
  const Case cases[] = {
      {"healthy", false,
       {"Records announced by the header: 30", "Records written: 30",
        "Free blocks: 18 (kept empty for new records, as is normal)"}},
      {"past the listed lines", true,
       {"Records announced by the header: 30", "Records written: 30",
        "Free blocks: 1018 (kept empty for new records, as is normal)", "Blocks skipped for damage: 1",
        "  block 1020: links outside the file"}},
  };
  for (const Case &c : cases) {
    const std::string log = c.map ? info("Records: header announced 30") + skipped + damaged + map : skipped + counts;
    const RepairReport r = RepairReport::fromLogText(log);
    EXPECT_EQ(r.lines(), c.lines) << c.name;
    EXPECT_FALSE(r.incomplete()) << c.name;
  }
}

// A failure: the last ERROR record, and the reason a source gave no block size.
TEST(HostReport, TheErrorsOfAFailure) {
  const RepairReport r = RepairReport::fromLogText(
      record("ERROR", "Source: the file is a primary index, not a table") + info("Output: table /x") +
      record("ERROR", "outfile write error: /out/Recovered T.DB/T.DB: No space left on device", "10:15:44"));
  EXPECT_EQ(r.sourceReason(), "the file is a primary index, not a table");
  EXPECT_EQ(r.lastError(), "outfile write error: /out/Recovered T.DB/T.DB: No space left on device");
  EXPECT_TRUE(RepairReport::fromLogText(info("Source: the file is empty")).sourceReason().empty());
}

// A log read from a stream, a line too long for any record passed over.
TEST(HostReport, ReadsALogStream) {
  pdxtest::ScratchDir dir;
  pdxtest::writeText(dir.file("repair.log"), info("Output: table " + std::string(70000, 'p')) +
                                                 info(std::string("Output: lost ") + kLost) +
                                                 "  INFO  | Records: 3 written, 0 set aside, 0 blocks skipped");
  FILE *f = fopen(dir.file("repair.log").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  const RepairReport r = RepairReport::fromLog(f);
  fclose(f);
  EXPECT_TRUE(r.table().empty());
  EXPECT_EQ(r.lost(), kLost);
  EXPECT_EQ(r.written(), 3u);
  EXPECT_FALSE(RepairReport::fromLog(nullptr).countsKnown());
}

// A summary names what a file that gave no block size is, from the reason its repair told; other
// results keep their meaning.
TEST(HostReport, TheSummaryNamesWhatAFileIs) {
  struct Case {
    int result, status;
    const char *error, *meaning;
  };
  const Case cases[] = {
      {-3, 3, "db/N.DB: not a Paradox table (the file holds text)", "not a table: text"},
      {-3, 3, "db/N.DB: the file is empty", "not a table: empty"},
      {-3, 3, "db/N.PX.DB: the file is a primary index, not a table", "a primary index"},
      {-3, 3, "db/N.DB: the file is a secondary index, not a table", "a secondary index"},
      {-3, 3, "db/N.DB: not a Paradox table (too short for a header and a data block)",
       "not a table: too short for a header and a data block"},
      {-3, 3, "", "the block size of the table cannot be determined"},
      {kResultInUse, 6, "the table db/N.DB is in use, or may be: db/PARADOX.LCK (locked)",
       "the table is in use (lock files beside it)"},
      {-6, 6, "", "the table failed to read"},
      {0, 11, "", "repaired, but records missing or set aside"},
  };
  for (const Case &c : cases) EXPECT_EQ(meaningForSummary(c.result, c.status, c.error), c.meaning) << c.error;
}

TEST(HostTableSet, NamesOfATablesSet) {
  struct Case {
    const char *name;
    const char *table;
    bool ofTheSet;
  };
  const Case cases[] = {
      {"CUSTOMER.DB", "CUSTOMER.DB", true},  {"customer.val", "CUSTOMER.DB", true},
      {"Customer.Mb", "CUSTOMER.DB", true},  {"CUSTOMER.PX", "customer.db", true},
      {"CUSTOMER.X02", "CUSTOMER.DB", true}, {"CUSTOMER.Y0f", "CUSTOMER.DB", true},
      {"CUSTOMER.XG0", "CUSTOMER.DB", true}, {"CUSTOMER.TV", "CUSTOMER.DB", true},
      {"CUSTOMER.FAM", "CUSTOMER.DB", true}, {"CUSTOMER.LOG", "CUSTOMER.DB", false},
      {"CUSTOMER.X", "CUSTOMER.DB", false},  {"CUSTOMER.X001", "CUSTOMER.DB", false},
      {"CUSTOMER.X-1", "CUSTOMER.DB", false}, {"CUSTOMERS.VAL", "CUSTOMER.DB", false},
      {"CUSTOMER", "CUSTOMER.DB", false},    {"CUSTOMER.DB.VAL", "CUSTOMER.DB", false},
      {"ORDERS.VAL", "CUSTOMER.DB", false},  {"T.VAL", "T", true},
      {"T.TAB", "T.TAB", true},  // a table under another extension is its own set's
  };
  for (const Case &c : cases) EXPECT_EQ(isOfTableSet(c.name, c.table), c.ofTheSet) << c.name << " of " << c.table;
}

}  // namespace
