// The key order of records: one comparison for each kind of value and text order, the stable
// sort, the repeats, and the real keyed tables, whose records are in key order already.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "PdxKeyOrder.h"
#include "RealTables.h"
#include "TableWalk.h"
#include "TestSupport.h"

using pdxtest::Bytes;
using Text = PdxKeyOrder::TextOrder;

namespace {

// A blank field is zero bytes over its full width, so the caller passes the width of the type
// under test.
Bytes blank(size_t n) { return Bytes(n, 0); }
Bytes raw(std::initializer_list<uint8_t> b) { return Bytes(b); }

// Most rows use the defaults. The text order and code page come last so that only rows about
// folding or accents have to give them.
struct CompareCase {
  const char *label;
  uint32_t type;
  Bytes a, b;  // one field each, of the same width
  int expected;  // the sign of compare(a, b)
  Text text = Text::Bytes;
  uint16_t codePage = 437;
};

// The position of a row becomes the name of its test, so a row put in the middle renames those
// after it.
std::vector<CompareCase> compareCases() {
  using namespace pdxtest;
  // Several text rows are chosen so that plain byte order gives the opposite answer. In code page
  // 1252 the accented e is 0xE9, above 'f' (0x66), yet it must sort before it. The stroked O
  // (0xD8) must sort before the ringed A (0xC5). In the tie of "a" and "A" the folded texts are
  // equal, and the bytes 0x61 and 0x41 then give 1.
  return {
      {"short: below 0 first", 0x03, encodeShort(-5), encodeShort(3), -1},
      {"short: a blank before the least value", 0x03, blank(2), encodeShort(-32767), -1},
      {"long: -1 before 0", 0x04, encodeLong(-1), encodeLong(0), -1},
      {"long: by magnitude", 0x04, encodeLong(1000), encodeLong(100), 1},
      {"long: equal", 0x04, encodeLong(77), encodeLong(77), 0},
      {"autoincrement", 0x16, encodeLong(2), encodeLong(1), 1},
      {"date: by day", 0x02, encodeDate(2020, 1, 2), encodeDate(2019, 12, 31), 1},
      {"date: a blank first", 0x02, blank(4), encodeDate(1, 1, 1), -1},
      {"time", 0x14, encodeTime(1000), encodeTime(999), 1},
      {"number: negatives by magnitude", 0x06, encodeNumber(-2.5), encodeNumber(-1.0), -1},
      {"number: a negative before 0", 0x06, encodeNumber(-1e-300), encodeNumber(0.0), -1},
      {"number: across exponents", 0x06, encodeNumber(1e20), encodeNumber(1e10), 1},
      {"number: a blank before the least value", 0x06, blank(8), encodeNumber(-1e300), -1},
      {"currency", 0x05, encodeNumber(0.5), encodeNumber(0.25), 1},
      {"timestamp", 0x15, encodeNumber(6.3e13), encodeNumber(6.3e13 + 1000), -1},
      {"logical: blank, false, true", 0x09, encodeLogical(false), encodeLogical(true), -1},
      {"logical: a blank first", 0x09, blank(1), encodeLogical(false), -1},
      {"text ascii: a shorter text first", 0x01, encodeAlpha("A", 4), encodeAlpha("AB", 4), -1},
      {"text ascii: capitals before small letters", 0x01, encodeAlpha("a", 4), encodeAlpha("Z", 4), 1},
      {"text ascii: a blank first", 0x01, blank(4), encodeAlpha("!", 4), -1},
      {"text ascii: high bytes after ASCII", 0x01, raw({0xE9, 0, 0, 0}), encodeAlpha("f", 4), 1},
      {"text folded: small and capital letters together", 0x01, encodeAlpha("a", 4), encodeAlpha("B", 4), -1,
       Text::Folded},
      {"text folded: case settles a tie, capitals first", 0x01, encodeAlpha("a", 4), encodeAlpha("A", 4), 1, Text::Folded},
      {"text folded, 1252: an accented letter with its base", 0x01, raw({0xE9, 0, 0, 0}), encodeAlpha("f", 4), -1,
       Text::Folded, 1252},
      {"text folded, 1252: accent after the plain letter", 0x01, encodeAlpha("e", 4), raw({0xE9, 0, 0, 0}), -1,
       Text::Folded, 1252},
      {"text folded, 850: the stroked O with O", 0x01, raw({0x9D, 0, 0, 0}), encodeAlpha("P", 4), -1, Text::Folded,
       850},
      {"text folded, 437: a cent sign is no letter", 0x01, raw({0x9B, 0, 0, 0}), encodeAlpha("Z", 4), 1, Text::Folded,
       437},
      {"text folded, another code page: its bytes after ASCII", 0x01, raw({0xC0, 0, 0, 0}), encodeAlpha("z", 4), 1,
       Text::Folded, 866},
      {"text Nordic, 865: the ringed A after Z", 0x01, raw({0x8F, 0, 0, 0}), encodeAlpha("Z", 4), 1, Text::FoldedNordic,
       865},
      {"text Nordic, 865: AE before the stroked O", 0x01, raw({0x92, 0, 0, 0}), raw({0x9D, 0, 0, 0}), -1,
       Text::FoldedNordic, 865},
      {"text Nordic, 1252: the stroked O before the ringed A", 0x01, raw({0xD8, 0, 0, 0}), raw({0xC5, 0, 0, 0}), -1,
       Text::FoldedNordic, 1252},
      {"text folded: equal bytes", 0x01, encodeAlpha("Oslo", 4), encodeAlpha("Oslo", 4), 0, Text::Folded, 865},
      {"bytes field: bytewise", 0x18, raw({1, 2, 0xFF}), raw({1, 3, 0}), -1, Text::Folded},
  };
}

// The instances run under the suite name Cases/KeyCompare, so the plain test of suite KeyCompare
// below does not clash with this fixture.
class KeyCompare : public ::testing::TestWithParam<CompareCase> {};

TEST_P(KeyCompare, OrdersTwoRecordsByTheirKey) {
  const CompareCase &c = GetParam();
  // The key field sits after a byte that differs, which the order must not look at.
  const uint32_t w = (uint32_t)c.a.size();
  // The leading byte is 9 in a and 1 in b. An order that looked at it would answer 1 for each
  // pair, and the rows expecting -1 or 0 would fail.
  Bytes a(1, 9), b(1, 1);
  a.insert(a.end(), c.a.begin(), c.a.end());
  b.insert(b.end(), c.b.begin(), c.b.end());
  // The key field's offset counts from the start of the record, here 1 to step over the leading
  // byte, and the record is one byte longer than the field.
  const PdxKeyOrder order({PdxKeyField{c.type, 1, w}}, w + 1, c.text, c.codePage);
  ASSERT_TRUE(order.usable());
  // The result is matched exactly, so compare() has to return -1, 0 or 1 and not just a number of
  // the right sign.
  EXPECT_EQ(order.compare(a.data(), b.data()), c.expected);
  // Swapping the records must flip the sign. A sort that uses compare() as its less-than relies on
  // this.
  EXPECT_EQ(order.compare(b.data(), a.data()), -c.expected);
  EXPECT_EQ(order.sameKey(a.data(), b.data()), c.expected == 0);
}

// Names are built from the index because the labels hold spaces and colons, which GoogleTest does
// not accept in a parameter name.
INSTANTIATE_TEST_SUITE_P(Cases, KeyCompare, ::testing::ValuesIn(compareCases()),
                         [](const ::testing::TestParamInfo<CompareCase> &i) { return "case" + std::to_string(i.index); });

TEST(KeyCompare, TheFirstKeyFieldDecidesAndTheNextBreaksItsTies) {
  // Text of 3 bytes, then a long; a payload byte after them.
  const PdxKeyOrder order({{0x01, 0, 3}, {0x04, 3, 4}}, 8, Text::Folded, 1252);
  // Lays out one record as the order above declares it: text at 0, long at 3, payload at 7.
  auto rec = [](const char *text, int32_t v, uint8_t payload) {
    Bytes r = pdxtest::encodeAlpha(text, 3);
    const Bytes l = pdxtest::encodeLong(v);
    r.insert(r.end(), l.begin(), l.end());
    r.push_back(payload);
    return r;
  };
  // Both the raw bytes ('a' is 0x61, 'A' is 0x41) and the longs (9 and 1) point the other way, so
  // only the folded text can give this result. The temporary records live until the whole
  // comparison is done, which keeps their pointers valid.
  EXPECT_LT(order.compare(rec("ab", 9, 0).data(), rec("AC", 1, 0).data()), 0) << "folded text first";
  EXPECT_LT(order.compare(rec("ab", 1, 0).data(), rec("ab", 2, 0).data()), 0) << "then the long";
  EXPECT_LT(order.compare(rec("ab", 1, 0).data(), rec("AB", 2, 0).data()), 0) << "the long before the case of the text";
  // Folded texts and longs are both equal here, so the raw bytes decide: 0x61 against 0x41 puts
  // "ab" last.
  EXPECT_GT(order.compare(rec("ab", 1, 0).data(), rec("AB", 1, 0).data()), 0) << "then the bytes of the text";
  EXPECT_EQ(order.compare(rec("ab", 1, 5).data(), rec("ab", 1, 6).data()), 0) << "never the rest of the record";
}

// Records of a long key and a payload byte, back to back.
Bytes records(const std::vector<int32_t> &keys) {
  Bytes out;
  for (size_t i = 0; i < keys.size(); ++i) {
    const Bytes k = pdxtest::encodeLong(keys[i]);
    out.insert(out.end(), k.begin(), k.end());
    // The payload makes records with equal keys differ as bytes. If the sort or the search for
    // repeats read it, no key in these cases would count as a repeat.
    out.push_back((uint8_t)i);
  }
  return out;
}
// The record size of 5 must match what records() builds: four key bytes and one payload byte.
const PdxKeyOrder kLongKey({{0x04, 0, 4}}, 5, Text::Bytes, 437);

// The lists hold record indexes into keys, not key values. Kept and repeats together name each
// record once.
struct ArrangeCase {
  std::vector<int32_t> keys;
  std::vector<uint32_t> sorted, kept, repeats;
  bool ascending;
};

TEST(KeySort, SortsStablyAndSetsAsideEveryRepeatOfAnEarlierKey) {
  // In {3, 1, 2, 1, 3} the key 1 stands at 1 and 3, 2 at 2, and 3 at 0 and 4, so the sorted order
  // is 1, 3, 2, 0, 4. The first of each key is kept (1, 2, 0) and the later ones (3, 4) are
  // repeats. The keys {1, 2, 2, 3} are already sorted but not strictly ascending, because of the
  // equal pair.
  const ArrangeCase cases[] = {
      {{}, {}, {}, {}, true},
      {{5}, {0}, {0}, {}, true},
      {{-3, 1, 2, 40}, {0, 1, 2, 3}, {0, 1, 2, 3}, {}, true},
      {{3, 1, 2, 1, 3}, {1, 3, 2, 0, 4}, {1, 2, 0}, {3, 4}, false},
      {{7, 7, 7}, {0, 1, 2}, {0}, {1, 2}, false},
      {{1, 2, 2, 3}, {0, 1, 2, 3}, {0, 1, 3}, {2}, false},
      {{9, -9, 0, -1}, {1, 3, 2, 0}, {1, 3, 2, 0}, {}, false},
  };
  for (const ArrangeCase &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.keys));
    const Bytes r = records(c.keys);
    // With no records a null pointer goes in, so the three calls below must accept null with a
    // count of 0.
    const uint8_t *p = r.empty() ? nullptr : r.data();
    EXPECT_EQ(kLongKey.sortedOrder(p, (uint32_t)c.keys.size()), c.sorted);
    const PdxKeyOrder::Arrangement a = kLongKey.arrange(p, (uint32_t)c.keys.size());
    EXPECT_EQ(a.kept, c.kept);
    EXPECT_EQ(a.repeats, c.repeats);
    EXPECT_EQ(kLongKey.strictlyAscending(p, (uint32_t)c.keys.size()), c.ascending);
  }
}

