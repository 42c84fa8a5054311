// Reading the source header and recoverHeader: trust, descriptor placement and entries, the
// reports, the returned image and where the data blocks start.
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdio.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "LLFile.h"
#include "PdxHeader.h"
#include "PdxRecover.h"
#include "RealTables.h"
#include "TestSupport.h"
#include "logger.h"

namespace {

using pdxtest::Bytes;
using pdxtest::Reports;
typedef std::vector<std::pair<uint8_t, uint8_t>> Descriptors;  // (type, length byte)

// The fixed part of a header with its descriptors where the version places them.
Bytes rawHeader(uint8_t version, uint16_t recordSize, const Descriptors &descriptors) {
  // Room is for 964 descriptors from 0x78 on, as nothing checks the bound. The buffer ends at
  // 2048, so the header alone has no data blocks after it; tests shorten or lengthen it to set
  // where the file ends.
  Bytes h(2048, 0);
  h[0x00] = (uint8_t)recordSize;
  h[0x01] = (uint8_t)(recordSize >> 8);
  // The field count is stored low byte first: 300 descriptors give 0x2C here and 0x01 in the next
  // byte.
  h[0x21] = (uint8_t)descriptors.size();
  h[0x22] = (uint8_t)(descriptors.size() >> 8);
  h[0x39] = version;
  size_t p = (version == 3 || version == 4) ? 0x58 : 0x78;
  for (const auto &d : descriptors) {
    h[p++] = d.first;
    h[p++] = d.second;
  }
  return h;
}

// alpha 20, long 4, number 8: 32 bytes a record.
pdxtest::TableBuilder sampleTable(uint8_t version, uint8_t blockSizeCode, uint32_t records) {
  // The values change with each record, so the blocks hold real variation for the passes to work
  // on. The block size code counts units of 1024 bytes: 4 builds blocks of 4096.
  pdxtest::TableBuilder t;
  t.version(version).blockSizeCode(blockSizeCode).field(1, 20, "Name").field(4, 4, "Qty").field(6, 8, "Price");
  for (uint32_t i = 0; i < records; ++i) {
    t.values({pdxtest::encodeAlpha("Item " + std::to_string(i), 20), pdxtest::encodeLong((int32_t)i * 7 + 1),
              pdxtest::encodeNumber(i * 1.25 + 3)});
  }
  return t;
}

// A file shorter than count is filled up with zeros, so the result can always be compared with a
// whole header image.
Bytes firstBytes(const Bytes &file, size_t count) {
  Bytes b(file.begin(), file.begin() + std::min(count, file.size()));
  b.resize(count, 0);
  return b;
}

Bytes imageOf(const PdxHeader &h) { return Bytes(h.image(), h.image() + 2048); }

class RecoverHeader : public ::testing::Test {
 protected:
  void SetUp() override { Reports::clear(); }
  void TearDown() override { close(); }
  // The old objects go first, so the file is not rewritten while an LLFile still holds it. Making
  // the PdxRecover already reads the header: isHeaderValid and headerClaims can be asked without
  // recoverHeader. Reports are not cleared here; a test that compares them in a loop has to do so
  // itself.
  void open(const Bytes &bytes) {
    close();
    source_ = bytes;
    pdxtest::writeFile(dir_.file("t.db"), bytes);
    file_.reset(new LLFile(dir_.file("t.db").c_str()));
    recover_.reset(new PdxRecover(file_.get(), &Reports::status, &Reports::progress));
  }
  // Reverse order of creation: recover_ was given a bare pointer to file_, so it must go before
  // the file does.
  void close() {
    header_.reset();
    recover_.reset();
    file_.reset();
  }
  // The fixture owns the returned header. The pointer is null when recovery fails, and otherwise
  // lasts only until the next recoverHeader, open or close.
  PdxHeader *recoverHeader() {
    header_.reset(recover_->recoverHeader(file_.get()));
    return header_.get();
  }

