// The record block writer: which records of a source block reach the output block, how they are
// laid out, and that the block declares exactly what it holds and never reads or writes past a
// block, a record or the part of a block that the file holds.
#include <math.h>

#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "PdxData.h"
#include "PdxHeader.h"
#include "PdxRecordHome.h"
#include "TestSupport.h"
#include "writer_helpers.h"

using pdxtest::Bytes;
using writertest::le16;

namespace {

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

PdxField field(uint32_t type, uint32_t len, uint32_t start) { return PdxField{type, len, start, start + len, 0}; }

// A source block of blockSize bytes holding the given records back to back, with its header.
Bytes sourceBlock(uint32_t blockSize, const std::vector<Bytes> &records, uint16_t lastRecordOffset) {
  Bytes b(blockSize, 0);
  writertest::put16(b, 0, 7);  // source chain numbers play no part in the output
  writertest::put16(b, 2, 9);
  writertest::put16(b, 4, lastRecordOffset);
  size_t at = 6;
  for (const Bytes &r : records) {
    for (uint8_t x : r) {
      if (at < b.size()) b[at] = x;
      ++at;
    }
  }
  return b;
}

struct Written {
  uint32_t result = 0;
  Bytes bytes;  // the block written, or nothing when no record was kept
};

// Runs writeRAW over one source block into memory that held other bytes: a block with a record
// kept is written whole, every byte of it, and one without is not written at all.
Written writeBlock(const Bytes &block, uint32_t recordSize, const PdxFieldList &fields, uint32_t usable,
                   uint16_t prev = 4, uint16_t next = 6) {
  PdxHeader header;
  header.setBlockSizeCode((uint8_t)(block.size() / 1024));
  header.setRecordSize((uint16_t)recordSize);
  PdxData data;
  data.load(block.data(), (uint32_t)block.size());
  PdxRecordHome home(&data, recordSize);
  Bytes out(block.size(), 0xEE);
  Written w;
  w.result = home.writeRAW(&header, out.data(), fields, prev, next, usable);
  if (w.result) {
    w.bytes = out;
  } else {
    EXPECT_EQ(out, Bytes(block.size(), 0xEE)) << "a block without a record kept is not written";
  }
  return w;
}

Bytes recordAt(const Bytes &out, uint32_t i, uint32_t size) {
  return Bytes(out.begin() + 6 + i * size, out.begin() + 6 + (i + 1) * size);
}

bool zeroFrom(const Bytes &out, size_t from) {
  for (size_t i = from; i < out.size(); ++i) {
    if (out[i] != 0) return false;
  }
  return true;
}

}  // namespace

TEST(RecordHome, CountsAndCopies) {
  Bytes block = sourceBlock(1024, {Bytes(30, 'a'), Bytes(30, 'b'), Bytes(30, 'c')}, 60);
  PdxData data;
  data.load(block.data(), 1024);
  PdxRecordHome home(&data, 30);
  EXPECT_EQ(home.getRecordCount(), 3u);
  EXPECT_EQ(home.lastRecordOffset(), 60u);
  // Each record is copied whole, in its place.
  const Written w = writeBlock(block, 30, {field(1, 30, 6)}, 1024);
  ASSERT_EQ(w.result, 3u);
  EXPECT_EQ(recordAt(w.bytes, 0, 30), Bytes(30, 'a'));
  EXPECT_EQ(recordAt(w.bytes, 2, 30), Bytes(30, 'c'));

  PdxRecordHome zero(&data, 0);
  EXPECT_EQ(zero.getRecordCount(), 0u);
  EXPECT_EQ(zero.countRecordsInside(1024, 1024), 0u);
}

TEST(RecordHome, RecordsInsideBlockAndFile) {
  struct Case {
    uint16_t lastRecordOffset;
    uint32_t usable;
    uint32_t inside;
  } cases[] = {
      {0, 1024, 1},       // lastRecordOffset 0: one record
      {60, 1024, 3},
      {1024, 1024, 0},    // at or above blockSize: none
      {2000, 1024, 0},
      {1020, 1024, 33},   // declares 35; only 33 end inside the block (6 + 33 * 30 = 996)
      {60, 66, 2},        // the file ends inside record three
      {60, 96, 3},        // ... exactly at its end
      {60, 6, 0},         // only the block header is in the file
      {60, 0, 0},         // the block lies past the end of the file
  };
  for (const Case &c : cases) {
    Bytes block = sourceBlock(1024, {}, c.lastRecordOffset);
    PdxData data;
    data.load(block.data(), 1024);
    PdxRecordHome home(&data, 30);
    EXPECT_EQ(home.countRecordsInside(1024, c.usable), c.inside) << c.lastRecordOffset << " " << c.usable;
  }
}

