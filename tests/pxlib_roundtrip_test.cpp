// Tables written by pxlib, repaired by the library, read back by pxlib: the repaired table must
// carry the same fields and exactly the records of the source, or, where values were damaged
// on purpose, exactly the records whose values are sound.
#include <gtest/gtest.h>
#include <math.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "PxlibSupport.h"
#include "RepairRun.h"
#include "TableChecks.h"
#include "TableWalk.h"
#include "TestSupport.h"

using pdxtest::Bytes;
using pdxtest::ScratchDir;
using pxtest::PxField;
using pxtest::PxRead;
using pxtest::PxTableLayout;

namespace {

// Every type pxlib writes. Names hold blanks, a slash and a backslash: the repaired table
// carries them as they are.
std::vector<PxField> allTypes() {
  return {
      {"Name Alpha", pxfAlpha, 20, 0}, {"Born/Date", pxfDate, 4, 0},   {"Count\\Short", pxfShort, 2, 0},
      {"Long", pxfLong, 4, 0},          {"Price", pxfCurrency, 8, 0},   {"Ratio", pxfNumber, 8, 0},
      {"Flag", pxfLogical, 1, 0},       {"At Time", pxfTime, 4, 0},     {"Stamp", pxfTimestamp, 8, 0},
      {"Id", pxfAutoInc, 4, 0},         {"Raw", pxfBytes, 6, 0},        {"Amount", pxfBCD, 17, 2},
  };
}

std::vector<PxField> narrow() { return {{"C", pxfAlpha, 3, 0}, {"N", pxfLong, 4, 0}}; }

std::vector<PxField> wide() {
  return {{"Text A", pxfAlpha, 255, 0}, {"Text B", pxfAlpha, 255, 0}, {"When", pxfDate, 4, 0},
          {"Text C", pxfAlpha, 200, 0}, {"Value", pxfNumber, 8, 0},   {"Ok", pxfLogical, 1, 0}};
}

int recordSize(const std::vector<PxField> &fields) {
  int n = 0;
  for (const PxField &f : fields) n += f.len;
  return n;
}

int perBlock(const std::vector<PxField> &fields, int blockKiB) { return (blockKiB * 1024 - 6) / recordSize(fields); }

struct Lcg {
  uint32_t s;
  explicit Lcg(uint32_t seed) : s(seed * 2654435761u + 1) {}
  uint32_t next() {
    s = s * 1664525u + 1013904223u;
    return s >> 8;
  }
};

// Record i of a table: sound values of every type through pxlib's own encoders, the edges of
// the value tests among them, and a blank now and then in every field.
Bytes makeRecord(pxtest::PxEncoder &enc, const std::vector<PxField> &fields, int i) {
  Bytes rec((size_t)recordSize(fields), 0);
  Lcg r((uint32_t)i);
  size_t off = 0;
  for (size_t j = 0; j < fields.size(); ++j) {
    const PxField &f = fields[j];
    uint8_t *at = rec.data() + off;
    off += (size_t)f.len;
    if ((i + (int)j) % 7 == 3 && f.type != pxfAutoInc) continue;  // blank
    switch (f.type) {
      case pxfAlpha: {
        std::string text = "r" + std::to_string(i) + "-f" + std::to_string(j) + " \xe9\xfc/";
        for (uint32_t k = r.next() % 40; k > 0; --k) text.push_back((char)('a' + r.next() % 26));
        enc.alpha(at, f.len, text);
        break;
      }
      case pxfDate: {
        long day = enc.dayNumber(1500, 1, 1) + (long)(r.next() % 365000);
        if (i % 11 == 0) day = enc.dayNumber(1500, 1, 1);
        if (i % 13 == 0) day = enc.dayNumber(2500, 12, 31);
        enc.longValue(at, (int32_t)day);
        break;
      }
      case pxfShort:
        enc.shortValue(at, (int16_t)((int)(r.next() % 65535) - 32767));
        break;
      case pxfLong:
        enc.longValue(at, (int32_t)(r.next() * 257u - 1000000u));
        break;
      case pxfCurrency:
        enc.doubleValue(at, ((double)(r.next() % 2000000) - 1000000.0) / 100.0);
        break;
      case pxfNumber: {
        static const double edges[] = {1e100, -1e100, 0.0, -0.5, 1e-300, 3.141592653589793, -2.5e99};
        double v = ((double)r.next() - 8e6) * 1.2345e3;
        if (i % 5 == 0) v = edges[(i / 5) % 7];
        enc.doubleValue(at, v);
        break;
      }
      case pxfLogical:
        enc.logical(at, (r.next() & 1) != 0);
        break;
      case pxfTime: {
        uint32_t ms = r.next() % 86399001u;
        if (i % 9 == 0) ms = 86399000u;
        if (i % 10 == 0) ms = 0;
        enc.longValue(at, (int32_t)ms);
        break;
      }
      case pxfTimestamp:
        enc.doubleValue(at, (double)enc.dayNumber(1990 + (int)(r.next() % 40), 1, 1) * 86400000.0 +
                                (double)(r.next() % 86400000u));
        break;
      case pxfAutoInc:
        enc.longValue(at, i + 1);
        break;
      case pxfBytes: {
        Bytes v((size_t)f.len);
        for (uint8_t &b : v) b = (uint8_t)r.next();
        enc.bytes(at, f.len, v);
        break;
      }
      case pxfBCD: {
        int whole = (int)(r.next() % 100000) - 50000;
        std::string text = std::to_string(whole) + "." + std::to_string(10 + r.next() % 90);
        enc.bcd(at, f.fdc, text);
        break;
      }
      default:
        break;
    }
  }
  return rec;
}

std::vector<Bytes> makeRecords(const std::vector<PxField> &fields, int count) {
  pxtest::PxEncoder enc;
  std::vector<Bytes> out;
  for (int i = 0; i < count; ++i) out.push_back(makeRecord(enc, fields, i));
  return out;
}

void expectSameFields(const std::vector<PxField> &source, const PxRead &repaired) {
  ASSERT_EQ(repaired.fields.size(), source.size());
  for (size_t i = 0; i < source.size(); ++i) {
    SCOPED_TRACE("field " + std::to_string(i));
    EXPECT_EQ(repaired.fields[i].name, source[i].name);
    EXPECT_EQ(repaired.fields[i].type, source[i].type);
    EXPECT_EQ(repaired.fields[i].len, source[i].len);
    if (source[i].type == pxfBCD) {
      EXPECT_EQ(repaired.fields[i].fdc, source[i].fdc);
    }
  }
}

void expectSameRecords(const std::vector<PxField> &fields, const std::vector<Bytes> &expected,
                       const std::vector<Bytes> &actual) {
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    if (actual[i] != expected[i]) {
      ADD_FAILURE() << "record " << i << " differs\n expected " << pxtest::describeRecord(fields, expected[i])
                    << "\n   actual " << pxtest::describeRecord(fields, actual[i]);
      return;
    }
  }
}

