// Every repaired real table exported to CSV and SQLite: as many rows as pxlib reads from it, the
// numbers, logicals and texts of each row as pxlib decodes them (texts turned into UTF-8 by
// iconv from the table's code page), every memo, blob and graphic value as pxlib reads it from
// the memo file beside the table (memo texts through the same conversion, the others byte for
// byte), a database that passes its integrity check, and a CSV that Python's csv module reads
// back as the database's rows.
#include <gtest/gtest.h>
#include <errno.h>
#include <iconv.h>
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>

#include <string>
#include <vector>

#include "CsvSink.h"
#include "PxlibBlobs.h"
#include "PxlibSupport.h"
#include "RealTables.h"
#include "RepairRun.h"
#include "SqliteSink.h"
#include "TableExport.h"
#include "TestSupport.h"

using pdxtest::Bytes;
using pdxtest::RealTable;
using pxtest::PxRead;

namespace {

// One SQLite value: its type and its text or number.
struct DbValue {
  int type = SQLITE_NULL;
  int64_t integer = 0;
  double real = 0;
  std::string text;
};

std::vector<std::vector<DbValue>> readRows(const std::string &path, const std::string &table) {
  std::vector<std::vector<DbValue>> rows;
  sqlite3 *db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return rows;
  sqlite3_stmt *st = nullptr;
  const std::string sql = "SELECT * FROM " + pdxexport::SqliteSink::identifier(table) + " ORDER BY rowid";
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::vector<DbValue> row(sqlite3_column_count(st));
      for (size_t i = 0; i < row.size(); ++i) {
        DbValue &v = row[i];
        v.type = sqlite3_column_type(st, (int)i);
        if (v.type == SQLITE_INTEGER) v.integer = sqlite3_column_int64(st, (int)i);
        if (v.type == SQLITE_FLOAT) v.real = sqlite3_column_double(st, (int)i);
        if (v.type == SQLITE_TEXT)
          v.text.assign((const char *)sqlite3_column_text(st, (int)i), sqlite3_column_bytes(st, (int)i));
        if (v.type == SQLITE_BLOB)
          v.text.assign((const char *)sqlite3_column_blob(st, (int)i), sqlite3_column_bytes(st, (int)i));
      }
      rows.push_back(row);
    }
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return rows;
}

// A byte that a Windows code page leaves undefined (iconv refuses it) is the C1 control of the
// same number, as the code page's own conversion gives it.
std::string toUtf8(const std::string &text, int codePage) {
  const std::string from = "CP" + std::to_string(codePage);
  iconv_t cd = iconv_open("UTF-8", from.c_str());
  if (cd == (iconv_t)-1) return "(no iconv for " + from + ")";
  std::string out;
  char *in = (char *)text.data();
  size_t inLeft = text.size();
  char buffer[4096];
  while (inLeft > 0) {
    char *o = buffer;
    size_t outLeft = sizeof buffer;
    const size_t done = iconv(cd, &in, &inLeft, &o, &outLeft);
    out.append(buffer, sizeof buffer - outLeft);
    if (done != (size_t)-1 || errno == E2BIG) continue;
    const uint8_t b = (uint8_t)*in;
    if (errno != EILSEQ || b < 0x80 || b > 0x9F) {
      out = "(iconv failed)";
      break;
    }
    out += (char)0xC2;
    out += (char)b;
    ++in;
    --inLeft;
  }
  iconv_close(cd);
  return out;
}

// The day number of a date of the proleptic Gregorian calendar, any year (day 1 is 1 January of
// year 1, day 0 the day before it), counted in eras of 400 years from 1 March of year 0.
long long civilDay(long long y, int m, int d) {
  if (m <= 2) --y;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const long long yoe = y - era * 400;
  const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 305;
}

// "HH:MM:SS" or "HH:MM:SS.mmm" in milliseconds.
long millisecondsOf(const std::string &text) {
  int h = 0, m = 0, sec = 0, ms = 0;
  if (sscanf(text.c_str(), "%d:%d:%d.%d", &h, &m, &sec, &ms) < 3) return -1;
  return ((h * 60L + m) * 60L + sec) * 1000L + ms;
}

