// The layout read from sampled records as one whole (PdxFieldModel): the fields that explain the
// records best, with what the witnesses fix of them.
#include <gtest/gtest.h>
#include <math.h>

#include <string>
#include <vector>

#include "PdxFieldModel.h"
#include "PdxLayout.h"
#include "PdxRecover.h"
#include "TestSupport.h"
#include "logger.h"

using pdxtest::Bytes;

namespace {

// A field as (type, record offset, length).
typedef std::vector<uint32_t> Placed;

const std::vector<std::string> kCities = {"Pleasantville", "Springfield", "Boston", "Austin", "San Diego",
                                          "Portland", "Denver", "Kansas City", "Salem", "Georgetown"};
const std::vector<std::string> kStates = {"NY", "CA", "TX", "MA", "OR", "CO", "KS", "NH", "WI", "VA", "OH"};
const std::vector<std::string> kNames = {"Smith", "Johnson", "Williams", "Brown", "Garcia", "Miller", "Davis",
                                         "Wilson", "Anderson", "Taylor", "Moore", "Martin"};

uint32_t pick(uint32_t r, uint32_t salt, uint32_t n) { return (r * 2654435761u + salt * 40503u) % 1000003u % n; }

class FieldModel : public ::testing::Test {
 protected:
  void SetUp() override { gLog().Disable(); }

  // Records made of one encoded value per field, end to end.
  void add(const std::vector<Bytes> &values) {
    for (const Bytes &v : values) samples_.insert(samples_.end(), v.begin(), v.end());
    ++records_;
  }
  std::vector<Placed> read(const PdxLayoutHints &hints = PdxLayoutHints()) {
    const uint32_t L = records_ ? (uint32_t)(samples_.size() / records_) : 0;
    PdxFieldModel model(L, samples_, hints);
    std::vector<Placed> out;
    uint32_t at = 0;
    for (const PdxField &f : model.layout()) {
      EXPECT_EQ(at + pdx::kFirstFieldStart, f.start) << "the fields cover the record in order";
      EXPECT_EQ(f.start + f.len - 1, f.end);
      at += f.len;
      out.push_back({f.type, f.start - pdx::kFirstFieldStart, f.len});
    }
    EXPECT_EQ(L, at);
    return out;
  }

