// Tables whose header is damaged, repaired from what their data blocks still hold.
//
// pxlib writes each table (the tests' own builder writes those of versions 3 and 4, which pxlib
// does not write); the test then damages the header in one of four ways and leaves the data
// blocks untouched: the record size off by one, the field descriptors zeroed, the first 2048
// bytes zeroed, the first 2048 bytes random. The library repairs the damaged table and pxlib
// reads the result back. Each case is scored against the undamaged table as pxlib reads it
// (RecoveryScore.h): the record length found, the share of the source's records present, the
// share of its alpha values and of all its values that the repaired layout reads back.
//
// Every case must end with result 0 and a consistent table that pxlib reads; with the
// descriptors intact and only the record size wrong, the repair must be the very repair of the
// undamaged table. The quality goals are the true record length whenever the data blocks hold
// three records or more, at least 99% of the records (in each case of three records or more),
// 95% of the alpha values and 90% of all values (in each case of twenty records or more): each
// case is reported against them, and the three shares over the whole run are asserted. At the
// end the run prints one line per case, the totals and the cases that missed a goal.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "PxlibSupport.h"
#include "RecoveryScore.h"
#include "RepairRun.h"
#include "TableChecks.h"
#include "TableWalk.h"
#include "TestSupport.h"

using pdxtest::Bytes;
using pdxtest::RecoveryScore;
using pdxtest::ScratchDir;
using pxtest::PxField;
using pxtest::PxRead;
using pxtest::PxTableLayout;

