#include "FieldValue.h"

#include <float.h>
#include <math.h>
#include <stdio.h>

#include <charconv>

#include "MemoFile.h"
#include "PdxLayout.h"
#include "PdxRecord.h"
#include "PdxTextCodePage.h"

namespace pdxexport {

namespace {

bool allZero(const uint8_t *p, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i)
    if (p[i] != 0) return false;
  return true;
}

// A stored integer of n bytes (2 or 4): big-endian with its top bit inverted.
int64_t storedInteger(const uint8_t *p, uint32_t n) {
  if (n == 2) return (int16_t)(uint16_t)((((uint32_t)p[0] << 8) | p[1]) ^ 0x8000u);
  return (int32_t)PdxRecord::decodeLong(p, false);
}

void setText(FieldValue &value, std::string text) {
  value.kind = FieldValue::Text;
  value.text = std::move(text);
}

// Writes v (0 to 10^digits - 1) in digits decimal digits, with leading zeros, and returns the end.
char *putDigits(char *at, int64_t v, int digits) {
  for (int i = digits - 1; i >= 0; --i, v /= 10) at[i] = (char)('0' + v % 10);
  return at + digits;
}

}  // namespace

namespace {

// The form that to_chars gives a value of at most two decimals below 10^13 (amounts of money,
// most numbers of a table), without its general search: the digits of 100 v less their trailing
// zeros, in fixed notation or, when shorter, in scientific (a tie goes to fixed). False for any
// other value. Not where doubles are computed in extended precision (x87), since the test that v
// is the double nearest k / 100 needs a division rounded once.
bool formatCents(double v, char *text, char *&end) {
#if FLT_EVAL_METHOD != 0
  (void)v, (void)text, (void)end;
  return false;
#else
  if (!(fabs(v) >= 0.01 && fabs(v) < 1e13)) return false;
  const long long k = llround(v * 100.0);
  if ((double)k / 100.0 != v) return false;
  unsigned long long m = (unsigned long long)(k < 0 ? -k : k);
  int scale = -2;  // v is m * 10^scale
  while (m % 10 == 0) {
    m /= 10;
    ++scale;
  }
  char digits[24];
  int n = 0;
  for (; m != 0; m /= 10) digits[n++] = (char)('0' + m % 10);  // last digit first
  const int exponent = n - 1 + scale;
  const int fixedLength = exponent < 0 ? 1 + -exponent + n : scale >= 0 ? n + scale : n + 1;
  const int scientificLength = n + (n > 1 ? 1 : 0) + 4;  // "e+XX": the exponent is below 100
  char *at = text;
  if (k < 0) *at++ = '-';
  if (fixedLength <= scientificLength) {
    if (exponent < 0) {
      *at++ = '0';
      *at++ = '.';
      for (int z = -exponent - 1; z > 0; --z) *at++ = '0';
    }
    for (int i = n - 1; i >= 0; --i) {
      *at++ = digits[i];
      if (i > 0 && n - 1 - i == exponent) *at++ = '.';
    }
    for (int z = scale; z > 0; --z) *at++ = '0';
  } else {
    *at++ = digits[n - 1];
    if (n > 1) *at++ = '.';
    for (int i = n - 2; i >= 0; --i) *at++ = digits[i];
    *at++ = 'e';
    *at++ = exponent < 0 ? '-' : '+';
    const int e = exponent < 0 ? -exponent : exponent;
    *at++ = (char)('0' + e / 10);
    *at++ = (char)('0' + e % 10);
  }
  end = at;
  return true;
#endif
}

}  // namespace

std::string formatReal(double v) {
  char text[64];
  char *end = text;
  if (formatCents(v, text, end)) return std::string(text, end);
  const std::to_chars_result r = std::to_chars(text, text + sizeof text, v);
  return std::string(text, r.ptr);
}

std::string formatDate(int64_t day) {
  // Days from 1 March of year 0 in eras of 400 years (146097 days), each year from March on, so
  // that the leap day ends the year.
  const int64_t z = day + 305;  // day 1 (1 January of year 1) is day 306 from 1 March of year 0
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  const int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  char text[48];
  if (y < 0 || y > 9999) {
    snprintf(text, sizeof text, "%04lld-%02d-%02d", (long long)y, (int)m, (int)d);
    return text;
  }
  // The years of the format, written without printf: a table holds millions of dates.
  char *at = putDigits(text, y, 4);
  *at++ = '-';
  at = putDigits(at, m, 2);
  *at++ = '-';
  at = putDigits(at, d, 2);
  return std::string(text, at);
}

std::string formatTime(int64_t ms) {
  char text[48];
  const int64_t s = ms / 1000;
  const int rest = (int)(ms % 1000);
  if (ms < 0 || s / 3600 > 99) {
    int n = snprintf(text, sizeof text, "%02lld:%02d:%02d", (long long)(s / 3600), (int)(s / 60 % 60), (int)(s % 60));
    if (rest != 0 && n > 0) snprintf(text + n, sizeof text - (size_t)n, ".%03d", rest);
    return text;
  }
  // Up to 99 hours (every time of day), written without printf.
  char *at = putDigits(text, s / 3600, 2);
  *at++ = ':';
  at = putDigits(at, s / 60 % 60, 2);
  *at++ = ':';
  at = putDigits(at, s % 60, 2);
  if (rest != 0) {
    *at++ = '.';
    at = putDigits(at, rest, 3);
  }
  return std::string(text, at);
}

