// The record layout read from the data alone, measured: built tables of mixed field types with
// realistic values, and the real tables, each with its first 2048 bytes zeroed and no witness
// beside it but its memo file. The structure recovery runs on the damaged bytes in memory; its
// layout is scored against the table's own (RecoveryScore.h), a record counting as kept when it
// passes the value tests of the layout read. The run prints every case and the totals.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "LLFile.h"
#include "PdxHeader.h"
#include "PdxRecover.h"
#include "RealTables.h"
#include "RecoveryScore.h"
#include "TableWalk.h"
#include "TestSupport.h"
#include "logger.h"

using pdxtest::Bytes;
using pdxtest::RecoveryScore;
using pdxtest::ScoreField;

namespace {

// The outcome of one case: layoutRight demands the same types and widths in the same order, while
// score still gives credit for a layout that is partly right.
struct Measured {
  std::string name;
  RecoveryScore score;
  bool layoutRight = false;
  std::string found;  // the layout read, where it is not the table's
};

// Writes each field as its type in two hex digits and its width in decimal, so a 15-byte text
// before a long gives "01:15,04:4". Offsets are left out, since fields laid end to end have them
// fixed by the widths; measure() can therefore compare two layouts as strings.
std::string describe(const std::vector<ScoreField> &fields) {
  std::string out;
  char buffer[32];
  for (const ScoreField &f : fields) {
    snprintf(buffer, sizeof buffer, "%s%02x:%u", out.empty() ? "" : ",", f.type, f.width);
    out += buffer;
  }
  return out;
}

// Passes only types and widths on; the offsets come from scoreLayout.
std::vector<ScoreField> layoutOf(const std::vector<pdxtest::WalkedField> &fields) {
  std::vector<std::pair<uint8_t, uint32_t>> tw;
  for (const pdxtest::WalkedField &f : fields) tw.push_back({f.type, f.width});
  return pdxtest::scoreLayout(tw);
}

// Reads the layout of the damaged bytes and scores it against the undamaged table's.
Measured measure(const std::string &name, const Bytes &original, bool memoFile) {
  Measured m;
  m.name = name;
  const pdxtest::WalkedTable walk = pdxtest::walkTable(original);
  // The walk above reads the undamaged bytes, so the damage goes into a copy, and original stays
  // the truth to score against. The copy is declared before file and so outlives it.
  Bytes damaged = original;
  // The bound keeps a table shorter than 2048 bytes from being written past its end.
  memset(damaged.data(), 0, std::min<size_t>(2048, damaged.size()));
  LLFile file("T.DB", damaged.data(), (uint32_t)damaged.size());
  PdxRecover recover(&file, nullptr, nullptr);
  recover.setWitnesses({}, memoFile);
  // The recovery has to run before getFields, which hands out the fields it rebuilt.
  std::unique_ptr<PdxHeader> header(recover.recoverHeader(&file));
  PdxFieldList fields;
  recover.getFields(fields);
  std::vector<ScoreField> found;
  std::vector<pdxtest::WalkedField> asWalked;
  uint32_t length = 0;
  for (const PdxField &f : fields) {
    ScoreField s;
    s.type = (uint8_t)f.type;
    // Recovered starts lie 6 above the offset in the record: a field that starts at 10 is at
    // offset 4.
    s.offset = f.start - 6;
    s.width = f.len;
    found.push_back(s);
    // The same field once more, in the form walkRecordSound takes.
    pdxtest::WalkedField w;
    w.type = (uint8_t)f.type;
    w.width = f.len;
    asWalked.push_back(w);
    length += f.len;
  }
  std::vector<Bytes> kept;
  // Records can be tested against the read layout only when its widths add up to the true record
  // size. With 29 bytes read for a record of 30, or no fields at all, kept stays empty and every
  // record counts as lost.
  if (length == walk.recordSize)
    for (const Bytes &r : walk.records)
      if (pdxtest::walkRecordSound(asWalked, r)) kept.push_back(r);
  const std::vector<ScoreField> truth = layoutOf(walk.fields);
  m.score = pdxtest::scoreRecovery(truth, walk.records, found, kept);
  m.layoutRight = describe(truth) == describe(found);
  if (!m.layoutRight) m.found = describe(found) + "\n      true " + describe(truth);
  return m;
}

// Realistic values for built tables.
class Values {
 public:
  // The seed alone fixes the whole sequence, so a case can be repeated by its number. The unsigned
  // arithmetic wraps modulo 2^32 by design.
  explicit Values(uint32_t seed) : s_(seed * 2654435761u + 1) {}
  // Returns 0 to n - 1; n must not be zero. The low eight bits of such a generator repeat after
  // short periods and are dropped, which leaves 24 bits, enough for the largest range asked for
  // here, 2000000.
  uint32_t next(uint32_t n) {
    s_ = s_ * 1103515245u + 12345u;
    return (s_ >> 8) % n;
  }
  std::string pick(const std::vector<std::string> &from) { return from[next((uint32_t)from.size())]; }