// Keys that share their first bytes, or whose texts fold alike, are put in order by the whole
// key: the same order as a plain stable sort by compare(), for either kind of text order.
TEST(KeySort, KeysAlikeInTheirFirstBytesSortByTheWholeKey) {
  // A 10-byte text of "aAbB" letters, a long of a few values and a payload byte: 15 bytes.
  const uint32_t size = 15, count = 3000;
  const Bytes noise = pdxtest::noise(count * size, 17);
  Bytes r(count * size);
  const char letters[] = "aAbB";
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t *p = &r[i * size];
    // Bytes 0, 1 and 5 are 'a' in every record, so a sort that looked only at the first two bytes
    // could not tell any records apart. The seven other letters fold to two values each, which
    // with three longs gives at most 384 folded keys for 3000 records, so ties under folding are
    // certain.
    for (uint32_t j = 0; j < 10; ++j) p[j] = (uint8_t)(j < 2 || j == 5 ? 'a' : letters[noise[i * size + j] % 4]);
    // The remainder is 0, 1 or 2, so the long is -1, 0 or 1 and the sign of the value matters too.
    const Bytes l = pdxtest::encodeLong(noise[i * size + 10] % 3 - 1);
    std::copy(l.begin(), l.end(), p + 10);
    p[14] = (uint8_t)i;
  }
  for (Text text : {Text::Bytes, Text::Folded}) {
    const PdxKeyOrder order({{0x01, 0, 10}, {0x04, 10, 4}}, size, text, 1252);
    // The reference sorts indexes rather than records, starting from source order, so records with
    // equal keys stay in that order.
    std::vector<uint32_t> plain(count);
    for (uint32_t i = 0; i < count; ++i) plain[i] = i;
    std::stable_sort(plain.begin(), plain.end(),
                     [&](uint32_t x, uint32_t y) { return order.compare(&r[x * size], &r[y * size]) < 0; });
    EXPECT_EQ(order.sortedOrder(r.data(), count), plain) << (int)text;
  }
}

