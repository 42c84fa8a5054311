// Records and field values: the stored forms of each type, the validity tests, and the bounds of
// a record (nothing past its end is ever read).
#include <math.h>
#include <stdint.h>

#include <limits>
#include <memory>

#include <gtest/gtest.h>

#include "PdxRecord.h"
#include "PdxValues.h"
#include "TestSupport.h"
#include "logger.h"

using pdxtest::Bytes;

namespace {

// The record's capacity is exactly the number of bytes given, so an offset of bytes.size() already
// lies outside it. The caller owns the record.
std::unique_ptr<PdxRecord> recordOf(const Bytes &bytes) {
  std::unique_ptr<PdxRecord> r(new PdxRecord((uint32_t)bytes.size()));
  r->setBytes(bytes.data(), (uint32_t)bytes.size());
  return r;
}

// Joins stored forms in the order given, with no padding, so a field's offset is the sum of the
// widths before it.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The whole line of the log that holds text, or "" when none does.
std::string lineWith(const std::string &log, const std::string &text) {
  const size_t at = log.find(text);
  if (at == std::string::npos) return "";
  // When text is on the first line, rfind gives npos and begin + 1 wraps to 0. The length end -
  // (begin + 1) is then simply end, so the first line needs no length of its own.
  const size_t begin = log.rfind('\n', at);
  const size_t end = log.find('\n', at);
  return log.substr(begin == std::string::npos ? 0 : begin + 1, end == std::string::npos ? std::string::npos
                                                                                          : end - (begin + 1));
}

}  // namespace

TEST(Validity, Dates) {
  // Valid: a day of the years 1 to 9999, or blank. Usual: of the years 1500 to 2500, or blank.
  struct Case {
    uint32_t value;
    bool valid;
    bool usual;
  } cases[] = {
      {1, true, false},             // 1 January of year 1
      {544862, true, false},        // 12 October 1492
      {547498, true, false},        // 31 December 1499
      {547499, true, true},         // 1 January 1500
      {733773, true, true},         // 1 January 2010
      {913106, true, true},         // 31 December 2500
      {913107, true, false},        // 1 January 2501
      {1095362, true, false},       // 31 December 2999
      {3652059, true, false},       // 31 December 9999
      {3652060, false, false},      // 1 January 10000
      {0x80000000u, true, true},    // blank
      {0, false, false},            // the day before 1 January of year 1
      {0x7FFFFFFFu, false, false},
      {0xFFFFFFFFu, false, false},  // a day before year 1
  };
  for (const Case &c : cases) {
    EXPECT_EQ(isValidDate(c.value), c.valid) << c.value;
    EXPECT_EQ(isUsualDate(c.value), c.usual) << c.value;
  }
  EXPECT_EQ(pdxtest::dayNumber(1492, 10, 12), 544862u);
  EXPECT_EQ(pdxtest::dayNumber(2999, 12, 31), 1095362u);
  EXPECT_EQ(pdxtest::dayNumber(9999, 12, 31), kLastValidDay);
  EXPECT_EQ(pdxtest::dayNumber(1500, 1, 1), kFirstUsualDay);
  EXPECT_EQ(pdxtest::dayNumber(2500, 12, 31), kLastUsualDay);
}

// The calendar date of each valid day, as the log names an unusual one: every day of the years 1
// to 9999 in turn.
TEST(Validity, CalendarDatesOfEveryValidDay) {
  static const uint32_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  uint32_t day = 0;
  for (uint32_t y = 1; y <= 9999; ++y) {
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    for (uint32_t m = 1; m <= 12; ++m) {
      for (uint32_t d = 1; d <= kDays[m - 1] + (m == 2 && leap ? 1 : 0); ++d) {
        ++day;
        uint32_t year = 0, month = 0, dayOfMonth = 0;
        civilDate(day, year, month, dayOfMonth);
        if (year != y || month != m || dayOfMonth != d) {
          ADD_FAILURE() << "day " << day << " read as " << year << "-" << month << "-" << dayOfMonth << ", not " << y
                        << "-" << m << "-" << d;
          return;
        }
      }
    }
  }
  EXPECT_EQ(day, kLastValidDay);
}