  // Declared first and so destroyed last, after the members that use a file inside it.
  pdxtest::ScratchDir dir_;
  Bytes source_;
  std::unique_ptr<LLFile> file_;
  std::unique_ptr<PdxRecover> recover_;
  std::unique_ptr<PdxHeader> header_;
};

// S: marks a status text and P: a progress value. A successful run gives this same list whether
// the header was trusted, corrected or rebuilt, so the tests share it.
const std::vector<std::string> kFullReports = {
    "S:Pass 1: calculating block size...", "P:0",  "S:done", "P:25", "S:Pass 2: calculating record size... ",
    "S:done", "P:50", "S:Pass 3: recovering metadata...", "S:done", "P:75"};

TEST_F(RecoverHeader, SoundHeaderIsHandedOnUnchanged) {
  open(sampleTable(7, 4, 300).build());
  ASSERT_TRUE(recover_->isHeaderValid());
  const PdxFieldList &f = recover_->headerClaims().fields;
  ASSERT_EQ(3u, f.size());
  // Starts count from 6, behind the header of a data block, not from 0: 6 + 20 = 26, 26 + 4 = 30,
  // 30 + 8 = 38. The last end less 6 is the record size, 32.
  const uint32_t types[] = {1, 4, 6}, starts[] = {6, 26, 30}, ends[] = {26, 30, 38};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(types[i], f[i].type);
    EXPECT_EQ(starts[i], f[i].start);
    EXPECT_EQ(ends[i], f[i].end);
    EXPECT_EQ(0u, f[i].ref_count);
  }

  PdxHeader *h = recoverHeader();
  ASSERT_NE(nullptr, h);
  EXPECT_EQ(0, recover_->errorCode());
  EXPECT_EQ(firstBytes(source_, 2048), imageOf(*h));
  EXPECT_EQ(2048u, recover_->blockRunStart());
  EXPECT_EQ(4096u, recover_->blockSize());
  EXPECT_EQ(kFullReports, Reports::all());
  PdxFieldList out;
  recover_->getFields(out);
  ASSERT_EQ(3u, out.size());
  EXPECT_EQ(30u, out[2].start);
}

// Only the record size is wrong: the blocks confirm the descriptors' own sum, 32, and the header's
// fields are the layout. The image keeps the source's bytes but for the record size.
TEST_F(RecoverHeader, RecordSizeAloneWrongIsConfirmedByTheBlocks) {
  Bytes file = sampleTable(7, 4, 400).build();  // 127 records a block, 4 blocks
  // The descriptors still sum to 32, so 33 breaks the match that trust needs while leaving every
  // field readable.
  file[0x00] = 33;
  open(file);
  ASSERT_FALSE(recover_->isHeaderValid());

  PdxHeader *h = recoverHeader();
  ASSERT_NE(nullptr, h);
  EXPECT_EQ(4096u, recover_->blockSize());
  EXPECT_EQ(2048u, recover_->blockRunStart());
  EXPECT_EQ(2048u, recover_->dataStart());
  // 16 also divides the 4064 bytes that 127 records take, but it would leave 26 of the 4090 usable
  // bytes free, enough for one more record. The exact lists make sure that no such divisor is
  // offered.
  EXPECT_EQ(std::vector<uint32_t>{32}, recover_->recordLengths().candidates);
  EXPECT_EQ(std::vector<uint32_t>{32}, recover_->recordLengths().ranked);
  EXPECT_TRUE(recover_->isHeaderLayoutConfirmed());
  EXPECT_EQ(kFullReports, Reports::all());

  // Built from the damaged bytes, not from a sound table, so any other byte that recovery touched
  // would show up as a difference.
  Bytes expected = firstBytes(file, 2048);
  expected[0x00] = 32;
  EXPECT_EQ(expected, imageOf(*h));
  PdxFieldList out;
  recover_->getFields(out);
  ASSERT_EQ(3u, out.size());
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(recover_->headerClaims().fields[i].type, out[i].type);
    EXPECT_EQ(recover_->headerClaims().fields[i].start, out[i].start);
    EXPECT_EQ(recover_->headerClaims().fields[i].len, out[i].len);
  }
}

