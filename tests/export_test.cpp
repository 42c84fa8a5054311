// The export's value forms, its CSV, its code pages and its reading of hostile tables and memo
// files, on small tables made by the tests' table builder.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "PdxTextCodePage.h"
#include "CsvSink.h"
#include "ExportJob.h"
#include "FieldValue.h"
#include "MemoFile.h"
#include "OutputFile.h"
#include "PdxLayout.h"
#include "RowDecoders.h"
#include "TableExport.h"
#include "TestSupport.h"
#include "pdx_files.h"
#ifdef PDX_EXPORT_SQLITE
#include <sqlite3.h>

#include "SqliteSink.h"
#include "WriteBehindVfs.h"
#endif

using pdxtest::Bytes;
using pdxtest::TableBuilder;

namespace {

TEST(ExportValues, RealsAreTheShortestDecimalThatReadsBack) {
  const struct {
    double value;
    const char *text;
  } cases[] = {{0.1, "0.1"}, {40, "40"}, {-2.5, "-2.5"}, {1e100, "1e+100"}, {13.002, "13.002"},
               {1.0 / 3, "0.3333333333333333"}, {5e-324, "5e-324"}, {1.7976931348623157e308, "1.7976931348623157e+308"},
               {0.0, "0"}, {123456789012.25, "123456789012.25"},
               // Whole hundredths, written without to_chars' search: the shorter notation, a tie to fixed.
               {1e6, "1e+06"}, {150000, "150000"}, {-120000, "-120000"}, {0.05, "0.05"}, {10000, "10000"},
               {1234.5, "1234.5"}, {-1e12, "-1e+12"}, {9999999999999.99, "9999999999999.99"}, {0.001, "0.001"}};
  // Checked both ways: the text must be the expected one, and strtod must give back exactly the
  // double it was made from.
  for (const auto &c : cases) {
    EXPECT_EQ(pdxexport::formatReal(c.value), c.text);
    EXPECT_EQ(strtod(pdxexport::formatReal(c.value).c_str(), nullptr), c.value);
  }
}

TEST(ExportValues, DatesTimesAndTimestamps) {
  EXPECT_EQ(pdxexport::formatDate(1), "0001-01-01");
  EXPECT_EQ(pdxexport::formatDate(pdxtest::dayNumber(1970, 1, 1)), "1970-01-01");
  EXPECT_EQ(pdxexport::formatDate(pdxtest::dayNumber(2000, 2, 29)), "2000-02-29");
  EXPECT_EQ(pdxexport::formatDate(pdxtest::dayNumber(1900, 3, 1)), "1900-03-01");
  EXPECT_EQ(pdxexport::formatDate(pdxtest::dayNumber(9999, 12, 31)), "9999-12-31");
  // Years outside the few centuries most tables hold, in four digits.
  EXPECT_EQ(pdxexport::formatDate(pdxtest::dayNumber(200, 11, 17)), "0200-11-17");
  EXPECT_EQ(pdxexport::formatDate(pdxtest::dayNumber(1492, 10, 12)), "1492-10-12");
  EXPECT_EQ(pdxexport::formatDate(pdxtest::dayNumber(2999, 12, 31)), "2999-12-31");
  EXPECT_EQ(pdxexport::formatTime(0), "00:00:00");
  EXPECT_EQ(pdxexport::formatTime(86399000), "23:59:59");
  EXPECT_EQ(pdxexport::formatTime(45296789), "12:34:56.789");
  const double day = (double)pdxtest::dayNumber(2003, 6, 10) * 86400000.0;
  EXPECT_EQ(pdxexport::formatTimestamp(day + 40271000), "2003-06-10T11:11:11");
  EXPECT_EQ(pdxexport::formatTimestamp(day + 40271005), "2003-06-10T11:11:11.005");
  // Before day 1, on the days the dates give.
  EXPECT_EQ(pdxexport::formatTimestamp(4212000), "0000-12-31T01:10:12");
  EXPECT_EQ(pdxexport::formatTimestamp(-1.0), "0000-12-30T23:59:59.999");
  EXPECT_EQ(pdxexport::formatTimestamp(-31618800000.0), pdxexport::formatDate(-366) + "T01:00:00");
  for (double out : {0.0, 1e300, -1e300, 0.0 / 0.0}) EXPECT_EQ(pdxexport::formatTimestamp(out), "");
}

// A number that is not one (a record set aside may hold it) is blank, as SQLite would store it.
TEST(ExportValues, NotANumberIsBlank) {
  pdxexport::TableField number;
  number.type = 0x06;
  number.width = 8;
  const struct {
    double stored;
    pdxexport::FieldValue::Kind kind;
  } cases[] = {{0.0 / 0.0, pdxexport::FieldValue::Null}, {-2.5, pdxexport::FieldValue::Real},
               {1e308 * 10, pdxexport::FieldValue::Real}};
  for (const auto &c : cases) {
    const Bytes record = pdxtest::encodeNumber(c.stored);
    pdxexport::FieldValue v;
    PdxTextCodePage page(1252);
    pdxexport::decodeField(number, record.data(), page, nullptr, v);
    EXPECT_EQ(v.kind, c.kind) << c.stored;
  }
}

// Builds a 17-byte BCD value: the given first byte, then 32 digits, two to a byte with the high
// half first. The digits are right-aligned and the rest stay zero. For "123" the nibbles are 31,
// 32 and 33, so byte 15 becomes 0x01 and byte 16 becomes 0x23. Hex letters must be lower case.
Bytes bcd(uint8_t first, const std::string &hexDigits) {
  Bytes b(17, 0);
  b[0] = first;
  for (size_t i = 0; i < hexDigits.size() && i < 32; ++i) {
    const int v = hexDigits[i] <= '9' ? hexDigits[i] - '0' : hexDigits[i] - 'a' + 10;
    const size_t nibble = 2 + 32 - hexDigits.size() + i;
    b[nibble / 2] |= (uint8_t)((nibble & 1) ? v : v << 4);
  }
  return b;
}

TEST(ExportValues, BcdIsExactDecimal) {
  // The second argument places the decimal point: 40000000 with 6 places is 40.000000, trailing
  // zeros kept, and 5 with 2 places is padded to 0.05.
  EXPECT_EQ(pdxexport::formatBcd(bcd(0xC6, "40000000").data(), 6), "40.000000");
  EXPECT_EQ(pdxexport::formatBcd(bcd(0xC6, "13123457").data(), 6), "13.123457");
  EXPECT_EQ(pdxexport::formatBcd(bcd(0xC0, "123").data(), 0), "123");
  EXPECT_EQ(pdxexport::formatBcd(bcd(0xC2, "5").data(), 2), "0.05");
  // A negative value has every digit inverted.
  Bytes negative(17, 0xFF);
  // The bytes of 0xFF are inverted zeros. The positive "40000000" has its 4 in the high half of
  // byte 13, as 0x40, whose inverse is 0xBF. The first byte is 0x46 where the positive value has
  // 0xC6.
  negative[0] = 0x46;
  negative[13] = 0xBF;
  EXPECT_EQ(pdxexport::formatBcd(negative.data(), 6), "-40.000000");
}

TEST(ExportCsv, FieldsQuotedWhereTheyMustBe) {
  const struct {
    const char *text;
    const char *csv;
  } cases[] = {{"plain", "plain"}, {"a,b", "\"a,b\""}, {"say \"hi\"", "\"say \"\"hi\"\"\""},
               {"two\r\nlines", "\"two\r\nlines\""}, {"lf\n", "\"lf\n\""}, {"", ""}};
  for (const auto &c : cases) {
    pdxexport::FieldValue v;
    v.kind = pdxexport::FieldValue::Text;
    v.text = c.text;
    EXPECT_EQ(pdxexport::CsvSink::csvField(v), c.csv);
  }
  pdxexport::FieldValue bytes;
  bytes.kind = pdxexport::FieldValue::Bytes;
  // The explicit length is needed because the value begins with a zero byte, at which a C string
  // would end. Binary values come out as lower-case hex without quotes.
  bytes.text = std::string("\x00\x7f\xff", 3);
  EXPECT_EQ(pdxexport::CsvSink::csvField(bytes), "007fff");
  // A value left as constructed gives an empty field, the same as the empty text above, so CSV
  // cannot tell the two apart.
  EXPECT_EQ(pdxexport::CsvSink::csvField(pdxexport::FieldValue()), "");
}

// Single bytes of the pages the tables use, the undefined bytes of a Windows page by the rule of
// our own, and characters of two bytes, whole, cut short or with a trail byte they do not take.
TEST(ExportCodePages, TextToUtf8) {
  const struct {
    unsigned page;
    const char *bytes;
    const char *utf8;
  } cases[] = {{437, "\x80", "\xC3\x87"}, {437, "\xE1", "\xC3\x9F"}, {850, "\x9B", "\xC3\xB8"}, {852, "\xA5", "\xC4\x85"},
               {865, "\x9B", "\xC3\xB8"}, {866, "\x80", "\xD0\x90"}, {1250, "\x8A", "\xC5\xA0"}, {1251, "\xC0", "\xD0\x90"},
               {1252, "\x80", "\xE2\x82\xAC"}, {1252, "\xFC", "\xC3\xBC"}, {1252, "\x81", "\xC2\x81"},
               {1255, "\xF9\xEC\xE5\xED", "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D"}, {1255, "\xE0\xC8", "\xD7\x90\xD6\xB8"},
               {936, "\xD6\xD0\xCE\xC4", "\xE4\xB8\xAD\xE6\x96\x87"}, {936, "a\xD6", "a\xEF\xBF\xBD"},
               {936, "\xD6 x", "\xEF\xBF\xBD x"}, {437, "plain", "plain"}};
  for (const auto &c : cases) {
    PdxTextCodePage page(c.page);
    ASSERT_TRUE(page.usable()) << c.page;
    std::string out;
    page.appendUtf8(out, (const uint8_t *)c.bytes, strlen(c.bytes));
    EXPECT_EQ(out, c.utf8) << c.page << " " << c.bytes;
  }
  EXPECT_FALSE(PdxTextCodePage(4).usable());
}

TEST(ExportTable, NamedAfterTheBaseName) {
  const struct {
    const char *path;
    const char *name;
  } cases[] = {{"CUSTOMER.DB", "CUSTOMER"}, {"a/b.c/orders.db", "orders"}, {"x\\Recovered T.DB 1\\T.DB", "T"},
               {"out/lost/T.DB", "T_lost"}, {"out\\LOST\\T.DB", "T_lost"}, {"lost/T.DB", "T_lost"},
               {"almost/T.DB", "T"}, {".hidden", ".hidden"}, {"out/deleted/T.DB", "T_deleted"},
               {"x\\Deleted\\T.DB", "T_deleted"}, {"undeleted/T.DB", "T"}};
  for (const auto &c : cases) EXPECT_EQ(pdxexport::tableBaseName(c.path), c.name) << c.path;
}

// A table of a text, a short, a long, a number, a logical and a date field.
TableBuilder smallTable() {
  TableBuilder t;
  t.field(0x01, 10, "Name").field(0x03, 2, "Count").field(0x04, 4, "Total").field(0x06, 8, "Price");
  t.field(0x09, 1, "Paid").field(0x02, 4, "Day");
  // The first row has a comma and quotes in its text and a negative short, to exercise quoting and
  // signs.
  t.values({pdxtest::encodeAlpha("a,\"b\"", 10), pdxtest::encodeShort(-3), pdxtest::encodeLong(70000),
            pdxtest::encodeNumber(0.1), pdxtest::encodeLogical(true), pdxtest::encodeDate(1999, 9, 9)});
  // Zero bytes are the blank of the short, long, number and date fields, while false is a real
  // value that exports as 0. The literal is split after \x81 because the escape would otherwise
  // take the hex digits "be" with it.
  t.values({pdxtest::encodeAlpha("\x81" "ber", 10), Bytes(2, 0), Bytes(4, 0), Bytes(8, 0), pdxtest::encodeLogical(false),
            Bytes(4, 0)});
  return t;
}

TEST(ExportTable, WritesRfc4180Csv) {
  pdxtest::ScratchDir dir;
  smallTable().writeTo(dir.file("SMALL.DB"));
  {
    // The block ends the sink's life before the file is read back and before the check that no
    // .part file remains.
    pdxexport::CsvSink sink(dir.file("small.csv"), "", false);
    // Code page 0 leaves the choice to the table; a number given here overrides the table's own
    // page. The last argument is the stream for notes, null when none are wanted.
    const pdxexport::TableExportResult r = pdxexport::exportTable(dir.file("SMALL.DB"), 0, sink, nullptr);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.rows, 2u);
    ASSERT_TRUE(sink.finish());
  }
  EXPECT_EQ(pdxtest::readText(dir.file("small.csv")),
            "Name,Count,Total,Price,Paid,Day\r\n"
            "\"a,\"\"b\"\"\",-3,70000,0.1,1,1999-09-09\r\n"
            "\xC3\xBC" "ber,,,,0,\r\n");
  EXPECT_FALSE(pdxtest::fileExists(dir.file("small.csv.part")));