namespace {

// --- Schemas -----------------------------------------------------------------------------

// A memo, formatted memo, blob, OLE or graphic field holds in the record a leader (the first
// bytes of the value) and ten bytes that place the value in the .MB file. pxlib writes the
// record as given and needs no .MB file for it.
const int pxfMemoTypes[] = {pxfMemoBLOb, pxfFmtMemoBLOb, pxfBLOb, pxfOLE, pxfGraphic};

struct Schema {
  const char *name;
  std::vector<PxField> fields;
  int builtVersion;  // 0: pxlib writes the table; 3 or 4: the tests' builder does
};

std::vector<PxField> shorts(int count) {
  std::vector<PxField> out;
  for (int i = 1; i <= count; ++i) out.push_back({"Q" + std::to_string(i), pxfShort, 2, 0});
  return out;
}

const std::vector<Schema> &schemas() {
  static const std::vector<Schema> all = {
      {"CUSTOMER",
       {{"Customer No", pxfAutoInc, 4, 0},
        {"Name", pxfAlpha, 30, 0},
        {"Street", pxfAlpha, 40, 0},
        {"City", pxfAlpha, 20, 0},
        {"Zip", pxfAlpha, 5, 0},
        {"Born", pxfDate, 4, 0},
        {"Balance", pxfCurrency, 8, 0},
        {"Active", pxfLogical, 1, 0},
        {"Notes", pxfMemoBLOb, 30, 0}},
       0},
      {"ORDERS",
       {{"Order No", pxfLong, 4, 0},
        {"Customer", pxfLong, 4, 0},
        {"Ordered", pxfDate, 4, 0},
        {"At", pxfTime, 4, 0},
        {"Placed", pxfTimestamp, 8, 0},
        {"Qty", pxfShort, 2, 0},
        {"Unit Price", pxfCurrency, 8, 0},
        {"Discount", pxfNumber, 8, 0},
        {"Paid", pxfLogical, 1, 0},
        {"Ref", pxfAlpha, 8, 0}},
       0},
      // No text field at all.
      {"READINGS",
       {{"Sensor", pxfShort, 2, 0},
        {"Reading", pxfNumber, 8, 0},
        {"Day", pxfDate, 4, 0},
        {"Clock", pxfTime, 4, 0},
        {"Ok", pxfLogical, 1, 0},
        {"Pulses", pxfLong, 4, 0},
        {"Seq", pxfAutoInc, 4, 0},
        {"Logged", pxfTimestamp, 8, 0}},
       0},
      {"ONESHORT", {{"Value", pxfShort, 2, 0}}, 0},
      {"SURVEY", shorts(48), 0},
      // 1000 bytes: one record in a block of 1 KiB.
      {"BOOKS",
       {{"Title", pxfAlpha, 255, 0},
        {"Abstract", pxfAlpha, 255, 0},
        {"Keywords", pxfAlpha, 255, 0},
        {"Published", pxfDate, 4, 0},
        {"Pages", pxfShort, 2, 0},
        {"Price", pxfCurrency, 8, 0},
        {"In Stock", pxfLogical, 1, 0},
        {"Comment", pxfAlpha, 200, 0},
        {"Cover", pxfGraphic, 20, 0}},
       0},
      // 2048 bytes: too wide for blocks of 1 and 2 KiB.
      {"ARTICLES",
       {{"Heading", pxfAlpha, 255, 0},
        {"Para 1", pxfAlpha, 255, 0},
        {"Para 2", pxfAlpha, 255, 0},
        {"Para 3", pxfAlpha, 255, 0},
        {"Para 4", pxfAlpha, 255, 0},
        {"Para 5", pxfAlpha, 255, 0},
        {"Para 6", pxfAlpha, 255, 0},
        {"Footer", pxfAlpha, 255, 0},
        {"Words", pxfNumber, 8, 0}},
       0},
      {"LEDGER",
       {{"Account", pxfAlpha, 12, 0},
        {"Amount", pxfBCD, 17, 2},
        {"Rate", pxfBCD, 17, 4},
        {"Checksum", pxfBytes, 16, 0},
        {"Posted", pxfDate, 4, 0},
        {"Entry", pxfLong, 4, 0}},
       0},
      {"DOCUMENT",
       {{"Doc Id", pxfLong, 4, 0},
        {"Title", pxfAlpha, 25, 0},
        {"Body", pxfMemoBLOb, 40, 0},
        {"Styled", pxfFmtMemoBLOb, 24, 0},
        {"Attachment", pxfBLOb, 14, 0},
        {"Object", pxfOLE, 18, 0},
        {"Picture", pxfGraphic, 11, 0},
        {"Modified", pxfTimestamp, 8, 0}},
       0},
      // Text fields only, side by side.
      {"CONTACTS",
       {{"Initial", pxfAlpha, 1, 0},
        {"First", pxfAlpha, 15, 0},
        {"Last", pxfAlpha, 25, 0},
        {"Title", pxfAlpha, 5, 0},
        {"Email", pxfAlpha, 60, 0}},
       0},
      {"CODES", {{"Code", pxfAlpha, 3, 0}, {"Count", pxfLong, 4, 0}}, 0},
      {"FLAGS",
       {{"Key", pxfAlpha, 4, 0},
        {"Read", pxfLogical, 1, 0},
        {"Write", pxfLogical, 1, 0},
        {"Delete", pxfLogical, 1, 0},
        {"Admin", pxfLogical, 1, 0},
        {"Locked", pxfLogical, 1, 0},
        {"Hidden", pxfLogical, 1, 0},
        {"Level", pxfShort, 2, 0},
        {"Since", pxfDate, 4, 0}},
       0},
      {"EVENTS",
       {{"Event", pxfAlpha, 40, 0},
        {"Starts", pxfTimestamp, 8, 0},
        {"Ends", pxfTimestamp, 8, 0},
        {"Daily At", pxfTime, 4, 0},
        {"Repeat", pxfShort, 2, 0},
        {"All Day", pxfLogical, 1, 0},
        {"Until", pxfDate, 4, 0}},
       0},
      // Layouts of versions 3 and 4 (descriptors at 0x58), in the types of their time.
      {"STAFF",
       {{"Name", pxfAlpha, 20, 0},
        {"Hired", pxfDate, 4, 0},
        {"Rate", pxfCurrency, 8, 0},
        {"Hours", pxfNumber, 8, 0},
        {"Dept", pxfShort, 2, 0},
        {"Region", pxfAlpha, 3, 0}},
       3},
      {"ARCHIVE",
       {{"Box", pxfShort, 2, 0},
        {"Label", pxfAlpha, 18, 0},
        {"Filed", pxfDate, 4, 0},
        {"Weight", pxfNumber, 8, 0},
        {"Remarks", pxfMemoBLOb, 15, 0}},
       4},
  };
  return all;
}

int recordSize(const std::vector<PxField> &fields) {
  int n = 0;
  for (const PxField &f : fields) n += f.len;
  return n;
}

// --- Values ------------------------------------------------------------------------------

struct Rng {
  uint64_t s;
  explicit Rng(uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull) {}
  uint32_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return (uint32_t)(s >> 16);
  }
  uint32_t below(uint32_t n) { return n ? next() % n : 0; }
};