// Times are milliseconds since midnight: 43200000 is 12 * 3600 * 1000. The last valid value is
// 23:59:59 exactly, so 86399001 is refused although it still falls within the day.
TEST(Validity, Times) {
  struct Case {
    uint32_t value;
    bool valid;
  } cases[] = {
      {0, true}, {43200000, true}, {86399000, true}, {86399001, false}, {86400000, false}, {0x80000000u, true},
      {0x80000001u, false},
  };
  for (const Case &c : cases) EXPECT_EQ(isValidTime(c.value), c.valid) << c.value;
}

TEST(Validity, Logicals) {
  // The test takes the raw stored byte: 0x00 is blank, 0x80 false and 0x81 true. A decoded 0x01
  // fails, so callers must read with getByte(offset, true) before asking.
  for (uint32_t v = 0; v < 256; ++v) EXPECT_EQ(isValidLogical(v), v == 0x00 || v == 0x80 || v == 0x81) << v;
}

TEST(Validity, NumbersBoundsAndNaN) {
  EXPECT_TRUE(isValidNumber(1e100));
  EXPECT_TRUE(isValidNumber(-1e100));
  EXPECT_TRUE(isValidNumber(0.0));
  // nextafter gives the closest double beyond the bound, which shows that the limit itself is
  // included and that no tolerance is added.
  EXPECT_FALSE(isValidNumber(nextafter(1e100, 2e100)));
  EXPECT_FALSE(isValidNumber(nextafter(-1e100, -2e100)));
  EXPECT_FALSE(isValidNumber(-1e101));
  EXPECT_FALSE(isValidNumber(std::numeric_limits<double>::infinity()));
  EXPECT_FALSE(isValidNumber(-std::numeric_limits<double>::infinity()));
  // Each ordered comparison with NaN is false, so a test that only looked for values outside the
  // bounds would let it through.
  EXPECT_FALSE(isValidNumber(std::numeric_limits<double>::quiet_NaN()));
  EXPECT_TRUE(isAnyValue(0x12345678u));
  EXPECT_TRUE(isAnyValue((uint16_t)0));
}

TEST(RecordDecoding, LongRawAndDecoded) {
  // Longs are stored high byte first with the top bit inverted. 80 0B 32 4D is 0x800B324D raw, and
  // 0x000B324D, or 733773, once decoded. Four zero bytes decode to 0x80000000, the blank.
  auto r = recordOf({0x80, 0x0B, 0x32, 0x4D, 0x82, 0x93, 0x2E, 0x00, 0, 0, 0, 0});
  EXPECT_EQ(r->getLong(0, true), 2148217421u);
  EXPECT_EQ(r->getLong(0, false), 733773u);
  EXPECT_EQ(r->getLong(4, false), 43200000u);  // 12:00:00
  EXPECT_EQ(r->getLong(8, false), kBlankLong);
  EXPECT_EQ(r->getLong(8, true), 0u);
}

TEST(RecordDecoding, ShortsAndBytes) {
  auto r = recordOf({0x80, 0x05, 0x7F, 0xFB, 0x00, 0x00, 0x81, 0x80, 0x00});
  // The getter returns the decoded bits unsigned, so a signed reading needs the cast. For the
  // field at 2, 7F FB becomes 0xFFFB, which is -5.
  EXPECT_EQ((int16_t)r->getShort(0, false), 5);
  EXPECT_EQ((int16_t)r->getShort(2, false), -5);
  EXPECT_EQ(r->getShort(2, true), 0x7FFB);
  EXPECT_EQ(r->getShort(4, false), 0x8000);  // blank
  EXPECT_EQ(r->getByte(6, false), 0x01);
  EXPECT_EQ(r->getByte(6, true), 0x81);
  EXPECT_EQ(r->getByte(7, false), 0x00);
  // Decoding inverts the top bit here too, so a zero byte reads as 0x80. That is also the raw byte
  // for false, so a decoded value must not be judged as a raw one.
  EXPECT_EQ(r->getByte(8, false), 0x80);  // blank logical
  EXPECT_TRUE(isValidLogical(r->getByte(8, true)));
}

TEST(RecordDecoding, SupportEncodersAgreeWithGetters) {
  // The widths are 2, 4, 4, 4 and 1 bytes, which puts the fields at offsets 0, 2, 6, 10 and 14.
  auto r = recordOf(cat({pdxtest::encodeShort(-12345), pdxtest::encodeLong(-7), pdxtest::encodeDate(2010, 1, 1),
                         pdxtest::encodeTime(86399000), pdxtest::encodeLogical(true)}));
  EXPECT_EQ((int16_t)r->getShort(0, false), -12345);
  EXPECT_EQ((int32_t)r->getLong(2, false), -7);
  EXPECT_EQ(r->getLong(6, false), 733773u);
  EXPECT_EQ(r->getLong(10, false), 86399000u);
  EXPECT_EQ(r->getByte(14, true), 0x81);
}

