// Pass 3 of the structure recovery: the string runs of a record window, their count and merge into
// text fields, the text fields a table's blocks give, the record length, the records sampled, the
// layout that covers the record, and the numbering of the run's first block.
#include <gtest/gtest.h>

#include <stdint.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "LLFile.h"
#include "PdxHeader.h"
#include "PdxPDataManager.h"
#include "PdxBlockHome.h"
#include "PdxRecover.h"
#include "TestSupport.h"
#include "writer_helpers.h"

namespace {

using pdxtest::Bytes;
using pdxtest::noise;
typedef std::vector<std::pair<uint32_t, uint32_t>> Spans;  // (start, end) of alpha entries

const uint32_t kAlpha = 0x01, kDate = 0x02, kNumber = 0x06, kBytes = 0x18;

Bytes bytesOf(const std::string &s) { return Bytes(s.begin(), s.end()); }

Spans spansOf(const PdxFieldList &entries) {
  Spans s;
  for (const PdxField &f : entries) s.push_back({f.start, f.end});
  return s;
}

PdxField alpha(uint32_t start, uint32_t end) { return PdxField{kAlpha, end - start + 1, start, end, 1}; }

// ---------------------------------------------------------------------------------------------
// String runs of one record window.

TEST(FindString, PrintableBytesAreThoseFrom32To127) {
  struct Case {
    uint8_t byte;
    bool printable;
  };
  const Case cases[] = {{31, false}, {32, true}, {'A', true}, {126, true}, {127, true}, {128, false}, {0, false},
                        {0xE9, false}};
  for (const Case &c : cases) {
    const uint8_t w[1] = {c.byte};
    uint32_t start = 99, end = 99;
    EXPECT_EQ(c.printable, PdxRecover::findString(w, 0, 1, start, end)) << "byte " << (int)c.byte;
    if (c.printable) {
      EXPECT_EQ(0u, start);
      EXPECT_EQ(0u, end);
    }
  }
}

TEST(ProcessRecord, ListsTheRunsOfTwoBytesOrMore) {
  struct Case {
    const char *what;
    Bytes window;
    Spans expected;
  };
  const Case cases[] = {
      {"text, zero padding, then a byte that is no text", bytesOf(std::string("ABC\0\0\0\0\x80", 8)), {{6, 12}}},
      {"a printable byte after a zero opens the next run", bytesOf(std::string("AB\0CD\0\x01", 7)), {{6, 8}, {9, 11}}},
      {"a run to the window's end counts", bytesOf("ABCD"), {{6, 9}}},
      {"two bytes before 0x05", bytesOf("AB\x05"), {{6, 7}}},
      {"one printable byte before 0x05", bytesOf("A\x05"), {}},
      {"one printable byte between other bytes", bytesOf("\x05" "A\x05"), {}},
      {"nothing printable", Bytes{0x00, 0x90, 0x05, 0x00}, {}},
      {"a letter of the code page inside a word", bytesOf(std::string("Caf\xe9 au lait\0\0\0", 15)), {{6, 20}}},
      {"a letter of two UTF-8 bytes inside a word", bytesOf(std::string("Stra\xc3\x9f" "e\0", 8)), {{6, 13}}},
      {"four high bytes end the run", bytesOf("ab\x80\x80\x80\x80" "cd"), {{6, 7}, {12, 13}}},
      {"a high byte at the end of a run", bytesOf("ab\xe9\x05"), {{6, 7}}},
      {"a high byte before a zero", bytesOf(std::string("ab\xe9\0", 4)), {{6, 7}}},
  };
  for (const Case &c : cases) {
    PdxFieldList entries;
    PdxRecover::processRecord(c.window.data(), 0, (uint32_t)c.window.size(), entries);
    EXPECT_EQ(c.expected, spansOf(entries)) << c.what;
    for (const PdxField &e : entries) {
      EXPECT_EQ(kAlpha, e.type) << c.what;
      EXPECT_EQ(e.end - e.start + 1, e.len) << c.what;
      EXPECT_EQ(1u, e.ref_count) << c.what;
    }
  }
}

// Pass 3 lists the runs from stretches it finds once per block for every length; each record
// window must get exactly the entries processRecord gives it, wherever its edges cut a stretch
// (in its text, in its zero padding, between a letter and the high bytes after it).
TEST(ProcessRecord, PassThreeListsTheRunsProcessRecordGivesEachWindow) {
  const uint32_t S = 1024;
  uint32_t x = 12345;
  auto next = [&x](uint32_t below) {
    x = x * 1664525u + 1013904223u;
    return (x >> 8) % below;
  };
  // Pieces a record area is made of: words, zero padding, letters of a code page or of UTF-8,
  // control bytes, digits, and runs of four high bytes.
  const std::vector<std::string> pieces = {"Smith", "ab", "A", std::string(3, '\0'), std::string(1, '\0'), "\xe9",
                                           "\xc3\x9f", "\x80\x80\x80\x80", "\x05", "\x01\x02", "1234", " ", "Caf"};
  for (uint32_t c = 0; c < 40; ++c) {
    const uint32_t blocks = 1 + next(4);
    Bytes w((size_t)blocks * S + next(S), 0);
    std::vector<uint32_t> positions;
    for (uint32_t b = 0; b < blocks; ++b) {
      const uint32_t p = b * S;
      positions.push_back(p);
      for (uint32_t q = p + 6; q < p + S;) {
        const std::string &piece = pieces[next((uint32_t)pieces.size())];
        for (char ch : piece)
          if (q < p + S) w[q++] = (uint8_t)ch;
      }
      const uint32_t lastRecordOffset = next(S - 6);
      w[p + 4] = (uint8_t)lastRecordOffset;
      w[p + 5] = (uint8_t)(lastRecordOffset >> 8);
    }
    for (uint32_t L : {1u, 2u, 3u, 7u, 16u, 45u, 200u, 1018u}) {
      PdxWindowList listed;
      PdxRecover::listTextRuns(w.data(), (uint32_t)w.size(), positions, S, L, listed);
      size_t k = 0;
      for (uint32_t p : positions) {
        const uint32_t lastRecordOffset = (uint32_t)w[p + 4] | (uint32_t)w[p + 5] << 8;
        const uint32_t limit = std::min<uint32_t>(p + S, (uint32_t)w.size());
        const uint32_t windows = std::min(lastRecordOffset / L + 1, (limit - p - 6) / L);
        for (uint32_t i = 0; i < windows; ++i, ++k) {
          PdxFieldList expected;
          PdxRecover::processRecord(w.data(), p + 6 + i * L, p + 6 + (i + 1) * L, expected);
          ASSERT_LT(k, listed.size()) << "case " << c << ", length " << L;
          ASSERT_EQ(spansOf(expected), spansOf(listed[k])) << "case " << c << ", length " << L << ", window " << k;
        }
      }
      EXPECT_EQ(k, listed.size()) << "case " << c << ", length " << L;
    }
  }
}

// Entries are record offsets + 6, whatever the window's place in the scan window; the run stops at
// the window's end even when the bytes after it are text.
TEST(ProcessRecord, CountsFromTheRecordWindowAndStopsAtItsEnd) {
  const Bytes w = bytesOf(std::string("\x05\x05\x05\x05" "ABC\0\0\0\0\x80" "XYZ", 15));
  PdxFieldList entries;
  PdxRecover::processRecord(w.data(), 4, 12, entries);
  ASSERT_EQ((Spans{{6, 12}}), spansOf(entries));
  EXPECT_EQ(7u, entries[0].len);
  entries.clear();
  PdxRecover::processRecord(w.data(), 4, 9, entries);
  EXPECT_EQ((Spans{{6, 10}}), spansOf(entries));
}

// ---------------------------------------------------------------------------------------------
// The count and the merge of the runs.

TEST(KillNotStrings, KeepsTheRunsThatHalfOfTheWindowsShow) {
  PdxWindowList windows(10);
  for (size_t k = 0; k < 6; ++k) windows[k].push_back(alpha(6, 12));
  for (size_t k = 6; k < 10; ++k) windows[k].push_back(alpha(40, 45));
  PdxRecover::kill_not_strings(windows);
  for (size_t k = 0; k < 6; ++k) {
    ASSERT_EQ(1u, windows[k].size()) << k;
    EXPECT_EQ(6u, windows[k][0].start);
    EXPECT_EQ(6u, windows[k][0].ref_count);
  }
  for (size_t k = 6; k < 10; ++k) EXPECT_TRUE(windows[k].empty()) << k;
}

// Runs within 4 bytes at both ends count for each other; a run further off does not, nor does a
// second run of the same window.
TEST(KillNotStrings, CountsTheRunsOfOtherWindowsWithin4BytesAtBothEnds) {
  PdxWindowList windows(4);
  windows[0] = {alpha(6, 12), alpha(8, 14)};  // its own second run does not count for the first
  windows[1] = {alpha(10, 16)};               // 4 off at both ends
  windows[2] = {alpha(11, 12)};               // 5 off at the start
  windows[3] = {alpha(6, 17)};                // 5 off at the end
  PdxRecover::kill_not_strings(windows);
  ASSERT_EQ(2u, windows[0].size());
  EXPECT_EQ(2u, windows[0][0].ref_count);  // itself and (10, 16)
  EXPECT_EQ(4u, windows[0][1].ref_count);  // itself, (10, 16), (11, 12) and (6, 17)
  ASSERT_EQ(1u, windows[1].size());
  EXPECT_EQ(5u, windows[1][0].ref_count);  // itself and every other run
  ASSERT_EQ(1u, windows[2].size());
  EXPECT_EQ(3u, windows[2][0].ref_count);  // itself, (8, 14) and (10, 16)
}

TEST(ResizeStrings, TheFieldTakesTheMostCommonStartAndEnd) {
  struct Case {
    const char *what;
    std::vector<Spans> windows;
    std::vector<std::vector<uint32_t>> expected;  // start, end, len, ref_count of each field
  };
  const Case cases[] = {
      // Three values open with an accented letter that the run search skipped: the majority
      // wins, although the last window (whose entries come first) holds one of the three.
      {"a few accented values",
       {{{10, 30}}, {{10, 30}}, {{12, 32}}, {{10, 30}}, {{10, 30}}, {{12, 32}}, {{10, 30}}, {{10, 30}}, {{12, 32}}},
       {{10, 30, 21, 9}}},
      {"equally common: the smallest", {{{12, 31}}, {{10, 30}}, {{12, 31}}, {{10, 30}}}, {{10, 30, 21, 4}}},
      {"the last window's fields come first", {{{6, 12}, {40, 45}}, {{40, 45}}, {{40, 44}, {6, 12}}},
       {{40, 45, 6, 3}, {6, 12, 7, 2}}},
      {"near at both ends but not overlapping", {{{6, 7}}, {{9, 10}}}, {{9, 10, 2, 1}, {6, 7, 2, 1}}},
      {"no entries", {{}, {}}, {}},
  };
  for (const Case &c : cases) {
    PdxWindowList windows;
    for (const Spans &w : c.windows) {
      windows.emplace_back();
      for (const auto &s : w) windows.back().push_back(alpha(s.first, s.second));
    }
    PdxFieldList out;
    PdxRecover::resize_strings(windows, out);
    std::vector<std::vector<uint32_t>> got;
    for (const PdxField &f : out) {
      EXPECT_EQ(kAlpha, f.type) << c.what;
      got.push_back({f.start, f.end, f.len, f.ref_count});
    }
    EXPECT_EQ(c.expected, got) << c.what;
  }
}

// ---------------------------------------------------------------------------------------------
// The passes over whole tables whose header is lost.

// A table file, its header zeroed, handed to the structure recovery.
class LostHeader : public ::testing::Test {
 protected:
  void TearDown() override { close(); }
  void close() {
    header_.reset();
    recover_.reset();
    file_.reset();
  }
  // Zeroes the first headerBytes bytes (the 2048 of the header image unless told) and runs
  // recoverHeader; false when it finds no block size.
  bool recover(Bytes file, uint32_t headerBytes = 2048) {
    close();
    std::fill(file.begin(), file.begin() + std::min<size_t>(headerBytes, file.size()), 0);
    pdxtest::writeFile(dir_.file("t.db"), file);
    file_.reset(new LLFile(dir_.file("t.db").c_str()));
    recover_.reset(new PdxRecover(file_.get(), nullptr, nullptr));
    EXPECT_FALSE(recover_->isHeaderValid());
    header_.reset(recover_->recoverHeader(file_.get()));
    if (header_) recover_->getFields(fields_);
    return header_ != nullptr;
  }
  uint32_t recordSize() const { return header_ ? header_->recordSize() : 0; }
  // The recovered fields as (type, record offset, length).
  std::vector<std::vector<uint32_t>> layout() const {
    std::vector<std::vector<uint32_t>> out;
    for (const PdxField &f : fields_) out.push_back({f.type, f.start - 6, f.len});
    return out;
  }
  // The fields cover the record in order, without gap or overlap.
  void expectTiled() const {
    uint32_t at = 6;
    for (const PdxField &f : fields_) {
      EXPECT_EQ(at, f.start) << "field at record offset " << f.start - 6;
      EXPECT_GE(f.len, 1u);
      EXPECT_LE(f.len, 255u);
      at = f.start + f.len;
    }
    EXPECT_EQ(6 + recordSize(), at);
  }