// Words of names, places and notes; some with accented letters (bytes 0xE0 to 0xFC).
const char *const kWords[] = {"Anna",     "Jos\xe9",       "M\xfcller", "Fran\xe7ois", "Bj\xf6rk", "S\xe3o Paulo",
                              "Z\xfcrich", "Garc\xed" "a",     "Smith",     "Oak Street",  "Main",     "North",
                              "river",     "invoice",       "paid",      "pending",     "caf\xe9",  "na\xefve",
                              "Ren\xe9",   "Ch\xe2teau",    "12",        "B-7",         "Ltd.",     "and",
                              "of",        "Lake",          "Hill",      "Road",        "order",    "spare",
                              "parts",     "H\xe9l\xe8ne",  "K\xf6ln",   "Ume\xe5",     "office",   "7th Ave"};

std::string phrase(Rng &r, int maxLen) {
  std::string s;
  const int target = 1 + (int)r.below((uint32_t)maxLen);
  while ((int)s.size() < target) {
    if (!s.empty()) s.push_back(' ');
    s += kWords[r.below(sizeof kWords / sizeof kWords[0])];
  }
  s.resize((size_t)std::min<int>((int)s.size(), target));
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s.empty() ? std::string("x") : s;
}

// A text of exactly len characters, none of them a blank at the end.
std::string filling(Rng &r, int len) {
  std::string s;
  while ((int)s.size() < len) s += std::string(kWords[r.below(sizeof kWords / sizeof kWords[0])]) + " ";
  s.resize((size_t)len);
  if (s.back() == ' ') s.back() = 'x';
  return s;
}

void writeAlpha(pxtest::PxEncoder &enc, uint8_t *at, int len, Rng &r) {
  if (len == 1) {
    static const char *const letters[] = {"Y", "N", "M", "F", "\xc9"};
    enc.alpha(at, 1, letters[r.below(5)]);
    return;
  }
  enc.alpha(at, len, r.below(6) == 0 ? filling(r, len) : phrase(r, len));
}

// The leader and the place in the .MB file of a memo-like value. A memo's leader holds the
// start of its text; the others hold the start of their bytes.
void writeMemo(uint8_t *at, int len, int type, Rng &r, int record) {
  const int leader = len - 10;
  if (type == pxfMemoBLOb || type == pxfFmtMemoBLOb) {
    const std::string text = leader > 0 ? phrase(r, leader) : std::string();
    memcpy(at, text.data(), std::min<size_t>(text.size(), (size_t)std::max(leader, 0)));
  } else {
    static const uint8_t magic[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 'B', 'M', 0x36, 0x10};
    for (int i = 0; i < leader; ++i) at[i] = i < (int)sizeof magic ? magic[i] : (uint8_t)r.next();
  }
  uint8_t *place = at + std::max(leader, 0);
  const uint32_t offset = (uint32_t)(record / 8 + 1) * 4096u | (uint32_t)(record % 8 + 1);
  const uint32_t size = 20 + r.below(4000);
  const uint16_t mod = (uint16_t)(1 + r.below(5));
  for (int i = 0; i < 4; ++i) place[i] = (uint8_t)(offset >> (8 * i));
  for (int i = 0; i < 4; ++i) place[4 + i] = (uint8_t)(size >> (8 * i));
  place[8] = (uint8_t)mod;
  place[9] = (uint8_t)(mod >> 8);
}