// Where two byte strings first differ, for a failure message.
std::string firstDifference(const std::string &a, const std::string &b) {
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  return "lengths " + std::to_string(a.size()) + " and " + std::to_string(b.size()) + ", first difference at byte " +
         std::to_string(i);
}

// A memo, blob or graphic value: null where pxlib gives none, a memo's text as pxlib's bytes
// converted from the code page, any other value pxlib's bytes exactly.
void expectSameBlob(const pxtest::PxField &f, const pxtest::PxBlob &blob, int codePage, const DbValue &v) {
  if (!blob.value) {
    EXPECT_EQ(v.type, SQLITE_NULL) << "pxlib gives no value: " << blob.message;
    return;
  }
  if (f.type == pxfMemoBLOb || f.type == pxfFmtMemoBLOb) {
    const std::string text = toUtf8(blob.bytes, codePage);
    EXPECT_EQ(v.type, SQLITE_TEXT);
    EXPECT_TRUE(v.text == text) << firstDifference(v.text, text);
  } else {
    EXPECT_EQ(v.type, SQLITE_BLOB);
    EXPECT_TRUE(v.text == blob.bytes) << firstDifference(v.text, blob.bytes);
  }
}

// The memo file beside a table (its base name with the extension .MB in any case), or "".
std::string memoFileBeside(const std::string &table) {
  const size_t slash = table.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : table.substr(0, slash);
  std::string base = table.substr(slash == std::string::npos ? 0 : slash + 1);
  base = base.substr(0, base.find_last_of('.'));
  for (const std::string &name : pdxtest::listDir(folder)) {
    if (name.size() != base.size() + 3 || name.compare(0, base.size(), base) != 0) continue;
    const std::string ext = name.substr(base.size());
    if (ext == ".MB" || ext == ".mb" || ext == ".Mb" || ext == ".mB") return folder + "/" + name;
  }
  return "";
}

// The field's value in row as pxlib decodes it matches the database's value.
void expectSameValue(pxdoc_t *doc, const pxtest::PxField &f, const Bytes &record, size_t off, int codePage,
                     const pxtest::PxBlob &blob, const DbValue &v) {
  char *p = (char *)record.data() + off;
  bool blank = true;
  for (int i = 0; i < f.len; ++i) blank = blank && p[i] == 0;
  if (blank) {
    EXPECT_EQ(v.type, SQLITE_NULL);
    return;
  }
  switch (f.type) {
    case pxfAlpha: {
      char *s = nullptr;
      if (PX_get_data_alpha(doc, p, f.len, &s) > 0 && s) {
        EXPECT_EQ(v.text, toUtf8(s, codePage));
        doc->free(doc, s);
      }
      break;
    }
    case pxfShort: {
      short s = 0;
      PX_get_data_short(doc, p, 2, &s);
      EXPECT_EQ(v.integer, s);
      break;
    }
    case pxfLong: case pxfAutoInc: {
      long l = 0;
      PX_get_data_long(doc, p, 4, &l);
      EXPECT_EQ(v.integer, l);
      break;
    }
    case pxfNumber: case pxfCurrency: {
      double d = 0;
      PX_get_data_double(doc, p, 8, &d);
      EXPECT_EQ(v.type, SQLITE_FLOAT);
      EXPECT_EQ(v.real, d);  // exactly
      break;
    }
    case pxfLogical: {
      char b = 0;
      PX_get_data_byte(doc, p, 1, &b);
      EXPECT_EQ(v.integer, b != 0 ? 1 : 0);
      break;
    }
    case pxfDate: {
      long day = 0;
      PX_get_data_long(doc, p, 4, &day);
      int y = 0, m = 0, d = 0;
      ASSERT_EQ(sscanf(v.text.c_str(), "%d-%d-%d", &y, &m, &d), 3) << v.text;
      if (day >= 1) {
        EXPECT_EQ((long)pdxtest::dayNumber(y, m, d), day) << v.text;
      }
      break;
    }
    case pxfTime: {
      long ms = 0;
      PX_get_data_long(doc, p, 4, &ms);
      EXPECT_EQ(millisecondsOf(v.text), ms) << v.text;
      break;
    }
    case pxfTimestamp: {
      double ms = 0;
      PX_get_data_double(doc, p, 8, &ms);
      int y = 0, m = 0, d = 0;
      const size_t t = v.text.find('T');
      ASSERT_NE(t, std::string::npos) << v.text;
      ASSERT_EQ(sscanf(v.text.c_str(), "%d-%d-%d", &y, &m, &d), 3) << v.text;
      EXPECT_EQ((double)civilDay(y, m, d) * 86400000.0 + (double)millisecondsOf(v.text.substr(t + 1)), ms)
          << v.text;
      break;
    }
    case pxfBCD: {
      char *s = nullptr;
      if (PX_get_data_bcd(doc, (unsigned char *)p, f.fdc, &s) > 0 && s) {
        EXPECT_EQ(strtod(v.text.c_str(), nullptr), strtod(s, nullptr)) << v.text << " against " << s;
        doc->free(doc, s);
      }
      break;
    }
    case pxfMemoBLOb: case pxfFmtMemoBLOb: case pxfBLOb: case pxfOLE: case pxfGraphic:
      expectSameBlob(f, blob, codePage, v);
      break;
    default:
      break;
  }
}