  pdxtest::ScratchDir dir_;
  std::unique_ptr<LLFile> file_;
  std::unique_ptr<PdxRecover> recover_;
  std::unique_ptr<PdxHeader> header_;
  PdxFieldList fields_;
};

std::string word(uint32_t i) {
  static const char *const names[] = {"Anna", "Boris", "Clara", "Dmitri", "Elena", "Frank", "Greta", "Hugo"};
  return std::string(names[i % 8]) + " " + std::to_string(i);
}

// A text that fills its field leaves no zero after it; a text longer than a descriptor can
// describe is cut to 255 bytes, the rest left to the bytes fields.
TEST_F(LostHeader, TextFieldsOfFullAndOfOverlongValues) {
  {
    pdxtest::TableBuilder t;
    t.version(7).blockSizeCode(2).field(1, 10, "Code").field(4, 4, "N").field(6, 8, "Price");
    for (uint32_t i = 0; i < 300; ++i) {
      std::string code;  // 10 letters, always full
      for (uint32_t k = 0, v = i * 7919 + 13; k < 10; ++k, v /= 5) code.push_back((char)((k % 2 ? 'a' : 'A') + (v + k) % 26));
      t.values({pdxtest::encodeAlpha(code, 10), pdxtest::encodeLong((int32_t)i + 1), pdxtest::encodeNumber(i * 0.5 + 2)});
    }
    ASSERT_TRUE(recover(t.build()));
    EXPECT_EQ(22u, recordSize());
    ASSERT_FALSE(fields_.empty());
    EXPECT_EQ((std::vector<uint32_t>{kAlpha, 0, 10}), layout()[0]);
    expectTiled();
  }
  {
    pdxtest::TableBuilder t;
    t.version(7).blockSizeCode(4).field(1, 150, "A").field(1, 150, "B").field(4, 4, "N");
    for (uint32_t i = 0; i < 60; ++i) {
      std::string text;
      while (text.size() < 300) text += word(i + (uint32_t)text.size()) + " ";
      text.resize(300);
      t.values({pdxtest::encodeAlpha(text.substr(0, 150), 150), pdxtest::encodeAlpha(text.substr(150), 150),
                pdxtest::encodeLong((int32_t)i + 1)});
    }
    ASSERT_TRUE(recover(t.build()));
    EXPECT_EQ(304u, recordSize());
    ASSERT_FALSE(fields_.empty());
    // No zero marks where the first text ends: the 300 bytes come back as texts of 255 bytes
    // at most.
    uint32_t text = 0;
    for (const std::vector<uint32_t> &f : layout()) {
      if (f[1] >= 300) break;
      EXPECT_EQ(kAlpha, f[0]);
      EXPECT_LE(f[2], 255u);
      text += f[2];
    }
    EXPECT_EQ(300u, text);
    expectTiled();
  }
}

// The record length among the ranked candidates: the shortest that agrees about as well as the
// best. A table of one block ranks every divisor of its offset (here 290: 1, 2, 5, 10, 29, 58,
// 145 and 290 itself).
TEST_F(LostHeader, ChoosesTheTrueRecordLength) {
  struct Case {
    const char *what;
    uint8_t blockSizeCode;
    uint32_t records;
    int kind;
    uint32_t length;
  };
  const Case cases[] = {
      {"one block of 30 ten-byte texts", 1, 30, 0, 10},
      {"one block of 30 ten-byte records without text", 1, 30, 1, 10},
      {"blocks of 12-byte records without text", 2, 700, 2, 12},
      {"blocks of 22-byte records with a text", 2, 700, 3, 22},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    pdxtest::TableBuilder t;
    t.version(7).blockSizeCode(c.blockSizeCode);
    if (c.kind == 0) t.field(1, 10, "Name");
    if (c.kind == 1) t.field(4, 4, "Id").field(3, 2, "Kind").field(2, 4, "Day");
    if (c.kind == 2) t.field(4, 4, "Id").field(6, 8, "Amount");
    if (c.kind == 3) t.field(1, 10, "Name").field(4, 4, "Id").field(6, 8, "Amount");
    for (uint32_t i = 0; i < c.records; ++i) {
      if (c.kind == 0) t.values({pdxtest::encodeAlpha(word(i), 10)});
      if (c.kind == 1)
        t.values({pdxtest::encodeLong((int32_t)(i * 37 + 5)), pdxtest::encodeShort((int16_t)(i % 5)),
                  pdxtest::encodeDate(1990 + (int)i % 20, 1 + (int)i % 12, 1 + (int)i % 28)});
      if (c.kind == 2) t.values({pdxtest::encodeLong((int32_t)(i * 3 + 1)), pdxtest::encodeNumber(i * 1.75 - 40)});
      if (c.kind == 3)
        t.values({pdxtest::encodeAlpha(word(i), 10), pdxtest::encodeLong((int32_t)(i * 3 + 1)),
                  pdxtest::encodeNumber(i * 1.75 - 40)});
    }
    ASSERT_TRUE(recover(t.build()));
    EXPECT_EQ(c.length, recordSize());
    expectTiled();
  }
}

// ---------------------------------------------------------------------------------------------
// The sampled records and the layout read from them.

// Dates of the years 1950 to 2019.
Bytes soundDate(uint32_t i) { return pdxtest::encodeDate(1950 + (int)(i % 70), 1 + (int)(i % 12), 1 + (int)(i % 28)); }

// A table's first block (prevBlock 0) may be left over from before; its records are sampled only
// when no other block can be.
TEST_F(LostHeader, FirstBlocksAreSampledOnlyWhenNothingElseIs) {
  for (uint32_t blocks : {4u, 1u}) {
    SCOPED_TRACE(testing::Message() << blocks << " blocks");
    pdxtest::TableBuilder t;
    t.version(7).blockSizeCode(1).field(1, 10, "Name").field(4, 4, "N").field(6, 8, "Price");
    const uint32_t perBlock = (1024 - 6) / 22;
    for (uint32_t i = 0; i < perBlock * blocks; ++i) {
      // Block 1's records carry 0xEE as their last byte, the others not.
      Bytes price = pdxtest::encodeNumber(i * 0.5 + 1);
      price[7] = i < perBlock ? 0xEE : 0x11;
      t.values({pdxtest::encodeAlpha(word(i), 10), pdxtest::encodeLong((int32_t)i + 1), price});
    }
    ASSERT_TRUE(recover(t.build()));
    ASSERT_EQ(22u, recordSize());
    const std::vector<uint8_t> samples = recover_->sampleRecords(22);
    ASSERT_FALSE(samples.empty());
    uint32_t fromFirst = 0;
    for (size_t r = 0; r + 22 <= samples.size(); r += 22) fromFirst += samples[r + 21] == 0xEE;
    if (blocks == 1) {
      EXPECT_EQ(samples.size() / 22, fromFirst);
    } else {
      EXPECT_EQ(0u, fromFirst);
    }
  }
}

// The rebuilt layout covers the record in order: text, typed fields, and bytes fields of at most
// 255 bytes for what is neither.
TEST_F(LostHeader, LayoutCoversTheRecordWithBytesFieldsForTheRest) {
  pdxtest::TableBuilder t;
  t.version(12).blockSizeCode(4).field(1, 12, "Name").field(0x18, 30, "Blob").field(2, 4, "Day")
      .field(0x18, 255, "Raw").field(6, 8, "Amount");
  for (uint32_t i = 0; i < 200; ++i) {
    t.values({pdxtest::encodeAlpha(word(i), 12), noise(30, i + 1), soundDate(i), noise(255, i + 1000),
              pdxtest::encodeNumber((i * 7919 % 100000) / 1000.0)});
  }
  ASSERT_TRUE(recover(t.build()));
  ASSERT_EQ(t.recordSize(), recordSize());
  expectTiled();
  const std::vector<std::vector<uint32_t>> l = layout();
  ASSERT_FALSE(l.empty());
  EXPECT_EQ((std::vector<uint32_t>{kAlpha, 0, 12}), l.front());
  EXPECT_NE(l.end(), std::find(l.begin(), l.end(), std::vector<uint32_t>{kDate, 42, 4}));
  EXPECT_EQ((std::vector<uint32_t>{kNumber, 301, 8}), l.back());
  for (const std::vector<uint32_t> &f : l) {
    if (f[0] == kBytes) {
      EXPECT_LE(f[2], 255u);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The numbering of the run's first block.

// A version-3 table with a header of 409 bytes and 1 KiB blocks: blocks 1 and 2 lie before offset
// 2048, so the run that pass 1 finds begins with block 3. Its links number it, block 1 is placed
// at 409 and the chain walked from there: every record comes back.
TEST_F(LostHeader, TheRunsFirstBlockIsNumberedFromItsLinks) {
  pdxtest::TableBuilder t;
  t.version(3).headerSize(409).blockSizeCode(1).field(1, 12, "Name").field(4, 4, "N").field(6, 8, "Price");
  for (uint32_t i = 0; i < 400; ++i) {
    t.values({pdxtest::encodeAlpha(word(i), 12), pdxtest::encodeLong((int32_t)i * 3 + 1),
              pdxtest::encodeNumber(i * 0.75 + 2)});
  }
  const Bytes file = t.build();
  ASSERT_TRUE(recover(file, 409));
  EXPECT_EQ(1024u, recover_->blockSize());
  EXPECT_EQ(409u + 2 * 1024, recover_->blockRunStart());
  EXPECT_EQ(409u, recover_->dataStart());
  EXPECT_EQ(1u, recover_->chainStart());
  EXPECT_EQ(t.blockCount(), header_->fileBlocks());
  ASSERT_EQ(t.recordSize(), recordSize());
  close();

  // The repair through the manager writes every record.
  Bytes damaged = file;
  std::fill(damaged.begin(), damaged.begin() + 409, 0);
  pdxtest::writeFile(dir_.file("src.db"), damaged);
  {
    PdxPDataManager m(dir_.file("src.db").c_str(), nullptr, nullptr);
    ASSERT_EQ(PDX_OK, m.errorCode());
    ASSERT_FALSE(m.isHeaderValid());
    ASSERT_EQ(PDX_OK, m.writeRAW(dir_.file("out.db").c_str()));
  }
  writertest::Table out = writertest::readTable(dir_.file("out.db"));
  writertest::expectConsistent(out);
  EXPECT_EQ(t.records(), out.records());
}

// The same short header with eight blocks, blocks 3 to 8 in the window, and the prev links of
// blocks 4 to 8 damaged to 0, so that no two blocks of the run confirm each other: block 3's prev
// link, confirmed by block 2's next, still numbers the run. With block 3's prev link damaged too,
// nothing numbers the run, and the slots before it are read all the same.
TEST_F(LostHeader, BlocksBeforeAnUnlinkedRunAreKept) {
  pdxtest::TableBuilder t;
  t.version(3).headerSize(409).blockSizeCode(1).field(1, 12, "Name").field(4, 4, "N").field(6, 8, "Price");
  const uint32_t perBlock = (1024 - 6) / 24;
  for (uint32_t i = 0; i < perBlock * 7 + 5; ++i) {
    t.values({pdxtest::encodeAlpha(word(i), 12), pdxtest::encodeLong((int32_t)i * 3 + 1),
              pdxtest::encodeNumber(i * 0.75 + 2)});
  }
  const Bytes file = t.build();
  ASSERT_EQ(8u, t.blockCount());
  auto blockAt = [](uint32_t block) { return 409 + (block - 1) * 1024; };
  struct Case {
    const char *what;
    uint32_t firstCut;    // the prev links of this block and the ones after it are damaged
    uint32_t dataStart;   // where the numbering puts block 1
  };
  for (const Case &c : {Case{"block 3 keeps its prev link", 4, 409}, Case{"no prev link left", 3, blockAt(3)}}) {
    SCOPED_TRACE(c.what);
    Bytes damaged = file;
    std::fill(damaged.begin(), damaged.begin() + 409, 0);
    for (uint32_t b = c.firstCut; b <= 8; ++b) damaged[blockAt(b) + 2] = damaged[blockAt(b) + 3] = 0;
    pdxtest::writeFile(dir_.file("src.db"), damaged);
    {
      PdxPDataManager m(dir_.file("src.db").c_str(), nullptr, nullptr);
      ASSERT_EQ(PDX_OK, m.errorCode());
      ASSERT_FALSE(m.isHeaderValid());
      ASSERT_EQ(1024u, m.dataStore()->blockSize());
      EXPECT_EQ(c.dataStart, m.dataStore()->baseOffset());
      ASSERT_EQ(PDX_OK, m.writeRAW(dir_.file("out.db").c_str()));
    }
    writertest::Table out = writertest::readTable(dir_.file("out.db"));
    writertest::expectConsistent(out);
    std::vector<Bytes> got = out.records(), want = t.records();
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(want.size(), got.size());
    EXPECT_TRUE(want == got);
  }
}

}  // namespace
