// One field value of a record as the export writes it: null (a blank), an integer, a real, a
// UTF-8 text or bytes. Dates, times, timestamps and BCD values are texts in their written forms.
#pragma once

#include <stdint.h>

#include <string>

#include "TableReader.h"

class PdxTextCodePage;

namespace pdxexport {

class MemoFile;

struct FieldValue {
  enum Kind { Null, Integer, Real, Text, Bytes };
  Kind kind = Null;
  int64_t integer = 0;
  double real = 0.0;
  std::string text;  // a Text's UTF-8 or the raw bytes of Bytes
  // A memo, blob or graphic value that cannot be read from the memo file.
  bool unread = false;
};

// Decodes the field's bytes of record (at least field.offset + field.width bytes) into value,
// texts converted from the code page given. Memo and formatted memo
// values are texts, blob, OLE and graphic values bytes, both read through memo (null when the
// table has no memo file); one that cannot be read is null and marked unread.
void decodeField(const TableField &field, const uint8_t *record, PdxTextCodePage &page, MemoFile *memo,
                 FieldValue &value);

// The written forms, exact and the same on every machine.
// Shortest decimal that reads back as the same double ("0.1", "1e+100", "-2.5").
std::string formatReal(double v);
// Day 1 is 1 January of year 1: "YYYY-MM-DD".
std::string formatDate(int64_t day);
// Milliseconds since midnight: "HH:MM:SS", with ".mmm" when they are not 0.
std::string formatTime(int64_t ms);
// Milliseconds since the start of day 0 (the day before 1 January of year 1), as stored in a
// timestamp field: "YYYY-MM-DDTHH:MM:SS", with ".mmm" when not 0, a time before day 1 on its
// day as formatDate writes it. Empty for 0 and beyond the year 9999 either way.
std::string formatTimestamp(double ms);
// A BCD field's 17 bytes, with decimals digits after the point: exact decimal ("-12.50").
std::string formatBcd(const uint8_t *p, uint32_t decimals);

}  // namespace pdxexport
