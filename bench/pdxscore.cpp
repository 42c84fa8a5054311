// pdxscore: how much of a table whose header is lost comes back, measured case by case against
// the truth, with every miss named.
//
//   pdxscore [--cases FILTER[,FILTER...]] [--keep DIR] [--jobs N]
//
// bench/run-score.sh builds and runs it. Each case is copied into a scratch folder (with --keep,
// into DIR, where every case keeps its files, its repair and its log) and repaired through
// FileRecover of libpdxdll.so in a child process of this program (up to --jobs at once, by
// default the processors up to 8; a crash, or a repair past 60 s, is a miss of its case); a
// case's names are its FILTER: --cases built/orders,real/ runs those whose name holds either
// (with the cases a lying witness is measured against). The repaired table is read with the tests' own
// reader (tests/support/TableWalk.h) and scored (tests/support/RecoveryScore.h). Cases:
//   built/<layout>-v<version>-<KiB>k/<damage>/<siblings>
//       tables of the tests' builder: sixteen layouts of realistic values (names, cities beside
//       their state codes, codes, amounts, dates of this and the last century, counts, rising IDs,
//       blanks), in every version whose field types they use and block sizes of 1 to 32 KiB;
//       damage "names": the fixed part of the header and its descriptors zeroed, the names area
//       kept; "lost": the first 2048 bytes zeroed; siblings "none", "witness" (a .VAL, versions 9
//       to 12, and a .PX that describe the table) or "other" (the .VAL and .PX of a table of
//       another layout). A .MB lies beside every table with memo, blob or graphic fields.
//   fresh/<layout>-v<version>-<KiB>k/lost/none and held/...
//       tables of seven layouts the reading was not first built for (rising IDs of every
//       integer width, three-letter codes that fill their field before a text, measurements
//       over twelve decades with every mantissa bit in use), their first 2048 bytes zeroed and no
//       witness beside them; "fresh" from the seeds tuned on, "held" from seeds kept out of it.
//   real/<table>/<2048|512>/<siblings>
//       the tables of both sets of tests/fixtures with their first 2048 or 512 bytes zeroed;
//       siblings "all" (as they lie), "memo" (the .VAL and .PX removed, the .MB kept), "other" (the .VAL
//       and .PX of the next real table that has them, under this table's name), "cut" (its own
//       .VAL and .PX cut to half their length). The truth is the intact table as its own header
//       reads it, less the records that lie in the zeroed bytes.
// Figures, each with its misses:
//   records with every value right, values right (pooled; for the real tables also the mean per
//   table), layouts wholly right (each field's type, length byte and place, and its name where the
//   names area survives or a .VAL names the fields), names exact (where they do), a new .VAL
//   (where the old one describes the table and holds a check), and the lying witness: a case with
//   another table's or a cut .VAL and .PX must read no fewer values than the data alone (the
//   case of the same damage with "none", or for a real table "memo").
// It measures and never judges: the exit status is 0 whatever the figures.
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <malloc.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "RealTables.h"
#include "RecoveryScore.h"
#include "SiblingWriters.h"
#include "TableWalk.h"
#include "TestSupport.h"
#include "pdxdll.h"
#include "platform.h"

namespace {

using pdxtest::Bytes;
using pdxtest::FieldSpec;
using pdxtest::RecoveryScore;
using pdxtest::ScoreField;

struct CaseFile {
  std::string name;
  Bytes bytes;
};

// What a case is measured against.
struct Truth {
  std::vector<ScoreField> fields;  // with their names
  std::vector<Bytes> records;      // the records the damage leaves whole
  size_t lostToDamage = 0;         // records that lay in the zeroed bytes
  bool namesWitness = false;       // the names area survives, or a .VAL beside it names the fields
  bool valCovers = false;          // the .VAL beside it describes every field of the table
  bool valExpected = false;        // and holds a check, so that a new one is due
};

struct Case {
  std::string name;
  std::vector<CaseFile> files;  // the table first
  Truth truth;
  std::string baseline;  // for a lying witness: the case of the same damage with the data alone
};

// ---------------------------------------------------------------------------------------------
// Values of the built tables.

class Rng {
 public:
  explicit Rng(uint32_t seed) : s_(seed * 2654435761u + 1) {}
  uint32_t next() {
    s_ = s_ * 1664525u + 1013904223u;
    return s_ >> 8;
  }
  uint32_t below(uint32_t n) { return n ? next() % n : 0; }