// Nothing of the header is left: the image takes the geometry the blocks give and the fields the
// passes found, which cover the record in order.
TEST_F(RecoverHeader, LostHeaderIsRebuiltFromTheBlocks) {
  Bytes file = sampleTable(7, 4, 400).build();
  std::fill(file.begin(), file.begin() + 2048, 0);
  open(file);
  ASSERT_FALSE(recover_->isHeaderValid());

  PdxHeader *h = recoverHeader();
  ASSERT_NE(nullptr, h);
  EXPECT_FALSE(recover_->isHeaderLayoutConfirmed());
  EXPECT_EQ(4096u, recover_->blockSize());
  EXPECT_EQ(2048u, recover_->dataStart());
  EXPECT_EQ(kFullReports, Reports::all());
  PdxFieldList out;
  recover_->getFields(out);
  ASSERT_FALSE(out.empty());
  // Each field must begin where the one before it ended, starting at 6. How many fields there are
  // and of what type is left open; only gaps, overlaps and a wrong total fail.
  uint32_t at = 6;
  for (const PdxField &f : out) {
    EXPECT_EQ(at, f.start);
    at += f.len;
  }
  EXPECT_EQ(6u + 32, at);

  // All other bytes must stay zero, the version and the descriptors among them. The image states
  // how many fields there are but does not describe them, so a caller has to take the layout from
  // getFields.
  Bytes expected(2048, 0);
  expected[0x00] = 32;
  expected[0x02] = 0x00;  // headerSize 2048
  expected[0x03] = 0x08;
  expected[0x05] = 4;
  expected[0x0C] = 4;  // fileBlocks: block 1 to the end of the file
  expected[0x21] = (uint8_t)out.size();
  EXPECT_EQ(expected, imageOf(*h));
}

// Versions 5 and 9 share class 2, as 10 and 11 share class 3. The unknown versions 2 and 13 fall
// back to class 2 and are still trusted; the only trace is a record in the log.
TEST_F(RecoverHeader, VersionPlacesTheDescriptors) {
  struct Case {
    uint8_t version;
    uint32_t versionClass;
    bool unknown;
  };
  const Case cases[] = {{3, 0, false}, {4, 1, false}, {5, 2, false}, {9, 2, false}, {10, 3, false},
                        {11, 3, false}, {12, 4, false}, {2, 2, true}, {13, 2, true}};
  for (const Case &c : cases) {
    // One log for each version, so a record written for one case can't be found while checking
    // another.
    const std::string log = dir_.file("v" + std::to_string(c.version) + ".log");
    gLog().SwitchLogFile(log.c_str());
    gLog().Enable();
    // The log has to be on during open, because the version is judged when the PdxRecover is made;
    // this test never calls recoverHeader.
    open(sampleTable(c.version, 2, 10).build());
    gLog().SwitchLogFile("");
    SCOPED_TRACE(testing::Message() << "version " << (int)c.version);
    EXPECT_EQ(c.versionClass, recover_->headerClaims().versionClass);
    EXPECT_TRUE(recover_->isHeaderValid());
    ASSERT_EQ(3u, recover_->headerClaims().fields.size());
    // The last descriptor is the number field. Reading from the wrong offset for this version
    // would put other bytes here.
    EXPECT_EQ(6u, recover_->headerClaims().fields[2].type);
    char record[64];
    snprintf(record, sizeof record, "unknown file version: 0x%04x", c.version);
    EXPECT_EQ(c.unknown, pdxtest::readText(log).find(record) != std::string::npos);
  }
  // Spells out the expected text once by hand: 13 is written as four hex digits, 000d.
  EXPECT_NE(std::string::npos, pdxtest::readText(dir_.file("v13.log")).find("unknown file version: 0x000d"));
}