TEST(KeySort, TextsThatFoldAlikeAreDifferentKeys) {
  const PdxKeyOrder order({{0x01, 0, 4}}, 4, Text::Folded, 1252);
  Bytes r;
  for (const char *t : {"abc", "ABC", "abc", "Abc"}) {
    const Bytes b = pdxtest::encodeAlpha(t, 4);
    r.insert(r.end(), b.begin(), b.end());
  }
  // The folded texts tie, so bytes order them: "ABC" (1), "Abc" (3), then "abc" (0), as capitals
  // have the lower codes. Only record 2 matches an earlier one byte for byte and is set aside.
  const PdxKeyOrder::Arrangement a = order.arrange(r.data(), 4);
  EXPECT_EQ(a.kept, (std::vector<uint32_t>{1, 3, 0}));
  EXPECT_EQ(a.repeats, (std::vector<uint32_t>{2}));
}

TEST(KeyOrderOfATable, TakesTheFirstFieldsAndTheSortOrderByName) {
  // Field starts count from the start of a block, so the first is 6, after the block header. The
  // widths 10, 4 and 8 make a record of 22 bytes.
  const PdxFieldList fields = {{0x01, 10, 6, 16, 0}, {0x04, 4, 16, 20, 0}, {0x06, 8, 20, 28, 0}};
  EXPECT_TRUE(PdxKeyOrder::forTable(fields, 2, 22, "ascii", 437).usable());
  EXPECT_FALSE(PdxKeyOrder::forTable(fields, 0, 22, "ascii", 437).usable());
  EXPECT_FALSE(PdxKeyOrder::forTable(fields, 4, 22, "ascii", 437).usable());
  // The third key field ends exactly at byte 22, which is still inside the record.
  EXPECT_TRUE(PdxKeyOrder::forTable(fields, 3, 22, "ascii", 437).usable());
  EXPECT_FALSE(PdxKeyOrder::forTable(fields, 3, 20, "ascii", 437).usable()) << "a key past the record";
  // Names match in either letter case, and a name with no folding rule, such as "china", falls
  // back to byte order.
  const std::map<std::string, Text> names = {
      {"ascii", Text::Bytes},      {"", Text::Bytes},          {"china", Text::Bytes},     {"intl", Text::Folded},
      {"ANSIINTL", Text::Folded},  {"DBWINUS0", Text::Bytes},  {"ansii850", Text::Folded}, {"nordan40", Text::FoldedNordic},
      {"NORDAN", Text::FoldedNordic}};
  for (const auto &n : names) EXPECT_EQ(PdxKeyOrder::textOrderOf(n.first), n.second) << n.first;
  // An unusable order compares nothing and sorts nothing.
  const PdxKeyOrder none = PdxKeyOrder::forTable(fields, 4, 22, "ascii", 437);
  // These two records take 10 bytes, less than one record of the 22 declared, so an unusable order
  // must leave them unread.
  const Bytes r = records({2, 1});
  EXPECT_EQ(none.sortedOrder(r.data(), 2), (std::vector<uint32_t>{0, 1}));
  // Even a record compared with itself is not the same key here, so false does not prove that two
  // keys differ.
  EXPECT_FALSE(none.sameKey(r.data(), r.data()));
}