struct Sound {
  const char *set;
  int fileVersion;
  int blockKiB;
  int count;  // records; negative: that many more than five full blocks
};

std::vector<PxField> fieldSet(const std::string &name) {
  if (name == "narrow") return narrow();
  if (name == "wide") return wide();
  return allTypes();
}

class SoundTable : public ::testing::TestWithParam<Sound> {};

TEST_P(SoundTable, RepairsToTheSameFieldsAndRecords) {
  const Sound &p = GetParam();
  const std::vector<PxField> fields = fieldSet(p.set);
  const int count = p.count >= 0 ? p.count : 5 * perBlock(fields, p.blockKiB) - p.count;
  const std::vector<Bytes> records = makeRecords(fields, count);

  ScratchDir dir;
  const std::string source = dir.file("SOURCE.DB");
  PxTableLayout layout;
  layout.fields = fields;
  layout.fileVersion = p.fileVersion;
  layout.blockKiB = p.blockKiB;
  ASSERT_EQ(pxtest::pxlibWrite(source, layout, records), "");

  PxRead original = pxtest::pxlibRead(source);
  ASSERT_EQ(original.failure, "");
  ASSERT_EQ(original.blockKiB, p.blockKiB);
  expectSameRecords(fields, records, original.records);

  pdxtest::RepairRun run = pdxtest::runRepair(source, dir.file("out"));
  ASSERT_EQ(run.code, PDX_OK);
  ASSERT_NE(run.table, "") << "no repaired table in " << run.subfolder;

  PxRead repaired = pxtest::pxlibRead(run.table);
  ASSERT_EQ(repaired.failure, "");
  EXPECT_TRUE(repaired.messages.empty()) << repaired.messages.front();
  EXPECT_EQ(repaired.fileVersion, 70);
  EXPECT_EQ(repaired.blockKiB, p.blockKiB);
  expectSameFields(fields, repaired);
  EXPECT_EQ(repaired.headerRecords, count);
  expectSameRecords(fields, records, repaired.records);
  pdxtest::expectConsistentTable(run.table, (size_t)count);
}