TEST(BlockWriter, DropsRecordWithBadLogicalAndDeclaresWhatItHolds) {
  // alpha 10, logical, long: three records, the second with the logical byte 0x82.
  const PdxFieldList fields = {field(1, 10, 6), field(9, 1, 16), field(4, 4, 17)};
  const Bytes r1 = cat({pdxtest::encodeAlpha("one", 10), {0x81}, pdxtest::encodeLong(1)});
  const Bytes r2 = cat({pdxtest::encodeAlpha("two", 10), {0x82}, pdxtest::encodeLong(2)});
  const Bytes r3 = cat({pdxtest::encodeAlpha("three", 10), {0x80}, pdxtest::encodeLong(3)});
  Written w = writeBlock(sourceBlock(1024, {r1, r2, r3}, 30), 15, fields, 1024);
  EXPECT_EQ(w.result, 2u);
  ASSERT_EQ(w.bytes.size(), 1024u);
  EXPECT_EQ(le16(w.bytes, 0), 6u);   // nextBlock as given
  EXPECT_EQ(le16(w.bytes, 2), 4u);   // prevBlock as given
  EXPECT_EQ(le16(w.bytes, 4), 15u);  // two records declared, not three
  EXPECT_EQ(recordAt(w.bytes, 0, 15), r1);
  EXPECT_EQ(recordAt(w.bytes, 1, 15), r3);
  EXPECT_TRUE(zeroFrom(w.bytes, 6 + 2 * 15));
}

// Kept records close ranks around every dropped one, whether the written record is the source
// record unchanged or its fields are reordered.
TEST(BlockWriter, KeptRecordsCloseRanksAroundDroppedOnes) {
  const char pattern[] = "KDKKDDKKKDK";  // K kept, D dropped (a bad logical)
  std::vector<Bytes> records;
  for (size_t i = 0; pattern[i]; ++i) {
    records.push_back(cat({pdxtest::encodeAlpha(std::to_string(i).c_str(), 4),
                           {(uint8_t)(pattern[i] == 'K' ? 0x81 : 0x05)}, pdxtest::encodeLong((int32_t)i)}));
  }
  const uint32_t size = 9;
  const Bytes block = sourceBlock(1024, records, (uint16_t)((records.size() - 1) * size));
  struct Layout {
    const char *what;
    PdxFieldList fields;
    bool reordered;
  } layouts[] = {
      {"as stored", {field(1, 4, 6), field(9, 1, 10), field(4, 4, 11)}, false},
      {"long first", {field(4, 4, 11), field(1, 4, 6), field(9, 1, 10)}, true},
  };
  for (const Layout &l : layouts) {
    Bytes expected;
    for (size_t i = 0; pattern[i]; ++i) {
      if (pattern[i] != 'K') continue;
      const Bytes &r = records[i];
      if (!l.reordered) {
        expected.insert(expected.end(), r.begin(), r.end());
      } else {
        expected.insert(expected.end(), r.begin() + 5, r.end());
        expected.insert(expected.end(), r.begin(), r.begin() + 5);
      }
    }
    Written w = writeBlock(block, size, l.fields, 1024);
    EXPECT_EQ(w.result, 7u) << l.what;
    ASSERT_EQ(w.bytes.size(), 1024u) << l.what;
    EXPECT_EQ(le16(w.bytes, 4), 6u * size) << l.what;
    EXPECT_EQ(Bytes(w.bytes.begin() + 6, w.bytes.begin() + 6 + expected.size()), expected) << l.what;
    EXPECT_TRUE(zeroFrom(w.bytes, 6 + expected.size())) << l.what;
  }
}