 private:
  uint32_t s_;
};

enum class Gen {
  Id, FirstName, LastName, Company, Street, City, State, Zip, Phone, Email, Code, Title, Text,
  Amount, Price, Weight, Count, Quantity, Small, Year, BirthDate, RecentDate, OldDate, TimeOfDay,
  Stamp, Flag, Bcd, Raw, Memo, Blob,
  // Of the fresh layouts only: IDs that rise by uneven steps, three-letter codes that always fill
  // their field, what follows such a code (a name, a sentence), measurements over twelve decades
  // with every bit of their mantissa, shares of a whole, and sums of mixed sign.
  SteppedId, Code3, Label, Sentence, Measure, Share, Balance
};

struct Column {
  uint8_t type;
  uint8_t len;
  const char *name;
  Gen gen;
  bool blanks;  // some records leave it blank
};

struct Layout {
  const char *name;
  uint16_t keyFields;
  std::vector<Column> columns;
};

const char *const kFirst[] = {"Mary", "John", "Patricia", "Robert", "Linda", "Michael", "Barbara", "William",
                              "Elizabeth", "David", "Susan", "Richard", "Jessica", "Joseph", "Sarah", "Thomas",
                              "Karen", "Charles", "Nancy", "Daniel", "Lisa", "Matthew", "Betty", "Anthony"};
const char *const kLast[] = {"Smith", "Johnson", "Williams", "Brown", "Jones", "Garcia", "Miller", "Davis",
                             "Rodriguez", "Martinez", "Hernandez", "Lopez", "Gonzalez", "Wilson", "Anderson",
                             "Thomas", "Taylor", "Moore", "Jackson", "Martin", "Lee", "Perez", "Thompson", "White"};
const char *const kCity[][2] = {{"Pleasantville", "NY"}, {"Springfield", "IL"}, {"Portland", "OR"},
                                {"Austin", "TX"},        {"Madison", "WI"},     {"Burlington", "VT"},
                                {"Savannah", "GA"},      {"Boulder", "CO"},     {"Santa Fe", "NM"},
                                {"Ann Arbor", "MI"},     {"Tucson", "AZ"},      {"Lexington", "KY"},
                                {"Providence", "RI"},    {"Fresno", "CA"},      {"Omaha", "NE"},
                                {"Raleigh", "NC"}};
const char *const kCompany[] = {"Kauai Dive Shoppe", "Unisco", "Sight Diver", "Cayman Divers World", "Tom Sawyer Diving",
                                "Blue Jack Aqua Center", "VIP Divers Club", "Ocean Paradise", "Fantastique Aquatica",
                                "Marmot Divers Club", "The Diving Company", "Divers of Blue-green"};
const char *const kStreet[] = {"Maple Ave", "Oak St", "Main St", "Elm Rd", "Cedar Ln", "Pine Ct", "Lake Dr",
                               "Hill Rd", "Park Pl", "Sunset Blvd"};
const char *const kWords[] = {"ordered", "called", "about", "delivery", "Tuesday", "invoice", "sent", "again",
                              "customer", "wants", "the", "blue", "model", "returned", "paid", "late"};
const char *const kCodes3[] = {"USD", "EUR", "GBP", "CHF", "JPY", "SEK", "NOK", "DKK", "CAD", "AUD",
                               "NZD", "PLN", "CZK", "HUF", "BRL", "MXN", "ZAR", "INR", "CNY", "KRW"};
const char *const kLabels[] = {"Main account", "Savings", "Petty cash", "Payroll", "Escrow", "Deposits",
                               "Reserve fund", "Travel", "Receivables", "Payables", "Suspense", "Grants"};
const char *const kSpecies[] = {"Daphnia magna", "Chironomus riparius", "Gammarus pulex", "Asellus aquaticus",
                                "Lymnaea stagnalis", "Hyalella azteca", "Lemna minor", "Chlorella vulgaris",
                                "Oncorhynchus mykiss", "Danio rerio", "Pimephales promelas", "Elodea canadensis"};
const char *const kTitles[] = {"Annual Meeting", "Spring Concert", "Board Review", "Open House", "Book Fair",
                               "Charity Run", "Science Night", "Film Club", "Town Hall", "Garden Tour"};

template <size_t N>
const char *pick(const char *const (&list)[N], uint32_t i) {
  return list[i % N];
}

std::string words(Rng &rng, size_t count) {
  std::string s;
  for (size_t i = 0; i < count; ++i) s += std::string(i ? " " : "") + pick(kWords, rng.next());
  return s;
}

Bytes encodeBcd(int64_t scaled, uint8_t decimals) {
  // Sign and decimals in the first byte, then 32 digits, one a nibble, the last ones decimals.
  Bytes b(17, 0);
  const bool negative = scaled < 0;
  uint64_t v = (uint64_t)(negative ? -scaled : scaled);
  b[0] = (uint8_t)(0x80 | (decimals & 0x3F));
  for (int nibble = 31; nibble >= 0 && v; --nibble, v /= 10) {
    const uint8_t d = (uint8_t)(v % 10);
    b[1 + nibble / 2] |= (uint8_t)(nibble % 2 ? d : d << 4);
  }
  if (negative)
    for (uint8_t &x : b) x = (uint8_t)~x;
  return b;
}

Bytes dateBetween(Rng &rng, int fromYear, int toYear) {
  return pdxtest::encodeDate(fromYear + (int)rng.below((uint32_t)(toYear - fromYear + 1)), 1 + (int)rng.below(12),
                             1 + (int)rng.below(28));
}

// A text value of a built record.
std::string textValue(Gen gen, uint32_t row, Rng &rng) {
  const uint32_t city = row * 7 + 3;
  switch (gen) {
    case Gen::FirstName: return pick(kFirst, rng.next());
    case Gen::LastName: return pick(kLast, rng.next());
    case Gen::Company: return pick(kCompany, rng.next());
    case Gen::Street: return std::to_string(1 + rng.below(9999)) + " " + pick(kStreet, rng.next());
    case Gen::City: return kCity[city % 16][0];
    case Gen::State: return kCity[city % 16][1];
    case Gen::Zip: return std::to_string(10000 + rng.below(89999));
    case Gen::Phone: return "(" + std::to_string(200 + rng.below(799)) + ") 555-" + std::to_string(1000 + rng.below(8999));
    case Gen::Email: return std::string(pick(kFirst, rng.next())) + "." + pick(kLast, rng.next()) + "@example.com";
    case Gen::Code: {
      char buf[16];
      snprintf(buf, sizeof buf, "%c%c-%04u", 'A' + (int)rng.below(26), 'A' + (int)rng.below(26), 1000 + row);
      return buf;
    }
    case Gen::Title: return pick(kTitles, rng.next());
    case Gen::Code3: return pick(kCodes3, rng.next());
    case Gen::Label: return pick(kLabels, rng.next());
    case Gen::Sentence: return std::string(pick(kSpecies, rng.next())) + ", " + words(rng, 2 + rng.below(6));
    default: return words(rng, 2 + rng.below(5));
  }
}

// A measurement anywhere from a millionth to a million, as an instrument or a model gives it:
// every bit of the mantissa in use.
double measureValue(Rng &rng) {
  const double decades = (double)rng.below(1200000) / 100000.0 - 6.0;
  const double v = pow(10.0, decades) * (1.0 + (double)rng.next() / 16777216.0 * 1e-9);
  return rng.below(8) == 0 ? -v : v;
}

Bytes valueOf(const Column &c, uint32_t row, Rng &rng, pdxtest::MemoFileBuilder &memo) {
  using namespace pdxtest;
  if (c.blanks && rng.below(9) == 0) return Bytes(c.type == 0x17 ? 17 : c.len, 0);
  switch (c.gen) {
    case Gen::SteppedId: {
      // Rises by uneven steps from a base: IDs of rows some of which were deleted.
      const int32_t v = (int32_t)(10000 + row * 3 + (row * 2654435761u >> 30));
      if (c.type == 0x06) return encodeNumber((double)v);
      return encodeLong(v);
    }
    case Gen::Measure: return encodeNumber(measureValue(rng));
    case Gen::Share: return encodeNumber((double)rng.below(10001) / 10000.0);
    case Gen::Balance: return encodeNumber(((double)rng.below(40000000) - 15000000.0) / 100.0);
    case Gen::Id:
      if (c.type == 0x06 || c.type == 0x05) return encodeNumber(1000.0 + row);
      if (c.type == 0x03) return encodeShort((int16_t)(1 + row));
      return encodeLong((int32_t)(1 + row));
    case Gen::Amount: return encodeNumber((double)((int32_t)rng.below(2000000) - 100000) / 100.0);
    case Gen::Price: return encodeNumber((double)(99 + rng.below(50000)) / 100.0);
    case Gen::Weight: return encodeNumber((double)(1 + rng.below(40000)) / 8.0);
    case Gen::Count: return c.type == 0x04 ? encodeLong((int32_t)rng.below(5000)) : encodeShort((int16_t)rng.below(500));
    case Gen::Quantity: return c.type == 0x04 ? encodeLong((int32_t)(rng.below(2000000))) : encodeNumber(rng.below(900));
    case Gen::Small: return encodeShort((int16_t)(rng.below(120) - 20));
    case Gen::Year: return encodeShort((int16_t)(1900 + rng.below(125)));
    case Gen::BirthDate: return dateBetween(rng, 1925, 2005);
    case Gen::RecentDate: return dateBetween(rng, 1995, 2025);
    case Gen::OldDate: return dateBetween(rng, 1900, 1999);
    case Gen::TimeOfDay: return encodeTime((7 * 3600 + rng.below(12 * 3600)) * 1000u);
    case Gen::Stamp: {
      const double day = dayNumber(1990 + (int)rng.below(36), 1 + (int)rng.below(12), 1 + (int)rng.below(28));
      return encodeNumber(day * 86400000.0 + (double)rng.below(86400) * 1000.0);
    }
    case Gen::Flag: return encodeLogical(rng.below(3) != 0);
    case Gen::Bcd: return encodeBcd((int64_t)rng.below(10000000) - 2000000, c.len);
    case Gen::Raw: {
      Bytes b = noise(c.len, row * 31 + 7);
      b[0] = (uint8_t)(row >> 8);
      return b;
    }
    case Gen::Memo: return memo.addText(words(rng, 3 + rng.below(40)) + ".", c.len);
    case Gen::Blob: {
      Bytes payload = noise(200 + rng.below(3000), row * 17 + 5);
      memcpy(payload.data(), "\x89PNG\r\n\x1a\n", 8);
      return memo.add(payload, c.len);
    }
    default: return encodeAlpha(textValue(c.gen, row, rng), c.len);
  }
}

// The layouts of the built suite. Versions 3 and 4 hold alpha, date, short, number and
// currency fields; 5 to 9 add memo, blob, formatted memo, OLE and graphic fields; 10 to 12 hold
// every type.
const std::vector<Layout> &layouts() {
  static const std::vector<Layout> all = {
      {"customer", 1, {{0x06, 8, "CustNo", Gen::Id, false}, {0x01, 30, "Company", Gen::Company, false},
                       {0x01, 30, "Addr1", Gen::Street, true}, {0x01, 15, "City", Gen::City, false},
                       {0x01, 2, "State", Gen::State, false}, {0x01, 10, "Zip", Gen::Zip, true},
                       {0x01, 15, "Phone", Gen::Phone, true}, {0x05, 8, "Balance", Gen::Amount, false},
                       {0x02, 4, "Since", Gen::OldDate, true}}},
      {"parts", 1, {{0x06, 8, "PartNo", Gen::Id, false}, {0x06, 8, "VendorNo", Gen::Quantity, false},
                    {0x01, 30, "Description", Gen::Text, false}, {0x06, 8, "OnHand", Gen::Quantity, false},
                    {0x06, 8, "OnOrder", Gen::Quantity, true}, {0x05, 8, "Cost", Gen::Price, false},
                    {0x05, 8, "ListPrice", Gen::Price, false}}},
      {"towns", 2, {{0x01, 2, "St", Gen::State, false}, {0x01, 20, "Town", Gen::City, false},
                    {0x02, 4, "Founded", Gen::OldDate, true}, {0x03, 2, "Wards", Gen::Small, true},
                    {0x06, 8, "Pop", Gen::Quantity, false}}},
      {"dates", 1, {{0x03, 2, "Id", Gen::Id, false}, {0x02, 4, "Born", Gen::BirthDate, false},
                    {0x02, 4, "Married", Gen::OldDate, true}, {0x02, 4, "Moved", Gen::RecentDate, true},
                    {0x03, 2, "Age", Gen::Small, false}}},
      {"contacts", 2, {{0x01, 15, "First", Gen::FirstName, false}, {0x01, 20, "Last", Gen::LastName, false},
                       {0x01, 30, "Street", Gen::Street, true}, {0x01, 20, "City", Gen::City, false},
                       {0x01, 2, "State", Gen::State, false}, {0x01, 5, "Zip", Gen::Zip, true},
                       {0x01, 14, "Phone", Gen::Phone, true}, {0x01, 40, "Email", Gen::Email, true}}},
      {"items", 2, {{0x06, 8, "OrderNo", Gen::Id, false}, {0x06, 8, "ItemNo", Gen::Quantity, false},
                    {0x06, 8, "PartNo", Gen::Quantity, false}, {0x06, 8, "Qty", Gen::Quantity, false},
                    {0x06, 8, "Discount", Gen::Weight, true}}},
      {"notes", 1, {{0x06, 8, "NoteNo", Gen::Id, false}, {0x01, 40, "Title", Gen::Title, false},
                    {0x0C, 60, "Body", Gen::Memo, true}, {0x01, 25, "Author", Gen::LastName, false},
                    {0x02, 4, "Written", Gen::RecentDate, false}, {0x0D, 10, "Attach", Gen::Blob, true}}},
      {"catalog", 1, {{0x01, 12, "Sku", Gen::Code, false}, {0x01, 40, "Title", Gen::Title, false},
                      {0x03, 2, "Pages", Gen::Small, false}, {0x05, 8, "Price", Gen::Price, false},
                      {0x10, 10, "Cover", Gen::Blob, true}, {0x0E, 30, "Blurb", Gen::Memo, true}}},
      {"stock", 1, {{0x01, 8, "Item", Gen::Code, false}, {0x01, 33, "Description", Gen::Text, false},
                    {0x03, 2, "Bin", Gen::Small, false}, {0x04, 4, "Count", Gen::Count, false},
                    {0x06, 8, "Weight", Gen::Weight, false}, {0x03, 2, "Reorder", Gen::Small, true},
                    {0x01, 6, "Unit", Gen::Code, true}}},
      {"places", 2, {{0x01, 2, "State", Gen::State, false}, {0x01, 20, "City", Gen::City, false},
                     {0x01, 15, "County", Gen::LastName, true}, {0x04, 4, "Population", Gen::Quantity, false},
                     {0x06, 8, "Area", Gen::Weight, true}}},
      {"orders", 1, {{0x16, 4, "OrderNo", Gen::Id, false}, {0x04, 4, "CustNo", Gen::Count, false},
                     {0x02, 4, "SaleDate", Gen::RecentDate, false}, {0x02, 4, "ShipDate", Gen::RecentDate, true},
                     {0x14, 4, "ShipTime", Gen::TimeOfDay, true}, {0x09, 1, "Paid", Gen::Flag, false},
                     {0x05, 8, "Total", Gen::Amount, false}, {0x06, 8, "Tax", Gen::Price, true},
                     {0x01, 6, "Terms", Gen::Code, true}}},
      {"staff", 1, {{0x16, 4, "EmpNo", Gen::Id, false}, {0x01, 15, "First", Gen::FirstName, false},
                    {0x01, 20, "Last", Gen::LastName, false}, {0x02, 4, "Hired", Gen::RecentDate, false},
                    {0x05, 8, "Salary", Gen::Price, false}, {0x02, 4, "Born", Gen::BirthDate, true},
                    {0x03, 2, "Ext", Gen::Small, true}, {0x18, 8, "Badge", Gen::Raw, false}}},
      {"events", 1, {{0x16, 4, "EventNo", Gen::Id, false}, {0x01, 30, "Name", Gen::Title, false},
                     {0x15, 8, "Starts", Gen::Stamp, false}, {0x14, 4, "Opens", Gen::TimeOfDay, true},
                     {0x04, 4, "Seats", Gen::Count, false}, {0x0C, 40, "Notes", Gen::Memo, true},
                     {0x10, 10, "Poster", Gen::Blob, true}, {0x05, 8, "Fee", Gen::Price, true}}},
      {"ledger", 1, {{0x04, 4, "EntryNo", Gen::Id, false}, {0x02, 4, "Posted", Gen::RecentDate, false},
                     {0x01, 10, "Account", Gen::Code, false}, {0x17, 2, "Amount", Gen::Bcd, false},
                     {0x17, 4, "Balance", Gen::Bcd, true}, {0x01, 40, "Memo", Gen::Text, true},
                     {0x09, 1, "Cleared", Gen::Flag, false}}},
      {"readings", 2, {{0x01, 4, "Station", Gen::Code, false}, {0x15, 8, "Taken", Gen::Stamp, false},
                       {0x06, 8, "Temp", Gen::Amount, false}, {0x03, 2, "Humidity", Gen::Small, false},
                       {0x03, 2, "Wind", Gen::Small, true}, {0x06, 8, "Rain", Gen::Weight, true},
                       {0x09, 1, "Checked", Gen::Flag, false}}},
      {"flags", 1, {{0x04, 4, "Id", Gen::Id, false}, {0x09, 1, "Active", Gen::Flag, false},
                    {0x03, 2, "Level", Gen::Small, false}, {0x09, 1, "Member", Gen::Flag, true},
                    {0x03, 2, "Year", Gen::Year, false}, {0x09, 1, "Mailed", Gen::Flag, true},
                    {0x04, 4, "Points", Gen::Count, false}}},
  };
  return all;
}

// Layouts the reading was not first built for: rising IDs of every integer width, short codes
// that fill their field before a text, measurements of wide range. Each is built from two sets of
// seeds: "fresh" for tuning, "held" kept out of it.
const std::vector<Layout> &freshLayouts() {
  static const std::vector<Layout> all = {
      {"assays", 1, {{0x16, 4, "AssayNo", Gen::Id, false}, {0x01, 3, "Lab", Gen::Code3, false},
                     {0x01, 60, "Sample", Gen::Sentence, false}, {0x06, 8, "Conc", Gen::Measure, false},
                     {0x06, 8, "Limit", Gen::Measure, true}, {0x02, 4, "Taken", Gen::RecentDate, false},
                     {0x06, 8, "Recovery", Gen::Share, false}}},
      {"accounts", 2, {{0x01, 3, "Cur", Gen::Code3, false}, {0x01, 13, "Label", Gen::Label, false},
                       {0x06, 8, "Balance", Gen::Balance, false}, {0x02, 4, "Opened", Gen::OldDate, true},
                       {0x03, 2, "Branch", Gen::Small, false}}},
      {"species", 1, {{0x06, 8, "TaxonNo", Gen::SteppedId, false}, {0x01, 3, "Grp", Gen::Code3, false},
                      {0x01, 60, "Name", Gen::Sentence, false}, {0x06, 8, "LC50", Gen::Measure, false},
                      {0x06, 8, "EC50", Gen::Measure, true}, {0x06, 8, "Kow", Gen::Measure, false}}},
      {"meters", 1, {{0x04, 4, "MeterNo", Gen::SteppedId, false}, {0x14, 4, "Read", Gen::TimeOfDay, false},
                     {0x06, 8, "Value", Gen::Measure, false}, {0x04, 4, "Pulses", Gen::Count, false},
                     {0x09, 1, "Valid", Gen::Flag, false}}},
      {"members", 2, {{0x01, 3, "Club", Gen::Code3, false}, {0x01, 15, "First", Gen::FirstName, false},
                      {0x01, 20, "Last", Gen::LastName, false}, {0x01, 13, "Phone", Gen::Phone, true},
                      {0x02, 4, "Joined", Gen::RecentDate, false}}},
      {"tickets", 1, {{0x04, 4, "TicketNo", Gen::Id, false}, {0x01, 3, "Queue", Gen::Code3, false},
                      {0x01, 13, "Owner", Gen::LastName, false}, {0x15, 8, "Opened", Gen::Stamp, false},
                      {0x03, 2, "Prio", Gen::Small, false}, {0x01, 60, "Summary", Gen::Text, true}}},
      {"rates", 2, {{0x02, 4, "Day", Gen::RecentDate, false}, {0x01, 3, "Cur", Gen::Code3, false},
                    {0x06, 8, "Rate", Gen::Measure, false}, {0x06, 8, "Spread", Gen::Share, false}}},
  };
  return all;
}

int typeEra(uint8_t type) {
  switch (type) {
    case 0x01: case 0x02: case 0x03: case 0x05: case 0x06: return 0;
    case 0x0C: case 0x0D: case 0x0E: case 0x0F: case 0x10: return 1;
    default: return 2;
  }
}

int versionEra(uint8_t version) { return version <= 4 ? 0 : version <= 9 ? 1 : 2; }

bool layoutFits(const Layout &l, uint8_t version) {
  for (const Column &c : l.columns)
    if (typeEra(c.type) > versionEra(version)) return false;
  return true;
}

size_t descriptorEnd(uint8_t version, size_t fields) { return (version <= 4 ? 0x58 : 0x78) + 2 * fields; }

std::string upper(std::string s) {
  for (char &c : s)
    if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
  return s;
}

std::vector<ScoreField> fieldsOf(const std::vector<pdxtest::WalkedField> &walked) {
  std::vector<ScoreField> out;
  uint32_t off = 0;
  for (const pdxtest::WalkedField &w : walked) {
    ScoreField f;
    f.type = w.type;
    f.offset = off;
    f.width = w.width;
    f.lenByte = w.lenByte;
    f.name = w.name;
    off += w.width;
    out.push_back(f);
  }
  return out;
}

// One built table, with its .MB when it has memo fields.
pdxtest::TableBuilder buildTable(const Layout &l, uint8_t version, uint8_t blockCode, uint32_t seed, Bytes &memoFile) {
  pdxtest::TableBuilder t;
  t.version(version).blockSizeCode(blockCode).tableName(std::string(l.name) + ".DB");
  for (const Column &c : l.columns) t.field(c.type, c.len, c.name);
  const uint32_t perBlock = std::max<uint32_t>(1, (t.blockSize() - 6) / t.recordSize());
  const uint32_t blocks = 2 + seed % 7;
  const uint32_t records = std::min<uint32_t>(2500, std::max<uint32_t>(12, perBlock * blocks - seed % perBlock));
  Rng rng(seed);
  pdxtest::MemoFileBuilder memo;
  bool memoFields = false;
  for (uint32_t row = 0; row < records; ++row) {
    std::vector<Bytes> values;
    for (const Column &c : l.columns) {
      values.push_back(valueOf(c, row, rng, memo));
      memoFields = memoFields || typeEra(c.type) == 1;
    }
    t.values(values);
  }
  memoFile = memoFields ? memo.bytes() : Bytes();
  return t;
}

// A table of the built suite before its damage.
struct BuiltTable {
  const Layout *layout = nullptr;
  uint8_t version = 0;
  std::string stem;  // "built/<layout>-v<version>-<KiB>k/"
  std::string base;  // its file name without extension
  std::vector<FieldSpec> fields;
  Bytes table, memo;
  Truth truth;
};

// stem: "built/", or for the fresh layouts "fresh/" or "held/"; the seeds run from seedBase.
std::vector<BuiltTable> builtTables(const std::vector<Layout> &from, const char *stem, uint32_t seedBase) {
  static const uint8_t kVersions[] = {3, 4, 5, 7, 9, 10, 11, 12};
  static const uint8_t kBlockCodes[] = {1, 2, 4, 8, 16, 32};
  std::vector<BuiltTable> out;
  uint32_t serial = seedBase;
  for (const Layout &l : from) {
    for (uint8_t version : kVersions) {
      if (!layoutFits(l, version)) continue;
      ++serial;
      uint8_t code = kBlockCodes[serial % 6];
      uint32_t recordSize = 0;
      for (const Column &c : l.columns) recordSize += c.type == 0x17 ? 17 : c.len;
      while (code < 32 && ((uint32_t)code * 1024 - 6) / recordSize < 3) code = (uint8_t)(code * 2);
      BuiltTable b;
      const pdxtest::TableBuilder t = buildTable(l, version, code, serial, b.memo);
      b.layout = &l;
      b.version = version;
      b.stem = std::string(stem) + l.name + "-v" + std::to_string(version) + "-" + std::to_string(code) + "k/";
      b.base = upper(l.name);
      b.fields = t.fields();
      b.table = t.build();
      b.truth.fields = fieldsOf(pdxtest::walkTable(b.table).fields);
      b.truth.records = t.records();
      out.push_back(b);
    }
  }
  return out;
}

// Witnesses: "none", "witness" (a .PX, and a .VAL from version 9 on, that describe the table)
// or "other" (the .VAL and .PX of a table of another layout, under this table's name).
Case builtCase(const BuiltTable &b, const BuiltTable &other, bool namesKept, const std::string &witnesses) {
  Case c;
  const std::string damage = namesKept ? "names/" : "lost/";
  c.name = b.stem + damage + witnesses;
  Bytes damaged = b.table;
  memset(damaged.data(), 0, std::min(namesKept ? descriptorEnd(b.version, b.fields.size()) : 2048, damaged.size()));
  c.files.push_back({b.base + ".DB", damaged});
  if (!b.memo.empty()) c.files.push_back({b.base + ".MB", b.memo});
  const BuiltTable *w = witnesses == "witness" ? &b : witnesses == "other" ? &other : nullptr;
  const bool val = w && (w != &b || b.version >= 9);
  if (val) c.files.push_back({b.base + ".VAL", pdxtest::buildValFile(w->fields, "C:\\DATA\\" + w->base + ".DB")});
  if (w) c.files.push_back({b.base + ".PX", pdxtest::buildPrimaryIndex(w->table, w->layout->keyFields)});
  c.truth = b.truth;
  c.truth.valCovers = val && w == &b;
  c.truth.valExpected = c.truth.valCovers;
  c.truth.namesWitness = namesKept || c.truth.valCovers;
  if (witnesses == "other") c.baseline = b.stem + damage + "none";
  return c;
}

void addBuiltCases(std::vector<Case> &out) {
  // The fresh layouts, header lost and no witness.
  for (const char *stem : {"fresh/", "held/"})
    for (const BuiltTable &b : builtTables(freshLayouts(), stem, stem[0] == 'f' ? 1000 : 7003))
      out.push_back(builtCase(b, b, false, "none"));
  const std::vector<BuiltTable> tables = builtTables(layouts(), "built/", 0);
  for (size_t i = 0; i < tables.size(); ++i) {
    // The witnesses of a table of another layout, some tables on.
    size_t j = (i + 7) % tables.size();
    while (tables[j].layout == tables[i].layout && j != i) j = (j + 1) % tables.size();
    for (bool namesKept : {true, false})
      for (const char *w : {"none", "witness", "other"}) out.push_back(builtCase(tables[i], tables[j], namesKept, w));
  }
}

// ---------------------------------------------------------------------------------------------
// The real tables.

uint16_t le16(const Bytes &b, size_t off) { return off + 2 <= b.size() ? (uint16_t)(b[off] | (b[off + 1] << 8)) : 0; }

// Where the names area of a healthy header begins, and the field IDs that follow the names
// (1 to n for versions 3 and 4, which keep none).
size_t namesStart(const pdxtest::WalkedTable &t) {
  const size_t n = t.fields.size();
  return (t.version <= 4 ? 0x58 : 0x78) + 6 * n + 4 + (t.version == 12 ? 261 : 79);
}

std::vector<uint16_t> fieldIds(const Bytes &file, const pdxtest::WalkedTable &t) {
  std::vector<uint16_t> ids;
  size_t p = namesStart(t);
  for (const pdxtest::WalkedField &f : t.fields) p += f.name.size() + 1;
  for (size_t i = 0; i < t.fields.size(); ++i)
    ids.push_back(t.version <= 4 || p + 2 * i + 2 > t.headerSize ? (uint16_t)(i + 1) : le16(file, p + 2 * i));
  return ids;
}

// A .VAL describes the table when its field table holds, for every field, an entry of the
// field's ID with its type, length byte and name. checks: its count of check records.
bool valDescribes(const Bytes &val, const pdxtest::WalkedTable &t, const std::vector<uint16_t> &ids, size_t &checks) {
  checks = val.size() > 2 ? val[2] : 0;
  const size_t at = le16(val, 9);
  const size_t n = le16(val, at);
  if (at == 0 || at + 6 + 4 * n > val.size()) return false;
  size_t p = at + 6 + 4 * n;
  while (p < val.size() && val[p] != 0) ++p;  // the table path
  while (p < val.size() && val[p] == 0) ++p;
  std::vector<std::string> names;
  for (size_t i = 0; i < n && p < val.size(); ++i) {
    std::string name;
    while (p < val.size() && val[p] != 0) name.push_back((char)val[p++]);
    ++p;
    names.push_back(name);
  }
  for (size_t f = 0; f < t.fields.size(); ++f) {
    bool found = false;
    for (size_t i = 0; i < n && !found; ++i)
      found = le16(val, at + 6 + 2 * i) == ids[f] && val[at + 6 + 2 * n + 2 * i] == t.fields[f].type &&
              val[at + 6 + 2 * n + 2 * i + 1] == t.fields[f].lenByte && i < names.size() &&
              names[i] == t.fields[f].name;
    if (!found) return false;
  }
  return !t.fields.empty();
}

// The records of the intact table that lie wholly past the zeroed bytes.
std::vector<Bytes> survivors(const pdxtest::WalkedTable &t, size_t damaged, size_t &lost) {
  std::vector<Bytes> out;
  size_t r = 0;
  lost = 0;
  for (size_t i = 0; i < t.chain.size(); ++i) {
    const size_t base = (size_t)t.headerSize + (size_t)(t.chain[i] - 1) * t.blockSize();
    for (uint32_t k = 0; k < t.held[i]; ++k, ++r) {
      if (base + 6 + (size_t)k * t.recordSize >= damaged) out.push_back(t.records[r]);
      else ++lost;
    }
  }
  return out;
}

bool hasExtension(const std::string &name, const char *ext) {
  return name.size() >= strlen(ext) && upper(name.substr(name.size() - strlen(ext))) == ext;
}

struct RealBase {
  std::string name;  // the table's test name
  std::string file;  // its file name
  Bytes table;
  std::vector<CaseFile> siblings;
  const CaseFile *sibling(const char *ext) const {
    for (const CaseFile &f : siblings)
      if (hasExtension(f.name, ext)) return &f;
    return nullptr;
  }
};

std::string stemOf(const std::string &file) { return file.substr(0, file.find_last_of('.')); }

// The case of one real table with its damage; witnesses: "all", "memo", "other" or "cut".
bool realCase(const RealBase &b, const RealBase *other, size_t damage, const std::string &witnesses, Case &c) {
  const pdxtest::WalkedTable t = pdxtest::walkTable(b.table);
  if (!t.error.empty() || t.loops) return false;
  c.name = "real/" + b.name + "/" + std::to_string(damage) + "/" + witnesses;
  Bytes damaged = b.table;
  memset(damaged.data(), 0, std::min(damage, damaged.size()));
  c.files.push_back({b.file, damaged});
  const CaseFile *val = b.sibling(".VAL"), *px = b.sibling(".PX");
  for (const CaseFile &s : b.siblings)
    if (&s != val && &s != px) c.files.push_back(s);
  if (witnesses == "all") {
    if (val) c.files.push_back(*val);
    if (px) c.files.push_back(*px);
  } else if (witnesses == "cut") {
    if (!val && !px) return false;
    for (const CaseFile *s : {val, px})
      if (s) c.files.push_back({s->name, Bytes(s->bytes.begin(), s->bytes.begin() + (long)(s->bytes.size() / 2))});
  } else if (witnesses == "other") {
    if (!other) return false;
    for (const char *ext : {".VAL", ".PX"})
      if (const CaseFile *s = other->sibling(ext)) c.files.push_back({stemOf(b.file) + ext, s->bytes});
  }
  c.truth.fields = fieldsOf(t.fields);
  c.truth.records = survivors(t, damage, c.truth.lostToDamage);
  const std::vector<uint16_t> ids = fieldIds(b.table, t);
  size_t checks = 0;
  const bool describes = val && witnesses == "all" && valDescribes(val->bytes, t, ids, checks);
  c.truth.namesWitness = namesStart(t) >= damage || describes;
  c.truth.valCovers = describes;
  c.truth.valExpected = describes && checks > 0;
  if (witnesses == "other" || witnesses == "cut") c.baseline = "real/" + b.name + "/" + std::to_string(damage) + "/memo";
  return true;
}

void addRealCases(std::vector<Case> &out) {
  std::vector<RealBase> bases;
  for (const pdxtest::RealTable &r : pdxtest::loadRealTables()) {
    RealBase b;
    b.name = r.testName;
    b.file = r.localPath.substr(r.localPath.find_last_of('/') + 1);
    b.table = pdxtest::readFile(pdxtest::fixturePath(r.localPath));
    const std::string dir = r.localPath.substr(0, r.localPath.find_last_of('/') + 1);
    for (const std::string &s : r.siblings) b.siblings.push_back({s, pdxtest::readFile(pdxtest::fixturePath(dir + s))});
    if (!b.table.empty()) bases.push_back(b);
  }
  for (size_t i = 0; i < bases.size(); ++i) {
    // The witnesses of another table: the next one that has a .VAL or a .PX.
    const RealBase *other = nullptr;
    for (size_t k = 1; k < bases.size() && !other; ++k) {
      const RealBase &o = bases[(i + k) % bases.size()];
      if (o.sibling(".VAL") || o.sibling(".PX")) other = &o;
    }
    for (size_t damage : {2048u, 512u})
      for (const char *w : {"all", "memo", "other", "cut"}) {
        Case c;
        if (realCase(bases[i], other, damage, w, c)) out.push_back(c);
      }
  }
}

// ---------------------------------------------------------------------------------------------
// Repair and score.

struct Outcome {
  int code = 0;
  RecoveryScore score;
  std::vector<ScoreField> repaired;
  bool layoutRight = false, namesRight = false, valWritten = false;
  std::string layoutMiss, namesMiss;
  std::string failure;  // empty when the repair ended with a result
  uint32_t recordSize = 0;  // of the repaired table; 0 when there is none
};

// A name as the report shows it: bytes outside printable ASCII as \xNN.
std::string printable(const std::string &name) {
  std::string out;
  for (unsigned char ch : name) {
    char buf[8];
    snprintf(buf, sizeof buf, ch >= 32 && ch < 127 ? "%c" : "\\x%02X", ch);
    out += buf;
  }
  return out;
}

std::string fieldText(const ScoreField &f) {
  char buf[64];
  snprintf(buf, sizeof buf, "%02X:%u@%u", f.type, (unsigned)(f.type == 0x17 ? f.lenByte : f.width), f.offset);
  return buf;
}

// What the repaired layout holds at the place of a source field.
std::string readAs(const ScoreField &f, const std::vector<ScoreField> &repaired) {
  for (const ScoreField &r : repaired)
    if (r.offset <= f.offset && f.offset < r.offset + r.width) return fieldText(r);
  return "nothing";
}

void compareLayouts(const Truth &truth, Outcome &o) {
  const std::vector<ScoreField> &want = truth.fields, &got = o.repaired;
  o.layoutRight = want.size() == got.size();
  o.namesRight = want.size() == got.size();
  if (want.size() != got.size())
    o.layoutMiss = " " + std::to_string(got.size()) + " fields for " + std::to_string(want.size()) + ";";
  int layoutShown = 0, namesShown = 0;
  for (size_t i = 0; i < std::min(want.size(), got.size()); ++i) {
    const bool same = want[i].type == got[i].type && want[i].lenByte == got[i].lenByte && want[i].offset == got[i].offset;
    const bool nameSame = got[i].name == want[i].name;
    if (!nameSame) {
      o.namesRight = false;
      if (namesShown++ < 6) o.namesMiss += " " + printable(got[i].name) + "/" + printable(want[i].name);
    }
    if (!same || (truth.namesWitness && !nameSame)) {
      o.layoutRight = false;
      if (layoutShown++ < 6)
        o.layoutMiss += " " + printable(want[i].name) + " " + fieldText(want[i]) +
                        (same ? " named " + printable(got[i].name) : " as " + fieldText(got[i]));
    }
  }
}

bool valBeside(const std::string &subfolder, const std::string &tableFile) {
  const std::string want = upper(stemOf(tableFile)) + ".VAL";
  for (const std::string &n : pdxtest::listDir(subfolder))
    if (upper(n) == want) return true;
  return false;
}

// The case's files in folder/src, and an empty folder/out.
void prepareCase(const Case &c, const std::string &folder) {
  pdxtest::removeTree(folder);
  CreateDirectoryA(folder.c_str(), nullptr);
  CreateDirectoryA((folder + "/src").c_str(), nullptr);
  CreateDirectoryA((folder + "/out").c_str(), nullptr);
  for (const CaseFile &f : c.files) pdxtest::writeFile(folder + "/src/" + f.name, f.bytes);
}

// Reads what the repair wrote and scores it against the truth.
void scoreCase(const Case &c, const std::string &folder, Outcome &o) {
  const std::string out = folder + "/out";
  std::vector<Bytes> records;
  for (const std::string &name : pdxtest::listDir(out)) {
    const std::string sub = out + "/" + name;
    if (name.compare(0, 10, "Recovered ") != 0 || !pdxtest::isDirectory(sub)) continue;
    const Bytes table = pdxtest::readFile(sub + "/" + c.files[0].name);
    const pdxtest::WalkedTable t = pdxtest::walkTable(table);
    if (t.error.empty()) {
      o.repaired = fieldsOf(t.fields);
      o.recordSize = t.recordSize;
      records = t.records;
    }
    o.valWritten = valBeside(sub, c.files[0].name);
  }
  o.score = pdxtest::scoreRecovery(c.truth.fields, c.truth.records, o.repaired, records);
  compareLayouts(c.truth, o);
}

// A repair runs in a child process of its own, so that a crash or a hang is a miss of its case
// and not the end of the run; the child hands its result code back through a pipe.
const unsigned kCaseLimitSeconds = 60;

struct Child {
  pid_t pid = -1;
  int pipe = -1;
  size_t index = 0;
};

Child startRepair(const Case &c, const std::string &folder, bool log, size_t index) {
  Child child;
  child.index = index;
  int fds[2];
  if (pipe(fds) != 0) return child;
  fflush(nullptr);
  child.pid = fork();
  if (child.pid == 0) {
    close(fds[0]);
    alarm(kCaseLimitSeconds);
    static const volatile unsigned char noBreak = 0;
    SetBreakFlag(&noBreak);
    const std::string logFile = folder + "/repair.log";
    const int32_t code = FileRecover((folder + "/src/" + c.files[0].name).c_str(), (folder + "/out").c_str(), 0,
                                     nullptr, nullptr, 0, log ? logFile.c_str() : nullptr);
    const ssize_t written = write(fds[1], &code, sizeof code);
    // exit, not _exit: the library removes its temporary files as it unloads.
    exit(written == (ssize_t)sizeof code ? 0 : 1);
  }
  close(fds[1]);
  child.pipe = fds[0];
  return child;
}

// The result of an ended child; failure says why it gave none.
void endRepair(const Child &child, int status, Outcome &o) {
  int32_t code = 0;
  const bool read = ::read(child.pipe, &code, sizeof code) == (ssize_t)sizeof code;
  close(child.pipe);
  o.code = code;
  if (WIFSIGNALED(status))
    o.failure = WTERMSIG(status) == SIGALRM ? "no end within " + std::to_string(kCaseLimitSeconds) + " s"
                                            : "killed by signal " + std::to_string(WTERMSIG(status));
  else if (!read)
    o.failure = "no result";
}

std::string caseFolder(const std::string &root, const Case &c) {
  std::string folder = c.name;
  for (char &ch : folder)
    if (ch == '/') ch = '_';
  return root + "/" + folder;
}

// Repairs every case, up to jobs at once, and scores each as it ends.
// Every case's files are written first and their bytes let go, so that each child is forked from
// a small process.
std::vector<Outcome> runCases(std::vector<Case> &cases, const std::string &root, bool keep, unsigned jobs) {
  std::vector<Outcome> outcomes(cases.size());
  for (Case &c : cases) {
    prepareCase(c, caseFolder(root, c));
    for (CaseFile &f : c.files) Bytes().swap(f.bytes);
  }
  malloc_trim(0);
  std::map<pid_t, Child> running;
  size_t next = 0, done = 0;
  const bool progress = isatty(2);
  while (done < cases.size()) {
    while (next < cases.size() && running.size() < jobs) {
      const std::string folder = caseFolder(root, cases[next]);
      const Child child = startRepair(cases[next], folder, keep, next);
      if (child.pid > 0) {
        running[child.pid] = child;
      } else {
        outcomes[next].failure = "no child process";
        ++done;
      }
      ++next;
    }
    if (running.empty()) continue;
    int status = 0;
    const pid_t pid = waitpid(-1, &status, 0);
    auto it = running.find(pid);
    if (it == running.end()) continue;
    const Child child = it->second;
    running.erase(it);
    const std::string folder = caseFolder(root, cases[child.index]);
    endRepair(child, status, outcomes[child.index]);
    scoreCase(cases[child.index], folder, outcomes[child.index]);
    if (!keep) pdxtest::removeTree(folder);
    ++done;
    if (progress) fprintf(stderr, "\r%zu of %zu cases", done, cases.size());
  }
  if (progress) fprintf(stderr, "\n");
  return outcomes;
}

// ---------------------------------------------------------------------------------------------
// The report.

struct Group {
  const char *title;
  bool (*member)(const Case &);
  bool real;  // figures of the real tables: also the mean per table
};

bool has(const Case &c, const char *part) { return c.name.find(part) != std::string::npos; }

const std::vector<Group> &groups() {
  static const std::vector<Group> all = {
      {"built suite, all cases but another table's witnesses",
       [](const Case &c) { return has(c, "built/") && !has(c, "/other"); }, false},
      {"built, names area kept",
       [](const Case &c) { return has(c, "built/") && has(c, "/names/") && !has(c, "/other"); }, false},
      {"built, first 2048 bytes lost",
       [](const Case &c) { return has(c, "built/") && has(c, "/lost/") && !has(c, "/other"); }, false},
      {"built, data alone", [](const Case &c) { return has(c, "built/") && has(c, "/none"); }, false},
      {"built, with .VAL/.PX", [](const Case &c) { return has(c, "built/") && has(c, "/witness"); }, false},
      {"built, another table's .VAL/.PX", [](const Case &c) { return has(c, "built/") && has(c, "/other"); }, false},
      {"fresh layouts, tuning seeds, header lost, data alone", [](const Case &c) { return has(c, "fresh/"); }, true},
      {"fresh layouts, held-out seeds, header lost, data alone", [](const Case &c) { return has(c, "held/"); }, true},
      {"real, a .VAL that covers the table (2048 and 512, all siblings)",
       [](const Case &c) { return has(c, "real/") && has(c, "/all") && c.truth.valCovers; }, true},
      {"real, all siblings (2048 and 512)", [](const Case &c) { return has(c, "real/") && has(c, "/all"); }, true},
      {"real, names area only (512, .VAL/.PX removed)",
       [](const Case &c) { return has(c, "real/") && has(c, "/512/memo"); }, true},
      {"real, no schema witness (2048, .MB only)",
       [](const Case &c) { return has(c, "real/") && has(c, "/2048/memo"); }, true},
  };
  return all;
}

std::string pct(size_t part, size_t whole) {
  return pdxtest::scorePercent(RecoveryScore::share(part, whole)) + "% (" + std::to_string(part) + " of " +
         std::to_string(whole) + ")";
}

std::string unreadFields(const Case &c, const Outcome &o) {
  std::string s;
  int shown = 0;
  for (size_t i = 0; i < c.truth.fields.size() && i < o.score.readable.size(); ++i) {
    if (o.score.readable[i]) continue;
    if (shown++ == 8) {
      s += " ...";
      break;
    }
    s += " " + printable(c.truth.fields[i].name) + " " + fieldText(c.truth.fields[i]) + " as " + readAs(c.truth.fields[i], o.repaired);
  }
  return s;
}

std::string resultText(const Outcome &o) {
  if (!o.failure.empty()) return " " + o.failure;
  return o.code == PDX_OK ? "" : " result " + std::to_string(o.code);
}

typedef std::vector<std::pair<const Case *, const Outcome *>> Members;

void reportRecords(const Group &g, const Members &m) {
  RecoveryScore total;
  for (const auto &p : m) total += p.second->score;
  printf("%s: %s, %zu cases\n", g.title, pct(total.allRightRecords, total.sourceRecords).c_str(), m.size());
  for (const auto &p : m)
    if (p.second->score.allRightRecords < p.second->score.sourceRecords)
      printf("  MISS %s: %zu of %zu records not all right%s;%s\n", p.first->name.c_str(),
             p.second->score.sourceRecords - p.second->score.allRightRecords, p.second->score.sourceRecords,
             resultText(*p.second).c_str(), unreadFields(*p.first, *p.second).c_str());
}

const char *typeName(uint8_t type) {
  switch (type) {
    case 0x01: return "alpha";
    case 0x02: return "date";
    case 0x03: return "short";
    case 0x04: return "long";
    case 0x05: return "currency";
    case 0x06: return "number";
    case 0x09: return "logical";
    case 0x0C: return "memo";
    case 0x0D: return "blob";
    case 0x0E: return "fmtmemo";
    case 0x0F: return "ole";
    case 0x10: return "graphic";
    case 0x14: return "time";
    case 0x15: return "timestamp";
    case 0x16: return "autoinc";
    case 0x17: return "bcd";
    case 0x18: return "bytes";
    default: return "other";
  }
}

// The source fields no repaired field reads, by type, over the group's cases.
void reportUnreadByType(const Members &m) {
  std::map<uint8_t, std::pair<size_t, size_t>> byType;  // unread, all
  for (const auto &p : m)
    for (size_t i = 0; i < p.first->truth.fields.size() && i < p.second->score.readable.size(); ++i) {
      auto &t = byType[p.first->truth.fields[i].type];
      t.first += p.second->score.readable[i] ? 0 : 1;
      ++t.second;
    }
  std::string line;
  for (const auto &t : byType)
    if (t.second.first)
      line += std::string(" ") + typeName(t.first) + " " + std::to_string(t.second.first) + "/" + std::to_string(t.second.second);
  if (!line.empty()) printf("  fields not read, by type (unread/all):%s\n", line.c_str());
}

void reportValues(const Group &g, const Members &m) {
  RecoveryScore total;
  double meanSum = 0;
  size_t tables = 0;
  for (const auto &p : m) {
    total += p.second->score;
    if (p.second->score.values == 0) continue;
    meanSum += p.second->score.valueShare();
    ++tables;
  }
  printf("%s: %s", g.title, pct(total.valuesRecovered, total.values).c_str());
  if (g.real) printf(", mean per table %s%% over %zu cases (a table, one damage)", pdxtest::scorePercent(tables ? meanSum / tables : 1).c_str(), tables);
  printf("\n");
  reportUnreadByType(m);
  for (const auto &p : m)
    if (p.second->score.valuesRecovered < p.second->score.values)
      printf("  MISS %s: %s%s;%s\n", p.first->name.c_str(),
             pct(p.second->score.valuesRecovered, p.second->score.values).c_str(), resultText(*p.second).c_str(),
             unreadFields(*p.first, *p.second).c_str());
}

uint32_t recordSizeOf(const std::vector<ScoreField> &fields) {
  return fields.empty() ? 0 : fields.back().offset + fields.back().width;
}

void reportLayouts(const Group &g, const Members &m) {
  size_t right = 0, lengths = 0;
  for (const auto &p : m) {
    right += p.second->layoutRight ? 1 : 0;
    lengths += p.second->recordSize == recordSizeOf(p.first->truth.fields) ? 1 : 0;
  }
  printf("%s: %s; the record length right in %s\n", g.title, pct(right, m.size()).c_str(), pct(lengths, m.size()).c_str());
  for (const auto &p : m)
    if (!p.second->layoutRight)
      printf("  MISS %s:%s%s\n", p.first->name.c_str(), resultText(*p.second).c_str(), p.second->layoutMiss.c_str());
}

void reportNames(const Group &g, const Members &m) {
  size_t due = 0, right = 0, anyRight = 0;
  for (const auto &p : m) {
    anyRight += p.second->namesRight ? 1 : 0;
    if (!p.first->truth.namesWitness) continue;
    ++due;
    right += p.second->namesRight ? 1 : 0;
  }
  printf("%s: %s with a names witness; over every case %s\n", g.title, pct(right, due).c_str(),
         pct(anyRight, m.size()).c_str());
  for (const auto &p : m)
    if (p.first->truth.namesWitness && !p.second->namesRight)
      printf("  MISS %s: (got/true)%s%s\n", p.first->name.c_str(), resultText(*p.second).c_str(),
             p.second->namesMiss.empty() ? (" " + std::to_string(p.second->repaired.size()) + " fields for " +
                                            std::to_string(p.first->truth.fields.size())).c_str()
                                         : p.second->namesMiss.c_str());
}

void reportVal(const Group &g, const Members &m) {
  size_t due = 0, written = 0;
  for (const auto &p : m) {
    if (!p.first->truth.valExpected) continue;
    ++due;
    written += p.second->valWritten ? 1 : 0;
  }
  printf("%s: %s where the old one describes the table\n", g.title, pct(written, due).c_str());
  for (const auto &p : m)
    if (p.first->truth.valExpected && !p.second->valWritten)
      printf("  MISS %s: no new .VAL%s\n", p.first->name.c_str(), resultText(*p.second).c_str());
}

void reportLying(const std::vector<Case> &cases, const std::vector<Outcome> &outcomes) {
  std::map<std::string, size_t> byName;
  for (size_t i = 0; i < cases.size(); ++i) byName[cases[i].name] = i;
  size_t compared = 0, worse = 0;
  std::string misses;
  for (size_t i = 0; i < cases.size(); ++i) {
    if (cases[i].baseline.empty()) continue;
    auto b = byName.find(cases[i].baseline);
    if (b == byName.end()) continue;
    ++compared;
    const RecoveryScore &s = outcomes[i].score, &base = outcomes[b->second].score;
    if (s.valuesRecovered >= base.valuesRecovered) continue;
    ++worse;
    misses += "  MISS " + cases[i].name + ": " + std::to_string(s.valuesRecovered) + " values for " +
              std::to_string(base.valuesRecovered) + " from the data alone" + resultText(outcomes[i]) + ";" +
              unreadFields(cases[i], outcomes[i]) + "\n";
  }
  printf("lying or cut .VAL/.PX: %zu of %zu cases read fewer values than the data alone\n%s", worse, compared,
         misses.c_str());
}

void report(const std::vector<Case> &cases, const std::vector<Outcome> &outcomes) {
  typedef void (*Section)(const Group &, const Members &);
  const std::pair<const char *, Section> sections[] = {
      {"Records with every value right", reportRecords}, {"Values right", reportValues},
      {"Layouts wholly right (type, length, place; names where witnessed)", reportLayouts},
      {"Names exact", reportNames}, {"New .VAL written", reportVal}};
  for (const auto &s : sections) {
    printf("\n== %s\n", s.first);
    for (const Group &g : groups()) {
      Members m;
      for (size_t i = 0; i < cases.size(); ++i)
        if (g.member(cases[i])) m.push_back({&cases[i], &outcomes[i]});
      if (!m.empty()) s.second(g, m);
    }
  }
  printf("\n== A lying witness\n");
  reportLying(cases, outcomes);
}

bool selected(const std::string &name, const std::vector<std::string> &filters) {
  if (filters.empty()) return true;
  for (const std::string &f : filters)
    if (name.find(f) != std::string::npos) return true;
  return false;
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<std::string> filters;
  std::string keep;
  const long processors = sysconf(_SC_NPROCESSORS_ONLN);
  unsigned jobs = (unsigned)std::min<long>(8, std::max<long>(1, processors));
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--cases" && i + 1 < argc) {
      filters = pdxtest::splitOn(argv[++i], ',');
    } else if (a == "--keep" && i + 1 < argc) {
      keep = argv[++i];
    } else if (a == "--jobs" && i + 1 < argc) {
      jobs = (unsigned)std::max(1, atoi(argv[++i]));
    } else {
      fprintf(stderr, "usage: pdxscore [--cases FILTER[,FILTER...]] [--keep DIR] [--jobs N]\n");
      return 0;
    }
  }
  std::vector<Case> all, cases;
  addBuiltCases(all);
  addRealCases(all);
  // A lying witness is measured against its baseline, which runs with it.
  std::vector<std::string> baselines;
  for (const Case &c : all)
    if (selected(c.name, filters) && !c.baseline.empty()) baselines.push_back(c.baseline);
  for (const Case &c : all)
    if (selected(c.name, filters) || std::find(baselines.begin(), baselines.end(), c.name) != baselines.end())
      cases.push_back(c);

  pdxtest::ScratchDir scratch;
  const std::string root = keep.empty() ? scratch.path() : keep;
  if (!keep.empty()) CreateDirectoryA(keep.c_str(), nullptr);
  all.clear();
  const std::vector<Outcome> outcomes = runCases(cases, root, !keep.empty(), jobs);
  printf("pdxscore: %zu cases\n", cases.size());
  report(cases, outcomes);
  return 0;
}