// A type whose length byte doesn't suit it becomes type 0 but keeps that length, so the fields
// after it stay in place: a long of 2 bytes turns into {0, 2}. Type 0x17 is the exception, as it
// takes 17 bytes whatever its length byte says.
TEST_F(RecoverHeader, DescriptorsBecomeEntries) {
  struct Case {
    uint8_t type, length;
    uint32_t entryType, entryLen;
  };
  const Case cases[] = {
      {4, 2, 0, 2},     {4, 4, 4, 4},     {1, 200, 1, 200}, {2, 4, 2, 4},     {2, 3, 0, 3},
      {3, 2, 3, 2},     {3, 4, 0, 4},     {5, 8, 5, 8},     {5, 4, 0, 4},     {6, 8, 6, 8},
      {9, 1, 9, 1},     {9, 8, 0, 8},     {20, 4, 20, 4},   {21, 8, 21, 8},   {22, 4, 22, 4},
      {22, 8, 0, 8},    {0x17, 4, 0x17, 17}, {0x17, 32, 0x17, 17}, {0x18, 10, 0x18, 10}, {12, 10, 12, 10},
  };
  for (const Case &c : cases) {
    // The leading alpha of 10 puts the tested field at 6 + 10 = 16. Record size 0 leaves the
    // header untrusted, which doesn't keep its entries from being read.
    open(rawHeader(7, 0, {{1, 10}, {c.type, c.length}}));
    SCOPED_TRACE(testing::Message() << "type " << (int)c.type << ", length " << (int)c.length);
    ASSERT_EQ(2u, recover_->headerClaims().fields.size());
    const PdxField &e = recover_->headerClaims().fields[1];
    EXPECT_EQ(c.entryType, e.type);
    EXPECT_EQ(c.entryLen, e.len);
    EXPECT_EQ(16u, e.start);
    EXPECT_EQ(16u + c.entryLen, e.end);
  }
}

// Descriptors wholly past the end of the file are no fields, and leave the header untrusted
// although the fields before them sum to its record size.
TEST_F(RecoverHeader, DescriptorsWhollyPastTheEndOfTheFileAreNoFields) {
  // Both counts exceed the 10 descriptors the file has room for: 11 by a single one, 0xFFFF by far
  // more than even a whole header could hold.
  for (uint16_t count : {11, 0xFFFF}) {
    Bytes h = rawHeader(7, 10, Descriptors(10, {1, 1}));
    h[0x21] = (uint8_t)count;
    h[0x22] = (uint8_t)(count >> 8);
    h.resize(0x78 + 20);
    open(h);
    SCOPED_TRACE(testing::Message() << count << " fields");
    EXPECT_FALSE(recover_->isHeaderValid());
    EXPECT_EQ(10u, recover_->headerClaims().fields.size());
  }
}

// Field 256 starts at 6 + 256 * 255 = 65286, which still fits 16 bits. The next would start at
// 65541 and wraps to 5, and its end is counted from the wrapped start: 260. The count of 300 also
// needs both of its bytes read.
TEST_F(RecoverHeader, StartsRunModulo65536) {
  open(rawHeader(7, 0, Descriptors(300, {1, 255})));
  const PdxFieldList &f = recover_->headerClaims().fields;
  ASSERT_EQ(300u, f.size());
  EXPECT_EQ(6u + 256 * 255, f[256].start);
  EXPECT_EQ((6u + 257 * 255) % 65536, f[257].start);
  EXPECT_EQ(f[257].start + 255, f[257].end);
  EXPECT_FALSE(recover_->isHeaderValid());
}