// A memo field of 14 bytes (4 in the record), a blob and a graphic field of 10 (leader only).
const int kMemoWidth = 14, kLeaderWidth = 10;

// A leader at the end of a field of width bytes whose first bytes are those of inlined.
Bytes leader(int width, const std::string &inlined, uint32_t offset, uint32_t length) {
  Bytes b(inlined.begin(), inlined.end());
  b.resize((size_t)width, 0);
  pdxtest::putLe32(b, (size_t)width - 10, offset);
  pdxtest::putLe32(b, (size_t)width - 6, length);
  pdxtest::putLe16(b, (size_t)width - 2, 1);
  return b;
}

// A value in a block of its own at block (a multiple of 4096).
void putSingle(Bytes &mb, size_t block, const std::string &value) {
  mb[block] = 2;
  pdxtest::putLe16(mb, block + 1, (uint32_t)((9 + value.size() + 4095) / 4096));
  pdxtest::putLe32(mb, block + 3, (uint32_t)value.size());
  pdxtest::putLe16(mb, block + 7, 1);
  std::copy(value.begin(), value.end(), mb.begin() + (long)block + 9);
}

// A value of a shared block at block: entry's start, its 16-byte pieces and its last piece's
// bytes as given.
void putShared(Bytes &mb, size_t block, uint32_t entry, uint8_t start, uint8_t pieces, uint8_t rest,
               const std::string &value) {
  mb[block] = 3;
  pdxtest::putLe16(mb, block + 1, 1);
  const size_t e = block + 12 + entry * 5;
  mb[e] = start;
  mb[e + 1] = pieces;
  pdxtest::putLe16(mb, e + 2, 1);
  mb[e + 4] = rest;
  std::copy(value.begin(), value.end(), mb.begin() + (long)block + start * 16);
}

// A graphic as the memo file holds it: a type word and the image's length, then the image.
std::string graphicValue(const std::string &image, uint32_t lengthWord) {
  Bytes head(8, 0);
  pdxtest::putLe32(head, 0, 1);
  pdxtest::putLe32(head, 4, lengthWord);
  return std::string(head.begin(), head.end()) + image;
}