// Record i of a table: values through pxlib's own encoders, a blank now and then in every
// field (an autoincrement field excepted).
Bytes makeRecord(pxtest::PxEncoder &enc, const std::vector<PxField> &fields, int i, uint32_t tableSeed) {
  Bytes rec((size_t)recordSize(fields), 0);
  size_t off = 0;
  for (size_t j = 0; j < fields.size(); ++j) {
    const PxField &f = fields[j];
    uint8_t *at = rec.data() + off;
    off += (size_t)f.len;
    Rng r(((uint64_t)tableSeed << 40) ^ ((uint64_t)i << 12) ^ j);
    if (f.type != pxfAutoInc && r.below(9) == 0) continue;  // blank
    switch (f.type) {
      case pxfAlpha:
        writeAlpha(enc, at, f.len, r);
        break;
      case pxfDate:
        enc.longValue(at, (int32_t)enc.dayNumber(1940 + (int)r.below(90), 1 + (int)r.below(12), 1 + (int)r.below(28)));
        break;
      case pxfShort: {
        const int16_t v = r.below(4) == 0 ? (int16_t)((int)r.below(2001) - 1000) : (int16_t)r.below(500);
        enc.shortValue(at, v);
        break;
      }
      case pxfLong:
        enc.longValue(at, r.below(5) == 0 ? -(int32_t)r.below(100000) : (int32_t)(1000 + i * 7 + (int)r.below(7)));
        break;
      case pxfCurrency:
        enc.doubleValue(at, (double)((int)r.below(2000000) - 200000) / 100.0);
        break;
      case pxfNumber: {
        const uint32_t k = r.below(4);
        const double v = k == 0   ? (double)r.below(1000)
                         : k == 1 ? ((double)r.below(2000000) - 1000000.0) / 1000.0
                         : k == 2 ? (double)r.next() * 1.0e-3
                                  : -(double)r.below(100) / 7.0;
        enc.doubleValue(at, v);
        break;
      }
      case pxfLogical:
        enc.logical(at, (r.next() & 1) != 0);
        break;
      case pxfTime:
        enc.longValue(at, (int32_t)(r.below(86400) * 1000u));
        break;
      case pxfTimestamp: {
        const long day = enc.dayNumber(1995 + (int)r.below(35), 1 + (int)r.below(12), 1 + (int)r.below(28));
        enc.doubleValue(at, ((double)day * 86400.0 + (double)r.below(86400)) * 1000.0);
        break;
      }
      case pxfAutoInc:
        enc.longValue(at, i + 1);
        break;
      case pxfBCD: {
        std::string decimals;
        for (int d = 0; d < f.fdc; ++d) decimals.push_back((char)('0' + r.below(10)));
        const std::string whole = (r.below(4) == 0 ? "-" : "") + std::to_string(r.below(1000000));
        enc.bcd(at, f.fdc, f.fdc ? whole + "." + decimals : whole);
        break;
      }
      case pxfBytes: {
        Bytes v((size_t)f.len);
        for (uint8_t &b : v) b = (uint8_t)r.next();
        enc.bytes(at, f.len, v);
        break;
      }
      default:
        for (int t : pxfMemoTypes)
          if (f.type == t) writeMemo(at, f.len, f.type, r, i);
        break;
    }
  }
  return rec;
}

// --- Tables ------------------------------------------------------------------------------

struct TableCase {
  int schema = 0;
  int blockKiB = 0;
  int records = 0;
  int fileVersion = 70;  // pxlib's: 70 writes version byte 12, 40 version byte 11; unused for built tables

  const Schema &layout() const { return schemas()[(size_t)schema]; }
  std::string name() const {
    const Schema &s = layout();
    const std::string v = s.builtVersion ? std::to_string(s.builtVersion) : fileVersion == 70 ? "12" : "11";
    return std::string(s.name) + "_v" + v + "_" + std::to_string(blockKiB) + "k_" + std::to_string(records);
  }
};

int perBlock(const Schema &s, int blockKiB) { return (blockKiB * 1024 - 6) / recordSize(s.fields); }