TEST_F(RecoverHeader, TrustNeedsFieldsAddingUpToTheRecordSize) {
  struct Case {
    const char *what;
    Descriptors descriptors;
    uint16_t recordSize;
    bool trusted;
  };
  // No fields sum to 0 and so match a record size of 0, yet that is refused. The long of 2 bytes
  // adds up as well and fails on its length alone. Type 0x17 adds 17: 10 + 17 = 27 passes, 10 + 4
  // = 14 does not.
  const Case cases[] = {
      {"alpha 20, long 4, number 8", {{1, 20}, {4, 4}, {6, 8}}, 32, true},
      {"one byte more declared", {{1, 20}, {4, 4}, {6, 8}}, 33, false},
      {"no fields, record size 0", {}, 0, false},
      {"BCD counted as 17 bytes", {{1, 10}, {0x17, 4}}, 27, true},
      {"BCD counted by its length byte", {{1, 10}, {0x17, 4}}, 14, false},
      {"long of 2 bytes: no length a long can have", {{4, 2}}, 2, false},
  };
  for (const Case &c : cases) {
    open(rawHeader(7, c.recordSize, c.descriptors));
    EXPECT_EQ(c.trusted, recover_->isHeaderValid()) << c.what;
  }
}

// A descriptor is trusted only with a type code of the format and a length that type can have,
// even when the widths add up to the record size.
TEST_F(RecoverHeader, TrustNeedsAKnownTypeWithAnAllowedLength) {
  struct Case {
    uint8_t type, length;
    bool allowed;
  };
  const Case cases[] = {
      {0x01, 1, true},    {0x01, 255, true},  {0x01, 0, false},   {0x18, 1, true},    {0x18, 0, false},
      {0x02, 4, true},    {0x02, 8, false},   {0x03, 2, true},    {0x03, 4, false},   {0x04, 4, true},
      {0x04, 2, false},   {0x05, 8, true},    {0x05, 4, false},   {0x06, 8, true},    {0x06, 4, false},
      {0x09, 1, true},    {0x09, 2, false},   {0x14, 4, true},    {0x14, 8, false},   {0x15, 8, true},
      {0x15, 4, false},   {0x16, 4, true},    {0x16, 2, false},   {0x0C, 10, true},   {0x0C, 9, false},
      {0x0D, 10, true},   {0x0D, 9, false},   {0x0E, 240, true},  {0x0E, 1, false},   {0x0F, 10, true},
      {0x0F, 0, false},   {0x10, 11, true},   {0x10, 9, false},   {0x17, 0, true},    {0x17, 32, true},
      {0x17, 33, false},  {0x00, 4, false},   {0x07, 4, false},   {0x08, 4, false},   {0x0A, 4, false},
      {0x0B, 4, false},   {0x11, 4, false},   {0x13, 4, false},   {0x19, 4, false},   {0xFF, 4, false},
  };
  for (const Case &c : cases) {
    // The record size is made to match in every case, so only the type and length can decide the
    // outcome. For type 0x17 the length byte may run from 0 to 32, but the width stays 17.
    const uint32_t width = c.type == 0x17 ? 17 : c.length;
    open(rawHeader(7, (uint16_t)(10 + width), {{1, 10}, {c.type, c.length}}));
    EXPECT_EQ(c.allowed, recover_->isHeaderValid()) << "type 0x" << std::hex << (int)c.type << std::dec << ", length "
                                                    << (int)c.length;
  }
}

// A header of zeros has no fields and says nothing; the blocks after it do not make it trusted.
TEST_F(RecoverHeader, AllZeroHeaderIsNotTrusted) {
  open(Bytes(2048, 0));
  EXPECT_FALSE(recover_->isHeaderValid());
  Bytes file = sampleTable(7, 2, 100).build();
  std::fill(file.begin(), file.begin() + 2048, 0);
  open(file);
  EXPECT_FALSE(recover_->isHeaderValid());
  EXPECT_TRUE(recover_->headerClaims().fields.empty());
}

// Every real table shipped with the project is trusted as it is: the trust rules refuse only
// what no engine writes.
TEST_F(RecoverHeader, EveryRealTableIsTrusted) {
  const std::vector<pdxtest::RealTable> tables = pdxtest::loadRealTables();
  // Without this, an empty list would let the loop pass without checking a single table.
  ASSERT_FALSE(tables.empty());
  for (const pdxtest::RealTable &t : tables) {
    open(pdxtest::readFile(pdxtest::fixturePath(t.localPath)));
    EXPECT_TRUE(recover_->isHeaderValid()) << t.localPath;
  }
}