// Values of each kind of block, through the leader's offset and entry, exported as pxlib reads
// them: a graphic without the 8 bytes before its image, a shared value whose length is a whole
// number of pieces (its last piece's count 16), one whose entry and leader disagree refused.
TEST(ExportBuiltMemo, ValuesAsPxlibReadsThem) {
  pdxtest::ScratchDir dir;
  const std::string pieces(32, 'p'), shortText = "twenty bytes of text", stale = "thirteen byte";
  std::string blob = "\x01\x00\x90\xff binary";
  blob += std::string(3, '\0');
  const std::string image = "BM" + std::string(40, '\x07') + "image";
  Bytes mb(5 * 4096, 0);
  putShared(mb, 4096, 2, 0x15, 2, 16, pieces);
  putShared(mb, 4096, 5, 0x17, 2, 4, shortText);
  putShared(mb, 4096, 6, 0x19, 1, 12, stale);  // 12 bytes in the entry, 13 in the leader
  putSingle(mb, 2 * 4096, blob);
  putSingle(mb, 3 * 4096, graphicValue(image, (uint32_t)image.size()));
  putSingle(mb, 4 * 4096, graphicValue(image, (uint32_t)image.size() + 1));
  pdxtest::writeFile(dir.file("B.MB"), mb);
  const Bytes none;
  auto row = [](const Bytes &memo, const Bytes &blobField, const Bytes &graphic) {
    return std::vector<Bytes>{memo, blobField, graphic};
  };
  pdxtest::TableBuilder table;
  table.field(0x0C, kMemoWidth, "Memo").field(0x0D, kLeaderWidth, "Blob").field(0x10, kLeaderWidth, "Graphic");
  table.values(row(leader(kMemoWidth, "pppp", 4096 | 2, 32), leader(kLeaderWidth, "", 2 * 4096 | 0xFF, (uint32_t)blob.size()),
                   leader(kLeaderWidth, "", 3 * 4096 | 0xFF, (uint32_t)image.size() + 8)));
  table.values(row(leader(kMemoWidth, "twen", 4096 | 5, 20), Bytes(kLeaderWidth, 0),
                   leader(kLeaderWidth, "", 4 * 4096 | 0xFF, (uint32_t)image.size() + 8)));
  table.values(row(leader(kMemoWidth, "thir", 4096 | 6, 13), Bytes(kLeaderWidth, 0), Bytes(kLeaderWidth, 0)));
  table.values(row(leader(kMemoWidth, "abc", 0, 3), Bytes(kLeaderWidth, 0), Bytes(kLeaderWidth, 0)));
  table.writeTo(dir.file("B.DB"));

  const std::string db = dir.file("B.sqlite");
  pdxexport::SqliteSink sqlite(db, false);
  ASSERT_TRUE(sqlite.open()) << sqlite.error();
  const pdxexport::TableExportResult r = pdxexport::exportTable(dir.file("B.DB"), 1252, sqlite, nullptr);
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_TRUE(sqlite.finish()) << sqlite.error();
  EXPECT_EQ(r.unreadValues, 2u);  // the stale shared value and the graphic whose length is wrong

  const PxRead px = pxtest::pxlibRead(dir.file("B.DB"));
  ASSERT_EQ(px.failure, "");
  const pxtest::PxBlobs blobs = pxtest::pxlibReadBlobs(dir.file("B.MB"), px.fields, px.records);
  ASSERT_EQ(blobs.failure, "");
  const std::vector<std::vector<DbValue>> rows = readRows(db, "B");
  ASSERT_EQ(rows.size(), 4u);
  ASSERT_EQ(blobs.values.size(), 4u);
  for (size_t i = 0; i < rows.size(); ++i) {
    for (size_t k = 0; k < px.fields.size(); ++k) {
      SCOPED_TRACE("record " + std::to_string(i) + ", field " + px.fields[k].name);
      // pxlib reads a graphic without looking at the length before its image; the export
      // refuses one whose length is not the value's.
      if (i == 1 && k == 2) {
        EXPECT_TRUE(blobs.values[i][k].value);
        EXPECT_EQ(rows[i][k].type, SQLITE_NULL);
        continue;
      }
      expectSameBlob(px.fields[k], blobs.values[i][k], 1252, rows[i][k]);
    }
  }
  EXPECT_EQ(rows[0][0].text, pieces);
  EXPECT_TRUE(rows[0][1].text == blob);
  EXPECT_TRUE(rows[0][2].text == image);
  EXPECT_EQ(rows[1][0].text, shortText);
  EXPECT_EQ(rows[2][0].type, SQLITE_NULL);
  EXPECT_EQ(rows[3][0].text, "abc");
}