// A memo-type value: the inline bytes, then the leader.
Bytes leader(const Bytes &inlineBytes, uint32_t place, uint32_t length, uint16_t mod) {
  Bytes v = inlineBytes;
  for (uint32_t x : {place, length}) {
    for (int i = 0; i < 4; ++i) v.push_back((uint8_t)(x >> (8 * i)));
  }
  v.push_back((uint8_t)mod);
  v.push_back((uint8_t)(mod >> 8));
  return v;
}

TEST(BlockWriter, ValidityTestsByType) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // unusual: a value the format holds that few tables do, kept and told, and refused where the
  // narrow date test is asked for.
  struct Case {
    const char *what;
    uint8_t type;
    Bytes value;
    bool kept;
    bool unusual;
  } cases[] = {
      {"date 1 Jan 2010", 2, pdxtest::encodeDate(2010, 1, 1), true, false},
      {"blank date", 2, Bytes(4, 0), true, false},
      {"date 1 Jan 1500", 2, pdxtest::encodeDate(1500, 1, 1), true, false},
      {"date 31 Dec 2500", 2, pdxtest::encodeDate(2500, 12, 31), true, false},
      {"date 1 Jan of year 1", 2, pdxtest::encodeDate(1, 1, 1), true, true},
      {"date 12 Oct 1492", 2, pdxtest::encodeDate(1492, 10, 12), true, true},
      {"date 31 Dec 1499", 2, pdxtest::encodeDay(547498), true, true},
      {"date 1 Jan 2501", 2, pdxtest::encodeDay(913107), true, true},
      {"date 31 Dec 2999", 2, pdxtest::encodeDate(2999, 12, 31), true, true},
      {"date 31 Dec 9999", 2, pdxtest::encodeDate(9999, 12, 31), true, true},
      {"date 1 Jan 10000", 2, pdxtest::encodeDay(3652060), false, false},
      {"day 0, before year 1", 2, pdxtest::encodeDay(0), false, false},
      {"negative day", 2, pdxtest::encodeDay(0xFFFFFFFFu), false, false},
      {"time 23:59:59", 20, pdxtest::encodeTime(86399000), true, false},
      {"blank time", 20, Bytes(4, 0), true, false},
      {"time past 23:59:59", 20, pdxtest::encodeTime(86399001), false, false},
      {"number -12.5", 6, pdxtest::encodeNumber(-12.5), true, false},
      {"number 1e100", 6, pdxtest::encodeNumber(1e100), true, false},
      {"blank number", 6, Bytes(8, 0), true, false},
      {"number 1e101", 6, pdxtest::encodeNumber(1e101), false, false},
      {"number -1e101", 6, pdxtest::encodeNumber(-1e101), false, false},
      {"number NaN", 6, pdxtest::encodeNumber(nan), false, false},
      {"logical true", 9, {0x81}, true, false},
      {"blank logical", 9, {0x00}, true, false},
      {"logical 0x01", 9, {0x01}, false, false},
      {"text with a tab", 1, {'a', '\t', 'b', 0, 0, 0}, true, false},
      {"text with CR LF", 1, {'a', '\r', '\n', 'b', 0, 0}, true, false},
      {"text of lines, LF alone", 1, {'a', '\n', 'b', '\n', 'c', 0}, true, false},
      {"text filled, ending in CR LF", 1, {'a', 'b', 'c', 'd', '\r', '\n'}, true, false},
      {"text with 0x01", 1, {'a', 0x01, 'b', 0, 0, 0}, false, false},
      {"text with DEL", 1, {'a', 'b', 0x7F, 0, 0, 0}, false, false},
      {"text with a form feed", 1, {'a', 0x0C, 0, 0, 0, 0}, false, false},
      {"text with CR LF, then bytes after its end", 1, {'a', '\r', '\n', 0, 'x', 0}, false, false},
      {"long, never tested", 4, {0xFF, 0xFF, 0xFF, 0xFF}, true, false},
      {"short, never tested", 3, {0x00, 0x00}, true, false},
      {"timestamp, never tested", 21, Bytes(8, 0xFF), true, false},
      // A memo's inline text, then its leader: place in the memo file (a 4 KiB block and the
      // value's index), length, modification number.
      {"memo in block 2, index 3", 0x0C, leader({'n', 'o', 't', 'e'}, 0x2003, 40, 1), true, false},
      {"blank memo", 0x0C, Bytes(14, 0), true, false},
      {"memo held in the record", 0x0C, leader({'a', 'b', 0, 0}, 0, 2, 0), true, false},
      {"blob of 5000 bytes in block 7", 0x0D, leader({}, 0x7000, 5000, 2), true, false},
      {"memo placed inside a block", 0x0C, leader({'n', 'o', 't', 'e'}, 0x2403, 40, 1), false, false},
      {"memo of length 0", 0x0C, leader({'n', 'o', 't', 'e'}, 0x2003, 0, 1), false, false},
      {"graphic of 300 MB", 0x10, leader({}, 0x3000, 300u << 20, 1), false, false},
      {"OLE value in no block, too long for the record", 0x0F, leader({}, 0, 4000, 0), false, false},
      {"memo leader of noise", 0x0C, cat({pdxtest::encodeAlpha("note", 4), pdxtest::noise(10, 5)}), false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const uint32_t len = (uint32_t)c.value.size();
    // A sound alpha field before the tested one: the record goes with its only bad field. A sound
    // record before it, whose values are usual.
    const PdxFieldList fields = {field(1, 3, 6), field(c.type, len, 9)};
    const Bytes sound = cat({pdxtest::encodeAlpha("ok", 3), Bytes(len, 0)});
    const Bytes rec = cat({pdxtest::encodeAlpha("ok", 3), c.value});
    const Bytes block = sourceBlock(1024, {sound, rec}, (uint16_t)(3 + len));
    Written w = writeBlock(block, 3 + len, fields, 1024);
    EXPECT_EQ(w.result, c.kept ? 2u : 1u);
    if (c.kept) {
      EXPECT_EQ(recordAt(w.bytes, 1, 3 + len), rec);
    }

    // The same block with its unusual values told, and with the narrow date test.
    PdxHeader header;
    header.setBlockSizeCode(1);
    header.setRecordSize((uint16_t)(3 + len));
    PdxData data;
    data.load(block.data(), (uint32_t)block.size());
    PdxRecordHome home(&data, 3 + len);
    for (bool strict : {false, true}) {
      SCOPED_TRACE(strict ? "strict dates" : "dates of the format");
      std::vector<PdxUnusualValue> unusual;
      std::vector<uint8_t> rejected;
      std::vector<PdxRefusal> refusals;
      PdxValueTests tests;
      tests.strictDates = strict;
      tests.unusual = &unusual;
      Bytes out(1024, 0);
      const bool kept = c.kept && !(strict && c.unusual);
      EXPECT_EQ(home.writeRAW(&header, out.data(), fields, 0, 0, 1024, &rejected, &refusals, false, tests),
                kept ? 2u : 1u);
      if (kept) {
        EXPECT_EQ(recordAt(out, 1, 3 + len), rec);
      }
      ASSERT_EQ(refusals.size(), kept ? 0u : 1u);
      if (!kept) {
        EXPECT_EQ(refusals[0].index, 1u);
        EXPECT_EQ(refusals[0].field, 2u);
        EXPECT_EQ(rejected, rec);
      }
      if (kept && c.unusual) {
        ASSERT_EQ(unusual.size(), 1u);
        EXPECT_EQ(unusual[0].index, 1u);
        EXPECT_EQ(unusual[0].field, 2u);
        EXPECT_EQ(pdxtest::encodeDay(unusual[0].day), c.value);
      } else {
        EXPECT_TRUE(unusual.empty());
      }
    }
  }
}