TEST_F(RecoverHeader, DescriptorsPastTheEndOfTheFileReadAsZero) {
  Bytes h = rawHeader(7, 0, {{1, 10}, {4, 4}});
  // The file ends at 0x7B, between the type byte at 0x7A and its length. A descriptor that is
  // partly there still counts as a field, unlike one wholly past the end.
  h.resize(0x78 + 3);  // the second descriptor's length byte is missing
  open(h);
  ASSERT_EQ(2u, recover_->headerClaims().fields.size());
  EXPECT_EQ(0u, recover_->headerClaims().fields[1].type);  // long with length 0
  EXPECT_EQ(0u, recover_->headerClaims().fields[1].len);
}

TEST_F(RecoverHeader, NoBlockSizeEndsWithMinusThree) {
  // The first file stops right where blocks would begin, and the second is shorter than a header.
  // Neither header is trusted, so its block size code isn't relied on and there are no blocks to
  // work it out from.
  const Bytes damaged[] = {rawHeader(7, 33, {{1, 20}, {4, 4}, {6, 8}}), Bytes(100, 0)};
  for (const Bytes &file : damaged) {
    Reports::clear();
    open(file);
    EXPECT_EQ(nullptr, recoverHeader());
    EXPECT_EQ(-3, recover_->errorCode());
    EXPECT_EQ(0u, recover_->blockSize());
    // The pass ends with the error text, with no done and no further progress value after it.
    EXPECT_EQ((std::vector<std::string>{"S:Pass 1: calculating block size...", "P:0", "S:Cant determine block size."}),
              Reports::all());
  }
}

TEST_F(RecoverHeader, NullCallbacksAreSkipped) {
  open(rawHeader(7, 33, {{1, 20}}));
  // Replaces the object that open made with callbacks, over the same file. One failing and one
  // successful run follow, so both paths are covered; the empty list at the end also shows that
  // making a PdxRecover reports nothing.
  recover_.reset(new PdxRecover(file_.get(), nullptr, nullptr));
  EXPECT_EQ(nullptr, recoverHeader());
  EXPECT_EQ(-3, recover_->errorCode());
  open(sampleTable(7, 2, 100).build());
  recover_.reset(new PdxRecover(file_.get(), nullptr, nullptr));
  EXPECT_NE(nullptr, recoverHeader());
  EXPECT_TRUE(Reports::all().empty());
}

// Trust rests on the fields and the record size, not on the block size code, so these headers stay
// trusted. The size is then found from the blocks, and its code, 4 for 4096 bytes, is the one byte
// changed in the image.
TEST_F(RecoverHeader, UnusableBlockSizeCodeOfATrustedHeaderIsSearchedFor) {
  for (uint8_t code : {0, 33, 255}) {
    SCOPED_TRACE(testing::Message() << "code " << (int)code);
    Bytes file = sampleTable(7, 4, 400).build();
    file[0x05] = code;
    open(file);
    ASSERT_TRUE(recover_->isHeaderValid());
    PdxHeader *h = recoverHeader();
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(0, recover_->errorCode());
    EXPECT_EQ(2048u, recover_->blockRunStart());
    Bytes expected = firstBytes(file, 2048);
    expected[0x05] = 4;
    EXPECT_EQ(expected, imageOf(*h));
  }
  // Nothing to find.
  Bytes file = rawHeader(7, 32, {{1, 20}, {4, 4}, {6, 8}});
  // There is space behind the header, but it holds only zeros. Even a trusted header then ends
  // with -3.
  file.resize(20000, 0);
  open(file);
  ASSERT_TRUE(recover_->isHeaderValid());
  EXPECT_EQ(nullptr, recoverHeader());
  EXPECT_EQ(-3, recover_->errorCode());
}

