// The tests' writers of a table's siblings (support/SiblingWriters.h), read back by readers they
// share nothing with: a .VAL by the library's own reader of the file, a .PX by pxlib (where the
// build has it) and by a walk of its blocks, a .MB by following its leaders.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "PdxVALRecover.h"
#include "SiblingWriters.h"
#include "TableWalk.h"
#include "TestSupport.h"

#ifdef PDX_SIBLINGS_PXLIB
extern "C" {
#include <paradox.h>
}
#endif

using pdxtest::Bytes;
using pdxtest::FieldSpec;

namespace {

// Reads four bytes, lowest first, so FF 10 00 00 gives 0x10FF. There is no bounds check: off + 4
// must lie within the bytes, which is why the memo test asserts sizes before it follows an offset.
uint32_t le32(const Bytes &b, size_t off) {
  return (uint32_t)b[off] | ((uint32_t)b[off + 1] << 8) | ((uint32_t)b[off + 2] << 16) | ((uint32_t)b[off + 3] << 24);
}

// A table of rising IDs in 1 KiB blocks, 30 records a block: ten blocks of 300 records.
pdxtest::TableBuilder keyedTable(uint32_t records = 300) {
  pdxtest::TableBuilder t;
  // A record is 4 + 12 + 8 = 24 bytes, so a 1 KiB block has room for more than 30. The count is
  // fixed here so that the number of blocks, and with it the number of index entries, follows from
  // the record count alone.
  t.version(12).blockSizeCode(1).recordsPerBlock(30);
  t.field(0x04, 4, "Id").field(0x01, 12, "Code").field(0x06, 8, "Amount");
  // IDs run 1, 4, 7 and so on, strictly rising, so record 30, the first of the second block, has
  // ID 91.
  for (uint32_t i = 0; i < records; ++i)
    t.values({pdxtest::encodeLong((int32_t)(i * 3 + 1)), pdxtest::encodeAlpha("C" + std::to_string(i), 12),
              pdxtest::encodeNumber(i * 1.25)});
  return t;
}

// The label becomes part of the test's name, so it must be unique and made of letters, digits and
// underscores. The entries of required are zero-based field positions, in the order in which the
// reader should return the check records.
struct ValCase {
  const char *label;
  std::vector<FieldSpec> fields;
  std::vector<uint16_t> numbers;  // empty: 1 to n
  std::vector<uint8_t> required;
};

class SiblingVal : public ::testing::TestWithParam<ValCase> {};

TEST_P(SiblingVal, ReadsBackThroughTheLibrarysReader) {
  const ValCase &c = GetParam();
  pdxtest::ScratchDir dir;
  const std::string path = dir.file("T.VAL");
  const std::string tablePath = "C:\\DATA\\ORDERS.DB";
  pdxtest::writeFile(path, pdxtest::buildValFile(c.fields, tablePath, c.numbers, c.required));

  PdxVALRecover val;
  ASSERT_EQ(0, val.openVAL(path.c_str()));
  EXPECT_EQ(val.storedTablePath(), tablePath);
  // These sizes are asserted, not expected, because the loop below indexes the reader's lists by
  // the case's field count.
  ASSERT_EQ(val.fieldCount(), c.fields.size());
  ASSERT_EQ(val.names().size(), c.fields.size());
  for (size_t i = 0; i < c.fields.size(); ++i) {
    EXPECT_EQ(val.fieldNumbers()[i], c.numbers.empty() ? i + 1 : c.numbers[i]) << i;
    // The word holds the type in its low byte and the length in its high byte: type 0x17 with
    // length 4 is 0x0417.
    EXPECT_EQ(val.typeWords()[i], c.fields[i].type | c.fields[i].len << 8) << i;
    EXPECT_EQ(val.names()[i], c.fields[i].name) << i;
  }
  ASSERT_EQ(val.checks().size(), c.required.size());
  for (size_t i = 0; i < c.required.size(); ++i) {
    EXPECT_EQ(val.checks()[i].fieldIndex, c.required[i]);
    EXPECT_TRUE(val.checks()[i].block.empty());
  }
  EXPECT_TRUE(val.references().empty());
  EXPECT_EQ(val.trailerMarker(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Files, SiblingVal,
    ::testing::Values(
        ValCase{"one_field", {{0x01, 20, "Name"}}, {}, {0}},
        // The field numbers of a restructured table are its field IDs, not positions; a BCD
        // field's length byte is its precision.
        ValCase{"restructured",
                {{0x06, 8, "OrderNo"}, {0x17, 4, "Amount"}, {0x02, 4, "Sale Date"}, {0x0C, 40, "Notes"}, {0x09, 1, "Paid"}},
                {1, 8, 2, 4, 6},
                {0, 2}},
        ValCase{"no_checks", {{0x04, 4, "Id"}, {0x01, 255, "Text"}}, {}, {}}),
    [](const ::testing::TestParamInfo<ValCase> &i) { return std::string(i.param.label); });

// Block number, record count and the zero after the key of an index entry: big-endian, top bit
// flipped.
uint16_t entryNumber(const Bytes &px, size_t at) { return (uint16_t)(((px[at] << 8) | px[at + 1]) ^ 0x8000); }

TEST(SiblingIndex, HoldsOneEntryPerDataBlockInTheTablesHeaderLayout) {
  const pdxtest::TableBuilder t = keyedTable();
  const Bytes table = t.build();
  const Bytes px = pdxtest::buildPrimaryIndex(table, 2);
  ASSERT_GE(px.size(), 2048u + 1024u);
  // The key is Id and Code, 4 + 12 bytes; three 16-bit numbers follow it, which makes an entry 22
  // bytes.
  const uint32_t keyLength = 16, entry = keyLength + 6;
  EXPECT_EQ(pdxtest::walkLe16(px, 0x00), entry);
  EXPECT_EQ(pdxtest::walkLe16(px, 0x02), 2048);
  EXPECT_EQ(px[0x04], 1) << "file type of a primary index";
  // The index's record count is its number of entries, one for each data block: 300 / 30 = 10.
  EXPECT_EQ(pdxtest::walkLe32(px, 0x06), 10u);
  EXPECT_EQ(pdxtest::walkLe16(px, 0x1E), 1) << "root block";
  EXPECT_EQ(px[0x20], 1) << "levels";
  EXPECT_EQ(pdxtest::walkLe16(px, 0x21), 2) << "key fields";
  EXPECT_EQ(px[0x39], 12);
  EXPECT_EQ(px[0x58], 0x04);
  EXPECT_EQ(px[0x59], 4);
  EXPECT_EQ(px[0x5A], 0x01);
  EXPECT_EQ(px[0x5B], 12);

  const size_t block = 2048;
  // The block stores where its last entry starts, counted from the first, so ten entries give 9 *
  // 22 = 198, not 220.
  EXPECT_EQ(pdxtest::walkLe16(px, block + 4), 9 * entry) << "ten entries in the root block";
  for (uint32_t b = 0; b < 10; ++b) {
    const size_t at = block + 6 + b * entry;
    // The key fields come first in the record, so the first 16 bytes of record b * 30 are the key
    // expected for block b + 1.
    EXPECT_EQ(Bytes(px.begin() + (long)at, px.begin() + (long)(at + keyLength)),
              Bytes(t.records()[b * 30].begin(), t.records()[b * 30].begin() + keyLength))
        << "first key of block " << b + 1;
    EXPECT_EQ(entryNumber(px, at + keyLength), b + 1);
    EXPECT_EQ(entryNumber(px, at + keyLength + 2), 30);
    EXPECT_EQ(entryNumber(px, at + keyLength + 4), 0);
  }
}

TEST(SiblingIndex, GrowsItsBlocksToHoldEveryEntry) {
  // 300 blocks of one record: 300 entries of 10 bytes need a 4 KiB block.
  pdxtest::TableBuilder t = keyedTable(300);
  // Replaces the 30 set by keyedTable; it must come before build(), which lays out the blocks.
  t.recordsPerBlock(1);
  const Bytes px = pdxtest::buildPrimaryIndex(t.build(), 1);
  ASSERT_FALSE(px.empty());
  EXPECT_EQ(px[0x05], 4);
  EXPECT_EQ(pdxtest::walkLe16(px, 0x0C), 1) << "one block";
  // Entries here have a 4-byte key and take 10 bytes, so the last of 300 starts at 2990. With the
  // six bytes of block header they fill 3006 bytes, more than 2 KiB holds.
  EXPECT_EQ(pdxtest::walkLe16(px, 2048 + 4), 299 * 10);
}

// The table has three fields, so a key of four cannot be made; a hundred zero bytes are no table
// at all. The writer reports both by returning no bytes.
TEST(SiblingIndex, NoIndexOfMoreKeyFieldsThanTheTableHas) {
  EXPECT_TRUE(pdxtest::buildPrimaryIndex(keyedTable().build(), 4).empty());
  EXPECT_TRUE(pdxtest::buildPrimaryIndex(Bytes(100, 0), 1).empty());
}

#ifdef PDX_SIBLINGS_PXLIB
// Takes pxlib's messages and drops them; the test sees failures by the return values instead.
void quiet(pxdoc_t *, int, const char *, void *) {}

TEST(SiblingIndex, PxlibReadsItsEntries) {
  const pdxtest::TableBuilder t = keyedTable();
  const Bytes px = pdxtest::buildPrimaryIndex(t.build(), 1);
  // The stream reads px's own memory, so px must outlive it. Opened for reading, it does not write
  // there, which is what makes the const_cast acceptable.
  FILE *fp = fmemopen(const_cast<uint8_t *>(px.data()), px.size(), "rb");
  ASSERT_NE(fp, nullptr);
  pxdoc_t *doc = PX_new2(quiet, nullptr, nullptr, nullptr);
  ASSERT_NE(doc, nullptr);
  ASSERT_EQ(PX_open_fp(doc, fp), 0);
  EXPECT_EQ(doc->px_head->px_filetype, 1);
  EXPECT_EQ(doc->px_head->px_indexroot, 1);
  EXPECT_EQ(doc->px_head->px_numindexlevels, 1);
  ASSERT_EQ(PX_read_primary_index(doc), 0);
  // pxlib keeps an index's entries as the document's data.
  ASSERT_EQ(doc->px_datalen, 10);
  const pxpindex_t *entries = (const pxpindex_t *)doc->px_data;
  for (int b = 0; b < 10; ++b) {
    EXPECT_EQ(entries[b].blocknumber, b + 1);
    EXPECT_EQ(entries[b].numrecords, 30);
    EXPECT_EQ(entries[b].level, 1);
  }
  // pxlib leaves each entry's copy of its key to the caller.
  for (int b = 0; b < doc->px_datalen; ++b) doc->free(doc, entries[b].data);
  // The keys were released above while the document still held the entry array and its free
  // function; the document goes next, and the stream it reads from last.
  PX_close(doc);
  PX_delete(doc);
  fclose(fp);
}
#endif

TEST(SiblingMemo, LeadersPointAtTheirValues) {
  pdxtest::MemoFileBuilder mb;
  const std::string text = "Called about the order of 12 May; wants it delivered on Tuesday.";
  const Bytes big(5000, 0xAB);
  const Bytes memo = mb.addText(text, 20);
  const Bytes blob = mb.add(big, 10);
  const Bytes blank = mb.addText("", 20);
  const Bytes &file = mb.bytes();

  EXPECT_EQ(Bytes(memo.begin(), memo.begin() + 10), Bytes(text.begin(), text.begin() + 10)) << "the memo's start";
  // An empty text gives a field of zeros and takes no room in the file, as the size checked at the
  // end confirms.
  EXPECT_EQ(blank, Bytes(20, 0));
  struct Leader {
    const Bytes *field;
    const uint8_t *value;
    size_t size;
  };
  for (const Leader &l : {Leader{&memo, (const uint8_t *)text.data(), text.size()}, Leader{&blob, big.data(), big.size()}}) {
    const Bytes &f = *l.field;
    // The leader is the field's last ten bytes. The 20-byte memo field keeps ten bytes of text
    // before it; the 10-byte blob field is all leader, so lead is 0.
    const size_t lead = f.size() - 10;
    const uint32_t offset = le32(f, lead);
    EXPECT_EQ(offset & 0xFF, 0xFFu) << "a block of its own";
    // Clearing the low byte leaves the block's place in the file: 0x10FF points at 0x1000.
    const size_t at = offset & ~0xFFu;
    EXPECT_EQ(at % 4096, 0u);
    // Nine bytes stand before the value: type (1), count of 4 KiB blocks (2), length (4) and
    // modification number (2). This assertion guards the reads and the memcmp below.
    ASSERT_LE(at + 9 + l.size, file.size());
    EXPECT_EQ(le32(f, lead + 4), l.size);
    EXPECT_EQ(file[at], 2) << "a single-value block";
    EXPECT_EQ(le32(file, at + 3), l.size);
    // Header and value are rounded up to whole blocks: 9 + 64 bytes take one, 9 + 5000 take two.
    EXPECT_EQ(pdxtest::walkLe16(file, at + 1) * 4096u, (9 + l.size + 4095) / 4096 * 4096) << "its 4 KiB blocks";
    EXPECT_EQ(pdxtest::walkLe16(file, at + 7), pdxtest::walkLe16(f, lead + 8)) << "modification number";
    EXPECT_EQ(memcmp(&file[at + 9], l.value, l.size), 0);
  }
  EXPECT_EQ(file.size(), 4096u * 4) << "the header block, one block for the memo, two for the blob";
}

}  // namespace