// A protected table, as pxlib writes it and as the repair writes it, exports its records.
TEST(ExportProtected, ReadsTheDecipheredRecords) {
  pdxtest::ScratchDir dir;
  pxtest::PxTableLayout layout;
  layout.fields = {{"Name", pxfAlpha, 16, 0}, {"Count", pxfLong, 4, 0}};
  layout.blockKiB = 2;
  layout.password = "secret";
  pxtest::PxEncoder enc;
  std::vector<Bytes> records;
  for (int i = 0; i < 400; ++i) {
    Bytes rec(20, 0);
    enc.alpha(rec.data(), 16, "row " + std::to_string(i));
    enc.longValue(rec.data() + 16, i * 3 - 7);
    records.push_back(rec);
  }
  const std::string source = dir.file("P.DB");
  ASSERT_EQ(pxtest::pxlibWrite(source, layout, records), "");
  pdxtest::RepairRun run = pdxtest::runRepair(source, dir.file("out"));
  ASSERT_EQ(run.code, PDX_OK);
  for (const std::string &table : {source, run.table}) {
    SCOPED_TRACE(table);
    const std::string db = table + ".sqlite";
    pdxexport::SqliteSink sqlite(db, false);
    ASSERT_TRUE(sqlite.open()) << sqlite.error();
    const pdxexport::TableExportResult r = pdxexport::exportTable(table, 1252, sqlite, nullptr);
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_TRUE(sqlite.finish()) << sqlite.error();
    const std::vector<std::vector<DbValue>> rows = readRows(db, "P");
    ASSERT_EQ(rows.size(), records.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      ASSERT_EQ(rows[i].size(), 2u);
      EXPECT_EQ(rows[i][0].text, "row " + std::to_string(i));
      EXPECT_EQ(rows[i][1].integer, (int64_t)i * 3 - 7);
    }
  }
}

class ExportRealTable : public ::testing::TestWithParam<RealTable> {};

TEST_P(ExportRealTable, ExportsWhatPxlibReads) {
  const RealTable &real = GetParam();
  pdxtest::ScratchDir dir;
  const std::string source = pdxtest::copyRealTable(real, dir.path());
  const pdxtest::RepairRun run = pdxtest::runRepair(source, dir.file("out"));
  ASSERT_EQ(run.code, PDX_OK);
  ASSERT_NE(run.table, "");
  const PxRead px = pxtest::pxlibRead(run.table);
  ASSERT_EQ(px.failure, "");

  // A code page the export does not know is read as the one most tables of the fixtures use.
  unsigned codePage = 0;
  int iconvPage = px.codePage;
  const std::string csv = dir.file("table.csv"), db = dir.file("table.sqlite");
  pdxexport::CsvSink csvSink(csv, "", false);
  pdxexport::TableExportResult r = pdxexport::exportTable(run.table, 0, csvSink, nullptr);
  if (!r.ok && r.error.find("code page") != std::string::npos) {
    codePage = iconvPage = 1252;
    r = pdxexport::exportTable(run.table, codePage, csvSink, nullptr);
  }
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_TRUE(csvSink.finish()) << csvSink.error();
  EXPECT_EQ(r.rows, px.records.size());

  pdxexport::SqliteSink sqlite(db, false);
  ASSERT_TRUE(sqlite.open()) << sqlite.error();
  const pdxexport::TableExportResult s = pdxexport::exportTable(run.table, codePage, sqlite, nullptr);
  ASSERT_TRUE(s.ok) << s.error;
  ASSERT_TRUE(sqlite.finish()) << sqlite.error();
  // Beside its memo file, every memo, blob and graphic value of a table is read.
  bool hasMemoFile = false;
  for (const std::string &sibling : real.siblings)
    hasMemoFile = hasMemoFile || sibling.find(".MB") != std::string::npos || sibling.find(".mb") != std::string::npos;
  if (hasMemoFile) {
    EXPECT_EQ(s.unreadValues, 0u);
  }

  const pxtest::PxBlobs blobs = pxtest::pxlibReadBlobs(memoFileBeside(run.table), px.fields, px.records);
  ASSERT_EQ(blobs.failure, "");
  ASSERT_EQ(blobs.values.size(), px.records.size());

  const std::string name = pdxexport::tableBaseName(run.table);
  const std::vector<std::vector<DbValue>> rows = readRows(db, name);
  ASSERT_EQ(rows.size(), px.records.size());
  pxdoc_t *doc = PX_new();
  for (size_t i = 0; i < rows.size(); ++i) {
    ASSERT_EQ(rows[i].size(), px.fields.size());
    size_t off = 0;
    for (size_t k = 0; k < px.fields.size(); ++k) {
      SCOPED_TRACE("record " + std::to_string(i) + ", field " + px.fields[k].name);
      expectSameValue(doc, px.fields[k], px.records[i], off, iconvPage, blobs.values[i][k], rows[i][k]);
      off += (size_t)px.fields[k].len;
    }
  }
  PX_delete(doc);

  const std::string check = "python3 " PDX_SOURCE_DIR "/tests/export_readback.py '" + csv + "' '" + db + "' '" + name + "'";
  EXPECT_EQ(system(check.c_str()), 0) << check;
}

