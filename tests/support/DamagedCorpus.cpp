/*
 * Makes a repeatable set of damaged tables, each with its sibling files, from healthy ones built
 * here or read from the fixtures. The constructor builds the bases, reads their geometry and lists
 * entries, each pairing a base with a damage number; make() copies the base and applies that
 * damage. Damage numbers run through three lists in turn: single damages, combinations, then lying
 * witnesses, and the constructor and make() must split them alike. Random bytes are seeded from
 * names, so a case comes out the same whatever was made before it, and a renamed one changes its
 * bytes.
 */
#include "DamagedCorpus.h"

#include <math.h>
#include <string.h>

#include <algorithm>
#include <functional>

#include "PdxLayout.h"
#include "RealTables.h"
#include "SiblingWriters.h"
#include "TableWalk.h"

namespace pdxtest {

namespace {

// A fixed pseudo-random sequence per case, seeded from the case's name.
class Rng {
 public:
  // Hashes the seed with FNV-1a. A hash of 0 is replaced by 1, because the shifts and XORs of
  // next() would turn a zero state into zero for ever.
  explicit Rng(const std::string &seed) {
    uint32_t h = 2166136261u;
    for (unsigned char c : seed) h = (h ^ c) * 16777619u;
    state_ = h ? h : 1;
  }
  // A xorshift step: each of the three lines can be undone, so a state that is not zero never
  // becomes zero. Every call moves the sequence on, so one draw added or dropped in a damage
  // changes all the bytes drawn after it.
  uint32_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }
  // Gives 0 to n - 1. For n = 0 it gives 0 without taking a draw, which avoids a division by zero.
  uint32_t below(uint32_t n) { return n ? next() % n : 0; }

 private:
  uint32_t state_;
};

// What a healthy base's header says, read once when the corpus is made.
struct Geometry {
  // These stay zero when the table is too short to hold a header. Damages work from this copy, not
  // from the table's bytes, so they still find the blocks after another damage has wiped the
  // header.
  uint32_t version = 0, recordSize = 0, headerSize = 0, blockSize = 0, blocks = 0;
  std::vector<uint8_t> types, lengths;  // the descriptors
  std::vector<uint32_t> offsets;        // each field's place in the record