  // An existing output is refused without force, replaced with it.
  pdxexport::CsvSink again(dir.file("small.csv"), "", false);
  // The refusal shows in the result of the export, and the sink holds the reason in error().
  EXPECT_FALSE(pdxexport::exportTable(dir.file("SMALL.DB"), 0, again, nullptr).ok);
  EXPECT_NE(again.error().find("exists"), std::string::npos);
  pdxexport::CsvSink forced(dir.file("small.csv"), "", true);
  EXPECT_TRUE(pdxexport::exportTable(dir.file("SMALL.DB"), 0, forced, nullptr).ok) << forced.error();
}

// Tables that would share a name in one database or folder are refused before anything is
// written, whatever the case of their names; a lost-and-found table is a name of its own.
TEST(ExportTable, TablesOfOneNameInAnyCaseAreRefused) {
  const struct {
    std::vector<std::string> tables;
    bool refused;
  } cases[] = {{{"a/T.DB", "b/t.db"}, true},         {{"a/BIOLIFE.DB", "b/biolife.db"}, true},
               {{"out/T.DB", "out/lost/T.DB"}, false}, {{"x/T.DB", "y/T_lost.DB", "out/lost/t.db"}, true},
               {{"A.DB", "B.DB"}, false},              {{"T.DB"}, false}};
  // repeatedName returns an empty text when no two tables clash. In the fourth case T_lost.DB and
  // lost/t.db both lead to "T_lost", apart from case, although their file names differ.
  for (const auto &c : cases) EXPECT_EQ(!pdxexport::repeatedName(c.tables).empty(), c.refused) << c.tables[0];
  pdxtest::ScratchDir dir;
  smallTable().writeTo(dir.file("S.DB"));
  // The second table needs a folder of its own: where file names ignore case, S.DB and s.db in one
  // folder would be the same file.
  ASSERT_TRUE(PdxMakeFolder(dir.file("b").c_str()));
  smallTable().writeTo(dir.file("b/s.db"));
  pdxexport::ExportRequest request;
  request.tables = {dir.file("S.DB"), dir.file("b/s.db")};
  request.output = dir.file("out");
  const pdxexport::ExportOutcome outcome = pdxexport::runExport(request, nullptr);
  EXPECT_FALSE(outcome.ok);
  EXPECT_NE(outcome.error.find("separate outputs"), std::string::npos) << outcome.error;
  // The output path must not even have been created: the clash is found before the writing starts.
  EXPECT_FALSE(pdxexport::pathExists(dir.file("out")));
}