TEST(RecordDecoding, NumbersRoundTripExactly) {
  // The list runs from the smallest denormal to near the largest double. 1.7e308 must decode
  // exactly even though it is not valid: getNumber does not judge the range, isValidNumber does.
  const double values[] = {1.0,     -1.0,    0.5,     -2.25,    123456.789, -987654.321, 1e-300, -1e-300,
                           1e100,   -1e100,  4.9e-324, 1.7e308, 0.0,        3.141592653589793};
  for (double v : values) {
    auto r = recordOf(pdxtest::encodeNumber(v));
    EXPECT_EQ(r->getNumber(0), v) << v;
    EXPECT_EQ(isValidNumber(r->getNumber(0)), fabs(v) <= 1e100) << v;
  }
  // The stored form of 1.0 has its sign bit set; read as a plain binary64 it would be -1.0.
  EXPECT_EQ(pdxtest::encodeNumber(1.0), (Bytes{0xBF, 0xF0, 0, 0, 0, 0, 0, 0}));
  auto negZero = recordOf(pdxtest::encodeNumber(-0.0));
  EXPECT_EQ(negZero->getNumber(0), 0.0);
  // -0.0 == 0.0 holds, so the comparison above cannot show a lost sign; signbit can.
  EXPECT_TRUE(signbit(negZero->getNumber(0)));
}

TEST(RecordDecoding, BlankNumberPasses) {
  // Eight zero bytes are the blank number. It reads as 0.0, so the value from getNumber alone does
  // not tell a blank from a stored zero.
  auto r = recordOf(Bytes(8, 0));
  EXPECT_EQ(r->getNumber(0), 0.0);
  EXPECT_TRUE(isValidNumber(r->getNumber(0)));
}

TEST(RecordDecoding, ImpossibleNumbersFail) {
  const double values[] = {std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN(),
                           std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                           1e101, -1e200};
  // Each value goes through the encoder and the getter first, so this also shows that decoding
  // does not turn an infinity or a NaN into an acceptable number.
  for (double v : values) {
    auto r = recordOf(pdxtest::encodeNumber(v));
    EXPECT_FALSE(isValidNumber(r->getNumber(0))) << v;
  }
  // All bits set is a negative NaN in the stored form's reading, not a blank.
  auto ones = recordOf(Bytes(8, 0xFF));
  EXPECT_FALSE(isValidNumber(ones->getNumber(0)));
}

TEST(RecordBounds, GettersNeverReadPastTheEnd) {
  // The record buffer is exactly three bytes; a sanitizer build catches any read beyond them.
  auto r = recordOf({0x80, 0x0B, 0x32});
  // Bytes missing at the end count as zero: 80 0B 32 becomes 0x800B3200, and from offset 1 it
  // becomes 0x0B320000.
  EXPECT_EQ(r->getLong(0, true), 0x800B3200u);
  EXPECT_EQ(r->getLong(1, true), 0x0B320000u);
  EXPECT_EQ(r->getShort(2, true), 0x3200);
  // With no byte left the raw value is 0, and decoding turns that into the blank, so a field
  // wholly outside the record looks unfilled.
  EXPECT_EQ(r->getLong(3, false), kBlankLong);
  EXPECT_EQ(r->getNumber(3), 0.0);
  EXPECT_EQ(r->getByte(3, true), 0);
  EXPECT_EQ(r->getByte(3, false), 0x80);
  // Offsets near the top of the 32-bit range must not wrap around into the record.
  EXPECT_EQ(r->getLong(0xFFFFFFFFu, true), 0u);
  EXPECT_EQ(r->getShort(0xFFFFFFFFu, true), 0u);
  // Eight bytes from 0xFFFFFFFD would, in 32-bit arithmetic, reach offset 0 with the fourth byte.
  EXPECT_EQ(r->getNumber(0xFFFFFFFDu), 0.0);
  EXPECT_EQ(r->getFieldPtr(2), r->getFieldPtr(0) + 2);
  EXPECT_EQ(r->getFieldPtr(3), nullptr);
  EXPECT_TRUE(r->holds(0, 3));
  // An empty range right at the end is held, but getFieldPtr(3) is null because no byte starts
  // there. One past the end, even an empty range is refused.
  EXPECT_TRUE(r->holds(3, 0));
  EXPECT_FALSE(r->holds(1, 3));
  EXPECT_FALSE(r->holds(4, 0));
  // In 32 bits 2 + 0xFFFFFFFF is 1, which a check on the plain sum would accept.
  EXPECT_FALSE(r->holds(2, 0xFFFFFFFFu));
}

