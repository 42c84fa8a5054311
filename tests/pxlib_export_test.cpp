// Every repaired real table exported to CSV and SQLite: as many rows as pxlib reads from it, the
// numbers, logicals and texts of each row as pxlib decodes them (texts turned into UTF-8 by
// iconv from the table's code page), a database that passes its integrity check, and a CSV that
// Python's csv module reads back as the database's rows.
#include <gtest/gtest.h>
#include <iconv.h>
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>

#include <string>
#include <vector>

#include "CsvSink.h"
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
      }
      rows.push_back(row);
    }
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return rows;
}

std::string toUtf8(const std::string &text, int codePage) {
  const std::string from = "CP" + std::to_string(codePage);
  iconv_t cd = iconv_open("UTF-8", from.c_str());
  if (cd == (iconv_t)-1) return "(no iconv for " + from + ")";
  std::string out(text.size() * 4 + 4, '\0');
  char *in = (char *)text.data(), *o = &out[0];
  size_t inLeft = text.size(), outLeft = out.size();
  const size_t done = iconv(cd, &in, &inLeft, &o, &outLeft);
  iconv_close(cd);
  if (done == (size_t)-1) return "(iconv failed)";
  out.resize(out.size() - outLeft);
  return out;
}

// "HH:MM:SS" or "HH:MM:SS.mmm" in milliseconds.
long millisecondsOf(const std::string &text) {
  int h = 0, m = 0, sec = 0, ms = 0;
  if (sscanf(text.c_str(), "%d:%d:%d.%d", &h, &m, &sec, &ms) < 3) return -1;
  return ((h * 60L + m) * 60L + sec) * 1000L + ms;
}

// The field's value in row as pxlib decodes it matches the database's value.
void expectSameValue(pxdoc_t *doc, const pxtest::PxField &f, const Bytes &record, size_t off, int codePage,
                     const DbValue &v) {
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
      EXPECT_EQ((double)pdxtest::dayNumber(y, m, d) * 86400000.0 + (double)millisecondsOf(v.text.substr(t + 1)), ms)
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
    case pxfMemoBLOb: {
      // The record holds the text's first bytes before its leader; the memo file the whole (a
      // formatted memo's holds its formatting before the text).
      const uint8_t *leader = (const uint8_t *)p + f.len - 10;
      const uint32_t length = leader[4] | (leader[5] << 8) | (leader[6] << 16) | ((uint32_t)leader[7] << 24);
      const std::string inlined(p, std::min<size_t>(length, (size_t)f.len - 10));
      if (v.type != SQLITE_NULL) {
        EXPECT_EQ(v.type, SQLITE_TEXT);
        const std::string start = toUtf8(inlined, codePage);
        EXPECT_EQ(v.text.substr(0, start.size()), start);
      }
      break;
    }
    default:
      break;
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

  const std::string name = pdxexport::tableBaseName(run.table);
  const std::vector<std::vector<DbValue>> rows = readRows(db, name);
  ASSERT_EQ(rows.size(), px.records.size());
  pxdoc_t *doc = PX_new();
  for (size_t i = 0; i < rows.size(); ++i) {
    ASSERT_EQ(rows[i].size(), px.fields.size());
    size_t off = 0;
    for (size_t k = 0; k < px.fields.size(); ++k) {
      SCOPED_TRACE("record " + std::to_string(i) + ", field " + px.fields[k].name);
      expectSameValue(doc, px.fields[k], px.records[i], off, iconvPage, rows[i][k]);
      off += (size_t)px.fields[k].len;
    }
  }
  PX_delete(doc);

  const std::string check = "python3 " PDX_SOURCE_DIR "/tests/export_readback.py '" + csv + "' '" + db + "' '" + name + "'";
  EXPECT_EQ(system(check.c_str()), 0) << check;
}

std::string realName(const ::testing::TestParamInfo<RealTable> &table) { return table.param.testName; }

INSTANTIATE_TEST_SUITE_P(Fixtures, ExportRealTable, ::testing::ValuesIn(pdxtest::realTables()), realName);

}  // namespace