// Every schema in every block size its records fit, the record counts going round from a single
// record to thousands. pxlib honours each of the seven block sizes, 3 KiB too (makeSource checks
// it for every table); what it cannot do is a record wider than its block, which it does not
// refuse but divides by zero on, so those combinations are left out.
std::vector<TableCase> tableCases() {
  std::vector<TableCase> out;
  const int pxlibBlocks[] = {1, 2, 3, 4, 8, 16, 32};
  const int builtBlocks[] = {1, 2, 4};
  for (size_t s = 0; s < schemas().size(); ++s) {
    const Schema &schema = schemas()[s];
    const int rs = recordSize(schema.fields);
    std::vector<int> blocks = schema.builtVersion ? std::vector<int>(std::begin(builtBlocks), std::end(builtBlocks))
                                                  : std::vector<int>(std::begin(pxlibBlocks), std::end(pxlibBlocks));
    for (size_t j = 0; j < blocks.size(); ++j) {
      TableCase t;
      t.schema = (int)s;
      t.blockKiB = blocks[j];
      const int per = perBlock(schema, t.blockKiB);
      if (per < 1) continue;
      const int thousands = std::max(1000, std::min(4000, 1000000 / rs));
      switch ((s * 3 + j) % 8) {
        case 0: t.records = 1; break;
        case 1: t.records = 2; break;
        case 2: t.records = std::min(per, 3 + (int)s); break;
        case 3: t.records = std::max(3, per / 2 + 1); break;
        case 4: t.records = std::max(3, per); break;
        case 5: t.records = std::min(3000, 2 * per + per / 3 + 1); break;
        case 6: t.records = std::min(3000, 5 * per - 1); break;
        default: t.records = thousands; break;
      }
      t.fileVersion = (s + j) % 3 == 1 ? 40 : 70;
      out.push_back(t);
    }
  }
  return out;
}

// The layouts the scores compare.
std::vector<pdxtest::ScoreField> layoutOf(const std::vector<PxField> &fields) {
  std::vector<std::pair<uint8_t, uint32_t>> tw;
  for (const PxField &f : fields) tw.push_back({(uint8_t)f.type, (uint32_t)f.len});
  return pdxtest::scoreLayout(tw);
}

std::vector<pdxtest::ScoreField> layoutOf(const std::vector<pdxtest::WalkedField> &fields) {
  std::vector<std::pair<uint8_t, uint32_t>> tw;
  for (const pdxtest::WalkedField &f : fields) tw.push_back({f.type, f.width});
  return pdxtest::scoreLayout(tw);
}

// The undamaged table and what the tests know of it.
struct Source {
  std::string key;
  std::string error;  // empty when the table was made and its repair is sound
  Bytes file;
  PxRead read;      // the undamaged table as pxlib reads it
  PxRead repaired;  // the repair of the undamaged table as pxlib reads it
};

uint32_t seedOf(const std::string &s) {
  uint32_t h = 2166136261u;
  for (char c : s) h = (h ^ (uint8_t)c) * 16777619u;
  return h;
}

void makeSource(const TableCase &t, Source &src) {
  const Schema &s = t.layout();
  pxtest::PxEncoder enc;
  std::vector<Bytes> records;
  for (int i = 0; i < t.records; ++i) records.push_back(makeRecord(enc, s.fields, i, seedOf(t.name())));

  ScratchDir dir;
  const std::string path = dir.file(std::string(s.name) + ".DB");
  if (s.builtVersion) {
    pdxtest::TableBuilder tb;
    tb.version((uint8_t)s.builtVersion).blockSizeCode((uint8_t)t.blockKiB).headerSize(2048);
    for (const PxField &f : s.fields) tb.field((uint8_t)f.type, (uint8_t)f.len, f.name);
    for (const Bytes &r : records) tb.record(r);
    tb.writeTo(path);
  } else {
    PxTableLayout layout;
    layout.fields = s.fields;
    layout.fileVersion = t.fileVersion;
    layout.blockKiB = t.blockKiB;
    const std::string error = pxtest::pxlibWrite(path, layout, records);
    if (!error.empty()) {
      src.error = "pxlib could not write the table: " + error;
      return;
    }
  }
  src.file = pdxtest::readFile(path);
  src.read = pxtest::pxlibRead(path);
  const pdxtest::WalkedTable walk = pdxtest::walkTable(src.file);
  if (!src.read.failure.empty()) {
    src.error = "pxlib cannot read the undamaged table: " + src.read.failure;
  } else if (src.read.records != records) {
    src.error = "pxlib reads other records than were written";
  } else if (src.read.blockKiB != t.blockKiB || src.file[0x05] != t.blockKiB) {
    src.error = "the table is not in blocks of " + std::to_string(t.blockKiB) + " KiB";
  } else if (walk.headerSize < 2048) {
    src.error = "the header is shorter than the 2048 bytes the damage may touch";
  } else if (walk.records.size() != records.size()) {
    src.error = "the blocks do not hold every record";
  }
  if (!src.error.empty()) return;

  const pdxtest::RepairRun run = pdxtest::runRepair(path, dir.file("out"));
  if (run.code != PDX_OK || run.table.empty()) {
    src.error = "the undamaged table does not repair: result " + std::to_string(run.code);
    return;
  }
  src.repaired = pxtest::pxlibRead(run.table);
  if (!src.repaired.failure.empty()) {
    src.error = "pxlib cannot read the repair of the undamaged table";
    return;
  }
  // The measure itself: the repair of the undamaged table recovers everything.
  const RecoveryScore full = pdxtest::scoreRecovery(layoutOf(src.read.fields), src.read.records,
                                                    layoutOf(src.repaired.fields), src.repaired.records);
  if (full.presentRecords != full.sourceRecords || full.valuesRecovered != full.values || full.extraRecords != 0)
    src.error = "the repair of the undamaged table scores " + pdxtest::scorePercent(full.recordShare()) +
                "% of the records and " + pdxtest::scorePercent(full.valueShare()) + "% of the values";
}

