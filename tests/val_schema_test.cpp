// The validity-check file read as a witness of its table's structure: from bytes in memory, by
// the file's own reader. On every real file it must give the table's own descriptors, names and
// field IDs in table order; on a file cut short or whose counts and lengths lie it must refuse
// (or give what the whole file gives), never another schema.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PdxVALRecover.h"
#include "PdxWitness.h"
#include "RealTables.h"
#include "TestSupport.h"
#include "logger.h"

using pdxtest::Bytes;

namespace {

uint32_t get16(const Bytes &b, size_t at) { return at + 2 <= b.size() ? (uint32_t)(b[at] | (b[at + 1] << 8)) : 0; }
void put16(Bytes &b, size_t at, uint32_t v) {
  b[at] = (uint8_t)v;
  b[at + 1] = (uint8_t)(v >> 8);
}

// A table's own fields, read from its header here: the descriptors at 0x78 (0x58 before
// version 5), the names from 171 + 6n (versions 3, 4), 203 + 6n (5 to 11) or 385 + 6n (12),
// and the field IDs at 0x58 plus the word at 0x66.
std::vector<PdxWitnessField> headerFields(const Bytes &t) {
  std::vector<PdxWitnessField> fields;
  const uint32_t n = get16(t, 0x21), version = t.size() > 0x39 ? t[0x39] : 0;
  const bool old = version == 3 || version == 4;
  const size_t descriptors = old ? 0x58 : 0x78;
  size_t name = (old ? 171 : version == 12 ? 385 : 203) + 6 * (size_t)n;
  for (uint32_t i = 0; i < n && name < t.size(); ++i) {
    PdxWitnessField f;
    f.type = t[descriptors + 2 * i];
    f.lengthByte = t[descriptors + 2 * i + 1];
    f.id = old ? (uint16_t)(i + 1) : (uint16_t)get16(t, 0x58 + get16(t, 0x66) + 2 * i);
    for (; name < t.size() && t[name] != 0; ++name) f.name.push_back((char)t[name]);
    ++name;
    fields.push_back(f);
  }
  return fields;
}

std::string describe(const std::vector<PdxWitnessField> &fields) {
  std::string out;
  char one[16];
  for (const PdxWitnessField &f : fields) {
    snprintf(one, sizeof one, ":%02x:%u:#%u ", f.type, f.lengthByte, f.id);
    out += f.name + one;
  }
  return out;
}

struct RealVal {
  std::string table;  // the table's path in the fixtures
  Bytes tableBytes, valBytes;
};

std::vector<RealVal> realVals() {
  std::vector<RealVal> out;
  for (const pdxtest::RealTable &real : pdxtest::loadRealTables()) {
    for (const std::string &s : real.siblings) {
      const std::string ext = s.size() > 4 ? s.substr(s.size() - 4) : std::string();
      if (ext != ".VAL" && ext != ".val") continue;
      const std::string folder = real.localPath.substr(0, real.localPath.find_last_of('/') + 1);
      out.push_back(RealVal{real.localPath, pdxtest::readFile(pdxtest::fixturePath(real.localPath)),
                            pdxtest::readFile(pdxtest::fixturePath(folder + s))});
    }
  }
  return out;
}

// pdxReadValSchema is PdxVALRecover::readSchema.
bool readSchema(const Bytes &bytes, PdxSchemaWitness &w, std::string &why) {
  return PdxVALRecover::readSchema(bytes.data(), (uint32_t)bytes.size(), w, why);
}

class ValSchema : public ::testing::Test {
 protected:
  void SetUp() override {
    vals_ = realVals();
    ASSERT_FALSE(vals_.empty());
  }
  // A real file of version 12 with a check record, for the hostile cases.
  const RealVal &sample() const {
    for (const RealVal &v : vals_)
      if (v.table.find("DECIMAL.DB") != std::string::npos) return v;
    return vals_.front();
  }
  std::vector<RealVal> vals_;
};

}  // namespace

// Every real file of versions 9 to 12 gives its table's descriptors (a BCD field by its
// precision), names and field IDs, in table order; the files of version-3 tables are refused.
TEST_F(ValSchema, RealFilesGiveTheirTablesOwnFields) {
  int read = 0;
  for (const RealVal &v : vals_) {
    SCOPED_TRACE(v.table);
    PdxSchemaWitness w;
    std::string why;
    const bool ok = readSchema(v.valBytes, w, why);
    if (v.tableBytes[0x39] == 3) {
      EXPECT_FALSE(ok);
      EXPECT_NE(std::string::npos, why.find("version-3")) << why;
      continue;
    }
    ASSERT_TRUE(ok) << why;
    ++read;
    EXPECT_EQ(describe(headerFields(v.tableBytes)), describe(w.fields));
    EXPECT_EQ(PdxSchemaWitness::Kind::ValFile, w.kind);
    EXPECT_TRUE(w.typed);
    EXPECT_TRUE(w.named);
    EXPECT_FALSE(w.prefix);
  }
  EXPECT_EQ(18, read);  // 12 beside the tables of real/, 6 beside those of real-more/
}

