// The measure of what a repair recovered (support/RecoveryScore.h): records matched byte for
// byte as a multiset, values read back only by a field of the same place, length and decoding
// and matched through the fields that read them, records with every value right.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RecoveryScore.h"
#include "TestSupport.h"

using pdxtest::Bytes;
using pdxtest::RecoveryScore;
using pdxtest::ScoreField;
using pdxtest::scoreLayout;
using pdxtest::scoreRecovery;

namespace {

// alpha 4, number 8, date 4, logical 1: 17 bytes.
std::vector<ScoreField> sourceLayout() { return scoreLayout({{0x01, 4}, {0x06, 8}, {0x02, 4}, {0x09, 1}}); }

Bytes record(uint8_t seed, size_t size = 17) {
  Bytes r(size);
  for (size_t i = 0; i < size; ++i) r[i] = (uint8_t)(seed * 31 + i);
  return r;
}

std::vector<Bytes> records(int count, size_t size = 17) {
  std::vector<Bytes> out;
  for (int i = 0; i < count; ++i) out.push_back(record((uint8_t)i, size));
  return out;
}

TEST(RecoveryScore, TheSameTableRecoversEverything) {
  const RecoveryScore s = scoreRecovery(sourceLayout(), records(10), sourceLayout(), records(10));
  EXPECT_EQ(s.sourceRecords, 10u);
  EXPECT_EQ(s.presentRecords, 10u);
  EXPECT_EQ(s.alphaValues, 10u);
  EXPECT_EQ(s.alphaRecovered, 10u);
  EXPECT_EQ(s.values, 40u);
  EXPECT_EQ(s.valuesRecovered, 40u);
  EXPECT_EQ(s.extraRecords, 0u);
  EXPECT_DOUBLE_EQ(s.recordShare(), 1.0);
  EXPECT_DOUBLE_EQ(s.valueShare(), 1.0);
}

TEST(RecoveryScore, RecordsAreAMultisetInAnyOrder) {
  std::vector<Bytes> source = records(4);
  source.push_back(source[1]);  // twice in the source
  std::vector<Bytes> repaired = {source[3], source[1], source[0], record(99)};
  const RecoveryScore s = scoreRecovery(sourceLayout(), source, sourceLayout(), repaired);
  EXPECT_EQ(s.sourceRecords, 5u);
  EXPECT_EQ(s.presentRecords, 3u) << "the second copy of record 1 and record 2 are missing";
  EXPECT_EQ(s.extraRecords, 1u);
  EXPECT_EQ(s.valuesRecovered, 12u);
  EXPECT_EQ(s.values, 20u);
}

TEST(RecoveryScore, ARecordOfAnotherLengthIsNotPresent) {
  std::vector<Bytes> longer;
  for (Bytes r : records(3)) {
    r.push_back(0);
    longer.push_back(r);
  }
  const RecoveryScore s = scoreRecovery(sourceLayout(), records(3), scoreLayout({{0x01, 18}}), longer);
  EXPECT_EQ(s.presentRecords, 0u);
  EXPECT_EQ(s.valuesRecovered, 0u);
  EXPECT_EQ(s.extraRecords, 3u);
}

TEST(RecoveryScore, NoRepairedTableRecoversNothing) {
  const RecoveryScore s = scoreRecovery(sourceLayout(), records(3), {}, {});
  EXPECT_EQ(s.presentRecords, 0u);
  EXPECT_DOUBLE_EQ(s.recordShare(), 0.0);
  EXPECT_DOUBLE_EQ(s.alphaShare(), 0.0);
  EXPECT_DOUBLE_EQ(s.valueShare(), 0.0);
}

TEST(RecoveryScore, AnEmptySourceLosesNothing) {
  const RecoveryScore s = scoreRecovery(sourceLayout(), {}, {}, {});
  EXPECT_DOUBLE_EQ(s.recordShare(), 1.0);
  EXPECT_DOUBLE_EQ(s.valueShare(), 1.0);
}

TEST(RecoveryScore, TwoTextFieldsReadAsOneLoseBothValues) {
  const std::vector<ScoreField> source = scoreLayout({{0x01, 3}, {0x01, 5}, {0x04, 4}});
  const std::vector<ScoreField> merged = scoreLayout({{0x01, 8}, {0x04, 4}});
  const RecoveryScore s = scoreRecovery(source, records(6, 12), merged, records(6, 12));
  EXPECT_EQ(s.presentRecords, 6u);
  EXPECT_EQ(s.alphaValues, 12u);
  EXPECT_EQ(s.alphaRecovered, 0u);
  EXPECT_EQ(s.values, 18u);
  EXPECT_EQ(s.valuesRecovered, 6u) << "only the long field reads back";
}

TEST(RecoveryScore, ShiftedFieldsDoNotReadBack) {
  const std::vector<ScoreField> source = scoreLayout({{0x03, 2}, {0x04, 4}, {0x03, 2}});
  const std::vector<ScoreField> shifted = scoreLayout({{0x04, 4}, {0x03, 2}, {0x03, 2}});
  const RecoveryScore s = scoreRecovery(source, records(2, 8), shifted, records(2, 8));
  EXPECT_EQ(s.valuesRecovered, 2u) << "only the last short is in its place";
}

TEST(RecoveryScore, SharesAddUpOverCases) {
  RecoveryScore total;
  total += scoreRecovery(sourceLayout(), records(3), sourceLayout(), records(3));
  total += scoreRecovery(sourceLayout(), records(1), {}, {});
  EXPECT_EQ(total.sourceRecords, 4u);
  EXPECT_EQ(total.presentRecords, 3u);
  EXPECT_DOUBLE_EQ(total.recordShare(), 0.75);
  EXPECT_EQ(pdxtest::scorePercent(total.recordShare()), "75.0");
}

TEST(RecoveryScore, ARecordIsAllRightWhenEveryFieldReadsItsValue) {
  const RecoveryScore s = scoreRecovery(sourceLayout(), records(5), sourceLayout(), records(5));
  EXPECT_EQ(s.allRightRecords, 5u);
  EXPECT_DOUBLE_EQ(s.allRightShare(), 1.0);
  EXPECT_EQ(s.readable, std::vector<bool>(4, true));

  // The same bytes, but the number read as bytes: no record has every value right.
  const std::vector<ScoreField> numberAsBytes = scoreLayout({{0x01, 4}, {0x18, 8}, {0x02, 4}, {0x09, 1}});
  const RecoveryScore t = scoreRecovery(sourceLayout(), records(5), numberAsBytes, records(5));
  EXPECT_EQ(t.presentRecords, 5u);
  EXPECT_EQ(t.allRightRecords, 0u);
  EXPECT_EQ(t.valuesRecovered, 15u);
  EXPECT_EQ(t.readable, std::vector<bool>({true, false, true, true}));
}

// Values are matched through the fields that read them: a repaired record that keeps those bytes
// counts, whatever the rest of it holds, and a longer record loses none of its values.
TEST(RecoveryScore, ValuesAreMatchedThroughTheFieldsThatReadThem) {
  std::vector<Bytes> longer;
  for (Bytes r : records(3)) {
    r.push_back(0x55);
    longer.push_back(r);
  }
  const std::vector<ScoreField> withTail = scoreLayout({{0x01, 4}, {0x06, 8}, {0x02, 4}, {0x09, 1}, {0x18, 1}});
  const RecoveryScore s = scoreRecovery(sourceLayout(), records(3), withTail, longer);
  EXPECT_EQ(s.presentRecords, 0u) << "no record byte for byte";
  EXPECT_EQ(s.allRightRecords, 3u);
  EXPECT_EQ(s.valuesRecovered, 12u);

  // The bytes of an unread field changed: the values of the others still count.
  const std::vector<ScoreField> dateLost = scoreLayout({{0x01, 4}, {0x06, 8}, {0x18, 4}, {0x09, 1}});
  std::vector<Bytes> changed = records(3);
  for (Bytes &r : changed) r[12] ^= 0xFF;
  const RecoveryScore t = scoreRecovery(sourceLayout(), records(3), dateLost, changed);
  EXPECT_EQ(t.valuesRecovered, 9u);
  EXPECT_EQ(t.allRightRecords, 0u);

  // A changed byte in a field that reads it: that record's values are lost, each repaired
  // record matching one source record at most.
  changed = records(3);
  changed[1][0] ^= 0xFF;
  const RecoveryScore u = scoreRecovery(sourceLayout(), records(3), sourceLayout(), changed);
  EXPECT_EQ(u.allRightRecords, 2u);
  EXPECT_EQ(u.valuesRecovered, 8u);
}

// One source field of each type, read back by a repaired field of the same span and another
// type.
struct Decoding {
  uint8_t source;
  uint8_t repaired;
  uint32_t width;
  bool readsTheSame;
};

class RecoveryScoreDecoding : public ::testing::TestWithParam<Decoding> {};

TEST_P(RecoveryScoreDecoding, DependsOnTheTypes) {
  const Decoding &d = GetParam();
  const RecoveryScore s = scoreRecovery(scoreLayout({{d.source, d.width}}), records(2, d.width),
                                        scoreLayout({{d.repaired, d.width}}), records(2, d.width));
  EXPECT_EQ(s.presentRecords, 2u);
  EXPECT_EQ(s.valuesRecovered, d.readsTheSame ? 2u : 0u);
  EXPECT_EQ(s.alphaValues, d.source == 0x01 ? 2u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Types, RecoveryScoreDecoding,
    ::testing::Values(Decoding{0x01, 0x01, 10, true}, Decoding{0x01, 0x18, 10, false},  // alpha, bytes
                      Decoding{0x06, 0x05, 8, true}, Decoding{0x05, 0x15, 8, true},     // number, currency, timestamp
                      Decoding{0x15, 0x06, 8, true}, Decoding{0x06, 0x18, 8, false},
                      Decoding{0x02, 0x02, 4, true}, Decoding{0x02, 0x04, 4, false},    // date, long
                      Decoding{0x14, 0x14, 4, true}, Decoding{0x14, 0x02, 4, false},    // time
                      Decoding{0x04, 0x16, 4, true}, Decoding{0x16, 0x04, 4, true},     // long, autoincrement
                      Decoding{0x04, 0x14, 4, false}, Decoding{0x03, 0x03, 2, true},    // short
                      Decoding{0x03, 0x01, 2, false}, Decoding{0x09, 0x09, 1, true},    // logical
                      Decoding{0x09, 0x01, 1, false}, Decoding{0x17, 0x18, 17, true},   // BCD as bytes
                      Decoding{0x18, 0x01, 6, true}, Decoding{0x0C, 0x01, 20, true},    // bytes, memo as alpha
                      Decoding{0x0D, 0x18, 14, true}, Decoding{0x0E, 0x0C, 24, true},   // blob, formatted memo
                      Decoding{0x0F, 0x10, 18, true}, Decoding{0x10, 0x0D, 11, true}),  // OLE, graphic
    [](const ::testing::TestParamInfo<Decoding> &i) {
      char name[32];
      snprintf(name, sizeof name, "t%02X_as_t%02X", i.param.source, i.param.repaired);
      return std::string(name);
    });

}  // namespace