  std::vector<uint8_t> samples_;
  uint32_t records_ = 0;
};

// A short, a long and a number side by side, between two texts (bytes 41 to 54 of a 63-byte
// record): each comes back whole, not as longs laid over the bytes of its neighbours.
TEST_F(FieldModel, IntegersAndNumbersSideBySide) {
  for (uint32_t r = 0; r < 300; ++r)
    add({pdxtest::encodeAlpha(kNames[pick(r, 1, 12)], 41), pdxtest::encodeShort((int16_t)pick(r, 2, 300)),
         pdxtest::encodeLong((int32_t)pick(r, 3, 90000)), pdxtest::encodeNumber(pick(r, 4, 100000) / 1000.0),
         pdxtest::encodeAlpha(kCities[pick(r, 5, 10)], 8)});
  EXPECT_EQ((std::vector<Placed>{{pdx::kTypeAlpha, 0, 41},
                                 {pdx::kTypeShort, 41, 2},
                                 {pdx::kTypeLong, 43, 4},
                                 {pdx::kTypeNumber, 47, 8},
                                 {pdx::kTypeAlpha, 55, 8}}),
            read());
}

// Dates of this and the last century, times of whole seconds and logicals, each in its own
// field; a date is not read as a logical, a short and a text.
TEST_F(FieldModel, DatesTimesAndLogicals) {
  for (uint32_t r = 0; r < 200; ++r)
    add({pdxtest::encodeDate(1930 + (int)pick(r, 1, 90), 1 + (int)pick(r, 2, 12), 1 + (int)pick(r, 3, 28)),
         pdxtest::encodeTime(pick(r, 4, 86400) * 1000), pdxtest::encodeLogical(pick(r, 5, 3) == 0),
         pdxtest::encodeAlpha(kNames[pick(r, 6, 12)], 10)});
  EXPECT_EQ((std::vector<Placed>{{pdx::kTypeDate, 0, 4},
                                 {pdx::kTypeTime, 4, 4},
                                 {pdx::kTypeLogical, 8, 1},
                                 {pdx::kTypeAlpha, 9, 10}}),
            read());
}

// Two texts that every record fills to their borders: a state's code and its city come back
// as two fields, as do a postal code and the state after it.
TEST_F(FieldModel, FullTextsSideBySideAreCut) {
  for (uint32_t r = 0; r < 300; ++r)
    add({pdxtest::encodeAlpha(std::to_string(10000 + pick(r, 1, 89999)), 5), pdxtest::encodeAlpha(kStates[pick(r, 2, 11)], 2),
         pdxtest::encodeAlpha(kCities[pick(r, 3, 10)], 20)});
  EXPECT_EQ((std::vector<Placed>{{pdx::kTypeAlpha, 0, 5}, {pdx::kTypeAlpha, 5, 2}, {pdx::kTypeAlpha, 7, 20}}), read());
}

// Digits before a word are two texts even when nearly every record's word opens alike: area
// codes before their country, most of them "United States".
TEST_F(FieldModel, DigitsBeforeAWordOpeningAlikeAreCut) {
  for (uint32_t r = 0; r < 120; ++r)
    add({pdxtest::encodeAlpha(std::to_string(201 + pick(r, 1, 790)), 3),
         pdxtest::encodeAlpha(pick(r, 2, 12) ? "United States" : "Canada", 30)});
  EXPECT_EQ((std::vector<Placed>{{pdx::kTypeAlpha, 0, 3}, {pdx::kTypeAlpha, 3, 30}}), read());
}

// A single text whose values all fill their first columns stays one field.
TEST_F(FieldModel, OneTextFilledFromItsStartStaysWhole) {
  for (uint32_t r = 0; r < 300; ++r) add({pdxtest::encodeAlpha(kNames[pick(r, 1, 12)] + " " + kCities[pick(r, 2, 10)], 30)});
  EXPECT_EQ((std::vector<Placed>{{pdx::kTypeAlpha, 0, 30}}), read());
}

// Memo leaders (a block offset into the memo file with an index, a length, a modification
// number) end a memo field whose inline text, the value's start, comes first; with no memo file
// beside the table they are not taken for one.
TEST_F(FieldModel, MemoLeadersBesideAMemoFile) {
  for (uint32_t r = 0; r < 120; ++r) {
    // The inline text is the value's start: the whole of a short value.
    const std::string text = kCities[pick(r, 2, 10)] + (pick(r, 1, 3) ? " is where" : "");
    Bytes leader(10, 0);
    pdx::putLE32(leader.data(), (0x1000u * (1 + r / 8)) | (r % 8));
    pdx::putLE32(leader.data() + 4, text.size() < 20 ? (uint32_t)text.size() : 40 + pick(r, 1, 900));
    pdx::putLE16(leader.data() + 8, 1 + r);
    add({pdxtest::encodeLong((int32_t)r + 1), pdxtest::encodeAlpha(text, 20), leader,
         pdxtest::encodeDate(1990 + (int)pick(r, 3, 30), 1 + (int)pick(r, 4, 12), 1 + (int)pick(r, 5, 28))});
  }
  PdxLayoutHints hints;
  hints.memoFile = true;
  const std::vector<Placed> withMemo = read(hints);
  ASSERT_EQ(3u, withMemo.size());
  EXPECT_EQ((Placed{pdx::kTypeMemo, 4, 30}), withMemo[1]);
  EXPECT_EQ((Placed{pdx::kTypeDate, 34, 4}), withMemo[2]);
  for (const Placed &f : read()) EXPECT_NE(pdx::kTypeMemo, f[0]);
}

// A memo whose inline text the values fill, beside a text and a blob: one memo field, not a
// text and a leader read as a blob of its own.
TEST_F(FieldModel, AMemoFilledInlineIsOneField) {
  for (uint32_t r = 0; r < 200; ++r) {
    std::string body;
    for (uint32_t w = 0; w < 3 + pick(r, 1, 6); ++w) body += kNames[pick(r, 2 + w, 12)] + " and ";
    Bytes memo = pdxtest::encodeAlpha(body, 40), blob(10, 0);
    pdx::putLE32(memo.data() + 30, (0x1000u * (1 + r)) | 0xFF);
    pdx::putLE32(memo.data() + 34, (uint32_t)body.size());
    pdx::putLE16(memo.data() + 38, 2 * r + 1);
    pdx::putLE32(blob.data(), (0x1000u * (300 + r)) | 0xFF);
    pdx::putLE32(blob.data() + 4, 200 + pick(r, 9, 3000));
    pdx::putLE16(blob.data() + 8, 2 * r + 2);
    add({pdxtest::encodeNumber(1000.0 + r), pdxtest::encodeAlpha(kCities[pick(r, 10, 10)], 20), memo,
         pdxtest::encodeAlpha(kNames[pick(r, 11, 12)], 12), blob});
  }
  PdxLayoutHints hints;
  hints.memoFile = true;
  EXPECT_EQ((std::vector<Placed>{{pdx::kTypeNumber, 0, 8},
                                 {pdx::kTypeAlpha, 8, 20},
                                 {pdx::kTypeMemo, 28, 40},
                                 {pdx::kTypeAlpha, 68, 12},
                                 {pdx::kTypeBlob, 80, 10}}),
            read(hints));
}

// What the witnesses fix: the first fields as given, and as many fields as they count.
TEST_F(FieldModel, HonoursTheFirstFieldsAndTheFieldCount) {
  for (uint32_t r = 0; r < 200; ++r)
    add({pdxtest::encodeLong((int32_t)pick(r, 1, 5000)), pdxtest::encodeAlpha(kNames[pick(r, 2, 12)], 16),
         pdxtest::encodeNumber(pick(r, 3, 900)), Bytes(6, 0)});
  PdxLayoutHints prefix;
  prefix.prefix.push_back(PdxField{pdx::kTypeAutoInc, 4, pdx::kFirstFieldStart, pdx::kFirstFieldStart + 4, 0});
  const std::vector<Placed> given = read(prefix);
  ASSERT_FALSE(given.empty());
  EXPECT_EQ((Placed{pdx::kTypeAutoInc, 0, 4}), given[0]);
  EXPECT_EQ((Placed{pdx::kTypeAlpha, 4, 16}), given[1]);

  PdxLayoutHints counted;
  counted.fieldCount = 3;
  const std::vector<Placed> three = read(counted);
  EXPECT_EQ(3u, three.size());
}

// A field count that the names area gives is honoured whatever the record's width: 91 fields
// over 1,980 bytes, one more than the data's own reading finds.
TEST_F(FieldModel, HonoursTheFieldCountOfAWideRecord) {
  for (uint32_t r = 0; r < 20; ++r) {
    std::vector<Bytes> values;
    for (uint32_t f = 0; f < 45; ++f) {
      values.push_back(pdxtest::encodeAlpha(kNames[pick(r, 2 * f, 12)], 40));
      values.push_back(pdxtest::encodeLong((int32_t)pick(r, 2 * f + 1, 5000)));
    }
    add(values);
  }
  PdxLayoutHints counted;
  counted.fieldCount = 91;
  EXPECT_EQ(91u, read(counted).size());
}

// First fields that cut a word in two are refused: the records show no border there.
TEST_F(FieldModel, FirstFieldsThatCutAWordAreRefused) {
  for (uint32_t r = 0; r < 200; ++r) add({pdxtest::encodeAlpha(kCities[pick(r, 1, 10)], 20), pdxtest::encodeShort((int16_t)r)});
  PdxLayoutHints lie;
  lie.prefix.push_back(PdxField{pdx::kTypeAlpha, 3, pdx::kFirstFieldStart, pdx::kFirstFieldStart + 3, 0});
  EXPECT_EQ((std::vector<Placed>{{pdx::kTypeAlpha, 0, 20}, {pdx::kTypeShort, 20, 2}}), read(lie));
}

// Values that tell their type beyond the coding: rising IDs are an autoincrement field,
// milliseconds of a date and time a timestamp, amounts with cents a currency field.
TEST_F(FieldModel, AutoincrementTimestampAndCurrency) {
  for (uint32_t r = 0; r < 150; ++r) {
    const double stamp = (double)pdxtest::dayNumber(2000 + (int)pick(r, 1, 20), 1 + (int)pick(r, 2, 12), 1) * 86400000.0 +
                         pick(r, 3, 86400) * 1000.0;
    add({pdxtest::encodeLong((int32_t)(r * 3 + 1)), pdxtest::encodeNumber(stamp),
         pdxtest::encodeNumber(pick(r, 4, 2000000) / 100.0), pdxtest::encodeAlpha(kNames[pick(r, 5, 12)], 9)});
  }
  EXPECT_EQ((std::vector<Placed>{{pdx::kTypeAutoInc, 0, 4},
                                 {pdx::kTypeTimestamp, 4, 8},
                                 {pdx::kTypeCurrency, 12, 8},
                                 {pdx::kTypeAlpha, 20, 9}}),
            read());
}

// The kinds that a reading tuned on other tables split or took for bytes, each on few records
// and on many: an ID that rises by uneven steps, in a long and in a whole number, below values
// of twelve decades whose mantissas use every bit (a concentration, from 1e-6 to 1e6), and a
// date of rising entries; none of them is bytes, a short or a text.
TEST_F(FieldModel, RisingIdsAndWideRangeNumbers) {
  for (uint32_t records : {6u, 40u, 400u}) {
    for (uint32_t idType : {(uint32_t)pdx::kTypeLong, (uint32_t)pdx::kTypeNumber}) {
      samples_.clear();
      records_ = 0;
      for (uint32_t r = 0; r < records; ++r) {
        const int32_t id = (int32_t)(10000 + r * 3 + pick(r, 1, 3));
        const double decades = (double)pick(r, 2, 1200000) / 100000.0 - 6.0;
        const double measure = pow(10.0, decades) * (pick(r, 3, 8) ? 1.0 : -1.0);
        add({idType == pdx::kTypeLong ? pdxtest::encodeLong(id) : pdxtest::encodeNumber(id), pdxtest::encodeNumber(measure),
             pdxtest::encodeDate(2001 + (int)(r * 20 / records), 1 + (int)pick(r, 4, 12), 1 + (int)pick(r, 5, 28)),
             pdxtest::encodeAlpha(kNames[pick(r, 6, 12)], 10)});
      }
      const std::vector<Placed> got = read();
      ASSERT_EQ(4u, got.size()) << records << " records";
      EXPECT_EQ(idType, got[0][0] == pdx::kTypeAutoInc ? (uint32_t)pdx::kTypeLong : got[0][0]) << records << " records";
      EXPECT_EQ((Placed{pdx::kTypeNumber, idType == pdx::kTypeLong ? 4u : 8u, 8}), got[1]) << records << " records";
      EXPECT_EQ(pdx::kTypeDate, got[2][0]) << records << " records";
    }
  }
}

// A value the table writer would refuse rules its type out: a time field is never placed where
// a sampled value is past the end of the day.
TEST_F(FieldModel, AValueThatFailsItsTestRulesTheTypeOut) {
  for (uint32_t r = 0; r < 100; ++r) add({pdxtest::encodeTime(r == 50 ? 90000000u : pick(r, 1, 86400) * 1000)});
  PdxFieldModel model(4, samples_, PdxLayoutHints());
  EXPECT_EQ(PdxFieldModel::kInfinite, model.fieldCost(pdx::kTypeTime, 0, 4));
  for (const Placed &f : read()) EXPECT_NE(pdx::kTypeTime, f[0]);
}

// Without sampled records the record comes back as bytes fields of at most 255 bytes.
TEST_F(FieldModel, NoSamplesGiveBytesFields) {
  std::vector<uint8_t> none;
  PdxFieldModel model(600, none, PdxLayoutHints());
  const PdxFieldList fields = model.layout();
  uint32_t total = 0;
  for (const PdxField &f : fields) {
    EXPECT_EQ(pdx::kTypeBytes, f.type);
    EXPECT_LE(f.len, 255u);
    total += f.len;
  }
  EXPECT_EQ(600u, total);
}

}  // namespace
