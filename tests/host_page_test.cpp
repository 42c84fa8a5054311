// The report page and its JSON built from log text alone: the map records read (every form), a
// mark for each block with its state, runs of blocks grouped when there are many (a map of 30,000
// blocks draws, and stays under 2 MB, in a few milliseconds; one of 65,535 blocks of changing
// states too), the verdict in one line, the records set aside by reason, the page needing
// nothing from outside, and the links relative to the page's folder.
#include <stdio.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PdxPathParts.h"
#include "RepairReport.h"
#include "ReportPage.h"
#include "StructureReport.h"

namespace {

// Lays the text out as one log line: level column, bar, text, a trailing space and the newline, so
// that calls joined with + make a whole log.
std::string info(const std::string &text) { return "  INFO  | " + text + " \n"; }

// The search resumes one character past each hit, so overlapping hits count: "aa" is found twice
// in "aaa".
size_t count(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Each block once, in file order.
void expectCover(const std::vector<report::Mark> &marks, unsigned blocks) {
  // The next block number due. A mark that starts later leaves a gap and one that starts earlier
  // overlaps; either ends this helper at once, though the calling test goes on.
  unsigned next = 1;
  for (const report::Mark &m : marks) {
    ASSERT_EQ(m.first, next);
    next += m.count;
  }
  // For six blocks next ends at 7. This catches marks that stop short of the last block or run
  // past it, and an empty list.
  EXPECT_EQ(next - 1, blocks);
}

TEST(HostPage, ReadsTheMapRecords) {
  // The offsets agree with the first line: block n starts at 2048 + (n - 1) * 4096, so block 3 is
  // at 10240 and block 4 at 14336.
  const std::string log = info("Records: map: 6 blocks of 4096 bytes from offset 2048, 24000 bytes in the file") +
                          info("Records: map: blocks 1-2 at 2048: sound, next 3, prev 0, 110 records each") +
                          info("Records: map: block 3 at 10240: salvaged, next 0, prev 0, 100 records, 1 set aside") +
                          info("Records: map: block 4 at 14336: skipped, next 99, prev 3, 0 records: header damaged, links "
                               "outside the file") +
                          info("Records: map: blocks 5-6: cut") + info("Records: set aside for partly zeroed: 1") +
                          info("Records: block 4 is a copy of block 2: its records set aside as a duplicate block") +
                          info("Output: val not written: the old file holds no check");
  const RepairReport r = RepairReport::fromLogText(log);
  ASSERT_TRUE(r.mapKnown());
  EXPECT_EQ(r.mapBlocks(), 6u);
  EXPECT_EQ(r.blockSize(), 4096u);
  EXPECT_EQ(r.firstOffset(), 2048u);
  EXPECT_EQ(r.fileBytes(), 24000u);
  // Only the four block lines make runs; the map's heading and the lines on set-aside records and
  // copies add none. The indexing below relies on this count.
  ASSERT_EQ(r.mapRuns().size(), 4u);
  const RepairReport::MapRun &a = r.mapRuns()[0], &b = r.mapRuns()[1], &c = r.mapRuns()[2], &d = r.mapRuns()[3];
  EXPECT_EQ(a.first, 1u);
  EXPECT_EQ(a.last, 2u);
  EXPECT_EQ(a.state, "sound");
  // The figure for one block, as logged with "each", not the 220 of the run's two blocks.
  EXPECT_EQ(a.kept, 110u);
  EXPECT_EQ(a.next, 3u);
  EXPECT_TRUE(a.detailed);
  EXPECT_EQ(b.state, "salvaged");
  EXPECT_EQ(b.setAside, 1u);
  EXPECT_EQ(b.offset, 10240u);
  // The reason holds a comma itself, so it has to be taken whole, not split as the fields before
  // it are.
  EXPECT_EQ(c.reason, "header damaged, links outside the file");
  EXPECT_EQ(c.next, 99u);
  EXPECT_EQ(d.first, 5u);
  EXPECT_EQ(d.last, 6u);
  EXPECT_EQ(d.state, "cut");
  // The line for blocks 5-6 gives a state but no offset, links or record count.
  EXPECT_FALSE(d.detailed);
  ASSERT_EQ(r.setAsideByTest().size(), 1u);
  EXPECT_EQ(r.setAsideByTest()[0].first, "partly zeroed");
  EXPECT_EQ(r.setAsideByTest()[0].second, 1u);
  ASSERT_EQ(r.copies().size(), 1u);
  EXPECT_EQ(r.copies()[0].second, 2u);
  EXPECT_EQ(r.valNotWritten(), "the old file holds no check");
  // The older lines are read as before.
  EXPECT_FALSE(r.countsKnown());
  // Block 4 is skipped in the map, yet this stays 0: the log has no line of written and skipped
  // totals.
  EXPECT_EQ(r.blocksSkipped(), 0u);

  const std::vector<report::Mark> marks = report::mapMarks(r);
  expectCover(marks, 6);
  // Runs 1-2 and 5-6 are split into a mark for each block in so small a map, so marks[i] is block
  // i + 1.
  ASSERT_EQ(marks.size(), 6u);
  EXPECT_EQ(marks[2].state, "salvaged");
  EXPECT_EQ(marks[3].state, "skipped");
  EXPECT_EQ(marks[5].state, "cut");
  // One letter for each block: s for sound, v for salvaged, k for skipped, c for cut.
  EXPECT_EQ(report::mapStrip(r, 120), "ssvkcc");

  TableFacts t;
  t.source = "/data/T.DB";
  t.exitStatus = 11;
  t.reports.repair = r;
  const std::string page = report::tablePage(t, "/out");
  EXPECT_EQ(count(page, "data-block=\""), 6u);
  EXPECT_NE(page.find("data-block=\"3\" data-state=\"salvaged\"><title>Block 3 at offset 10,240 (0x2800)"), std::string::npos)
      << page;
  // The copy note comes from a log line of its own and is joined to the map's record by block
  // number, between the reason and the links.
  EXPECT_NE(page.find("reason: header damaged, links outside the file\na copy of block 2\nnext 99, prev 3"),
            std::string::npos);
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_EQ(page.find("<link"), std::string::npos);
  EXPECT_EQ(page.find(" src="), std::string::npos);
}

// A log of 30,000 blocks: a thousand detailed runs (one bad block every 29), then state runs.
std::string manyBlocks(unsigned blocks, unsigned every) {
  // The ull operands make the sum 64-bit; in 32 bits the product would wrap from 131,072 blocks of
  // this size.
  std::string log = info("Records: map: " + std::to_string(blocks) + " blocks of 32768 bytes from offset 2048, " +
                         std::to_string(2048ull + blocks * 32768ull) + " bytes in the file");
  unsigned lines = 0;
  for (unsigned first = 1; first <= blocks;) {
    const bool bad = first % every == 0;
    // A bad block is a run of its own, and a sound run ends just before the next multiple of
    // every. With 29 the runs are 1-28, 29, 30-57, 58 and so on; min cuts the last one,
    // 29987-30014, at block 30000.
    unsigned last = bad ? first : std::min(blocks, (first / every + 1) * every - 1);
    if (last < first) last = first;
    // Bad blocks alternate: odd multiples of every are free (29, 87), even ones skipped (58, 116).
    const char *state = bad ? (first % (2 * every) == 0 ? "skipped" : "free") : "sound";
    // With 29 the thousandth run is block 14500; the later ones are logged with their state alone.
    if (lines++ < 1000) {
      log += info("Records: map: blocks " + std::to_string(first) + "-" + std::to_string(last) + " at " +
                  std::to_string(2048ull + (first - 1) * 32768ull) + ": " + state + ", next " +
                  std::to_string(last + 1) + ", prev " + std::to_string(first - 1) + ", 500 records each" +
                  (bad ? std::string(": links outside the file") : std::string()));
      // A detailed run of one block takes the singular form, "block 29" for "blocks 29-29".
      // Searching from the end finds the line just added, not an earlier one.
      if (first == last) log.replace(log.rfind("blocks " + std::to_string(first) + "-" + std::to_string(last)),
                                     std::string("blocks " + std::to_string(first) + "-" + std::to_string(last)).size(),
                                     "block " + std::to_string(first));
      if (first == last) log.replace(log.rfind(" records each"), strlen(" records each"), " records");
    } else {
      // Here a single block keeps the form "blocks 14529-14529", so the reader has to accept that
      // as well.
      log += info("Records: map: blocks " + std::to_string(first) + "-" + std::to_string(last) + ": " + state);
    }
    first = last + 1;
  }
  // Fixed totals, not summed from the runs above.
  return log + info("Records: 14500000 written, 0 set aside, 2000 blocks skipped");
}

TEST(HostPage, AMapOfThirtyThousandBlocksDrawsUnderTwoMegabytes) {
  const RepairReport r = RepairReport::fromLogText(manyBlocks(30000, 29));
  ASSERT_EQ(r.mapBlocks(), 30000u);
  const std::vector<report::Mark> marks = report::mapMarks(r);
  expectCover(marks, 30000);
  // The log has 2069 runs, few enough that no mark has to span two states.
  for (const report::Mark &m : marks) EXPECT_NE(m.state, "mixed");
  TableFacts t;
  t.source = "/data/BIG.DB";
  t.exitStatus = 11;
  t.reports.repair = r;
  const auto started = std::chrono::steady_clock::now();
  const std::string page = report::tablePage(t, "/out");
  const std::string json = report::tableJson(t);
  // Covers the page and the JSON together, but not the reading of the log or the separate mapMarks
  // call above.
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  printf("30,000 blocks: %zu marks, page %zu bytes, JSON %zu bytes, %.1f ms\n", marks.size(), page.size(), json.size(), ms);
  EXPECT_LT(page.size(), 2u * 1000 * 1000);
  EXPECT_LT(ms, 2000.0);
  EXPECT_EQ(count(page, "data-block=\""), marks.size());
  // 30000 / 58 gives 517 skipped blocks. Each has sound neighbours, so none shares a mark with
  // another; the legend's sample makes 518.
  EXPECT_EQ(count(page, "data-state=\"skipped\""), 30000u / 58 + 1) << "a mark for each skipped block, and the legend";
}

TEST(HostPage, SixtyFiveThousandBlocksOfChangingStatesDrawInUnits) {
  // Every other block free: as many runs as blocks.
  std::string log = info("Records: map: 65535 blocks of 16384 bytes from offset 2048, 1073743872 bytes in the file");
  // Odd blocks are sound and even ones free, so no two neighbours can be joined by state.
  for (unsigned b = 1; b <= 65535; ++b)
    log += info("Records: map: blocks " + std::to_string(b) + "-" + std::to_string(b) + ": " + (b % 2 ? "sound" : "free"));
  const RepairReport r = RepairReport::fromLogText(log);
  const std::vector<report::Mark> marks = report::mapMarks(r);
  expectCover(marks, 65535);
  // At most 12,000 marks for 65,535 blocks means more than five blocks to a mark on average; the
  // lower bound keeps the map from becoming too coarse, at under 22.
  EXPECT_LE(marks.size(), 12000u);
  EXPECT_GE(marks.size(), 3000u);
  TableFacts t;
  t.source = "/data/HUGE.DB";
  t.reports.repair = r;
  const std::string page = report::tablePage(t, "/out");
  printf("65,535 blocks of changing states: %zu marks, page %zu bytes\n", marks.size(), page.size());
  EXPECT_LT(page.size(), 2u * 1000 * 1000);
  // A mark of two or more neighbouring blocks here holds both states.
  EXPECT_NE(page.find("data-state=\"mixed\""), std::string::npos);
}

TEST(HostPage, TheVerdictInOneLine) {
  // One TableFacts serves every case below, so whatever a case does not set again carries over
  // from the one before.
  TableFacts t;
  t.reports.repair = RepairReport::fromLogText(info("Records: header announced 30") +
                                               info("Records: 26 written, 4 set aside, 0 blocks skipped"));
  t.exitStatus = 11;
  EXPECT_EQ(report::verdictLine(t), "Repaired, with records set aside or missing: 26 written, 4 set aside (exit status 11)");
  // The word is a C string, so its text is compared, not its address.
  EXPECT_STREQ(report::verdictWord(t), "partial");
  t.check = true;
  EXPECT_EQ(report::verdictLine(t),
            "Check: a repair would set records aside or miss some: 26 written, 4 set aside (exit status 11)");
  // Left set, the flag would keep the wording of a check in the cases that follow.
  t.check = false;
  t.reports.repair = RepairReport::fromLogText(info("Records: 30 written, 0 set aside, 0 blocks skipped"));
  t.exitStatus = 0;
  EXPECT_EQ(report::verdictLine(t), "Repaired whole: 30 records in the recovered table (exit status 0)");
  // The report of the whole repair is still in place, but a failing status outweighs it: the line
  // gives the cause and the error, and no counts.
  t.exitStatus = 3;
  t.error = "T.DB: the file is empty";
  EXPECT_EQ(report::verdictLine(t),
            "Not repaired: the block size of the table cannot be determined: T.DB: the file is empty (exit status 3)");
  EXPECT_STREQ(report::verdictWord(t), "failed");
}

// A name in a table's code page (not UTF-8) is read as Latin-1: the page and the JSON stay UTF-8.
TEST(HostPage, TextsOfACodePageAreReadAsLatin1) {
  TableFacts t;
  t.source = "/data/T.DB";
  // The lone 0xE9 is followed by a comma, so it cannot begin a UTF-8 sequence. In field 2, E2 82
  // AC is a valid euro sign, while ED A0 80 would decode to the surrogate U+D800, which UTF-8
  // forbids. One name thus needs both treatments.
  t.reports.structure = StructureReport::fromLogText(info("Structure: header trusted") +
                                                     info("Structure: field 1: Caf\xe9, type 0x01, 10 bytes") +
                                                     info("Structure: field 2: \xe2\x82\xac \xed\xa0\x80, type 0x01, 10 bytes"));
  const std::string json = report::tableJson(t), page = report::tablePage(t, "/out");
  EXPECT_NE(json.find("\"name\":\"Caf\xc3\xa9\""), std::string::npos) << json;
  // A valid sequence is kept; a surrogate's bytes are each read as Latin-1.
  EXPECT_NE(json.find("\"name\":\"\xe2\x82\xac \xc3\xad\xc2\xa0\xc2\x80\""), std::string::npos) << json;
  EXPECT_NE(page.find("<td>Caf\xc3\xa9</td>"), std::string::npos);
}

TEST(HostPage, LinksAreRelativeToThePage) {
  EXPECT_EQ(report::linkTo("/out/Recovered T.DB 1-Jan-26 10.00.00/T.DB", "/out/Recovered T.DB 1-Jan-26 10.00.00"), "T.DB");
  EXPECT_EQ(report::linkTo("/out/R/lost/T.DB", "/out/R"), "lost/T.DB");
  // With only the root in common, the link climbs out of R and out, then goes down into data.
  EXPECT_EQ(report::linkTo("/data/T.DB", "/out/R"), "../../data/T.DB");
  // A bare # would start a fragment and cut the file name short; the slash between folders stays
  // as it is.
  EXPECT_EQ(report::linkTo("/out/R 1/x#y.DB", "/out"), "R%201/x%23y.DB");
  EXPECT_EQ(PdxFolderPathOf("/out/R/T.DB"), "/out/R");
  // A bare name has no folder part and yields the current folder, not an empty path.
  EXPECT_EQ(PdxFolderPathOf("T.DB"), ".");
}

}  // namespace