// Every code page the system converts is read (936 of two bytes a character too); a header that
// names one it has none for is read in 437 and said so; a code page asked for that the system
// lacks is refused by its number.
TEST(ExportTable, CodePagesNamedAndAskedFor) {
  pdxtest::ScratchDir dir;
  const struct {
    unsigned named, asked;
    bool ok;
    unsigned read;
    const char *said;
  } cases[] = {{936, 0, true, 936, ""}, {1255, 0, true, 1255, ""}, {9999, 0, true, 437, "the header names 9999"},
               {936, 1252, true, 1252, ""}, {1252, 9999, false, 0, "code page 9999"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.named) + " asked " + std::to_string(c.asked));
    Bytes table = smallTable().build();
    pdxtest::putLe16(table, 0x6A, c.named);
    pdxtest::writeFile(dir.file("T.DB"), table);
    pdxexport::CsvSink sink(dir.file("t.csv"), "", true);
    const pdxexport::TableExportResult r = pdxexport::exportTable(dir.file("T.DB"), c.asked, sink, nullptr);
    EXPECT_EQ(r.ok, c.ok) << r.error;
    if (!c.ok) {
      EXPECT_NE(r.error.find(c.said), std::string::npos) << r.error;
      continue;
    }
    EXPECT_EQ(r.codePage, c.read);
    EXPECT_NE(r.codePageNote.find(c.said), std::string::npos) << r.codePageNote;
    EXPECT_EQ(r.codePageNote.empty(), *c.said == 0) << r.codePageNote;
  }
}