// The sort order name and code page of a table header (versions 3 and 4 have neither).
void sortOrderOf(const Bytes &db, std::string &name, uint16_t &codePage) {
  // The caller must pass at least 0x70 bytes, since the header is read up to offset 0x6F without a
  // size check.
  name = "ascii";
  codePage = 437;
  if (db[0x39] == 3 || db[0x39] == 4) return;
  // Both numbers are little-endian: bytes 0xE4 0x04 give 0x04E4, code page 1252.
  codePage = (uint16_t)(db[0x6A] | db[0x6B] << 8);
  const size_t at = 0x58 + (size_t)(db[0x6E] | db[0x6F] << 8);
  name.clear();
  // The name ends at a zero byte, at 32 characters or at the end of the file, whichever comes
  // first, so a bad offset yields a short or empty name.
  for (size_t i = at; i < db.size() && db[i] != 0 && i < at + 32; ++i) name.push_back((char)db[i]);
}

TEST(RealKeyedTables, EveryRecordsKeySortsAfterTheOneBefore) {
  const std::vector<pdxtest::RealTable> tables = pdxtest::loadRealTables();
  ASSERT_FALSE(tables.empty());
  int keyed = 0;
  for (const pdxtest::RealTable &t : tables) {
    const Bytes db = pdxtest::readFile(pdxtest::fixturePath(t.localPath));
    if (db.size() < 0x78 || db[0x04] != 0) continue;
    SCOPED_TRACE(t.localPath);
    const pdxtest::WalkedTable w = pdxtest::walkTable(db);
    ASSERT_TRUE(w.error.empty()) << w.error;
    PdxFieldList fields;
    uint32_t start = 6;
    for (const pdxtest::WalkedField &f : w.fields) {
      fields.push_back({f.type, f.width, start, start + f.width, 0});
      start += f.width;
    }
    std::string name;
    uint16_t codePage = 0;
    sortOrderOf(db, name, codePage);
    const PdxKeyOrder order = PdxKeyOrder::forTable(fields, db[0x23], w.recordSize, name, codePage);
    ASSERT_TRUE(order.usable());
    Bytes all;
    for (const Bytes &r : w.records) all.insert(all.end(), r.begin(), r.end());
    EXPECT_TRUE(order.strictlyAscending(all.empty() ? nullptr : all.data(), (uint32_t)w.records.size()))
        << name << ", code page " << codePage;
    ++keyed;
  }
  EXPECT_GT(keyed, 0);
}

}  // namespace