std::vector<Sound> soundCases() {
  std::vector<Sound> out;
  for (int version : {70, 40})
    for (int kib : {1, 2, 4, 8, 16, 32})
      for (int count : {1, 3, -2}) out.push_back(Sound{"all", version, kib, count});
  for (int kib : {2, 4, 16}) out.push_back(Sound{"narrow", 70, kib, -1});
  for (int kib : {2, 16}) out.push_back(Sound{"wide", 70, kib, -3});
  out.push_back(Sound{"narrow", 40, 1, perBlock(narrow(), 1)});  // exactly one full block
  return out;
}

std::string soundName(const ::testing::TestParamInfo<Sound> &info) {
  const Sound &p = info.param;
  return std::string(p.set) + "_v" + std::to_string(p.fileVersion) + "_" + std::to_string(p.blockKiB) + "k_" +
         (p.count >= 0 ? std::to_string(p.count) : "many" + std::to_string(-p.count));
}

INSTANTIATE_TEST_SUITE_P(Pxlib, SoundTable, ::testing::ValuesIn(soundCases()), soundName);

// --- Values damaged on purpose -------------------------------------------------------------

enum Kind { kDate, kLogical, kTime, kNumber };

struct Damage {
  int record;  // index in the table; negative counts from the end
  Kind field;
  Bytes stored;
};