// A damaged table is refused with what is wrong with it, and no output is left: the export
// loses no record without saying so.
TEST(ExportTable, DamagedTablesAreRefusedWithTheirFault) {
  const Bytes good = smallTable().build();
  // Applies one damage to a copy, so the cases do not add up and "good" stays whole. The lambdas
  // in the table capture nothing, which is what lets them convert to a plain function pointer.
  const auto with = [&](void (*damage)(Bytes &)) {
    Bytes b = good;
    damage(b);
    return b;
  };
  // The offsets follow from the undamaged table: its header is 2048 bytes, so block 1 starts at
  // 2048 with the number of the next block. The fields add up to 10 + 2 + 4 + 8 + 1 + 4 = 29
  // bytes, which a record size of 40 contradicts. The header claim of 0xF800 is the 63488 in the
  // message.
  const struct {
    const char *name;
    Bytes table;
    const char *fault;
  } cases[] = {
      {"empty", Bytes(), "shorter than a header"},
      {"header only", Bytes(good.begin(), good.begin() + 100), "claims 2048 bytes of a file of 100"},
      // The fields no longer add up to the record size.
      {"record size", with([](Bytes &b) { pdxtest::putLe16(b, 0x00, 40); }), "do not add up"},
      {"an index", with([](Bytes &b) { b[0x04] = 1; }), "file type is 1"},
      {"header size", with([](Bytes &b) { pdxtest::putLe16(b, 0x02, 0xF800); }), "claims 63488 bytes"},
      // Block 1 names itself as the next.
      {"loop", with([](Bytes &b) { pdxtest::putLe16(b, 2048, 1); }), "comes twice"},
      {"first block", with([](Bytes &b) { pdxtest::putLe16(b, 0x0E, 60000); }), "past the header's"},
      {"cut", Bytes(good.begin(), good.begin() + 2048 + 20), "cut short"},
      {"count", with([](Bytes &b) { pdxtest::putLe32(b, 0x06, 3); }), "announces 3 records, its blocks hold 2"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    pdxtest::ScratchDir dir;
    pdxtest::writeFile(dir.file("H.DB"), c.table);
    {
      pdxexport::CsvSink sink(dir.file("h.csv"), "", false);
      const pdxexport::TableExportResult r = pdxexport::exportTable(dir.file("H.DB"), 0, sink, nullptr);
      EXPECT_FALSE(r.ok);
      EXPECT_NE(r.error.find(c.fault), std::string::npos) << r.error;
      // Some faults show only after rows were read, such as the wrong count, so rows may be above
      // zero on failure, but not above the two the table holds.
      EXPECT_LE(r.rows, 2u);
    }
    // The sink has gone without finish(); neither the output nor its .part file may outlive it.
    EXPECT_FALSE(pdxtest::fileExists(dir.file("h.csv")));
    EXPECT_FALSE(pdxtest::fileExists(dir.file("h.csv.part")));
  }
}

// A memo field of 14 bytes: 4 in the record, then the leader.
Bytes memoLeader(const std::string &inlined, uint32_t offset, uint32_t length) {
  // The offset overwrites bytes 4 to 7 and the length bytes 8 to 11, so the inlined text can be at
  // most 4 characters. The low byte of the offset selects the entry in a shared block; 0xFF stands
  // for a value in a block of its own.
  Bytes b = pdxtest::encodeAlpha(inlined, 14);
  pdxtest::putLe32(b, 4, offset);
  pdxtest::putLe32(b, 8, length);
  b[12] = 1;
  return b;
}

TEST(ExportMemo, LeadersReadOrRefusedInBounds) {
  pdxtest::ScratchDir dir;
  // Block 1 holds values of their own blocks, block 2 a shared block with entry 0 at offset 0x150.
  Bytes mb(3 * 4096, 0);
  const std::string single = "a value in a block of its own";
  mb[4096] = 2;
  pdxtest::putLe16(mb, 4097, 1);
  pdxtest::putLe32(mb, 4099, (uint32_t)single.size());
  std::copy(single.begin(), single.end(), mb.begin() + 4096 + 9);
  const std::string shared = "a small value";
  mb[8192] = 3;
  mb[8192 + 12] = 0x15;
  mb[8192 + 13] = (uint8_t)((shared.size() + 15) / 16);
  mb[8192 + 16] = (uint8_t)(shared.size() % 16);
  std::copy(shared.begin(), shared.end(), mb.begin() + 8192 + 0x150);
  pdxtest::writeFile(dir.file("M.MB"), mb);
  pdxtest::writeFile(dir.file("M.DB"), Bytes(1, 0));
  pdxexport::MemoFile memo;
  ASSERT_TRUE(memo.open(dir.file("M.DB")));
  const struct {
    const char *name;
    Bytes field;
    bool readable;
    std::string value;
  } cases[] = {
      {"inline", memoLeader("abc", 0, 3), true, "abc"},
      {"single", memoLeader("a va", 4096 | 0xFF, (uint32_t)single.size()), true, single},
      {"shared", memoLeader("a sm", 8192, (uint32_t)shared.size()), true, shared},
      {"length not the block's", memoLeader("a va", 4096 | 0xFF, 5), false, ""},
      {"past the file", memoLeader("", 0x7FFFFF00 | 0xFF, 10), false, ""},
      {"huge", memoLeader("", 4096 | 0xFF, 0xFFFFFFFFu), false, ""},
      {"entry past the table", memoLeader("", 8192 | 70, 13), false, ""},
      {"the file's header", memoLeader("", 0xFF, 10), false, ""},
      {"not a shared block", memoLeader("", 4096 | 0, 13), false, ""},
  };
  for (const auto &c : cases) {
    std::string out;
    EXPECT_EQ(memo.read(c.field.data(), 14, out), c.readable) << c.name;
    if (c.readable) {
      EXPECT_EQ(out, c.value) << c.name;
    }
  }
}

// The source's field names, blanks and punctuation included, head the CSV as they are (quoted
// where CSV must) and name the SQLite columns as quoted identifiers; code-page letters go to UTF-8.
TEST(ExportTable, FieldNamesAreTheSourcesOwn) {
  const std::vector<std::string> names = {"Customer #", "Dues/Paid", "Film-Title", "No.", "Say \"hi\"", "\x81" "ber", "a,b"};
  const std::vector<std::string> utf8 = {"Customer #", "Dues/Paid", "Film-Title", "No.", "Say \"hi\"", "\xC3\xBC" "ber", "a,b"};
  pdxtest::ScratchDir dir;
  TableBuilder t;
  for (const std::string &name : names) t.field(0x01, 2, name);
  t.record(Bytes(2 * names.size(), 'x'));
  t.writeTo(dir.file("N.DB"));
  {
    pdxexport::CsvSink sink(dir.file("n.csv"), "", false);
    const pdxexport::TableExportResult r = pdxexport::exportTable(dir.file("N.DB"), 0, sink, nullptr);
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_TRUE(sink.finish());
  }
  const std::string csv = pdxtest::readText(dir.file("n.csv"));
  EXPECT_EQ(csv.substr(0, csv.find("\r\n")),
            "Customer #,Dues/Paid,Film-Title,No.,\"Say \"\"hi\"\"\",\xC3\xBC" "ber,\"a,b\"");
#ifdef PDX_EXPORT_SQLITE
  pdxexport::SqliteSink sink(dir.file("n.sqlite"), false);
  ASSERT_TRUE(sink.open()) << sink.error();
  ASSERT_TRUE(pdxexport::exportTable(dir.file("N.DB"), 0, sink, nullptr).ok);
  ASSERT_TRUE(sink.finish()) << sink.error();
  sqlite3 *h = nullptr;
  ASSERT_EQ(sqlite3_open_v2(dir.file("n.sqlite").c_str(), &h, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt *q = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(h, "SELECT * FROM N", -1, &q, nullptr), SQLITE_OK);
  std::vector<std::string> columns;
  for (int i = 0; i < sqlite3_column_count(q); ++i) columns.push_back(sqlite3_column_name(q, i));
  sqlite3_finalize(q);
  sqlite3_close(h);
  EXPECT_EQ(columns, utf8);
#endif
}

#ifdef PDX_EXPORT_SQLITE
// The rows of an SQLite table, one text a row ("a|b|..."), NULL as "-"; in rowid order.
std::vector<std::string> sqliteRows(const std::string &db, const std::string &table) {
  std::vector<std::string> rows;
  sqlite3 *h = nullptr;
  if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return rows;
  sqlite3_stmt *q = nullptr;
  const std::string sql = "SELECT * FROM " + pdxexport::SqliteSink::identifier(table) + " ORDER BY rowid";
  if (sqlite3_prepare_v2(h, sql.c_str(), -1, &q, nullptr) == SQLITE_OK) {
    while (sqlite3_step(q) == SQLITE_ROW) {
      std::string row;
      for (int i = 0; i < sqlite3_column_count(q); ++i) {
        const unsigned char *t = sqlite3_column_text(q, i);
        row += (i ? "|" : "") + std::string(t ? (const char *)t : "-");
      }
      rows.push_back(row);
    }
  }
  sqlite3_finalize(q);
  sqlite3_close(h);
  return rows;
}

#endif

// Rows are decoded on several threads a chunk at a time, and a chunk whose values grow past its
// bytes leaves its last records to the reader: the rows still come in the table's order, at every
// edge of the chunks and the threads' turns, to CSV and to SQLite.
const int kWideFields = 9;  // texts of 255 bytes: a chunk holds more than 1 MiB of their values

std::string orderedValue(uint32_t r, bool wide) { return std::to_string(r) + std::string(wide ? 240 : 4, 'x'); }

Bytes orderedTable(uint32_t rows, bool wide) {
  TableBuilder t;
  const int fields = wide ? kWideFields : 1;
  for (int f = 0; f < fields; ++f) t.field(0x01, wide ? 255 : 12, "T" + std::to_string(f));
  for (uint32_t r = 0; r < rows; ++r)
    t.values(std::vector<Bytes>((size_t)fields, pdxtest::encodeAlpha(orderedValue(r, wide), wide ? 255 : 12)));
  return t.build();
}

std::string orderedLine(uint32_t r, bool wide, char comma) {
  std::string line;
  for (int f = 0; f < (wide ? kWideFields : 1); ++f) line += (f ? std::string(1, comma) : "") + orderedValue(r, wide);
  return line;
}

TEST(ExportTable, RowsKeepTheirOrderAcrossTheDecodingThreads) {
  const uint32_t chunk = (uint32_t)pdxexport::RowDecoders::kChunkRows;
  const uint32_t turn = chunk * (uint32_t)pdxexport::RowDecoders::kThreads;
  ASSERT_GT((uint64_t)chunk * kWideFields * 244, (uint64_t)pdxexport::RowDecoders::kChunkBytes);
  const struct {
    uint32_t rows;
    bool wide;
  } cases[] = {{1, false}, {chunk - 1, false}, {turn, false}, {turn + chunk + 5, false}, {chunk + 3, true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.rows) + (c.wide ? " wide" : ""));
    pdxtest::ScratchDir dir;
    pdxtest::writeFile(dir.file("O.DB"), orderedTable(c.rows, c.wide));
    {
      pdxexport::CsvSink sink(dir.file("o.csv"), "", false);
      const pdxexport::TableExportResult r = pdxexport::exportTable(dir.file("O.DB"), 0, sink, nullptr);
      ASSERT_TRUE(r.ok) << r.error;
      EXPECT_EQ(r.rows, c.rows);
    }
    std::string expected = c.wide ? "T0,T1,T2,T3,T4,T5,T6,T7,T8\r\n" : "T0\r\n";
    for (uint32_t r = 0; r < c.rows; ++r) expected += orderedLine(r, c.wide, ',') + "\r\n";
    EXPECT_TRUE(pdxtest::readText(dir.file("o.csv")) == expected);
#ifdef PDX_EXPORT_SQLITE
    pdxexport::SqliteSink sink(dir.file("o.sqlite"), false);
    ASSERT_TRUE(sink.open()) << sink.error();
    ASSERT_TRUE(pdxexport::exportTable(dir.file("O.DB"), 0, sink, nullptr).ok) << sink.error();
    ASSERT_TRUE(sink.finish()) << sink.error();
    const std::vector<std::string> got = sqliteRows(dir.file("o.sqlite"), "O");
    ASSERT_EQ(got.size(), c.rows);
    for (uint32_t r = 0; r < c.rows; ++r)
      if (got[r] != orderedLine(r, c.wide, '|')) {
        ADD_FAILURE() << "row " << r << ": " << got[r].substr(0, 20);
        break;
      }
#endif
  }
}

#ifdef PDX_EXPORT_SQLITE
// A keyed table whose key repeats, or is blank where SQLite would number the row itself, keeps
// every row: those its primary key cannot take go to "<name>_lost", and each is noted.
TEST(ExportSqlite, RowsTheKeyCannotTakeGoToTheLostTable) {
  const struct {
    const char *name;
    uint8_t keyType, keyLength;
    std::vector<Bytes> keys;
    std::vector<std::string> kept, setAside;
  } cases[] = {
      {"repeated long", 0x04, 4,
       {pdxtest::encodeLong(1), pdxtest::encodeLong(2), pdxtest::encodeLong(2), pdxtest::encodeLong(3)},
       {"1|a", "2|b", "3|d"}, {"2|c"}},
      {"blank long", 0x04, 4, {Bytes(4, 0), pdxtest::encodeLong(5)}, {"5|b"}, {"-|a"}},
      {"repeated text", 0x01, 4,
       {pdxtest::encodeAlpha("x", 4), pdxtest::encodeAlpha("x", 4), Bytes(4, 0), Bytes(4, 0)},
       {"x|a", "-|c", "-|d"}, {"x|b"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    pdxtest::ScratchDir dir;
    TableBuilder t;
    t.field(c.keyType, c.keyLength, "Id").field(0x01, 2, "V");
    for (size_t i = 0; i < c.keys.size(); ++i) t.values({c.keys[i], pdxtest::encodeAlpha(std::string(1, (char)('a' + i)), 2)});
    Bytes table = t.build();
    table[pdx::kFileTypeOffset] = 0;
    pdxtest::putLe16(table, pdx::kKeyFieldCountOffset, 1);
    pdxtest::writeFile(dir.file("K.DB"), table);
    pdxexport::SqliteSink sink(dir.file("k.sqlite"), false);
    ASSERT_TRUE(sink.open()) << sink.error();
    const std::string notes = dir.file("notes.txt");
    FILE *out = fopen(notes.c_str(), "w");
    const pdxexport::TableExportResult r = pdxexport::exportTable(dir.file("K.DB"), 0, sink, out);
    fclose(out);
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_TRUE(sink.finish()) << sink.error();
    EXPECT_EQ(r.rows, c.keys.size());
    EXPECT_EQ(r.rowsSetAside, c.setAside.size());
    EXPECT_EQ(sqliteRows(dir.file("k.sqlite"), "K"), c.kept);
    EXPECT_EQ(sqliteRows(dir.file("k.sqlite"), "K_lost"), c.setAside);
    EXPECT_NE(pdxtest::readText(notes).find("written to K_lost"), std::string::npos);
  }
}

// Rows set aside from a keyed table and the repair's own lost-and-found table share "<name>_lost",
// whichever comes first.
TEST(ExportSqlite, RowsSetAsideJoinTheRepairsLostTable) {
  pdxtest::ScratchDir dir;
  ASSERT_TRUE(PdxMakeFolder(dir.file("lost").c_str()));
  TableBuilder keyed;
  keyed.field(0x04, 4, "Id").field(0x01, 2, "V");
  keyed.values({Bytes(4, 0), pdxtest::encodeAlpha("a", 2)}).values({pdxtest::encodeLong(2), pdxtest::encodeAlpha("b", 2)});
  Bytes table = keyed.build();
  table[pdx::kFileTypeOffset] = 0;
  pdxtest::putLe16(table, pdx::kKeyFieldCountOffset, 1);
  pdxtest::writeFile(dir.file("K.DB"), table);
  TableBuilder lost;
  lost.field(0x04, 4, "Id").field(0x01, 2, "V");
  lost.values({pdxtest::encodeLong(9), pdxtest::encodeAlpha("z", 2)});
  lost.writeTo(dir.file("lost/K.DB"));
  for (const bool lostFirst : {false, true}) {
    SCOPED_TRACE(lostFirst ? "lost first" : "table first");
    const std::string db = dir.file(lostFirst ? "b.sqlite" : "a.sqlite");
    pdxexport::SqliteSink sink(db, false);
    ASSERT_TRUE(sink.open()) << sink.error();
    const std::vector<std::string> order = lostFirst ? std::vector<std::string>{dir.file("lost/K.DB"), dir.file("K.DB")}
                                                     : std::vector<std::string>{dir.file("K.DB"), dir.file("lost/K.DB")};
    for (const std::string &path : order) ASSERT_TRUE(pdxexport::exportTable(path, 0, sink, nullptr).ok) << sink.error();
    ASSERT_TRUE(sink.finish()) << sink.error();
    EXPECT_EQ(sqliteRows(db, "K"), std::vector<std::string>{"2|b"});
    std::vector<std::string> setAside = sqliteRows(db, "K_lost");
    std::sort(setAside.begin(), setAside.end());
    EXPECT_EQ(setAside, (std::vector<std::string>{"-|a", "9|z"}));
  }
}
// A database written through the write-behind file system reads back what was written, before
// its commit (with a cache of a few pages, most of them read back from the file) and after.
TEST(ExportSqlite, WritesBehindAreReadBackAsWritten) {
  pdxtest::ScratchDir dir;
  const std::string path = dir.file("w.sqlite");
  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                            pdxexport::WriteBehindVfs::name()),
            SQLITE_OK);
  const auto count = [](sqlite3 *h, const char *sql) {
    sqlite3_stmt *q = nullptr;
    long long n = -1;
    if (sqlite3_prepare_v2(h, sql, -1, &q, nullptr) == SQLITE_OK && sqlite3_step(q) == SQLITE_ROW) n = sqlite3_column_int64(q, 0);
    sqlite3_finalize(q);
    return n;
  };
  ASSERT_EQ(sqlite3_exec(db,
                         "PRAGMA page_size=4096; PRAGMA cache_size=4; PRAGMA journal_mode=OFF; BEGIN;"
                         "CREATE TABLE t (n INTEGER, s TEXT);"
                         "WITH RECURSIVE k(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM k WHERE n < 20000)"
                         " INSERT INTO t SELECT n, printf('%0200d', n) FROM k;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(db);
  EXPECT_EQ(count(db, "SELECT sum(n) + sum(CAST(s AS INTEGER)) FROM t"), 2LL * 20000 * 20001 / 2);
  ASSERT_EQ(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_close(db), SQLITE_OK);
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  EXPECT_EQ(count(db, "SELECT count(*) FROM t WHERE s = printf('%0200d', n)"), 20000);
  char *check = nullptr;
  sqlite3_exec(db, "PRAGMA integrity_check", [](void *out, int, char **v, char **) {
    *static_cast<char **>(out) = sqlite3_mprintf("%s", v[0]);
    return 0;
  }, &check, nullptr);
  EXPECT_STREQ(check, "ok");
  sqlite3_free(check);
  sqlite3_close(db);
}
#endif

}  // namespace