// Every real table as it is, not repaired: one that pxlib reads whole is exported with every
// record pxlib reads and every value as pxlib decodes it, texts in the code page they are in;
// one that it does not is either exported or refused with its reason.
class ExportRealSource : public ::testing::TestWithParam<RealTable> {};

TEST_P(ExportRealSource, ExportsWhatPxlibReadsWhole) {
  const RealTable &real = GetParam();
  pdxtest::ScratchDir dir;
  const std::string source = pdxtest::copyRealTable(real, dir.path());
  const PxRead px = pxtest::pxlibRead(source);
  const std::string db = dir.file("table.sqlite");
  pdxexport::SqliteSink sqlite(db, false);
  ASSERT_TRUE(sqlite.open()) << sqlite.error();
  const pdxexport::TableExportResult r = pdxexport::exportTable(source, 0, sqlite, nullptr);
  if (!px.failure.empty()) {
    if (!r.ok) {
      EXPECT_NE(r.error, "");
    }
    return;
  }
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_TRUE(sqlite.finish()) << sqlite.error();
  const Bytes header = pdxtest::readFile(source);
  ASSERT_GT(header.size(), 0x6Cu);
  const bool namesCodePage = header[0x39] != 3 && header[0x39] != 4;
  const unsigned told = pdxtest::textCodePageTold(real);
  const unsigned named = namesCodePage ? (unsigned)(header[0x6A] | header[0x6B] << 8) : 0;
  EXPECT_EQ(r.codePage, told != 0 ? told : named != 0 ? named : 437u) << r.codePageNote;
  // Said whenever the header does not name the code page read.
  EXPECT_EQ(r.codePageNote.empty(), told == 0 && named != 0) << r.codePageNote;
  EXPECT_EQ(r.rows, px.records.size());

  const pxtest::PxBlobs blobs = pxtest::pxlibReadBlobs(memoFileBeside(source), px.fields, px.records);
  ASSERT_EQ(blobs.failure, "");
  const std::vector<std::vector<DbValue>> rows = readRows(db, pdxexport::tableBaseName(source));
  ASSERT_EQ(rows.size(), px.records.size());
  pxdoc_t *doc = PX_new();
  for (size_t i = 0; i < rows.size(); ++i) {
    ASSERT_EQ(rows[i].size(), px.fields.size());
    size_t off = 0;
    for (size_t k = 0; k < px.fields.size(); ++k) {
      SCOPED_TRACE("record " + std::to_string(i) + ", field " + px.fields[k].name);
      // A value pxlib reads from a memo file that the export cannot is told, not compared.
      if (blobs.values[i][k].value && rows[i][k].type == SQLITE_NULL && r.unreadValues > 0) {
        off += (size_t)px.fields[k].len;
        continue;
      }
      expectSameValue(doc, px.fields[k], px.records[i], off, (int)r.codePage, blobs.values[i][k], rows[i][k]);
      off += (size_t)px.fields[k].len;
    }
  }
  PX_delete(doc);
}

std::string realName(const ::testing::TestParamInfo<RealTable> &table) { return table.param.testName; }

INSTANTIATE_TEST_SUITE_P(Fixtures, ExportRealTable, ::testing::ValuesIn(pdxtest::realTables()), realName);
INSTANTIATE_TEST_SUITE_P(Fixtures, ExportRealSource, ::testing::ValuesIn(pdxtest::realTables()), realName);

}  // namespace