  // k counts from zero, while the links stored in blocks count from one. blockAt(k + 1) is the end
  // of block k. The cast makes the product size_t before it can overflow 32 bits.
  size_t blockAt(uint32_t k) const { return headerSize + (size_t)k * blockSize; }
  // Ten blocks give 5, one block gives 0. A table without blocks also gives 0, so damages that use
  // it ask for at least one block.
  uint32_t middleBlock() const { return blocks / 2; }
  uint32_t fieldCount() const { return (uint32_t)types.size(); }
};

// Reads past the end give 0, so damages and the geometry can run on files that were cut or
// emptied.
uint32_t le16(const Bytes &b, size_t at) { return at + 2 <= b.size() ? pdx::getLE16(&b[at]) : 0; }

// Does nothing unless both bytes lie inside the file: a damage applied after a cut must neither
// write outside nor make the file grow.
void put16(Bytes &b, size_t at, uint32_t v) {
  if (at + 2 <= b.size()) pdx::putLE16(&b[at], v);
}

// As put16, but all four bytes must fit; a value is not written in part.
void put32(Bytes &b, size_t at, uint32_t v) {
  if (at + 4 <= b.size()) pdx::putLE32(&b[at], v);
}

// Needs a healthy table. Under 0x58 bytes it returns the empty geometry, whose zero block count
// keeps out the damages that need blocks.
Geometry readGeometry(const Bytes &table) {
  Geometry g;
  if (table.size() < 0x58) return g;
  g.version = table[pdx::kFileVersionOffset];
  g.recordSize = le16(table, pdx::kRecordSizeOffset);
  g.headerSize = le16(table, pdx::kHeaderSizeOffset);
  g.blockSize = table[pdx::kBlockSizeCodeOffset] * 1024u;
  // Rounds up, so a part of a block at the end counts as one: a 2048-byte header, 1 KiB blocks and
  // a file of 4608 bytes give (2560 + 1023) / 1024 = 3. The size test keeps the subtraction from
  // wrapping when there are no data bytes.
  if (g.blockSize && table.size() > g.headerSize)
    g.blocks = (uint32_t)((table.size() - g.headerSize + g.blockSize - 1) / g.blockSize);
  const uint32_t count = le16(table, pdx::kFieldCountOffset);
  size_t at = pdx::descriptorStart(g.version);
  uint32_t offset = 0;
  // The loop also ends where the file does, so the three lists may be shorter than the declared
  // count; they always have the same length as each other.
  for (uint32_t i = 0; i < count && at + 2 <= table.size(); ++i, at += 2) {
    g.types.push_back(table[at]);
    g.lengths.push_back(table[at + 1]);
    g.offsets.push_back(offset);
    // Adds the width in the record, which need not be the length byte: valueOf makes 17 bytes for
    // a 0x17 field whose length byte is 2.
    offset += pdx::recordWidth(table[at], table[at + 1]);
  }
  return g;
}

// --- Healthy tables of the builder -----------------------------------------------------------

struct FieldDef {
  uint8_t type, len;
  const char *name;
};

struct Layout {
  const char *name;
  std::vector<FieldDef> fields;
};

// Built once and kept for the whole run, so references into it stay valid. The first entry is also
// what layoutNamed falls back on.
const std::vector<Layout> &layouts() {
  static const std::vector<Layout> all = {
      {"mixed",
       {{0x01, 20, "Name"}, {0x02, 4, "Born"}, {0x03, 2, "Rank"}, {0x04, 4, "Visits"}, {0x06, 8, "Score"},
        {0x09, 1, "Member"}, {0x14, 4, "Opens"}, {0x01, 8, "Code"}}},
      {"money",
       {{0x16, 4, "Id"}, {0x05, 8, "Balance"}, {0x17, 2, "Rate"}, {0x15, 8, "Posted"}, {0x01, 12, "Account"},
        {0x04, 4, "Branch"}}},
      {"blobs",
       {{0x01, 10, "Title"}, {0x0C, 20, "Notes"}, {0x0D, 10, "Data"}, {0x0E, 15, "Styled"}, {0x0F, 12, "Object"},
        {0x10, 10, "Picture"}, {0x18, 16, "Digest"}}},
      {"narrow", {{0x03, 2, "Value"}}},
      {"wide",
       {{0x01, 255, "Heading"}, {0x01, 255, "Body"}, {0x01, 255, "Footer"}, {0x06, 8, "Words"}, {0x02, 4, "Written"}}},
      {"text", {{0x01, 1, "Initial"}, {0x01, 30, "First"}, {0x01, 60, "Email"}}},
      // The types of versions 3 and 4.
      {"old", {{0x01, 20, "Name"}, {0x02, 4, "Hired"}, {0x03, 2, "Dept"}, {0x05, 8, "Rate"}, {0x06, 8, "Hours"}}},
  };
  return all;
}

// An unknown name gives the first layout, "mixed", without any sign of it, so the names in
// baseSpecs must match the list exactly.
const Layout &layoutNamed(const char *name) {
  for (const Layout &l : layouts())
    if (strcmp(l.name, name) == 0) return l;
  return layouts()[0];
}

// Makes one field's healthy bytes. Each call takes one draw, and the default branch ten more, so a
// value depends on every field made before it in the same base as well as on its own row.
Bytes valueOf(const FieldDef &f, uint32_t row, Rng &rng) {
  const uint32_t r = rng.next();
  switch (f.type) {
    case 0x01: {
      static const char *const kWords[] = {"Ada", "Brent", "Chiara", "Dmitri", "Eleni", "Farid", "Greta", "Hiro"};
      std::string text = std::string(kWords[r % 8]) + " " + std::to_string(row);
      return encodeAlpha(text, f.len);
    }
    // The day stops at 28, which exists in every month. A draw of 100 gives 1990, month 5, day 17.
    case 0x02: return encodeDate(1950 + (int)(r % 60), 1 + (int)(r % 12), 1 + (int)(r % 28));
    // Ranges from -1000 to 999, so that negative values occur too.
    case 0x03: return encodeShort((int16_t)(r % 2000) - 1000);
    // Multiplying the row by 7 and adding at most 4 keeps the values rising without repeats: row 1
    // gives 7 to 11, row 2 gives 14 to 18.
    case 0x04: case 0x16: return encodeLong((int32_t)(row * 7 + r % 5));
    case 0x05: case 0x06: return encodeNumber((double)(r % 100000) / 100.0 - 250.0);
    case 0x15: return encodeNumber(63000000000000.0 + (double)(r % 1000000) * 1000.0);
    case 0x09: return encodeLogical((r & 1) != 0);
    // Whole seconds turned into milliseconds, at most 86399000 and so before midnight.
    case 0x14: return encodeTime((r % 86400) * 1000u);
    case 0x17: {
      Bytes b(17, 0);
      // The first byte carries the length byte in its low bits, so 2 gives 0xC2. Each of the other
      // 16 bytes repeats one decimal digit in both halves, 7 giving 0x77, which keeps the packed
      // digits valid.
      b[0] = (uint8_t)(0xC0 | f.len);
      for (size_t i = 1; i < b.size(); ++i) b[i] = (uint8_t)(((r >> (i % 24)) % 10) * 0x11);
      return b;
    }
    default: {
      // Memo, blob and graphic fields: the value's start, then ten bytes that place it in the
      // .MB: its block's offset with the value's index in the low byte, its length and a
      // modification number.
      Bytes b(f.len, 0);
      // Letters fill what lies before the last ten bytes: a 20-byte field gets ten, a 10-byte
      // field none.
      for (size_t i = 0; i + 10 < b.size(); ++i) b[i] = (uint8_t)('a' + (r + i) % 26);
      // All ten are drawn before the length is looked at, though four are used, so the sequence
      // moves on equally for every field that comes here. Another count would change the rest of
      // the base's values.
      uint32_t draw[10];
      for (uint32_t &d : draw) d = rng.next();
      if (b.size() >= 10) {
        uint8_t *leader = b.data() + b.size() - 10;
        // With draws that leave 2 and 5 the place is 3 << 12 | 5 = 0x3005: offset 0x3000, index 5.
        // Places are not taken from a real memo file; they go up to 0x7000 while memoFile makes
        // 8192 bytes, so a leader may point past its end.
        const uint32_t place = (1 + draw[0] % 7) << 12 | draw[1] % 64, length = 1 + draw[2] % 4000;
        const uint16_t mod = (uint16_t)(1 + draw[3] % 9);
        for (int i = 0; i < 4; ++i) {
          leader[i] = (uint8_t)(place >> (8 * i));
          leader[4 + i] = (uint8_t)(length >> (8 * i));
        }
        leader[8] = (uint8_t)mod;
        leader[9] = (uint8_t)(mod >> 8);
      }
      return b;
    }
  }
}

// A validity-check file for the fields, in the layout the .VAL reader expects: the 53-byte
// header, one check record per field of the first three with its first value, the field table
// with the stored table path and the names, no references, no trailing section.
Bytes valFileFor(const Layout &layout) {
  // Byte 2 holds the number of check records, the word at 9 the offset of the field table and the
  // word at 13 that of the references. The two offsets are filled in when the parts before them
  // are complete, since the check values differ in width. For "narrow" the field table starts at
  // 53 + 28 + 2 = 83.
  const uint32_t n = (uint32_t)layout.fields.size();
  const uint32_t checks = std::min(3u, n);
  Bytes v(53, 0);
  v[0] = 0x09;
  v[2] = (uint8_t)checks;
  for (uint32_t i = 0; i < checks; ++i) {
    Bytes rec(28, 0);
    rec[0] = (uint8_t)i;
    put32(rec, 12, 1);
    v.insert(v.end(), rec.begin(), rec.end());
    // The value is all zeros and as wide as the field is in the record; a reader has to know that
    // width to find the next check record.
    Bytes value(pdx::recordWidth(layout.fields[i].type, layout.fields[i].len), 0);
    v.insert(v.end(), value.begin(), value.end());
  }
  put16(v, 9, (uint32_t)v.size());
  Bytes table(6, 0);
  put16(table, 0, n);
  for (uint32_t i = 0; i < n; ++i) {
    // Field numbers count from one in two bytes, low byte first. The high byte is fixed at zero,
    // so a layout may have at most 255 fields.
    table.push_back((uint8_t)(i + 1));
    table.push_back(0);
  }
  for (const FieldDef &f : layout.fields) {
    table.push_back(f.type);
    table.push_back((uint8_t)pdx::recordWidth(f.type, f.len));
  }
  const std::string path = "C:\\DATA\\T.DB";
  table.insert(table.end(), path.begin(), path.end());
  // Two zeros end the path; the names follow directly, each with one zero of its own.
  table.insert(table.end(), 2, 0);
  for (const FieldDef &f : layout.fields) {
    table.insert(table.end(), f.name, f.name + strlen(f.name));
    table.push_back(0);
  }
  v.insert(v.end(), table.begin(), table.end());
  put16(v, 13, (uint32_t)v.size());
  v.insert(v.end(), 4, 0);  // no reference records, trailing marker 0
  return v;
}

// A memo file of a header block and one block of text: the library copies it unread.
Bytes memoFile(uint32_t seed) {
  // Two blocks of 4096 bytes. The seed shifts the alphabet, so that memo files of different bases
  // usually differ.
  Bytes m(8192, 0);
  m[0] = 0;
  put16(m, 4, 4096);
  m[4096] = 2;
  for (size_t i = 4096 + 12; i < 4096 + 1200; ++i) m[i] = (uint8_t)('a' + (i + seed) % 26);
  return m;
}

struct BaseSpec {
  const char *layout;
  uint8_t version, blockSizeCode;
  uint32_t records;
  uint16_t headerSize;  // 0: 2048
};

// Pairs every version with each layout of its age and steps through block sizes and record counts
// instead of crossing them all. With versions 3 and 4 as the old ones that makes 2 * 3 + 6 * 6 =
// 42 bases. The order matters: the constructor picks the siblings by position.
std::vector<BaseSpec> baseSpecs() {
  static const uint8_t kVersions[] = {3, 4, 5, 7, 9, 10, 11, 12};
  static const uint8_t kBlockCodes[] = {1, 2, 3, 4, 8, 16, 32};
  static const uint32_t kRecords[] = {0, 1, 7, 60, 400};
  static const char *const kOld[] = {"old", "narrow", "text"};
  static const char *const kNew[] = {"mixed", "money", "blobs", "narrow", "wide", "text"};
  std::vector<BaseSpec> out;
  // sizeof serves as the count because the elements are single bytes.
  for (size_t v = 0; v < sizeof kVersions; ++v) {
    const bool old = pdx::isOldVersion(kVersions[v]);
    const size_t count = old ? 3 : 6;
    for (size_t l = 0; l < count; ++l) {
      BaseSpec s;
      s.layout = old ? kOld[l] : kNew[l];
      s.version = kVersions[v];
      // Version 12 is v = 7 and "wide" is l = 4, so the code is kBlockCodes[11 % 7] = 8 and the
      // record count kRecords[25 % 5] = 0.
      s.blockSizeCode = kBlockCodes[(v + l) % 7];
      s.records = kRecords[(v * 3 + l) % 5];
      // Version 3 headers are short; one table keeps its names in a second header block.
      s.headerSize = kVersions[v] == 3 ? 512 : (kVersions[v] == 12 && l == 4 ? 4096 : 0);
      out.push_back(s);
    }
  }
  return out;
}

// --- Damages ---------------------------------------------------------------------------------

Bytes &table(CorpusCase &c) { return c.files[0].bytes; }

// "T.DB" gives "T"; a name with no dot is returned whole. Siblings made for a case are named from
// it.
std::string stemOf(const CorpusCase &c) {
  const std::string &n = c.files[0].name;
  const size_t dot = n.find_last_of('.');
  return dot == std::string::npos ? n : n.substr(0, dot);
}

// Folds ASCII letters by hand, so the result does not depend on the locale. This is how "t.mb" is
// found when ".MB" is asked for.
bool endsWithIgnoringCase(const std::string &s, const std::string &tail) {
  if (s.size() < tail.size()) return false;
  for (size_t i = 0; i < tail.size(); ++i) {
    char a = s[s.size() - tail.size() + i], b = tail[i];
    if (a >= 'a' && a <= 'z') a = (char)(a - 'a' + 'A');
    if (b >= 'a' && b <= 'z') b = (char)(b - 'a' + 'A');
    if (a != b) return false;
  }
  return true;
}

// The sibling with this extension; one made for the case when the base has none.
Bytes &sibling(CorpusCase &c, const char *extension, Rng &rng) {
  // Skips the table itself, which is always the first file. The reference returned points into
  // c.files and holds until a file is added, so a damage should fetch it again after adding one.
  for (CorpusFile &f : c.files)
    if (&f != &c.files[0] && endsWithIgnoringCase(f.name, extension)) return f.bytes;
  const bool val = strcmp(extension, ".VAL") == 0;
  // A .VAL made here describes the "mixed" layout whatever the table's fields are. A memo made
  // here takes one draw, so later draws differ between a base with its own memo and one without.
  c.files.push_back(CorpusFile{stemOf(c) + extension, val ? valFileFor(layoutNamed("mixed")) : memoFile(rng.next())});
  return c.files.back().bytes;
}

// The end is clamped to the file and a start beyond it does nothing, so callers can pass ranges
// worked out from the healthy size.
void fill(Bytes &b, size_t from, size_t to, uint8_t v) {
  to = std::min(to, b.size());
  for (size_t i = from; i < to; ++i) b[i] = v;
}

// Takes one draw for each byte written; a range shortened by an earlier cut therefore also shifts
// what is drawn afterwards.
void randomise(Bytes &b, size_t from, size_t to, Rng &rng) {
  to = std::min(to, b.size());
  for (size_t i = from; i < to; ++i) b[i] = (uint8_t)rng.next();
}

// Shortens only: a size at or beyond the end leaves the bytes alone, where a plain resize would
// add zeros.
void cut(Bytes &b, size_t size) {
  if (size < b.size()) b.resize(size);
}

// k counts from zero, field is an offset within the block's header and v is the stored value,
// which for a link counts from one, with 0 for none.
void setBlockLink(Bytes &b, const Geometry &g, uint32_t k, size_t field, uint32_t v) { put16(b, g.blockAt(k) + field, v); }

// Impossible values in every record of block k: dates past the year 9999, logicals of neither
// value, times past midnight, NaN numbers, texts with no terminator and bytes no code page has.
void impossibleValues(Bytes &b, const Geometry &g, uint32_t k) {
  if (g.recordSize == 0 || g.blockSize == 0) return;
  const size_t block = g.blockAt(k);
  // The record count comes from the block as it is now, not from the geometry, so an earlier
  // damage to the block's header changes how many records are hit.
  const uint32_t last = le16(b, block + pdx::kLastRecordOffsetOffset);
  const uint32_t records = pdx::declaredRecords(last, g.recordSize, g.blockSize);
  // A day has 86400000 milliseconds, so this time is five seconds past its end.
  const Bytes nan = encodeNumber(NAN), lateTime = encodeTime(86400000u + 5000u), lateDay = encodeDay(0x7FFFFFF0u);
  for (uint32_t r = 0; r < records; ++r) {
    const size_t rec = block + pdx::kBlockHeaderSize + (size_t)r * g.recordSize;
    for (uint32_t f = 0; f < g.fieldCount(); ++f) {
      const size_t at = rec + g.offsets[f];
      // Stays null for the types written in place and for those left alone, such as 0x03 and 0x04.
      const Bytes *v = nullptr;
      switch (g.types[f]) {
        case 0x02: v = &lateDay; break;
        case 0x14: v = &lateTime; break;
        case 0x05: case 0x06: case 0x15: v = &nan; break;
        case 0x09: if (at < b.size()) b[at] = 0x82; break;
        case 0x01: fill(b, at, at + g.lengths[f], 0xFF); break;
        default: break;
      }
      // The bound is tested for each byte, so a value that crosses the end of a cut file is
      // written as far as it fits.
      if (v)
        for (size_t i = 0; i < v->size() && at + i < b.size(); ++i) b[at + i] = (*v)[i];
    }
  }
}

// The name goes into the case's name and so into its seed: renaming a damage changes the random
// bytes it writes. The constructor lists no single case with fewer than blocksNeeded blocks, and
// make() tests it again for combinations, so apply can count on having them.
struct Damage {
  const char *name;
  uint32_t blocksNeeded;  // the base must have at least this many blocks
  std::function<void(CorpusCase &, const Geometry &, Rng &)> apply;
};

// An entry's damage number is a position in this list. The "mixed" combinations also draw
// positions from it, so adding, removing or moving an entry can change what those cases contain.
const std::vector<Damage> &singleDamages() {
  typedef CorpusCase C;
  typedef const Geometry G;
  static const std::vector<Damage> all = {
      // Header.
      {"header-zeroed", 0, [](C &c, G &, Rng &) { fill(table(c), 0, pdx::kHeaderImageSize, 0); }},
      {"header-zeroed-to-header-size", 0, [](C &c, G &g, Rng &) { fill(table(c), 0, g.headerSize, 0); }},
      {"header-randomised", 0, [](C &c, G &, Rng &r) { randomise(table(c), 0, pdx::kHeaderImageSize, r); }},
      {"header-fixed-part-randomised", 0, [](C &c, G &, Rng &r) { randomise(table(c), 0, 0x58, r); }},
      {"header-bytes-randomised", 0,
       [](C &c, G &g, Rng &r) {
         // Positions may repeat, so up to 24 bytes change. The lower limit of 0x80 leaves a range
         // to draw from when the header size is zero.
         for (int i = 0; i < 24; ++i) {
           const size_t at = r.below(std::max<uint32_t>(g.headerSize, 0x80));
           if (at < table(c).size()) table(c)[at] = (uint8_t)r.next();
         }
       }},
      {"descriptors-zeroed", 0,
       [](C &c, G &g, Rng &) {
         const size_t at = pdx::descriptorStart(g.version);
         fill(table(c), at, at + pdx::kDescriptorSize * g.fieldCount(), 0);
       }},
      {"descriptors-impossible", 0,
       [](C &c, G &g, Rng &r) {
         const size_t at = pdx::descriptorStart(g.version);
         for (uint32_t i = 0; i < g.fieldCount(); ++i) {
           if (at + 2 * i + 1 >= table(c).size()) break;
           // Gives types 0x19 to 0xFE, above the highest type in the layouts, 0x18.
           table(c)[at + 2 * i] = (uint8_t)(0x19 + r.below(0xE6));
           table(c)[at + 2 * i + 1] = (uint8_t)r.next();
         }
       }},
      {"field-count-zero", 0, [](C &c, G &, Rng &) { put16(table(c), pdx::kFieldCountOffset, 0); }},
      {"field-count-huge", 0, [](C &c, G &, Rng &) { put16(table(c), pdx::kFieldCountOffset, 0xFFFF); }},
      {"field-count-plus-one", 0,
       [](C &c, G &g, Rng &) { put16(table(c), pdx::kFieldCountOffset, g.fieldCount() + 1); }},
      {"record-size-plus-one", 0,
       [](C &c, G &g, Rng &) { put16(table(c), pdx::kRecordSizeOffset, g.recordSize + 1); }},
      {"record-size-minus-one", 0,
       [](C &c, G &g, Rng &) { put16(table(c), pdx::kRecordSizeOffset, g.recordSize - 1); }},
      {"record-size-zero", 0, [](C &c, G &, Rng &) { put16(table(c), pdx::kRecordSizeOffset, 0); }},
      {"record-size-huge", 0, [](C &c, G &, Rng &) { put16(table(c), pdx::kRecordSizeOffset, 0xFFFF); }},
      {"block-size-code-zero", 0, [](C &c, G &, Rng &) { fill(table(c), pdx::kBlockSizeCodeOffset, 6, 0); }},
      {"block-size-code-impossible", 0, [](C &c, G &, Rng &) { fill(table(c), pdx::kBlockSizeCodeOffset, 6, 0xFF); }},
      {"header-size-zero", 0, [](C &c, G &, Rng &) { put16(table(c), pdx::kHeaderSizeOffset, 0); }},
      {"header-size-huge", 0, [](C &c, G &, Rng &) { put16(table(c), pdx::kHeaderSizeOffset, 0xFFFF); }},
      {"header-size-odd", 0, [](C &c, G &g, Rng &) { put16(table(c), pdx::kHeaderSizeOffset, g.headerSize + 3); }},
      {"version-unknown", 0, [](C &c, G &, Rng &) { fill(table(c), pdx::kFileVersionOffset, 0x3A, 0xFF); }},
      {"counts-huge", 0,
       [](C &c, G &, Rng &) {
         Bytes &b = table(c);
         put32(b, pdx::kRecordCountOffset, 0xFFFFFFFFu);
         for (uint32_t at : {pdx::kBlocksInUseOffset, pdx::kFileBlocksOffset, pdx::kFirstBlockOffset,
                             pdx::kLastBlockOffset, pdx::kMaxBlocksOffset})
           put16(b, at, 0xFFFF);
       }},
      {"first-block-beyond", 0, [](C &c, G &g, Rng &) { put16(table(c), pdx::kFirstBlockOffset, g.blocks + 5); }},
      {"names-unterminated", 0,
       [](C &c, G &g, Rng &) {
         Bytes &b = table(c);
         // Every zero from the first name to the end of the header is replaced, the padding
         // included, so a reader looking for a name's end finds none within the header.
         const size_t from = pdx::firstFieldNameOffset(g.version, g.fieldCount());
         for (size_t i = from; i < std::min<size_t>(g.headerSize, b.size()); ++i)
           if (b[i] == 0) b[i] = 'N';
       }},
      {"header-all-ones", 0, [](C &c, G &, Rng &) { fill(table(c), 0, pdx::kHeaderImageSize, 0xFF); }},
      // Chain.
      {"chain-cut", 2, [](C &c, G &g, Rng &) { setBlockLink(table(c), g, 0, pdx::kNextBlockOffset, 0); }},
      {"chain-cut-midway", 3,
       [](C &c, G &g, Rng &) { setBlockLink(table(c), g, g.middleBlock(), pdx::kNextBlockOffset, 0); }},
      {"chain-beyond-file", 2,
       [](C &c, G &g, Rng &) { setBlockLink(table(c), g, g.middleBlock(), pdx::kNextBlockOffset, 0xFFFF); }},
      {"chain-onto-itself", 1,
       [](C &c, G &g, Rng &) { setBlockLink(table(c), g, g.middleBlock(), pdx::kNextBlockOffset, g.middleBlock() + 1); }},
      {"chain-loops-back", 2,
       [](C &c, G &g, Rng &) { setBlockLink(table(c), g, g.blocks - 1, pdx::kNextBlockOffset, 1); }},
      {"chain-two-block-loop", 3,
       [](C &c, G &g, Rng &) { setBlockLink(table(c), g, 1, pdx::kNextBlockOffset, 1); }},
      {"chain-back-links-random", 2,
       [](C &c, G &g, Rng &r) {
         // Ten blocks give links from 0 to 12: 0 means no block, and 11 and 12 name blocks past
         // the last one.
         for (uint32_t k = 0; k < g.blocks; ++k) setBlockLink(table(c), g, k, pdx::kPrevBlockOffset, r.below(g.blocks + 3));
       }},
      {"chain-links-random", 2,
       [](C &c, G &g, Rng &r) {
         for (uint32_t k = 0; k < g.blocks; ++k) setBlockLink(table(c), g, k, pdx::kNextBlockOffset, r.below(g.blocks + 2));
       }},
      {"chain-reversed", 3,
       [](C &c, G &g, Rng &) {
         // Block k has number k + 1, so its next link becomes k, the block before it. Three blocks
         // get next links 0, 1, 2 and previous links 2, 3, 0. The header is not changed, so a walk
         // that starts from its first block ends there.
         for (uint32_t k = 0; k < g.blocks; ++k) {
           setBlockLink(table(c), g, k, pdx::kNextBlockOffset, k);
           setBlockLink(table(c), g, k, pdx::kPrevBlockOffset, k + 2 <= g.blocks ? k + 2 : 0);
         }
       }},
      // Blocks.
      {"block-zeroed", 1,
       [](C &c, G &g, Rng &) { fill(table(c), g.blockAt(g.middleBlock()), g.blockAt(g.middleBlock() + 1), 0); }},
      {"block-randomised", 1,
       [](C &c, G &g, Rng &r) { randomise(table(c), g.blockAt(g.middleBlock()), g.blockAt(g.middleBlock() + 1), r); }},
      {"block-all-ones", 1,
       [](C &c, G &g, Rng &) { fill(table(c), g.blockAt(g.middleBlock()), g.blockAt(g.middleBlock() + 1), 0xFF); }},
      {"block-header-randomised", 1,
       [](C &c, G &g, Rng &r) {
         // Only the block's header is hit; its records stay whole and can be found by their
         // contents.
         randomise(table(c), g.blockAt(g.middleBlock()), g.blockAt(g.middleBlock()) + pdx::kBlockHeaderSize, r);
       }},
      {"blocks-all-zeroed", 1, [](C &c, G &g, Rng &) { fill(table(c), g.headerSize, table(c).size(), 0); }},
      {"blocks-all-randomised", 1, [](C &c, G &g, Rng &r) { randomise(table(c), g.headerSize, table(c).size(), r); }},
      {"last-offset-huge", 1,
       [](C &c, G &g, Rng &) { setBlockLink(table(c), g, g.middleBlock(), pdx::kLastRecordOffsetOffset, 0x7FFF); }},
      {"last-offset-free", 1,
       [](C &c, G &g, Rng &) { setBlockLink(table(c), g, g.middleBlock(), pdx::kLastRecordOffsetOffset, 0xFFFF); }},
      {"last-offset-block-end", 1,
       [](C &c, G &g, Rng &) {
         setBlockLink(table(c), g, g.middleBlock(), pdx::kLastRecordOffsetOffset, g.blockSize - 1);
       }},
      {"last-offsets-off-by-one", 1,
       [](C &c, G &g, Rng &) {
         // Nine records of 24 bytes have the offset 192; 193 is no longer a multiple of the record
         // size.
         for (uint32_t k = 0; k < g.blocks; ++k)
           setBlockLink(table(c), g, k, pdx::kLastRecordOffsetOffset,
                        le16(table(c), g.blockAt(k) + pdx::kLastRecordOffsetOffset) + 1);
       }},
      {"blocks-shuffled", 3,
       [](C &c, G &g, Rng &r) {
         Bytes &b = table(c);
         // A Fisher-Yates shuffle. Whole blocks move with their links inside, and the links are
         // not corrected, so they lead to whatever block now stands in that place. A block cut
         // short at the end stays where it is, but its draw is still taken.
         for (uint32_t k = g.blocks - 1; k > 0; --k) {
           const uint32_t j = r.below(k + 1);
           const size_t x = g.blockAt(k), y = g.blockAt(j);
           if (j == k || x + g.blockSize > b.size() || y + g.blockSize > b.size()) continue;
           std::swap_ranges(b.begin() + (long)x, b.begin() + (long)(x + g.blockSize), b.begin() + (long)y);
         }
       }},
      // Length.
      {"cut-mid-block", 1,
       [](C &c, G &g, Rng &) { cut(table(c), g.blockAt(g.middleBlock()) + g.blockSize / 2); }},
      {"cut-in-block-header", 1, [](C &c, G &g, Rng &) { cut(table(c), g.blockAt(g.middleBlock()) + 3); }},
      {"cut-after-block-header", 1,
       [](C &c, G &g, Rng &) { cut(table(c), g.blockAt(g.middleBlock()) + pdx::kBlockHeaderSize); }},
      {"cut-to-header", 0, [](C &c, G &g, Rng &) { cut(table(c), g.headerSize); }},
      {"cut-in-header", 0, [](C &c, G &g, Rng &) { cut(table(c), std::min<uint32_t>(g.headerSize, 2048) / 2); }},
      {"cut-in-descriptors", 0,
       [](C &c, G &g, Rng &) { cut(table(c), pdx::descriptorStart(g.version) + g.fieldCount()); }},
      {"cut-to-one-byte", 0, [](C &c, G &, Rng &) { cut(table(c), 1); }},
      {"cut-to-nothing", 0, [](C &c, G &, Rng &) { cut(table(c), 0); }},
      {"grown-by-noise", 0,
       [](C &c, G &g, Rng &r) {
         Bytes &b = table(c);
         const size_t from = b.size();
         // The added length is not a whole number of blocks: with 1 KiB blocks it is 1512 bytes,
         // one block and 488 bytes. The header's counts are left as they were.
         b.resize(from + g.blockSize / 2 + 1000);
         randomise(b, from, b.size(), r);
       }},
      // Values.
      {"values-impossible", 1, [](C &c, G &g, Rng &) { impossibleValues(table(c), g, g.middleBlock()); }},
      {"values-impossible-everywhere", 1,
       [](C &c, G &g, Rng &) {
         for (uint32_t k = 0; k < g.blocks; ++k) impossibleValues(table(c), g, k);
       }},
      {"records-randomised", 1,
       [](C &c, G &g, Rng &r) {
         // The block's header is kept, so its links and record count still hold while the records
         // are noise.
         const size_t block = g.blockAt(g.middleBlock());
         randomise(table(c), block + pdx::kBlockHeaderSize, block + g.blockSize, r);
       }},
      // Siblings.
      {"val-zeroed", 0, [](C &c, G &, Rng &r) { Bytes &v = sibling(c, ".VAL", r); fill(v, 0, v.size(), 0); }},
      {"val-randomised", 0, [](C &c, G &, Rng &r) { Bytes &v = sibling(c, ".VAL", r); randomise(v, 0, v.size(), r); }},
      {"val-header-randomised", 0, [](C &c, G &, Rng &r) { randomise(sibling(c, ".VAL", r), 0, 53, r); }},
      {"val-offsets-beyond", 0,
       [](C &c, G &, Rng &r) {
         Bytes &v = sibling(c, ".VAL", r);
         // Claims 255 check records and puts both offsets at 0xFFF0, beyond the end of a small
         // file.
         if (v.size() > 2) v[2] = 0xFF;
         put16(v, 9, 0xFFF0);
         put16(v, 13, 0xFFF0);
       }},
      {"val-counts-huge", 0,
       [](C &c, G &, Rng &r) {
         Bytes &v = sibling(c, ".VAL", r);
         // Both offsets are read before either count is written, so the first write cannot change
         // where the second one goes. On an emptied file they read as 0 and the writes do nothing.
         const size_t fieldTable = le16(v, 9), references = le16(v, 13);
         put16(v, fieldTable, 0xFFFF);
         put16(v, references, 0xFFFF);
       }},
      {"val-names-unterminated", 0,
       [](C &c, G &, Rng &r) {
         Bytes &v = sibling(c, ".VAL", r);
         // Starts at the field table itself, so the numbers change along with the names: a count
         // of 8, stored as 08 00, becomes 0x5608.
         for (size_t i = le16(v, 9); i < v.size(); ++i)
           if (v[i] == 0) v[i] = 'V';
       }},
      {"val-cut-short", 0, [](C &c, G &, Rng &r) { Bytes &v = sibling(c, ".VAL", r); cut(v, v.size() / 2); }},
      {"val-emptied", 0, [](C &c, G &, Rng &r) { sibling(c, ".VAL", r).clear(); }},
      {"memo-zeroed", 0, [](C &c, G &, Rng &r) { Bytes &m = sibling(c, ".MB", r); fill(m, 0, m.size(), 0); }},
      {"memo-randomised", 0, [](C &c, G &, Rng &r) { Bytes &m = sibling(c, ".MB", r); randomise(m, 0, m.size(), r); }},
      {"memo-header-all-ones", 0, [](C &c, G &, Rng &r) { fill(sibling(c, ".MB", r), 0, 4096, 0xFF); }},
      {"memo-cut-mid-block", 0,
       [](C &c, G &, Rng &r) { Bytes &m = sibling(c, ".MB", r); cut(m, m.size() > 4096 ? m.size() - 2048 : m.size() / 2); }},
      {"memo-emptied", 0, [](C &c, G &, Rng &r) { sibling(c, ".MB", r).clear(); }},
  };
  return all;
}

// Several damages at once: the header and the blocks together, or a few drawn at random.
struct Combination {
  // The parts are matched by text with the names of the single damages, and make() passes over one
  // it cannot find, so a name changed there must be changed here too.
  const char *name;
  std::vector<const char *> parts;  // empty: three drawn by the case's seed
};

// The three "mixed" entries differ in name alone; that gives them different seeds and so different
// draws.
const std::vector<Combination> &combinations() {
  static const std::vector<Combination> all = {
      {"header-zeroed+chain-loops-back", {"header-zeroed", "chain-loops-back"}},
      {"header-zeroed+cut-mid-block", {"header-zeroed", "cut-mid-block"}},
      {"header-randomised+blocks-shuffled", {"header-randomised", "blocks-shuffled"}},
      {"descriptors-zeroed+block-randomised", {"descriptors-zeroed", "block-randomised"}},
      {"record-size-plus-one+values-impossible", {"record-size-plus-one", "values-impossible"}},
      {"header-zeroed+values-impossible-everywhere", {"header-zeroed", "values-impossible-everywhere"}},
      {"header-zeroed+last-offsets-off-by-one", {"header-zeroed", "last-offsets-off-by-one"}},
      {"mixed-1", {}},
      {"mixed-2", {}},
      {"mixed-3", {}},
  };
  return all;
}

// --- Witnesses that lie, beside a table whose header is lost ----------------------------------

// The table's .VAL and .PX, made from the healthy table when it has none: a .VAL of its fields as
// its header names them, a .PX keyed on its first field.
void ensureWitnesses(CorpusCase &c) {
  // Must run before the header is lost: both witnesses are worked out from the table's own header
  // and blocks.
  bool val = false, px = false;
  for (size_t i = 1; i < c.files.size(); ++i) {
    val = val || endsWithIgnoringCase(c.files[i].name, ".VAL");
    px = px || endsWithIgnoringCase(c.files[i].name, ".PX");
  }
  const WalkedTable t = walkTable(table(c));
  if (!val) {
    std::vector<FieldSpec> fields;
    for (const WalkedField &f : t.fields) fields.push_back(FieldSpec{f.type, f.lenByte, f.name});
    c.files.push_back(CorpusFile{stemOf(c) + ".VAL", buildValFile(fields, "C:\\DATA\\" + c.files[0].name)});
  }
  // buildPrimaryIndex returns no bytes when it can make no index, and the .PX is then added as an
  // empty file. Damages to a .PX therefore check its size.
  if (!px) c.files.push_back(CorpusFile{stemOf(c) + ".PX", buildPrimaryIndex(table(c), 1)});
}

// Null when there is none. The pointer holds until a file is added to the case.
Bytes *siblingIfAny(CorpusCase &c, const char *extension) {
  for (size_t i = 1; i < c.files.size(); ++i)
    if (endsWithIgnoringCase(c.files[i].name, extension)) return &c.files[i].bytes;
  return nullptr;
}

// The case's witness of this extension (ensureWitnesses made it when the base had none).
Bytes &witness(CorpusCase &c, const char *extension) {
  if (Bytes *b = siblingIfAny(c, extension)) return *b;
  c.files.push_back(CorpusFile{stemOf(c) + extension, Bytes()});
  return c.files.back().bytes;
}

// Where a .VAL's field table lies and how many entries it claims; false when it lies outside.
bool valFieldTable(const Bytes &v, size_t &at, uint32_t &n) {
  // The table must start after the two offset words, the second of which ends at byte 15. It takes
  // six bytes, then two for each field number and two for each descriptor: eight fields need 38.
  // at and n are set even when the answer is false, so callers test the result first.
  at = le16(v, 9);
  n = le16(v, at);
  return at >= 15 && at + 6 + 4 * (size_t)n <= v.size();
}

struct WitnessDamage {
  const char *name;
  // c: the case, its header lost and its witnesses in place; other: another healthy table with
  // its witnesses in place.
  std::function<void(CorpusCase &c, const CorpusCase &other, Rng &)> apply;
};

// Replaces the bytes but keeps the case's own file name. Nothing happens unless both tables have
// such a sibling.
void takeFrom(CorpusCase &c, const CorpusCase &other, const char *extension) {
  Bytes *mine = siblingIfAny(c, extension);
  for (size_t i = 1; i < other.files.size(); ++i)
    if (mine && endsWithIgnoringCase(other.files[i].name, extension)) *mine = other.files[i].bytes;
}

// make() uses the position in this list to choose how the header is lost, even or odd, so an entry
// put in the middle flips that choice for those after it.
const std::vector<WitnessDamage> &witnessDamages() {
  typedef CorpusCase C;
  typedef const CorpusCase O;
  static const std::vector<WitnessDamage> all = {
      {"val-of-another", [](C &c, O &o, Rng &) { takeFrom(c, o, ".VAL"); }},
      {"px-of-another", [](C &c, O &o, Rng &) { takeFrom(c, o, ".PX"); }},
      {"val-and-px-of-another",
       [](C &c, O &o, Rng &) {
         takeFrom(c, o, ".VAL");
         takeFrom(c, o, ".PX");
       }},
      {"val-cut-in-field-table",
       [](C &c, O &, Rng &r) {
         Bytes &v = witness(c, ".VAL");
         size_t at = 0;
         uint32_t n = 0;
         // Leaves the table's six-byte head and from none to all of its entries: with eight
         // fields, 0 to 32 bytes of them. A file whose field table cannot be found is halved
         // instead.
         cut(v, valFieldTable(v, at, n) ? at + 6 + r.below(4 * n + 1) : v.size() / 2);
       }},
      {"val-cut-in-names", [](C &c, O &, Rng &r) { Bytes &v = witness(c, ".VAL"); cut(v, v.size() - 1 - r.below(12)); }},
      {"px-cut-in-descriptors", [](C &c, O &, Rng &) { cut(witness(c, ".PX"), 0x59); }},
      {"px-cut-mid-block", [](C &c, O &, Rng &r) { Bytes &p = witness(c, ".PX"); cut(p, 2048 + 6 + r.below(64)); }},
      // Lengths that do not add up to the record, and lengths that add up but split it wrongly.
      {"val-lengths-lie",
       [](C &c, O &, Rng &r) {
         Bytes &v = witness(c, ".VAL");
         size_t at = 0;
         uint32_t n = 0;
         if (!valFieldTable(v, at, n)) return;
         // The descriptors follow the 2 * n bytes of field numbers, type first and length second,
         // so with eight fields the first length is at at + 23. Adding 1 to 3 makes sure that each
         // length changes.
         for (uint32_t i = 0; i < n; ++i) v[at + 6 + 2 * n + 2 * i + 1] = (uint8_t)(v[at + 6 + 2 * n + 2 * i + 1] + 1 + r.below(3));
       }},
      {"val-lengths-shifted",
       [](C &c, O &, Rng &) {
         Bytes &v = witness(c, ".VAL");
         size_t at = 0;
         uint32_t n = 0;
         if (!valFieldTable(v, at, n) || n < 2) return;
         uint8_t &first = v[at + 6 + 2 * n + 1], &second = v[at + 6 + 2 * n + 3];
         // Takes one byte from the first field for the second: lengths 20 and 4 become 19 and 5,
         // still 24 together. A first length of 1 or 0 is left alone, so that it does not reach
         // zero or wrap.
         const uint8_t move = first > 1 ? 1 : 0;
         first = (uint8_t)(first - move);
         second = (uint8_t)(second + move);
       }},
      {"px-lengths-lie",
       [](C &c, O &, Rng &r) {
         Bytes &p = witness(c, ".PX");
         // 0x59 is the length byte of the first key field. Adding 1 to 200 in a byte cannot bring
         // back the old value.
         if (p.size() > 0x5A) p[0x59] = (uint8_t)(p[0x59] + 1 + r.below(200));
       }},
      {"px-counts-lie",
       [](C &c, O &, Rng &) {
         Bytes &p = witness(c, ".PX");
         put16(p, pdx::kFieldCountOffset, 0xFFFF);
         put16(p, 0x1E, 0x7FFF);  // root block
         if (p.size() > 0x20) p[0x20] = 0xFF;  // levels
       }},
      {"px-entries-lie",
       [](C &c, O &, Rng &r) {
         // Every entry of the first index block names a block beyond the table and a huge count.
         Bytes &p = witness(c, ".PX");
         const size_t entry = le16(p, 0);
         // An entry ends in three 16-bit numbers, so a shorter one has no place for them. The test
         // also keeps the loop below from standing still on an entry size of zero.
         if (entry < 6) return;
         for (size_t e = 2048 + 6; e + entry <= std::min<size_t>(p.size(), 2048 + 1024); e += entry) {
           // Index entries store numbers high byte first with the top bit flipped, but put16
           // writes the low byte first. So 0x7FFF is stored as FF 7F and reads back as block
           // 0x7F7F, or 32639, and the count of 0xFFFF reads back as 32767.
           put16(p, e + entry - 6, 0x7FFF - r.below(16));
           put16(p, e + entry - 4, 0xFFFF);
         }
       }},
  };
  return all;
}

// The header lost for a witness to speak: the first 2048 bytes zeroed, or (names kept) only the
// fixed part and the descriptors.
void loseHeader(CorpusCase &c, const Geometry &g, bool keepNames) {
  // Takes the extent from the healthy geometry. Without the names kept, the range is longer than
  // the 512-byte header of a version 3 base, so its first data bytes are lost as well.
  fill(table(c), 0, keepNames ? pdx::descriptorStart(g.version) + pdx::kDescriptorSize * g.fieldCount()
                              : pdx::kHeaderImageSize, 0);
}

const Damage *damageNamed(const char *name) {
  for (const Damage &d : singleDamages())
    if (strcmp(d.name, name) == 0) return &d;
  return nullptr;
}

}  // namespace