TEST(RecordBounds, SetBytesLongerThanCapacityLeavesTheRecord) {
  auto r = recordOf({1, 2, 3, 4});
  const uint8_t longer[6] = {9, 9, 9, 9, 9, 9};
  // A source that is too long is refused as a whole: neither the first four bytes nor the size
  // change.
  r->setBytes(longer, 6);
  EXPECT_EQ(r->size(), 4u);
  EXPECT_EQ(r->getLong(0, true), 0x01020304u);

  // A shorter copy shrinks the record to what was copied.
  const uint8_t shorter[2] = {0x80, 0x07};
  r->setBytes(shorter, 2);
  EXPECT_EQ(r->size(), 2u);
  EXPECT_EQ(r->getShort(0, false), 7);
  // Bounds follow the current size and not the capacity, so offset 2 is now outside although the
  // record was made for four bytes.
  EXPECT_EQ(r->getFieldPtr(2), nullptr);
}

TEST(RecordBounds, UnfilledRecordReadsBlank) {
  // A new record has its full size before any setBytes, and its bytes read as zeros.
  PdxRecord r(8);
  EXPECT_EQ(r.size(), 8u);
  EXPECT_EQ(r.getLong(0, false), kBlankLong);
  EXPECT_EQ(r.getNumber(0), 0.0);
}

TEST(RecordLogRecords, OverlongCopyIsAnAssertion) {
  pdxtest::ScratchDir logDir;
  const std::string logPath = logDir.file("record.log");
  gLog().SwitchLogFile(logPath.c_str());
  gLog().Enable();
  // The first switch of a process copies the records written before it; they are skipped.
  gLog().Error("-- record records --");
  {
    // The block destroys the record before the log is switched away.
    auto r = recordOf({1, 2});
    const uint8_t longer[3] = {1, 2, 3};
    r->setBytes(longer, 3);
  }
  gLog().SwitchLogFile("");
  const std::string all = pdxtest::readText(logPath);
  const size_t mark = all.find("-- record records --");
  ASSERT_NE(mark, std::string::npos);
  // Only text from the marker on is searched, so earlier records cannot satisfy or spoil the
  // checks.
  const std::string log = all.substr(mark);
  const std::string line = lineWith(log, "| A.F. Exp [!\"Exception\"] File [PdxRecord] Line [182]");
  // The first seven characters of a line are its level. If no line matched, lineWith gives an
  // empty string and the comparison fails with the log printed.
  EXPECT_EQ(line.substr(0, 7), "ASSERT ") << log;
  // A readable source writes no record of its own.
  EXPECT_EQ(log.find("Memory not readable"), std::string::npos);
}

TEST(RecordLogRecords, UnreadableSourceIsReportedAndReadsBlank) {
  pdxtest::ScratchDir logDir;
  const std::string logPath = logDir.file("record.log");
  gLog().SwitchLogFile(logPath.c_str());
  gLog().Enable();
  gLog().Error("-- record records --");
  PdxRecord r(4);
  // The length fits the capacity, so the null source is the only reason for the error. The record
  // keeps its size and its zero bytes.
  r.setBytes(nullptr, 4);
  gLog().SwitchLogFile("");
  EXPECT_EQ(r.size(), 4u);
  EXPECT_EQ(r.getLong(0, false), kBlankLong);
  const std::string all = pdxtest::readText(logPath);
  const size_t mark = all.find("-- record records --");
  ASSERT_NE(mark, std::string::npos);
  const std::string line =
      lineWith(all.substr(mark), "| A.F. Memory not readable [(void *)binary] File [PdxRecord] Line [176]");
  EXPECT_EQ(line.substr(0, 7), " ERROR ") << all.substr(mark);
}