std::string formatTimestamp(double ms) {
  // Beyond the year 9999 either way: no timestamp of the format. A time before day 1 is
  // written on its day as the dates are (day 0 is 0000-12-31); 0 is no time.
  if (!(ms > -3.2e14 && ms < 3.2e14) || ms == 0.0) return std::string();
  const int64_t whole = (int64_t)floor(ms);
  int64_t day = whole / 86400000, rest = whole % 86400000;
  if (rest < 0) {
    rest += 86400000;
    --day;
  }
  return formatDate(day) + "T" + formatTime(rest);
}

std::string formatBcd(const uint8_t *p, uint32_t decimals) {
  // 34 nibbles: the first byte's (its top bit set for a positive value, 0x40 for a value, the
  // low six bits the digits after the point), then 32 digits, the last decimals of them after
  // the point. A negative value has every nibble inverted.
  if (decimals > 32) decimals = 32;
  const bool positive = (p[0] & 0x80) != 0;
  const uint8_t flip = positive ? 0 : 0x0F;
  std::string digits;
  for (uint32_t i = 2; i < 34; ++i) {
    const uint8_t nibble = (uint8_t)(((i & 1) ? p[i / 2] : p[i / 2] >> 4) & 0x0F) ^ flip;
    digits.push_back(nibble <= 9 ? (char)('0' + nibble) : '?');
  }
  std::string whole = digits.substr(0, 32 - decimals);
  const size_t first = whole.find_first_not_of('0');
  whole = first == std::string::npos ? "0" : whole.substr(first);
  std::string out = positive ? whole : "-" + whole;
  if (decimals > 0) out += "." + digits.substr(32 - decimals);
  return out;
}

void decodeField(const TableField &field, const uint8_t *record, PdxTextCodePage &page, MemoFile *memo,
                 FieldValue &value) {
  // Cleared in place: the text keeps its room from one record to the next.
  value.kind = FieldValue::Null;
  value.integer = 0;
  value.real = 0.0;
  value.text.clear();
  value.unread = false;
  const uint8_t *p = record + field.offset;
  const uint32_t n = field.width;
  if (allZero(p, n)) return;  // a blank of any type
  switch (field.type) {
    case pdx::kTypeAlpha: {
      uint32_t len = 0;
      while (len < n && p[len] != 0) ++len;
      value.kind = FieldValue::Text;
      page.appendUtf8(value.text, p, len);
      return;
    }
    case pdx::kTypeShort: case pdx::kTypeLong: case pdx::kTypeAutoInc:
      value.kind = FieldValue::Integer;
      value.integer = storedInteger(p, n);
      return;
    case pdx::kTypeLogical:
      value.kind = FieldValue::Integer;
      value.integer = (p[0] & 0x7F) != 0 ? 1 : 0;
      return;
    case pdx::kTypeNumber: case pdx::kTypeCurrency:
      value.kind = FieldValue::Real;
      value.real = PdxRecord::decodeNumber(p);
      // Not a number, as a record set aside may hold: SQLite stores it as NULL, and so does CSV.
      if (std::isnan(value.real)) value.kind = FieldValue::Null;
      return;
    case pdx::kTypeDate:
      setText(value, formatDate(storedInteger(p, 4)));
      return;
    case pdx::kTypeTime:
      setText(value, formatTime(storedInteger(p, 4)));
      return;
    case pdx::kTypeTimestamp: {
      std::string text = formatTimestamp(PdxRecord::decodeNumber(p));
      if (!text.empty()) setText(value, std::move(text));
      return;
    }
    case pdx::kTypeBcd:
      // The first byte's 0x40 marks a value; without it the field is blank.
      if ((p[0] & 0x40) == 0) return;
      setText(value, formatBcd(p, field.lengthByte));
      return;
    case pdx::kTypeBytes:
      value.kind = FieldValue::Bytes;
      value.text.assign((const char *)p, n);
      return;
    case pdx::kTypeMemo: case pdx::kTypeFmtMemo: case pdx::kTypeBlob: case pdx::kTypeOle: case pdx::kTypeGraphic: {
      std::string bytes;
      const bool read = memo != nullptr && (field.type == pdx::kTypeGraphic ? memo->readGraphic(p, n, bytes)
                                                                            : memo->read(p, n, bytes));
      if (!read) {
        value.unread = true;
        return;
      }
      if (field.type == pdx::kTypeMemo || field.type == pdx::kTypeFmtMemo) {
        value.kind = FieldValue::Text;
        page.appendUtf8(value.text, (const uint8_t *)bytes.data(), bytes.size());
      } else {
        value.kind = FieldValue::Bytes;
        value.text = std::move(bytes);
      }
      return;
    }
    default:
      return;
  }
}

}  // namespace pdxexport