// The cases of one table run one after another: only the last table is kept.
const Source &sourceFor(const TableCase &t) {
  static std::unique_ptr<Source> last;
  const std::string key = t.name() + "/" + std::to_string(t.fileVersion);
  if (!last || last->key != key) {
    last.reset(new Source);
    last->key = key;
    makeSource(t, *last);
  }
  return *last;
}

// --- Damage ------------------------------------------------------------------------------

enum Damage { kRecordSize, kDescriptors, kFirst2048Zeroed, kFirst2048Random };

const char *damageName(Damage d) {
  switch (d) {
    case kRecordSize: return "RecordSizeOffByOne";
    case kDescriptors: return "DescriptorsZeroed";
    case kFirst2048Zeroed: return "First2048Zeroed";
    case kFirst2048Random: return "First2048Random";
  }
  return "";
}

struct Case {
  TableCase table;
  Damage damage;
  int sign;  // the record size's error, +1 or -1, alternating from table to table
  std::string name() const {
    return table.name() + "_" + damageName(damage) + (damage == kRecordSize ? (sign > 0 ? "Plus" : "Minus") : "");
  }
};

// For the test's messages, instead of the case's bytes.
void PrintTo(const Case &c, std::ostream *os) { *os << c.name(); }

void applyDamage(Bytes &file, const Case &c) {
  switch (c.damage) {
    case kRecordSize: {
      const uint16_t rs = (uint16_t)((file[0] | (file[1] << 8)) + c.sign);
      file[0] = (uint8_t)rs;
      file[1] = (uint8_t)(rs >> 8);
      break;
    }
    case kDescriptors: {
      const uint8_t version = file[0x39];
      const size_t at = version == 3 || version == 4 ? 0x58 : 0x78;
      const size_t count = (size_t)(file[0x21] | (file[0x22] << 8));
      memset(&file[at], 0, 2 * count);
      break;
    }
    case kFirst2048Zeroed:
      memset(file.data(), 0, std::min<size_t>(2048, file.size()));
      break;
    case kFirst2048Random: {
      Rng r(seedOf(c.name()));
      for (size_t i = 0; i < 2048 && i < file.size(); ++i) file[i] = (uint8_t)r.next();
      break;
    }
  }
}

std::vector<Case> allCases() {
  std::vector<Case> out;
  int n = 0;
  for (const TableCase &t : tableCases()) {
    const int sign = n++ % 2 ? -1 : +1;
    for (Damage d : {kRecordSize, kDescriptors, kFirst2048Zeroed, kFirst2048Random}) out.push_back(Case{t, d, sign});
  }
  return out;
}

// --- Scores and the report ---------------------------------------------------------------