TEST_F(RecoverHeader, TrustedHeaderSizePlacesTheBlocks) {
  struct Case {
    const char *what;
    uint8_t version;
    uint16_t builtHeaderSize;  // 0: 2048
    int patchedHeaderSize;     // -1: as built
    uint32_t runStart;
  };
  // Three descriptors from 0x78 end at 0x78 + 6 = 126. A header size of 125 would cut into them
  // and one of 65000 lies past the end of the file, so both fall back to 2048. 126 is just large
  // enough and is taken as it stands.
  const Case cases[] = {
      {"version 3, 305 bytes", 3, 305, -1, 305},
      {"4096 bytes", 12, 4096, -1, 4096},
      {"2048 bytes", 7, 0, -1, 2048},
      {"ends inside the descriptors", 7, 0, 0x78 + 5, 2048},
      {"ends with the descriptors", 7, 0, 0x78 + 6, 0x78 + 6},
      {"beyond the file", 7, 0, 65000, 2048},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Reports::clear();
    Bytes file = sampleTable(c.version, 1, 200).headerSize(c.builtHeaderSize).build();
    // Patched after building, so the blocks stay at 2048 and only the stated size changes.
    if (c.patchedHeaderSize >= 0) {
      file[0x02] = (uint8_t)c.patchedHeaderSize;
      file[0x03] = (uint8_t)(c.patchedHeaderSize >> 8);
    }
    open(file);
    ASSERT_TRUE(recover_->isHeaderValid());
    PdxHeader *h = recoverHeader();
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(c.runStart, recover_->blockRunStart());
    EXPECT_EQ(1024u, recover_->blockSize());
    // The image keeps the stated header size even where the run start fell back to 2048.
    EXPECT_EQ(firstBytes(file, 2048), imageOf(*h));
    EXPECT_EQ(kFullReports, Reports::all());
  }
}

TEST_F(RecoverHeader, RunBeforeTheWindowStillYieldsTheRecordLength) {
  // Blocks from 305 hold 31 records of 32 bytes; those inside the window offer every length that
  // fits, 32 among them, and 32 divides every one of them and fills the full ones.
  open(sampleTable(3, 1, 400).headerSize(305).build());
  ASSERT_NE(nullptr, recoverHeader());
  const std::vector<uint32_t> &c = recover_->recordLengths().candidates;
  EXPECT_NE(c.end(), std::find(c.begin(), c.end(), 32u));
  const std::vector<uint32_t> &r = recover_->recordLengths().ranked;
  EXPECT_NE(r.end(), std::find(r.begin(), r.end(), 32u));
  // In a full block the last of 31 records starts 30 * 32 = 960 bytes after the first, so a length
  // that doesn't divide 960 can't be right. Smaller divisors may be ranked beside 32.
  for (uint32_t d : r) EXPECT_EQ(0u, 960 % d) << d;
}

TEST_F(RecoverHeader, LongHeaderKeepsItsBytesBeyondTheImage) {
  const Bytes file = sampleTable(12, 2, 50).headerSize(4096).build();
  open(file);
  PdxHeader *h = recoverHeader();
  ASSERT_NE(nullptr, h);
  EXPECT_EQ(4096u, h->heldSize());
  // The first byte beyond the 2048 of the image, one in the middle and the last of the header.
  for (uint32_t off : {2048u, 3000u, 4095u}) {
    // Preset to a value other than zero, so a byteAt that returns true without storing anything is
    // noticed where the file holds a zero.
    uint8_t b = 0xAA;
    ASSERT_TRUE(h->byteAt(off, b));
    EXPECT_EQ(file[off], b);
  }

  // A header size beyond the file: the tail stops at the end of the file.
  Bytes cut = file;
  cut.resize(3000);
  // open deletes the header that h points to, so h has to be fetched again. The blocks are cut off
  // too, but the trusted header's own block size code is enough for recovery to succeed.
  open(cut);
  h = recoverHeader();
  ASSERT_NE(nullptr, h);
  EXPECT_EQ(3000u, h->heldSize());
}

}  // namespace