Bytes be32(uint32_t v) { return Bytes{(uint8_t)(v >> 24), (uint8_t)(v >> 16), (uint8_t)(v >> 8), (uint8_t)v}; }
Bytes storedDay(uint32_t day) { return be32(day ^ 0x80000000u); }
Bytes storedNumber(double v) {
  pxtest::PxEncoder enc;
  Bytes b(8);
  enc.doubleValue(b.data(), v);
  return b;
}
// pxlib cannot store a NaN (its encoder turns one into a tiny positive number): these are the
// stored forms of a positive and of a negative NaN, the sign bit flipped or every bit inverted.
const Bytes kStoredNaN = {0xFF, 0xF8, 0, 0, 0, 0, 0, 0};
const Bytes kStoredNegativeNaN = {0x00, 0x07, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

std::vector<PxField> damageFields() {
  return {{"Name", pxfAlpha, 12, 0}, {"Day", pxfDate, 4, 0},   {"Value", pxfNumber, 8, 0},
          {"Ok", pxfLogical, 1, 0},  {"Clock", pxfTime, 4, 0}, {"Seq", pxfLong, 4, 0}};
}
// Writes records with pxlib into dir as name, in blocks of blockKiB; the table's path, or an
// empty text after a test failure when pxlib could not write it.
std::string writePxlibTable(const ScratchDir &dir, const char *name, const std::vector<PxField> &fields,
                            const std::vector<Bytes> &records, int blockKiB) {
  const std::string path = dir.file(name);
  PxTableLayout layout;
  layout.fields = fields;
  layout.blockKiB = blockKiB;
  const std::string error = pxtest::pxlibWrite(path, layout, records);
  if (!error.empty()) {
    ADD_FAILURE() << "pxlib could not write " << name << ": " << error;
    return std::string();
  }
  return path;
}

size_t offsetOf(Kind k) {
  switch (k) {
    case kDate: return 12;
    case kNumber: return 16;
    case kLogical: return 24;
    case kTime: return 25;
  }
  return 0;
}

const int kDamageRecords = 200;
const int kDamageBlockKiB = 1;  // 30 records a block: 7 blocks

struct Damaged {
  const char *name;
  std::vector<Damage> damages;
};

class DamagedTable : public ::testing::TestWithParam<Damaged> {};

TEST_P(DamagedTable, LosesExactlyTheDamagedRecords) {
  const std::vector<PxField> fields = damageFields();
  const std::vector<Bytes> records = makeRecords(fields, kDamageRecords);
  ScratchDir dir;
  const std::string source = writePxlibTable(dir, "DAMAGED.DB", fields, records, kDamageBlockKiB);
  ASSERT_NE(source, "");

  // Corrupt the chosen values in the file itself, where the chain puts the records.
  Bytes file = pdxtest::readFile(source);
  pdxtest::WalkedTable t = pdxtest::walkTable(file);
  ASSERT_EQ(t.records.size(), (size_t)kDamageRecords);
  std::vector<Bytes> expectedSource = records;
  std::set<int> gone;
  for (const Damage &d : GetParam().damages) {
    int index = d.record >= 0 ? d.record : kDamageRecords + d.record;
    size_t k = (size_t)index, block = 0;
    while (k >= t.held[block]) k -= t.held[block++];
    size_t at = (size_t)t.headerSize + (size_t)(t.chain[block] - 1) * t.blockSize() + 6 + k * t.recordSize +
                offsetOf(d.field);
    memcpy(&file[at], d.stored.data(), d.stored.size());
    memcpy(&expectedSource[(size_t)index][offsetOf(d.field)], d.stored.data(), d.stored.size());
    gone.insert(index);
  }
  pdxtest::writeFile(source, file);
  PxRead original = pxtest::pxlibRead(source);
  ASSERT_EQ(original.failure, "");
  expectSameRecords(fields, expectedSource, original.records);

  std::vector<Bytes> kept;
  for (int i = 0; i < kDamageRecords; ++i)
    if (!gone.count(i)) kept.push_back(records[(size_t)i]);

  pdxtest::RepairRun run = pdxtest::runRepair(source, dir.file("out"));
  ASSERT_EQ(run.code, PDX_OK);
  ASSERT_NE(run.table, "");
  PxRead repaired = pxtest::pxlibRead(run.table);
  ASSERT_EQ(repaired.failure, "");
  EXPECT_TRUE(repaired.messages.empty()) << repaired.messages.front();
  expectSameFields(fields, repaired);
  EXPECT_EQ(repaired.headerRecords, (int)kept.size());
  expectSameRecords(fields, kept, repaired.records);
  pdxtest::expectConsistentTable(run.table, kept.size());

  // The refused records are kept aside, byte for byte as they stood, in source order, in a
  // table of the same layout.
  std::vector<Bytes> refused;
  for (int i : gone) refused.push_back(expectedSource[(size_t)i]);
  const std::string lost = run.subfolder + pdxtest::sep() + "lost" + pdxtest::sep() + "DAMAGED.DB";
  ASSERT_TRUE(pdxtest::fileExists(lost));
  PxRead aside = pxtest::pxlibRead(lost);
  ASSERT_EQ(aside.failure, "");
  EXPECT_TRUE(aside.messages.empty()) << aside.messages.front();
  expectSameFields(fields, aside);
  EXPECT_TRUE(aside.records == refused) << aside.records.size() << " records aside, " << refused.size() << " refused";
  pdxtest::expectConsistentTable(lost, refused.size());
}

// A table whose every record passes its tests gets no lost-and-found table.
TEST(PxlibLostAndFound, NotMadeWhenNothingIsRefused) {
  const std::vector<PxField> fields = damageFields();
  const std::vector<Bytes> records = makeRecords(fields, 50);
  ScratchDir dir;
  const std::string source = writePxlibTable(dir, "SOUND.DB", fields, records, kDamageBlockKiB);
  ASSERT_NE(source, "");
  pdxtest::RepairRun run = pdxtest::runRepair(source, dir.file("out"));
  ASSERT_EQ(run.code, PDX_OK);
  EXPECT_EQ(pdxtest::listDir(run.subfolder), std::vector<std::string>{"SOUND.DB"});
}

std::vector<Damage> wholeBlock(int first, int count) {
  std::vector<Damage> out;
  const Kind kinds[] = {kDate, kLogical, kTime, kNumber};
  for (int i = 0; i < count; ++i) {
    Kind k = kinds[i % 4];
    Bytes stored = k == kDate ? storedDay(0) : k == kLogical ? Bytes{0x82} : k == kTime ? be32(0x80000000u ^ 90000000u)
                                                                                           : kStoredNaN;
    out.push_back(Damage{first + i, k, stored});
  }
  return out;
}

std::vector<Damaged> damagedCases() {
  const int per = perBlock(damageFields(), kDamageBlockKiB);
  std::vector<Damaged> out = {
      {"DateBeforeYear1InFirstRecord", {{0, kDate, storedDay(0xFFFFFFFFu)}}},
      {"DateAfter9999", {{77, kDate, storedDay(3652060)}}},
      {"DateZero", {{5, kDate, storedDay(0)}}},
      {"Logical82InMiddle", {{57, kLogical, Bytes{0x82}}}},
      {"Logical01", {{58, kLogical, Bytes{0x01}}}},
      {"TimePastMidnightAtBlockEnd", {{per - 1, kTime, be32(0x80000000u ^ 86399001u)}}},
      {"NaNInLastRecord", {{-1, kNumber, kStoredNaN}}},
      {"NegativeNaN", {{120, kNumber, kStoredNegativeNaN}}},
      {"Infinity", {{121, kNumber, storedNumber(INFINITY)}}},
      {"Huge1e300", {{100, kNumber, storedNumber(1e300)}}},
      {"MinusHuge1e300", {{101, kNumber, storedNumber(-1e300)}}},
      {"SeveralAcrossBlocks",
       {{3, kDate, storedDay(3652060)},
        {40, kLogical, Bytes{0x82}},
        {41, kTime, be32(0x80000000u ^ 86400000u)},
        {150, kNumber, kStoredNaN},
        {199, kNumber, storedNumber(1e300)}}},
      {"AWholeBlock", wholeBlock(per, per)},
      {"EveryRecord", wholeBlock(0, kDamageRecords)},
  };
  return out;
}

std::string damagedName(const ::testing::TestParamInfo<Damaged> &info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Pxlib, DamagedTable, ::testing::ValuesIn(damagedCases()), damagedName);

// The edges of the value tests are sound values: a table made of them loses nothing.
TEST(PxlibEdgeValues, AreKept) {
  const std::vector<PxField> fields = damageFields();
  pxtest::PxEncoder enc;
  std::vector<Bytes> records;
  // The format's first and last days, and those of the years most tables hold.
  const uint32_t days[] = {1u, 547499u, 913106u, 3652059u, 0u /* blank */};
  const uint32_t times[] = {0u, 86399000u};
  const double numbers[] = {1e100, -1e100, 0.0, -0.0};
  const uint8_t logicals[] = {0x00, 0x80, 0x81};
  for (uint32_t day : days)
    for (uint32_t ms : times)
      for (double v : numbers)
        for (uint8_t l : logicals) {
          Bytes rec((size_t)recordSize(fields), 0);
          enc.alpha(rec.data(), 12, "edge");
          if (day) enc.longValue(rec.data() + 12, (int32_t)day);
          enc.doubleValue(rec.data() + 16, v);
          rec[24] = l;
          enc.longValue(rec.data() + 25, (int32_t)ms);
          enc.longValue(rec.data() + 29, (int32_t)records.size());
          records.push_back(rec);
        }
  ScratchDir dir;
  const std::string source = writePxlibTable(dir, "EDGES.DB", fields, records, 2);
  ASSERT_NE(source, "");
  pdxtest::RepairRun run = pdxtest::runRepair(source, dir.file("out"));
  ASSERT_EQ(run.code, PDX_OK);
  ASSERT_NE(run.table, "");
  PxRead repaired = pxtest::pxlibRead(run.table);
  ASSERT_EQ(repaired.failure, "");
  expectSameRecords(fields, records, repaired.records);
  pdxtest::expectConsistentTable(run.table, records.size());
}

}  // namespace