 private:
  // Every draw advances this state, so adding, removing or reordering a draw changes all later
  // values of the table.
  uint32_t s_;
};

const std::vector<std::string> kFirst = {"John", "Mary", "Robert", "Patricia", "Michael", "Linda", "William",
                                         "Elizabeth", "David", "Barbara", "Richard", "Susan", "Joseph", "Jessica",
                                         "Thomas", "Sarah", "Charles", "Karen", "Anne-Marie", "Lee"};
const std::vector<std::string> kLast = {"Smith", "Johnson", "Williams", "Brown", "Jones", "Garcia", "Miller",
                                        "Davis", "Rodriguez", "Martinez", "Hernandez", "Lopez", "Wilson",
                                        "Anderson", "Thomas", "Taylor", "Moore", "Jackson", "O'Neil", "Martin"};
const std::vector<std::string> kCities = {"Pleasantville", "New York", "Springfield", "Boston", "Austin",
                                          "San Diego", "Portland", "Denver", "Kansas City", "Salem", "Dover",
                                          "Fairview", "Georgetown", "Madison", "Clinton", "Franklin", "Arlington"};
const std::vector<std::string> kStates = {"NY", "CA", "TX", "MA", "OR", "CO", "KS", "NH", "DE", "WI", "VA", "OH"};
const std::vector<std::string> kWords = {"Widget", "Gasket", "Bolt 10mm", "Valve assy", "Hose clamp", "Filter",
                                         "Bearing", "Seal kit", "Pump", "Bracket", "Spring", "Washer"};

// One field kind of a built table: its type, length and a maker of values.
struct Kind {
  uint8_t type;
  uint8_t len;
  // A plain function pointer, so the lambdas below can capture nothing: randomness comes in
  // through Values, and row serves the kind that counts up.
  Bytes (*make)(Values &, uint32_t row, uint8_t len);
};

// Cuts a value to the field's length before encoding it. The present lists all fit, the longest
// city having 13 characters for 25 bytes, but a longer entry would need the cut.
Bytes textOf(const std::string &s, uint8_t len) { return pdxtest::encodeAlpha(s.substr(0, len), len); }

// A kind is drawn by index, so repeated types come up more often: six of the sixteen entries are
// texts. builtTable also refers to the long by its position, 7, so new entries belong after it or
// that index must change too.
const Kind kKinds[] = {
    {0x01, 15, [](Values &v, uint32_t, uint8_t n) { return textOf(v.pick(kFirst), n); }},
    {0x01, 20, [](Values &v, uint32_t, uint8_t n) { return textOf(v.pick(kLast), n); }},
    {0x01, 2, [](Values &v, uint32_t, uint8_t n) { return textOf(v.pick(kStates), n); }},
    {0x01, 25, [](Values &v, uint32_t, uint8_t n) { return textOf(v.pick(kCities), n); }},
    {0x01, 5, [](Values &v, uint32_t, uint8_t n) { return textOf(std::to_string(10000 + v.next(89999)), n); }},
    {0x01, 30, [](Values &v, uint32_t, uint8_t n) { return textOf(v.pick(kWords), n); }},
    {0x03, 2, [](Values &v, uint32_t, uint8_t) { return pdxtest::encodeShort((int16_t)v.next(500)); }},
    {0x04, 4, [](Values &v, uint32_t, uint8_t) { return pdxtest::encodeLong((int32_t)v.next(100000)); }},
    {0x06, 8, [](Values &v, uint32_t, uint8_t) { return pdxtest::encodeNumber(v.next(100000) / 1000.0); }},
    {0x06, 8, [](Values &v, uint32_t, uint8_t) { return pdxtest::encodeNumber(v.next(5000)); }},
    {0x02, 4, [](Values &v, uint32_t, uint8_t) {
       // Years run from 1930 to 2024, and days stop at 28 so that every month has them.
       return pdxtest::encodeDate(1930 + (int)v.next(95), 1 + (int)v.next(12), 1 + (int)v.next(28));
     }},
    {0x14, 4, [](Values &v, uint32_t, uint8_t) { return pdxtest::encodeTime(v.next(86400) * 1000u); }},
    {0x09, 1, [](Values &v, uint32_t, uint8_t) { return pdxtest::encodeLogical(v.next(2) == 1); }},
    {0x05, 8, [](Values &v, uint32_t, uint8_t) { return pdxtest::encodeNumber(v.next(2000000) / 100.0); }},
    {0x16, 4, [](Values &, uint32_t row, uint8_t) { return pdxtest::encodeLong((int32_t)row + 1); }},
    {0x15, 8, [](Values &v, uint32_t, uint8_t) {
       // Days times 86400000 milliseconds, plus a whole second of the day. The product is far
       // beyond 32 bits, so it is computed in double, which still holds it exactly.
       return pdxtest::encodeNumber((double)(pdxtest::dayNumber(1990 + (int)v.next(30), 1 + (int)v.next(12), 1) +
                                             0.0) * 86400000.0 + v.next(86400) * 1000.0);
     }},
};
const size_t kKindCount = sizeof kKinds / sizeof kKinds[0];

Bytes builtTable(uint32_t seed, std::string &name) {
  Values v(seed);
  const uint8_t codes[] = {1, 2, 4, 8, 16};
  pdxtest::TableBuilder t;
  // The version follows seed modulo 3 and the block size seed modulo 5, so any 15 seeds in a row
  // cover each pairing once. Seed 1 gives version 9 and code 2.
  t.version((uint8_t)(seed % 3 == 0 ? 4 : seed % 3 == 1 ? 9 : 12)).blockSizeCode(codes[seed % 5]);
  const uint32_t fields = 3 + v.next(8);
  std::vector<size_t> kinds;
  for (uint32_t i = 0; i < fields; ++i) {
    size_t k = v.next((uint32_t)kKindCount);
    // Index 7 is the long, which has the same length of four bytes.
    if (kKinds[k].type == 0x16 && i != 0) k = 7;  // an autoincrement field comes first
    kinds.push_back(k);
    t.field(kKinds[k].type, kKinds[k].len, "F" + std::to_string(i));
  }
  const uint32_t records = 40 + v.next(600);
  for (uint32_t r = 0; r < records; ++r) {
    std::vector<Bytes> values;
    for (size_t k : kinds) {
      Bytes b = kKinds[k].make(v, r, kKinds[k].len);
      // The type is tested first, so an autoincrement value is never blanked and uses up no draw.
      // Other values are blanked one time in twenty, as zeros of unchanged length.
      if (kKinds[k].type != 0x16 && v.next(20) == 0) b.assign(b.size(), 0);  // now and then blank
      values.push_back(b);
    }
    t.values(values);
  }
  name = "built " + std::to_string(seed);
  return t.build();
}

void report(const char *title, const std::vector<Measured> &all) {
  RecoveryScore total;
  size_t right = 0;
  double meanValues = 0.0;
  printf("\n%s\n", title);
  for (const Measured &m : all) {
    // The pooled total weighs a case by its size, while the mean below counts each case alike: 900
    // values all right and 100 all wrong give 90% pooled but a mean of 50%.
    total += m.score;
    right += m.layoutRight ? 1 : 0;
    meanValues += m.score.valueShare();
    printf("  %-48s records all right %6s%%  values %6s%%%s%s\n", m.name.c_str(),
           pdxtest::scorePercent(m.score.allRightShare()).c_str(), pdxtest::scorePercent(m.score.valueShare()).c_str(),
           m.layoutRight ? "" : "\n      read ", m.found.c_str());
  }
  // With no cases the mean is given as 1.0 instead of dividing zero by zero.
  printf("Totals: %zu cases, layouts right %zu; records all right %s%%, values %s%% pooled, %s%% mean a case\n",
         all.size(), right, pdxtest::scorePercent(total.allRightShare()).c_str(),
         pdxtest::scorePercent(total.valueShare()).c_str(),
         pdxtest::scorePercent(all.empty() ? 1.0 : meanValues / all.size()).c_str());
  fflush(stdout);
}

// Sets no threshold: a change in the quality of the reading shows in the printed report, not as a
// failed expectation.
TEST(LayoutScore, BuiltTables) {
  gLog().Disable();
  std::vector<Measured> all;
  for (uint32_t seed = 1; seed <= 60; ++seed) {
    std::string name;
    const Bytes table = builtTable(seed, name);
    // No kind in kKinds is a memo, so no memo file is announced.
    all.push_back(measure(name, table, false));
  }
  report("Built tables with their header lost", all);
}

TEST(LayoutScore, RealTables) {
  gLog().Disable();
  std::vector<Measured> all;
  for (const pdxtest::RealTable &t : pdxtest::loadRealTables()) {
    const Bytes original = pdxtest::readFile(pdxtest::fixturePath(t.localPath));
    const pdxtest::WalkedTable walk = pdxtest::walkTable(original);
    // The goals apply to tables of two blocks of three records or more past the damage.
    size_t whole = 0;
    // Blocks are numbered from 1, so block n starts at the header size plus n - 1 blocks. After a
    // 2048-byte header block 1 starts at 2048 and just counts; after a shorter one it would be
    // damaged and does not.
    for (size_t i = 0; i < walk.chain.size(); ++i)
      if (walk.held[i] >= 3 && (size_t)walk.headerSize + (size_t)(walk.chain[i] - 1) * walk.blockSize() >= 2048) ++whole;
    if (whole < 2 || walk.loops || !walk.error.empty()) continue;
    bool memo = false;
    for (const std::string &s : t.siblings) {
      // For a name without a dot, npos + 1 wraps to 0 and the whole name is compared.
      const std::string ext = s.substr(s.find_last_of('.') + 1);
      memo = memo || ext == "MB" || ext == "mb";
    }
    all.push_back(measure(t.localPath, original, memo));
  }
  report("Real tables with their first 2048 bytes zeroed, the memo file alone beside them", all);
}

}  // namespace