// Below this many records a table gives too little to judge the types of its fields by: its
// values count in the totals only.
const int kRecordsToJudgeValues = 20;
const double kRecordGoal = 0.99, kAlphaGoal = 0.95, kValueGoal = 0.90;

struct Row {
  std::string name;
  std::string schema;
  int blockKiB = 0;
  int records = 0;
  std::string damage;
  int code = 0;
  int foundLength = 0, trueLength = 0;
  RecoveryScore score;
  std::string misses;  // the goals missed, empty when none
};

std::vector<Row> &rows() {
  static std::vector<Row> all;
  return all;
}

void addMiss(std::string &misses, const std::string &what) { misses += (misses.empty() ? "" : "; ") + what; }

class Report : public ::testing::Environment {
 public:
  void TearDown() override {
    const std::vector<Row> &all = rows();
    if (all.empty()) return;
    printf("\nDamaged headers: one line per case\n");
    printf("%-10s %4s %7s  %-20s %6s %13s %8s %7s %7s %6s\n", "schema", "KiB", "records", "damage", "result",
           "found/true", "records%", "alpha%", "all%", "extra");
    RecoveryScore total;
    size_t ok = 0, lengthDue = 0, lengthTrue = 0;
    std::vector<const Row *> missed;
    for (const Row &r : all) {
      const std::string length = std::to_string(r.foundLength) + "/" + std::to_string(r.trueLength);
      printf("%-10s %4d %7d  %-20s %6d %13s %8s %7s %7s %6zu\n", r.schema.c_str(), r.blockKiB, r.records,
             r.damage.c_str(), r.code, length.c_str(), pdxtest::scorePercent(r.score.recordShare()).c_str(),
             r.score.alphaValues ? pdxtest::scorePercent(r.score.alphaShare()).c_str() : "-",
             pdxtest::scorePercent(r.score.valueShare()).c_str(), r.score.extraRecords);
      total += r.score;
      ok += r.code == PDX_OK ? 1 : 0;
      if (r.records >= 3) {
        ++lengthDue;
        lengthTrue += r.foundLength == r.trueLength ? 1 : 0;
      }
      if (!r.misses.empty()) missed.push_back(&r);
    }
    printf("Totals: %zu cases, %zu with result 0, true record length in %zu of %zu cases of 3 records or more; "
           "records %s%% (%zu of %zu), alpha values %s%% (%zu of %zu), all values %s%% (%zu of %zu), %zu extra records\n",
           all.size(), ok, lengthTrue, lengthDue, pdxtest::scorePercent(total.recordShare()).c_str(),
           total.presentRecords, total.sourceRecords, pdxtest::scorePercent(total.alphaShare()).c_str(),
           total.alphaRecovered, total.alphaValues, pdxtest::scorePercent(total.valueShare()).c_str(),
           total.valuesRecovered, total.values, total.extraRecords);
    printf("Cases below a goal: %zu of %zu\n", missed.size(), all.size());
    for (const Row *r : missed) printf("  MISS %s: %s\n", r->name.c_str(), r->misses.c_str());
    fflush(stdout);

    EXPECT_GE(total.recordShare(), kRecordGoal) << "share of the records present over the whole run";
    EXPECT_GE(total.alphaShare(), kAlphaGoal) << "share of the alpha values recovered over the whole run";
    EXPECT_GE(total.valueShare(), kValueGoal) << "share of all values recovered over the whole run";
  }
};

::testing::Environment *const kReport = ::testing::AddGlobalTestEnvironment(new Report);

// --- The cases ---------------------------------------------------------------------------

class DamagedHeader : public ::testing::TestWithParam<Case> {};