// --- A write that fails part of the way -----------------------------------------------------

// The file size limit makes every write past it fail (EFBIG) as a full disk would: the repair
// must say so and leave no partial table behind. Runs in a child, whose limit the suite does
// not share.
TEST(PxlibWriteFailure, FullDiskFailsAndLeavesNoPartialTable) {
  const std::vector<PxField> fields = damageFields();
  const std::vector<Bytes> records = makeRecords(fields, 3000);
  ScratchDir dir;
  const std::string source = writePxlibTable(dir, "BIG.DB", fields, records, 4);
  ASSERT_NE(source, "");
  const long size = (long)pdxtest::readFile(source).size();
  ASSERT_GT(size, 100000);
  const std::string out = dir.file("out");

  fflush(stdout);
  fflush(stderr);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit;
    limit.rlim_cur = limit.rlim_max = (rlim_t)(size / 2);
    setrlimit(RLIMIT_FSIZE, &limit);
    pdxtest::RepairRun run = pdxtest::runRepair(source, out);
    _exit(run.code == PDX_ERR_WRITE ? 0 : run.code == PDX_OK ? 1 : 2);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the repair said 0, 2: it said neither 0 nor PDX_ERR_WRITE";
  EXPECT_EQ(pdxtest::listDir(out), std::vector<std::string>()) << "a partial table or its folder is left";
}

