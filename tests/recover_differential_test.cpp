// The fast text field search of pass 3 and its record sampling against their plain statements
// (tests/support/PlainRecovery.h): on window lists made from records of real layouts and on
// random entry lists, the library's fields must be the plain ones exactly (the same fields, in the
// same order, with the same counts); on tables written by the table builder, damaged and read
// with a wrong block run or length, the records sampled must be the plain ones, byte for byte.
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdio.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "LLFile.h"
#include "PdxHeader.h"
#include "PdxLayout.h"
#include "PdxRecover.h"
#include "PlainRecovery.h"
#include "TestSupport.h"
#include "logger.h"

namespace {

using pdxtest::Bytes;

// The library's debug records of thousands of runs would only slow the comparisons down.
class QuietLog : public ::testing::Environment {
 public:
  void SetUp() override { gLog().Disable(); }
};
::testing::Environment *const quietLog = ::testing::AddGlobalTestEnvironment(new QuietLog);

class Rng {
 public:
  explicit Rng(uint64_t seed) : s_(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint32_t next() {
    s_ ^= s_ << 13;
    s_ ^= s_ >> 7;
    s_ ^= s_ << 17;
    return (uint32_t)(s_ >> 16);
  }
  uint32_t below(uint32_t n) { return n ? next() % n : 0; }
  uint32_t between(uint32_t lo, uint32_t hi) { return lo + below(hi - lo + 1); }  // lo..hi
  bool chance(double p) { return next() < p * 4294967296.0; }

 private:
  uint64_t s_;
};

std::string describe(const PdxFieldList &list) {
  std::ostringstream out;
  out << "{";
  for (size_t i = 0; i < list.size(); ++i) {
    const PdxField &f = list[i];
    out << (i ? ", " : "") << "{" << f.type << "," << f.len << "," << f.start << "," << f.end << "," << f.ref_count
        << "}";
  }
  out << "}";
  return out.str();
}

std::string describe(const PdxWindowList &windows) {
  std::string out = "{";
  for (size_t k = 0; k < windows.size(); ++k) out += (k ? ", " : "") + describe(windows[k]);
  return out + "}";
}

bool same(const PdxField &a, const PdxField &b) {
  return a.type == b.type && a.len == b.len && a.start == b.start && a.end == b.end && a.ref_count == b.ref_count;
}

::testing::AssertionResult sameFields(const PdxFieldList &fast, const PdxFieldList &plain) {
  bool equal = fast.size() == plain.size();
  for (size_t i = 0; equal && i < fast.size(); ++i) equal = same(fast[i], plain[i]);
  if (equal) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "\n  library " << describe(fast) << "\n  plain   " << describe(plain);
}

::testing::AssertionResult sameWindows(const PdxWindowList &fast, const PdxWindowList &plain) {
  if (fast.size() != plain.size())
    return ::testing::AssertionFailure() << fast.size() << " windows against " << plain.size();
  for (size_t k = 0; k < fast.size(); ++k) {
    ::testing::AssertionResult r = sameFields(fast[k], plain[k]);
    if (!r) return ::testing::AssertionFailure() << "window " << k << ":" << r.message();
  }
  return ::testing::AssertionSuccess();
}

// Both versions of the text field search over one list: the surviving entries with their counts,
// then the fields merged from them, and the fields merged from the list as it came.
void expectSameTextFields(const PdxWindowList &windows, const std::string &what) {
  SCOPED_TRACE(what);
  PdxWindowList fast = windows, plain = windows;
  PdxRecover::kill_not_strings(fast);
  pdxtest::plainKillNotStrings(plain);
  ASSERT_TRUE(sameWindows(fast, plain)) << "\n  input " << describe(windows);
  PdxFieldList fastFields, plainFields;
  PdxRecover::resize_strings(fast, fastFields);
  pdxtest::plainResizeStrings(plain, plainFields);
  EXPECT_TRUE(sameFields(fastFields, plainFields)) << "\n  input " << describe(fast);
  PdxRecover::resize_strings(windows, fastFields);
  pdxtest::plainResizeStrings(windows, plainFields);
  EXPECT_TRUE(sameFields(fastFields, plainFields)) << "\n  input " << describe(windows);
}

// --- Records of a layout -----------------------------------------------------------------------

struct Column {
  uint8_t type;         // a field type code
  uint8_t len;          // the descriptor's length byte
  bool narrow = false;  // integers of small magnitude only
};
typedef std::vector<Column> Layout;

uint32_t widthOf(const Column &c) { return pdx::recordWidth(c.type, c.len); }

uint32_t recordLength(const Layout &layout) {
  uint32_t n = 0;
  for (const Column &c : layout) n += widthOf(c);
  return n;
}

const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 .,-/&'";

// A text of up to len bytes: letters, now and then a letter outside ASCII as a code page (one
// byte) or UTF-8 (two or three bytes) stores it, rarely a control byte.
Bytes text(Rng &rng, uint32_t len) {
  Bytes b(len, 0);
  const uint32_t used = rng.chance(0.2) ? len : rng.between(1, len);
  for (uint32_t i = 0; i < used;) {
    if (rng.chance(0.08)) {
      const uint32_t kind = rng.below(3);
      const Bytes accent = kind == 0 ? Bytes{(uint8_t)rng.between(0xC0, 0xFF)}
                           : kind == 1 ? Bytes{0xC3, (uint8_t)rng.between(0x80, 0xBF)}
                                       : Bytes{0xE2, 0x82, 0xAC};
      for (uint8_t a : accent) {
        if (i < used) b[i++] = a;
      }
      continue;
    }
    b[i++] = rng.chance(0.005) ? (uint8_t)rng.between(1, 31) : (uint8_t)kLetters[rng.below(sizeof kLetters - 1)];
  }
  return b;
}

// One value of the column, blank (all zero bytes) with the given chance; now and then a value
// that the type's test refuses (a date out of range, a time with milliseconds, a number too
// close to 0).
Bytes value(Rng &rng, const Column &c, double blankShare, uint32_t row) {
  const uint32_t width = widthOf(c);
  if (rng.chance(blankShare)) return Bytes(width, 0);
  switch (c.type) {
    case pdx::kTypeAlpha: return text(rng, width);
    case pdx::kTypeDate:
      if (rng.chance(0.01)) return pdxtest::encodeDate(rng.chance(0.5) ? 1200 : 2700, 1, 1);
      return pdxtest::encodeDate((int)rng.between(1950, 2030), (int)rng.between(1, 12), (int)rng.between(1, 28));
    case pdx::kTypeTime:
      return pdxtest::encodeTime(rng.below(86400) * 1000 + (rng.chance(0.01) ? rng.between(1, 999) : 0));
    case pdx::kTypeLogical: return pdxtest::encodeLogical(rng.chance(0.5));
    case pdx::kTypeNumber: case pdx::kTypeCurrency: {
      if (rng.chance(0.01)) return pdxtest::encodeNumber(3e-35);
      const double scale[] = {1.0, 100.0, 1e6, 0.01};
      double v = (double)rng.below(100000) / 7.0 * scale[rng.below(4)];
      return pdxtest::encodeNumber(rng.chance(0.2) ? -v : v);
    }
    case pdx::kTypeTimestamp: return pdxtest::encodeNumber(6.3e13 + (double)rng.below(1000000) * 1000.0);
    case pdx::kTypeLong: {
      const int32_t ranges[] = {100, 5000, 1000000, 2000000000};
      const int32_t v = (int32_t)rng.below((uint32_t)ranges[rng.below(4)]);
      return pdxtest::encodeLong(rng.chance(0.2) ? -v : v);
    }
    case pdx::kTypeAutoInc: return pdxtest::encodeLong((int32_t)row + 1);
    case pdx::kTypeShort: {
      const int16_t v = (int16_t)rng.below(c.narrow || rng.chance(0.7) ? 200 : 30000);
      return pdxtest::encodeShort(rng.chance(0.2) ? (int16_t)-v : v);
    }
    default: {  // bytes, BCD and the rest: anything
      Bytes b(width);
      for (uint8_t &x : b) x = (uint8_t)rng.next();
      return b;
    }
  }
}

Bytes record(Rng &rng, const Layout &layout, double blankShare, uint32_t row) {
  Bytes r;
  for (const Column &c : layout) {
    const Bytes v = value(rng, c, blankShare, row);
    r.insert(r.end(), v.begin(), v.end());
  }
  return r;
}

const uint8_t kFixedTypes[] = {pdx::kTypeDate,   pdx::kTypeTime, pdx::kTypeLogical,   pdx::kTypeNumber,
                               pdx::kTypeLong,   pdx::kTypeShort, pdx::kTypeCurrency, pdx::kTypeAutoInc,
                               pdx::kTypeTimestamp};

// A layout of texts of varying lengths among typed fields, up to maxLength bytes.
Layout randomLayout(Rng &rng, uint32_t maxLength) {
  Layout layout;
  const uint32_t columns = rng.between(1, 9);
  uint32_t length = 0;
  for (uint32_t i = 0; i < columns; ++i) {
    Column c;
    const uint32_t kind = rng.below(10);
    if (kind < 4) {
      c = Column{pdx::kTypeAlpha, (uint8_t)(rng.chance(0.3) ? rng.between(1, 4) : rng.between(5, 60))};
    } else if (kind == 4) {
      c = Column{pdx::kTypeBytes, (uint8_t)rng.between(1, 12)};
    } else {
      const uint8_t type = kFixedTypes[rng.below(sizeof kFixedTypes)];
      c = Column{type, (uint8_t)pdx::fixedLength(type)};
    }
    if (length + widthOf(c) > maxLength) break;
    layout.push_back(c);
    length += widthOf(c);
  }
  if (layout.empty()) layout.push_back(Column{pdx::kTypeAlpha, (uint8_t)std::min<uint32_t>(maxLength, 10)});
  return layout;
}

// --- Text field search ---------------------------------------------------------------------------

// Record windows of one record each, as pass 3 lists them, with now and then a junk entry that
// no record holds.
PdxWindowList windowsOfRecords(Rng &rng, const Layout &layout, uint32_t records, double blankShare, double junk) {
  const uint32_t L = recordLength(layout);
  Bytes bytes;
  for (uint32_t i = 0; i < records; ++i) {
    const Bytes r = record(rng, layout, blankShare, i);
    bytes.insert(bytes.end(), r.begin(), r.end());
  }
  PdxWindowList windows(records);
  for (uint32_t i = 0; i < records; ++i) {
    PdxRecover::processRecord(bytes.data(), i * L, (i + 1) * L, windows[i]);
    while (rng.chance(junk)) {
      const uint32_t s = rng.between(6, 6 + L);
      const uint32_t e = s + rng.between(1, 12);
      PdxFieldList &w = windows[i];
      w.insert(w.begin() + rng.below((uint32_t)w.size() + 1), PdxField{pdx::kTypeAlpha, e - s + 1, s, e, 1});
    }
  }
  return windows;
}

TEST(TextFieldSearch, AgreesWithThePlainSearchOnRecordsOfRealLayouts) {
  for (uint32_t c = 0; c < 250; ++c) {
    Rng rng(c + 1);
    const Layout layout = randomLayout(rng, rng.chance(0.5) ? 60 : 250);
    const uint32_t records = rng.chance(0.1) ? rng.between(1, 4) : rng.between(5, 120);
    const double blankShare = rng.chance(0.3) ? 0.6 : 0.1;
    const double junk = rng.chance(0.5) ? 0.3 : 0.0;
    expectSameTextFields(windowsOfRecords(rng, layout, records, blankShare, junk),
                         "layout case " + std::to_string(c));
  }
}

// Entries drawn around a few common fields, each end moved by up to 6 bytes, and some anywhere:
// chains of entries near each other but not near the field's first entry, ties between equally
// common ends, entries just inside and just outside the tolerance. Every entry spans two bytes
// or more, as the runs of a record do.
PdxWindowList randomEntryLists(Rng &rng) {
  struct Center {
    uint32_t start, end;
  };
  std::vector<Center> centers(rng.between(1, 6));
  for (Center &m : centers) {
    m.start = rng.between(6, 120);
    m.end = m.start + rng.between(1, 40);
  }
  const uint32_t jitter = rng.between(0, 6);
  PdxWindowList windows(rng.below(8) == 0 ? rng.below(4) : rng.between(4, 80));
  for (PdxFieldList &w : windows) {
    const uint32_t entries = rng.below(9);
    for (uint32_t i = 0; i < entries; ++i) {
      uint32_t s, e;
      if (rng.chance(0.15)) {
        s = rng.between(6, 160);
        e = s + rng.between(1, 50);
      } else {
        const Center &m = centers[rng.below((uint32_t)centers.size())];
        s = std::max<int64_t>(6, (int64_t)m.start + (int64_t)rng.between(0, 2 * jitter) - jitter);
        e = std::max<int64_t>(s + 1, (int64_t)m.end + (int64_t)rng.between(0, 2 * jitter) - jitter);
      }
      const uint32_t ref = rng.chance(0.9) ? 1 : rng.below(4);
      w.push_back(PdxField{pdx::kTypeAlpha, e - s + 1, s, e, ref});
    }
  }
  return windows;
}

TEST(TextFieldSearch, AgreesWithThePlainSearchOnRandomEntryLists) {
  for (uint32_t c = 0; c < 400; ++c) {
    Rng rng(100000 + c);
    expectSameTextFields(randomEntryLists(rng), "random case " + std::to_string(c));
  }
}

PdxField entry(uint32_t start, uint32_t end, uint32_t ref = 1) {
  return PdxField{pdx::kTypeAlpha, end - start + 1, start, end, ref};
}

TEST(TextFieldSearch, AgreesWithThePlainSearchOnSmallLists) {
  struct Case {
    const char *what;
    PdxWindowList windows;
  };
  const Case cases[] = {
      {"no windows", {}},
      {"one window: half of one is none, everything stays", {{entry(6, 9), entry(6, 9), entry(20, 30)}}},
      {"windows without entries", {{}, {}, {entry(6, 12)}}},
      {"ends 4 apart match, 5 apart do not", {{entry(10, 20)}, {entry(14, 24)}, {entry(15, 25)}, {entry(6, 16)}}},
      {"a chain: each near the next, the last not near the first",
       {{entry(10, 20)}, {entry(13, 23)}, {entry(16, 26)}, {entry(19, 29)}, {entry(22, 32)}}},
      {"equally common starts and ends: the smallest",
       {{entry(10, 20)}, {entry(12, 22)}, {entry(10, 22)}, {entry(12, 20)}}},
      {"the last window's entries seed first", {{entry(12, 22)}, {entry(12, 22)}, {entry(9, 19)}}},
      {"one window holds the same entry twice", {{entry(8, 14), entry(8, 14)}, {entry(8, 14)}, {}}},
      {"a field of one byte is left out", {{entry(10, 11)}, {PdxField{pdx::kTypeAlpha, 1, 10, 10, 1}}, {entry(11, 12)}}},
      {"counts carried in", {{entry(6, 10, 0)}, {entry(6, 10, 7)}, {entry(30, 40, 2)}, {}}},
      {"starts and ends past a million",
       {{entry(2000000, 2000010)}, {entry(2000003, 2000012)}, {entry(2000004, 2000015), entry(2000020, 2000030)}, {}}},
  };
  for (const Case &c : cases) expectSameTextFields(c.windows, c.what);
}

// --- Record sampling -----------------------------------------------------------------------------

// A table written by the table builder and opened for the structure recovery. recoverHeader runs
// once, as pass 3 would have it (it reads the file's size); the block run is then set by the case.
class BuiltTable {
 public:
  explicit BuiltTable(const Bytes &bytes) {
    pdxtest::writeFile(dir_.file("t.db"), bytes);
    file_.reset(new LLFile(dir_.file("t.db").c_str()));
    recover_.reset(new PdxRecover(file_.get(), nullptr, nullptr));
    std::unique_ptr<PdxHeader> header(recover_->recoverHeader(file_.get()));
  }
  PdxRecover &recover() { return *recover_; }
  LLFile &file() { return *file_; }