TEST_P(DamagedHeader, RepairsFromTheData) {
  const Case &c = GetParam();
  const Source &src = sourceFor(c.table);
  ASSERT_EQ(src.error, "");
  const int count = (int)src.read.records.size();

  Bytes file = src.file;
  applyDamage(file, c);
  ScratchDir dir;
  const std::string path = dir.file(std::string(c.table.layout().name) + ".DB");
  pdxtest::writeFile(path, file);
  const pdxtest::RepairRun run = pdxtest::runRepair(path, dir.file("out"));

  Row row;
  row.name = c.name();
  row.schema = c.table.layout().name;
  row.blockKiB = c.table.blockKiB;
  row.records = count;
  row.damage = c.damage == kRecordSize ? (c.sign > 0 ? "recordSize+1" : "recordSize-1") : damageName(c.damage);
  row.code = run.code;
  row.trueLength = src.read.recordSize;

  PxRead repaired;
  Bytes out;
  pdxtest::WalkedTable walked;
  if (!run.table.empty()) {
    out = pdxtest::readFile(run.table);
    walked = pdxtest::walkTable(out);
    repaired = pxtest::pxlibRead(run.table);
    row.foundLength = walked.recordSize;
    // Scored on what pxlib reads; on what the tests' own reader finds where pxlib fails.
    row.score = repaired.failure.empty()
                    ? pdxtest::scoreRecovery(layoutOf(src.read.fields), src.read.records, layoutOf(repaired.fields),
                                             repaired.records)
                    : pdxtest::scoreRecovery(layoutOf(src.read.fields), src.read.records, layoutOf(walked.fields),
                                             walked.records);
  } else {
    row.score = pdxtest::scoreRecovery(layoutOf(src.read.fields), src.read.records, {}, {});
  }
  const bool judgeValues = count >= kRecordsToJudgeValues;
  if (row.code != PDX_OK) addMiss(row.misses, "result " + std::to_string(row.code));
  if (row.code == PDX_OK && run.table.empty()) addMiss(row.misses, "no table written");
  if (!run.table.empty() && !repaired.failure.empty()) addMiss(row.misses, "pxlib: " + repaired.failure);
  if (count >= 3 && row.foundLength != row.trueLength)
    addMiss(row.misses, "record length " + std::to_string(row.foundLength) + " for " + std::to_string(row.trueLength));
  if (count >= 3 && row.score.recordShare() < kRecordGoal)
    addMiss(row.misses, "records " + pdxtest::scorePercent(row.score.recordShare()) + "%");
  if (judgeValues && row.score.alphaShare() < kAlphaGoal)
    addMiss(row.misses, "alpha " + pdxtest::scorePercent(row.score.alphaShare()) + "%");
  if (judgeValues && row.score.valueShare() < kValueGoal)
    addMiss(row.misses, "values " + pdxtest::scorePercent(row.score.valueShare()) + "%");
  rows().push_back(row);

  ASSERT_EQ(run.code, PDX_OK);
  ASSERT_NE(run.table, "") << "no repaired table in " << run.subfolder;
  ASSERT_EQ(repaired.failure, "");
  EXPECT_TRUE(repaired.messages.empty()) << repaired.messages.front();
  EXPECT_EQ(repaired.fileVersion, 70);
  pdxtest::expectConsistentTable(out, (size_t)repaired.headerRecords);
  EXPECT_EQ(repaired.headerRecords, (int)repaired.records.size());

  // The per-case goals (record length, shares) are reported with the misses above; the shares
  // over the whole run are asserted when the run ends.

  // The descriptors are intact: the repair is the very repair of the undamaged table.
  if (c.damage == kRecordSize) {
    ASSERT_EQ(repaired.fields.size(), src.repaired.fields.size());
    for (size_t i = 0; i < repaired.fields.size(); ++i) {
      SCOPED_TRACE("field " + std::to_string(i));
      EXPECT_EQ(repaired.fields[i].name, src.repaired.fields[i].name);
      EXPECT_EQ(repaired.fields[i].type, src.repaired.fields[i].type);
      EXPECT_EQ(repaired.fields[i].len, src.repaired.fields[i].len);
      EXPECT_EQ(repaired.fields[i].fdc, src.repaired.fields[i].fdc);
    }
    EXPECT_TRUE(repaired.records == src.repaired.records)
        << repaired.records.size() << " records, the undamaged repair " << src.repaired.records.size();
  }
}

std::string caseName(const ::testing::TestParamInfo<Case> &info) { return info.param.name(); }

INSTANTIATE_TEST_SUITE_P(Pxlib, DamagedHeader, ::testing::ValuesIn(allCases()), caseName);

}  // namespace