// --- Broken chains and tables cut short ------------------------------------------------------

struct Broken {
  const char *name;
  // Changes the sound file; returns nothing. Blocks are 1 KiB, 30 records each, 7 blocks.
  void (*damage)(Bytes &file, const pdxtest::WalkedTable &t);
};

void setNext(Bytes &file, const pdxtest::WalkedTable &t, uint16_t block, uint16_t next) {
  const size_t base = (size_t)t.headerSize + (size_t)(block - 1) * t.blockSize();
  file[base] = (uint8_t)next;
  file[base + 1] = (uint8_t)(next >> 8);
}

class BrokenTable : public ::testing::TestWithParam<Broken> {};

// The records of the blocks that a chain walk leaves out, in file order: every block whose
// header lies inside the file and whose records lie inside it, as far as the file holds them.
std::vector<Bytes> recordsOffTheChain(const Bytes &file, const pdxtest::WalkedTable &t) {
  std::vector<Bytes> out;
  const size_t bs = t.blockSize();
  for (uint16_t b = 1;; ++b) {
    const size_t base = (size_t)t.headerSize + (size_t)(b - 1) * bs;
    if (base + 6 > file.size()) break;
    if (std::find(t.chain.begin(), t.chain.end(), b) != t.chain.end()) continue;
    const uint16_t last = pdxtest::walkLe16(file, base + 4);
    if (last >= bs || 6 + (size_t)last + t.recordSize > bs) continue;
    for (uint32_t i = 0; i <= last / t.recordSize; ++i) {
      const size_t at = base + 6 + (size_t)i * t.recordSize;
      if (at + t.recordSize > file.size()) break;
      out.push_back(Bytes(file.begin() + at, file.begin() + at + t.recordSize));
    }
  }
  return out;
}

// What the repaired table must hold is what the tests' own reader finds in the damaged source:
// each block of the chain once, the chain ending at a repeat or at a number above fileBlocks,
// then the live blocks the chain leaves out, in file order, and no record that does not lie
// wholly inside the file. A chain that is only misdirected loses no record at all.
TEST_P(BrokenTable, RepairsEveryLiveBlock) {
  const std::vector<PxField> fields = damageFields();
  const std::vector<Bytes> records = makeRecords(fields, kDamageRecords);
  ScratchDir dir;
  const std::string source = writePxlibTable(dir, "BROKEN.DB", fields, records, kDamageBlockKiB);
  ASSERT_NE(source, "");
  Bytes file = pdxtest::readFile(source);
  const pdxtest::WalkedTable sound = pdxtest::walkTable(file);
  ASSERT_EQ(sound.chain.size(), 7u);
  GetParam().damage(file, sound);
  pdxtest::writeFile(source, file);
  const pdxtest::WalkedTable broken = pdxtest::walkTable(file);

  pdxtest::RepairRun run = pdxtest::runRepair(source, dir.file("out"));
  ASSERT_EQ(run.code, PDX_OK);
  ASSERT_NE(run.table, "");
  // The output must not loop: pxlib would follow a loop for ever.
  const pdxtest::WalkedTable out = pdxtest::walkTable(pdxtest::readFile(run.table));
  ASSERT_FALSE(out.loops);
  PxRead repaired = pxtest::pxlibRead(run.table);
  ASSERT_EQ(repaired.failure, "");
  EXPECT_TRUE(repaired.messages.empty()) << repaired.messages.front();
  std::vector<Bytes> expected = broken.records;
  for (const Bytes &r : recordsOffTheChain(file, broken)) expected.push_back(r);
  expectSameRecords(fields, expected, repaired.records);
  pdxtest::expectConsistentTable(run.table, expected.size());
  if (file.size() >= (size_t)sound.headerSize + 7 * sound.blockSize()) {
    EXPECT_EQ(expected.size(), sound.records.size()) << "a chain damaged without cutting the file loses no record";
  }
}