// Stays as built once the constructor is done; make() and base() hand out copies.
struct DamagedCorpus::Base {
  CorpusCase healthy;
  Geometry geometry;
};

DamagedCorpus::DamagedCorpus(bool realTables) {
  const std::vector<BaseSpec> specs = baseSpecs();
  for (size_t i = 0; i < specs.size(); ++i) {
    const BaseSpec &s = specs[i];
    const Layout &layout = layoutNamed(s.layout);
    TableBuilder t;
    t.version(s.version).blockSizeCode(s.blockSizeCode).headerSize(s.headerSize);
    for (const FieldDef &f : layout.fields) t.field(f.type, f.len, f.name);
    // For the first base this gives "v3-old-1k-0r". Version and layout together make the name
    // unique, and it seeds both the values and the choice of tables that get lying witnesses.
    const std::string name = "v" + std::to_string(s.version) + "-" + s.layout + "-" +
                             std::to_string(s.blockSizeCode) + "k-" + std::to_string(s.records) + "r";
    // One sequence serves the whole base, row by row and field by field, so a change to one
    // field's draws changes all that follow.
    Rng rng(name);
    for (uint32_t r = 0; r < s.records; ++r) {
      std::vector<Bytes> values;
      for (const FieldDef &f : layout.fields) values.push_back(valueOf(f, r, rng));
      t.values(values);
    }
    Base *b = new Base;
    b->healthy.name = name;
    b->healthy.files.push_back(CorpusFile{"T.DB", t.build()});
    // A third of the bases have both siblings, a third a .VAL only; one memo file is named in
    // lower case.
    if (i % 3 != 2) b->healthy.files.push_back(CorpusFile{"T.VAL", valFileFor(layout)});
    // The lower-case name goes to position 3, a multiple of 3, since other positions have no memo
    // file to name.
    if (i % 3 == 0) b->healthy.files.push_back(CorpusFile{i == 3 ? "t.mb" : "T.MB", memoFile((uint32_t)i)});
    bases_.push_back(b);
  }
  if (realTables) {
    for (const RealTable &t : loadRealTables()) {
      Base *b = new Base;
      b->healthy.name = t.set + "-" + t.pathName;
      // Keeps the slash at the end. With no slash in the path, npos + 1 is 0 and the folder comes
      // out empty.
      const std::string dir = t.localPath.substr(0, t.localPath.find_last_of('/') + 1);
      b->healthy.files.push_back(
          CorpusFile{t.localPath.substr(t.localPath.find_last_of('/') + 1), readFile(fixturePath(t.localPath))});
      for (const std::string &s : t.siblings) b->healthy.files.push_back(CorpusFile{s, readFile(fixturePath(dir + s))});
      bases_.push_back(b);
    }
  }
  for (size_t b = 0; b < bases_.size(); ++b) {
    Base &base = *bases_[b];
    base.geometry = readGeometry(base.healthy.files[0].bytes);
    const std::vector<Damage> &singles = singleDamages();
    // Entries are numbered as they are added, so a case's index moves when a base or damage is
    // added; its name is the steadier way to refer to it.
    for (size_t d = 0; d < singles.size(); ++d)
      if (base.geometry.blocks >= singles[d].blocksNeeded)
        entries_.push_back(Entry{b, d, base.healthy.name + "/" + singles[d].name});
    // Listed whatever the number of blocks: make() leaves out the parts that need more than the
    // base has, so on a small table a combination may do less than its name says.
    for (size_t d = 0; d < combinations().size(); ++d)
      entries_.push_back(Entry{b, singles.size() + d, base.healthy.name + "/" + combinations()[d].name});
    // Lying witnesses beside a third of the tables that have records, drawn by name.
    if (Rng(base.healthy.name).below(3) != 0 || base.geometry.blocks == 0) continue;
    // These numbers begin after the singles and the combinations, the same sum that make()
    // subtracts.
    for (size_t d = 0; d < witnessDamages().size(); ++d)
      entries_.push_back(Entry{b, singles.size() + combinations().size() + d,
                               base.healthy.name + "/header-lost+" + witnessDamages()[d].name});
  }
}