TEST(BlockWriter, BlockWithNoRecordLeftIsNotWritten) {
  const PdxFieldList fields = {field(9, 1, 6)};
  struct Case {
    const char *what;
    Bytes block;
    uint32_t usable;
  } cases[] = {
      {"every record dropped", sourceBlock(1024, {{0x82}, {0x01}}, 1), 1024},
      {"lastRecordOffset at blockSize", sourceBlock(1024, {{0x81}}, 1024), 1024},
      {"block past the end of the file", sourceBlock(1024, {{0x81}}, 0), 0},
  };
  for (const Case &c : cases) {
    Written w = writeBlock(c.block, 1, fields, c.usable);
    EXPECT_EQ(w.result, 0u) << c.what;
    EXPECT_TRUE(w.bytes.empty()) << c.what;
  }
}

TEST(BlockWriter, FieldsSelectAndOrderTheWrittenBytes) {
  // Source records of 40 bytes; the field list covers 36 of them, the second range first.
  std::vector<Bytes> recs;
  for (uint8_t i = 0; i < 10; ++i) {
    Bytes r(40);
    for (uint8_t j = 0; j < 40; ++j) r[j] = (uint8_t)(i * 40 + j);
    recs.push_back(r);
  }
  const PdxFieldList fields = {field(0x18, 16, 6 + 20), field(0x18, 20, 6)};
  Written w = writeBlock(sourceBlock(1024, recs, 360), 40, fields, 1024);
  EXPECT_EQ(w.result, 10u);
  EXPECT_EQ(le16(w.bytes, 4), 9u * 36);  // ten records of 36 bytes declared, not eleven
  for (uint32_t i = 0; i < 10; ++i) {
    Bytes expect(recs[i].begin() + 20, recs[i].begin() + 36);
    expect.insert(expect.end(), recs[i].begin(), recs[i].begin() + 20);
    EXPECT_EQ(recordAt(w.bytes, i, 36), expect) << i;
  }
  EXPECT_TRUE(zeroFrom(w.bytes, 6 + 10 * 36));
}