std::vector<Broken> brokenCases() {
  return {
      {"LastBlockLeadsBackToTheFirst", [](Bytes &f, const pdxtest::WalkedTable &t) { setNext(f, t, 7, 1); }},
      {"MiddleBlockLeadsBackToTheFirst", [](Bytes &f, const pdxtest::WalkedTable &t) { setNext(f, t, 3, 1); }},
      {"MiddleBlockNextIsFFFF", [](Bytes &f, const pdxtest::WalkedTable &t) { setNext(f, t, 3, 0xFFFF); }},
      {"MiddleBlockNextIsZero", [](Bytes &f, const pdxtest::WalkedTable &t) { setNext(f, t, 3, 0); }},
      {"ThirdBlockLeadsBackToTheSecond", [](Bytes &f, const pdxtest::WalkedTable &t) { setNext(f, t, 3, 2); }},
      {"BlockLeadsToItself", [](Bytes &f, const pdxtest::WalkedTable &t) { setNext(f, t, 4, 4); }},
      {"NextAboveFileBlocks", [](Bytes &f, const pdxtest::WalkedTable &t) { setNext(f, t, 2, 999); }},
      {"ChainInAnotherOrder",
       [](Bytes &f, const pdxtest::WalkedTable &t) {
         setNext(f, t, 1, 5);
         setNext(f, t, 5, 2);
         setNext(f, t, 2, 0);
       }},
      {"CutInsideTheLastBlock",
       [](Bytes &f, const pdxtest::WalkedTable &t) {
         f.resize((size_t)t.headerSize + 6 * t.blockSize() + 6 + 7 * t.recordSize + 5);
       }},
      {"CutInsideTheBlockHeader",
       [](Bytes &f, const pdxtest::WalkedTable &t) { f.resize((size_t)t.headerSize + 4 * t.blockSize() + 3); }},
      {"CutAtABlockBoundary",
       [](Bytes &f, const pdxtest::WalkedTable &t) { f.resize((size_t)t.headerSize + 5 * t.blockSize()); }},
  };
}

std::string brokenName(const ::testing::TestParamInfo<Broken> &info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Pxlib, BrokenTable, ::testing::ValuesIn(brokenCases()), brokenName);

// --- Tables of the versions pxlib does not write ---------------------------------------------

struct Built {
  uint8_t version;
  uint8_t blockCode;
  uint16_t headerSize;
};

class BuiltTable : public ::testing::TestWithParam<Built> {};

// Tables of versions 3, 4 and 9 (layouts pxlib reads but does not write) made by the tests'
// own builder: pxlib reads the same records from the original and from the repaired table.
TEST_P(BuiltTable, PxlibReadsTheSameRecordsBeforeAndAfter) {
  const Built &p = GetParam();
  const std::vector<PxField> fields = damageFields();
  const std::vector<Bytes> records = makeRecords(fields, 150);
  pdxtest::TableBuilder tb;
  tb.version(p.version).blockSizeCode(p.blockCode).headerSize(p.headerSize);
  for (const PxField &f : fields) tb.field((uint8_t)f.type, (uint8_t)f.len, f.name);
  for (const Bytes &r : records) tb.record(r);
  ScratchDir dir;
  const std::string source = dir.file("BUILT.DB");
  tb.writeTo(source);

  PxRead original = pxtest::pxlibRead(source);
  ASSERT_EQ(original.failure, "");
  expectSameRecords(fields, records, original.records);

  pdxtest::RepairRun run = pdxtest::runRepair(source, dir.file("out"));
  ASSERT_EQ(run.code, PDX_OK);
  ASSERT_NE(run.table, "");
  PxRead repaired = pxtest::pxlibRead(run.table);
  ASSERT_EQ(repaired.failure, "");
  EXPECT_TRUE(repaired.messages.empty()) << repaired.messages.front();
  expectSameFields(fields, repaired);
  expectSameRecords(fields, records, repaired.records);
  pdxtest::expectConsistentTable(run.table, records.size());
}

INSTANTIATE_TEST_SUITE_P(Builder, BuiltTable,
                         ::testing::Values(Built{3, 1, 512}, Built{3, 2, 2048}, Built{4, 2, 2048}, Built{4, 4, 1024},
                                           Built{9, 2, 2048}, Built{12, 8, 4096}, Built{7, 2, 2048}),
                         [](const ::testing::TestParamInfo<Built> &i) {
                           return "v" + std::to_string(i.param.version) + "_" + std::to_string(i.param.blockCode) +
                                  "k_h" + std::to_string(i.param.headerSize);
                         });