 private:
  pdxtest::ScratchDir dir_;
  std::unique_ptr<LLFile> file_;
  std::unique_ptr<PdxRecover> recover_;
};

struct TableCase {
  std::string what;
  Bytes bytes;
  uint32_t runStart, blockSize, blockCount;
  uint32_t L;
};

void expectSameSamples(const TableCase &c) {
  SCOPED_TRACE(c.what);
  BuiltTable table(c.bytes);
  table.recover().setBlockRun(c.runStart, c.blockSize, c.blockCount);
  const std::vector<uint8_t> fast = table.recover().sampleRecords(c.L);
  const std::vector<uint8_t> plain = pdxtest::plainSampleRecords(table.recover(), table.file(), c.L);
  EXPECT_EQ(plain.size(), fast.size());
  EXPECT_TRUE(fast == plain) << "\n  run at " << c.runStart << ", blocks of " << c.blockSize << ", count "
                             << c.blockCount << ", L " << c.L << ", file of " << c.bytes.size() << " bytes";
}

pdxtest::TableBuilder builder(const Layout &layout, uint8_t code, uint32_t perBlock) {
  pdxtest::TableBuilder t;
  t.version(12).blockSizeCode(code).recordsPerBlock(perBlock);
  for (size_t i = 0; i < layout.size(); ++i) t.field(layout[i].type, layout[i].len, "F" + std::to_string(i));
  return t;
}

// Blocks holding fewer records than fit: each block's last-record offset set lower at random,
// the records after it cleared.
void varyFill(Rng &rng, Bytes &bytes, uint32_t dataStart, uint32_t S, uint32_t rs) {
  for (size_t b = dataStart; b + S <= bytes.size(); b += S) {
    const uint32_t declared = (uint32_t)(bytes[b + 4] | (bytes[b + 5] << 8)) / rs + 1;
    const uint32_t keep = rng.between(1, declared);
    bytes[b + 4] = (uint8_t)((keep - 1) * rs);
    bytes[b + 5] = (uint8_t)(((keep - 1) * rs) >> 8);
    std::fill(bytes.begin() + b + 6 + (size_t)keep * rs, bytes.begin() + b + S, 0);
  }
}

TEST(RecordSampling, AgreesWithThePlainSamplingOnBuiltTables) {
  const uint8_t codes[] = {1, 2, 4, 8, 16, 32};
  for (uint32_t c = 0; c < 200; ++c) {
    Rng rng(500000 + c);
    const uint8_t code = codes[rng.below(sizeof codes)];
    const uint32_t S = code * 1024u;
    const Layout layout = randomLayout(rng, rng.chance(0.7) ? 60 : 200);
    const uint32_t rs = recordLength(layout);
    const uint32_t fit = (S - 6) / rs;
    pdxtest::TableBuilder t = builder(layout, code, rng.chance(0.3) ? rng.between(1, fit) : 0);
    const uint32_t records = rng.chance(0.1) ? rng.between(0, 3) : rng.between(4, rng.chance(0.3) ? 3000 : 300);
    const double blankShare = rng.chance(0.2) ? 0.95 : rng.chance(0.5) ? 0.3 : 0.02;
    for (uint32_t i = 0; i < records; ++i) t.record(record(rng, layout, blankShare, i));
    Bytes bytes = t.build();
    const uint32_t dataStart = t.dataStart();
    if (rng.chance(0.3)) varyFill(rng, bytes, dataStart, S, rs);

    TableCase tc;
    tc.what = "table case " + std::to_string(c);
    // Damage: a block's header overwritten, a file cut short or with bytes after its blocks, every
    // block a first one (so that only the loose rule samples).
    const uint32_t damage = rng.below(6);
    if (damage == 1 && bytes.size() > dataStart + 6) {
      const size_t b = dataStart + (size_t)S * rng.below((uint32_t)((bytes.size() - dataStart) / S));
      for (int i = 0; i < 6; ++i) bytes[b + i] = (uint8_t)rng.next();
    } else if (damage == 2) {
      bytes.resize(bytes.size() - std::min<size_t>(bytes.size() - 2048, rng.between(1, S + 100)));
    } else if (damage == 3) {
      for (uint32_t i = rng.between(1, 3000); i > 0; --i) bytes.push_back((uint8_t)rng.next());
    } else if (damage == 4) {
      for (size_t b = dataStart; b + 6 <= bytes.size(); b += S) bytes[b + 2] = bytes[b + 3] = 0;
    }
    tc.bytes = bytes;
    const uint32_t blocks = (uint32_t)((bytes.size() - std::min<size_t>(bytes.size(), dataStart)) / S);
    tc.runStart = dataStart;
    tc.blockSize = S;
    tc.blockCount = blocks;
    const uint32_t run = rng.below(8);
    if (run == 1) tc.runStart = dataStart + S;                 // the first block missed
    if (run == 2) tc.runStart = dataStart + rng.between(1, 9);  // off by a few bytes
    if (run == 3) tc.blockCount = rng.below(3);                 // links reach past the count
    if (run == 4) tc.blockSize = code > 1 ? S / 2 : S * 2;      // a wrong block size
    tc.L = rs;
    const uint32_t length = rng.below(8);
    if (length == 1) tc.L = rs + rng.between(1, 3);
    if (length == 2 && rs > 1) tc.L = rs / 2;
    if (length == 3) tc.L = rs * 2;
    if (length == 4) tc.L = rng.between(1, 300);
    // One record a block, or one byte too long.
    if (length == 5) tc.L = tc.blockSize - rng.between(5, 6);
    expectSameSamples(tc);
  }
}

}  // namespace