TEST(BlockWriter, FieldOutsideTheRecordIsWrittenAsZerosAndNotTested) {
  // A record of 4 bytes; a logical field at record offset 6 lies outside it. Its bytes there
  // (0x82, the next record's first byte) are neither tested nor copied.
  const PdxFieldList fields = {field(4, 4, 6), field(9, 1, 12)};
  const Bytes r1 = pdxtest::encodeLong(5), r2 = {0x82, 0x82, 0x82, 0x82};
  Written w = writeBlock(sourceBlock(1024, {r1, r2}, 4), 4, fields, 1024);
  EXPECT_EQ(w.result, 2u);
  EXPECT_EQ(recordAt(w.bytes, 0, 5), cat({r1, {0}}));
  EXPECT_EQ(recordAt(w.bytes, 1, 5), cat({r2, {0}}));
  EXPECT_EQ(le16(w.bytes, 4), 5u);
}

TEST(BlockWriter, RecordsPastTheBlockOrTheFileAreNotWritten) {
  const PdxFieldList fields = {field(1, 100, 6)};
  std::vector<Bytes> recs(10, Bytes(100, 0x41));
  // lastRecordOffset 900 declares ten records; a 1024-byte block holds ten (6 + 1000).
  Written whole = writeBlock(sourceBlock(1024, recs, 900), 100, fields, 1024);
  EXPECT_EQ(whole.result, 10u);
  // lastRecordOffset 1000 declares eleven; the eleventh would end past the block.
  Written over = writeBlock(sourceBlock(1024, recs, 1000), 100, fields, 1024);
  EXPECT_EQ(over.result, 10u);
  EXPECT_EQ(le16(over.bytes, 4), 900u);
  // The file ends inside the fourth record.
  Written cut = writeBlock(sourceBlock(1024, recs, 900), 100, fields, 6 + 350);
  EXPECT_EQ(cut.result, 3u);
  EXPECT_EQ(le16(cut.bytes, 4), 200u);
  EXPECT_EQ(cut.bytes.size(), 1024u);
}

TEST(BlockWriter, WrittenRecordsLongerThanTheSourceRecordsStayInsideTheBlock) {
  // Overlapping recovered fields make the written record (60 bytes) longer than the source
  // record (30): only as many as fit the output block are written.
  const PdxFieldList fields = {field(1, 30, 6), field(1, 30, 6)};
  std::vector<Bytes> recs(33, Bytes(30, 0x42));
  Written w = writeBlock(sourceBlock(1024, recs, 32 * 30), 30, fields, 1024);
  EXPECT_EQ(w.result, (1024u - 6) / 60);
  EXPECT_EQ(w.bytes.size(), 1024u);
  EXPECT_EQ(le16(w.bytes, 4), (w.result - 1) * 60);
}