// The reader from memory reads what it reads from the file, section by section.
TEST_F(ValSchema, BytesInMemoryReadAsTheFile) {
  pdxtest::ScratchDir dir;
  gLog().Disable();
  for (const RealVal &v : vals_) {
    SCOPED_TRACE(v.table);
    pdxtest::writeFile(dir.file("X.VAL"), v.valBytes);
    PdxVALRecover file, memory;
    ASSERT_EQ(0, file.openVAL(dir.file("X.VAL").c_str()));
    ASSERT_EQ(0, memory.openVAL(v.valBytes.data(), (uint32_t)v.valBytes.size()));
    EXPECT_EQ(Bytes(file.header(), file.header() + 15), Bytes(memory.header(), memory.header() + 15));
    EXPECT_EQ(file.fieldNumbers(), memory.fieldNumbers());
    EXPECT_EQ(file.typeWords(), memory.typeWords());
    EXPECT_EQ(file.names(), memory.names());
    EXPECT_EQ(file.storedTablePath(), memory.storedTablePath());
    ASSERT_EQ(file.checks().size(), memory.checks().size());
    for (size_t c = 0; c < file.checks().size(); ++c) {
      for (int k = 0; k < 4; ++k) EXPECT_EQ(file.checks()[c].values[k], memory.checks()[c].values[k]);
    }
    EXPECT_EQ(file.references().size(), memory.references().size());
    EXPECT_EQ(file.trailing().size(), memory.trailing().size());
  }
  gLog().Enable();
}

// A file cut short at any length is refused, or gives exactly what the whole file gives (a cut
// after the last name's last letter).
TEST_F(ValSchema, CutShortRefusesOrGivesTheSame) {
  for (const RealVal &v : vals_) {
    SCOPED_TRACE(v.table);
    PdxSchemaWitness whole;
    std::string why;
    if (!readSchema(v.valBytes, whole, why)) continue;
    int accepted = 0;
    for (size_t size = 0; size < v.valBytes.size(); ++size) {
      const Bytes cut(v.valBytes.begin(), v.valBytes.begin() + (long)size);
      PdxSchemaWitness w;
      if (!readSchema(cut, w, why)) {
        EXPECT_FALSE(why.empty());
        continue;
      }
      ++accepted;
      EXPECT_EQ(describe(whole.fields), describe(w.fields)) << "cut at " << size;
    }
    EXPECT_LE(accepted, 1);
  }
}

// Counts, offsets and type words that lie are refused with a reason.
TEST_F(ValSchema, LyingFieldTablesAreRefused) {
  const Bytes &good = sample().valBytes;
  const size_t table = get16(good, 9);
  const uint32_t n = get16(good, table);
  ASSERT_GE(n, 2u);
  struct Case {
    const char *what;
    void (*damage)(Bytes &b, size_t table, uint32_t n);
  };
  const Case cases[] = {
      {"more fields than the file holds", [](Bytes &b, size_t t, uint32_t) { put16(b, t, 300); }},
      {"no field", [](Bytes &b, size_t t, uint32_t) { put16(b, t, 0); }},
      {"the field table past the end", [](Bytes &b, size_t, uint32_t) { put16(b, 9, (uint32_t)b.size() + 10); }},
      {"a long of 9 bytes", [](Bytes &b, size_t t, uint32_t k) { put16(b, t + 6 + 2 * k, 0x0904); }},
      {"an alpha of no bytes", [](Bytes &b, size_t t, uint32_t k) { put16(b, t + 6 + 2 * k, 0x0001); }},
      {"a type no field has", [](Bytes &b, size_t t, uint32_t k) { put16(b, t + 6 + 2 * k, 0x0407); }},
      {"a BCD precision over 32", [](Bytes &b, size_t t, uint32_t k) { put16(b, t + 6 + 2 * k, 0x2117); }},
      {"two entries with one ID", [](Bytes &b, size_t t, uint32_t) { put16(b, t + 8, get16(b, t + 6)); }},
      {"an ID of 0", [](Bytes &b, size_t t, uint32_t) { put16(b, t + 6, 0); }},
      {"a version-3 file", [](Bytes &b, size_t, uint32_t) { b[1] = 1; }},
      {"version 13", [](Bytes &b, size_t, uint32_t) { b[1] = 13; }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Bytes b = good;
    c.damage(b, table, n);
    PdxSchemaWitness w;
    std::string why = "stale";
    EXPECT_FALSE(readSchema(b, w, why));
    EXPECT_FALSE(why.empty());
    EXPECT_NE("stale", why);
    EXPECT_TRUE(w.fields.empty());
  }
  // A name missing: the names end one short.
  Bytes b = good;
  while (!b.empty() && b.back() == 0) b.pop_back();
  while (!b.empty() && b.back() != 0) b.pop_back();
  PdxSchemaWitness w;
  std::string why;
  EXPECT_FALSE(readSchema(b, w, why));
  EXPECT_NE(std::string::npos, why.find("no name")) << why;
  EXPECT_FALSE(readSchema(Bytes(), w, why));
  EXPECT_FALSE(PdxVALRecover::readSchema(nullptr, 100, w, why));
}