DamagedCorpus::~DamagedCorpus() {
  for (Base *b : bases_) delete b;
}

size_t DamagedCorpus::baseCount() const { return bases_.size(); }

CorpusCase DamagedCorpus::base(size_t b) const { return bases_[b]->healthy; }

// i must be the index of an existing entry; it is not checked. The call changes nothing in the
// corpus, so cases can be made in any order and more than once.
CorpusCase DamagedCorpus::make(size_t i) const {
  const Entry &e = entries_[i];
  const Base &base = *bases_[e.base];
  CorpusCase c = base.healthy;
  c.name = e.name;
  // A fresh sequence for the case, seeded by its full name, so the same damage writes different
  // noise on different bases.
  Rng rng(e.name);
  const std::vector<Damage> &singles = singleDamages();
  if (e.damage < singles.size()) {
    singles[e.damage].apply(c, base.geometry, rng);
    return c;
  }
  // Tested before the combinations, because a witness damage's number is also past the end of the
  // singles.
  if (e.damage >= singles.size() + combinations().size()) {
    const size_t w = e.damage - singles.size() - combinations().size();
    ensureWitnesses(c);
    // Another table of the corpus, a few bases on, with its own witnesses.
    CorpusCase other = bases_[(e.base + 5) % bases_.size()]->healthy;
    // The other table is a copy too, so witnesses made for it do not stay in the corpus. The
    // choice wraps round: of 42 bases, the one at 40 uses the one at 3.
    ensureWitnesses(other);
    // Even positions lose the whole header image, odd ones keep the field names. The witnesses
    // must be in place by now, as they could not be made from a table without its header.
    loseHeader(c, base.geometry, w % 2 == 1);
    witnessDamages()[w].apply(c, other, rng);
    return c;
  }
  const Combination &combo = combinations()[e.damage - singles.size()];
  if (!combo.parts.empty()) {
    // The parts run in the order listed, on the same bytes and from one sequence. Each gets the
    // healthy geometry, so "chain-loops-back" still finds the last block after "header-zeroed".
    for (const char *part : combo.parts) {
      const Damage *d = damageNamed(part);
      if (d && base.geometry.blocks >= d->blocksNeeded) d->apply(c, base.geometry, rng);
    }
    return c;
  }
  // The same damage may be drawn twice. One that needs more blocks than the table has is dropped
  // and not drawn again, so a mixed case can end up with fewer than three damages.
  for (int k = 0; k < 3; ++k) {
    const Damage &d = singles[rng.below((uint32_t)singles.size())];
    if (base.geometry.blocks >= d.blocksNeeded) d.apply(c, base.geometry, rng);
  }
  return c;
}

}  // namespace pdxtest
