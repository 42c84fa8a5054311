#include "StructureReport.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "LogLines.h"

namespace {

const char kPrefix[] = "Structure: ";
const char kSource[] = "Source: ";
const char kProtected[] = "Source: protected table";
const char kRecordSeparator[] = " | ";

struct TypeName {
  unsigned type;
  const char *name;
};

// A type missing here is still shown, by its hexadecimal number (see typeName).
const TypeName kTypeNames[] = {
    {0x01, "alpha"},     {0x02, "date"},      {0x03, "short"},          {0x04, "long"},
    {0x05, "currency"},  {0x06, "number"},    {0x09, "logical"},        {0x0C, "memo"},
    {0x0D, "blob"},      {0x0E, "formatted memo"}, {0x0F, "OLE"},       {0x10, "graphic"},
    {0x14, "time"},      {0x15, "timestamp"}, {0x16, "autoincrement"},  {0x17, "BCD"},
    {0x18, "bytes"},
};

bool startsWith(const std::string &text, const char *prefix) { return text.compare(0, strlen(prefix), prefix) == 0; }

// A whole decimal number of at most nine digits from text[at], which moves past it.
bool number(const std::string &text, size_t &at, unsigned &value, int base) {
  const size_t first = at;
  value = 0;
  // In base 10, nine digits reach 999,999,999, which fits in 32 bits; a tenth decimal digit makes
  // the read fail.
  while (at < text.size() && at - first < 9) {
    const char c = text[at];
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) break;
    value = value * (unsigned)base + (unsigned)digit;
    ++at;
  }
  return at > first && (at == text.size() || !(text[at] >= '0' && text[at] <= '9'));
}

}  // namespace

StructureReport StructureReport::fromLogText(const std::string &text) {
  StructureReport report;
  logLines::split(text, [&](const char *line, size_t length) { report.takeLine(line, length); });
  return report;
}

StructureReport StructureReport::fromLog(FILE *log) {
  StructureReport report;
  logLines::read(log, [&](const char *line, size_t length) { report.takeLine(line, length); });
  return report;
}

bool StructureReport::takeLine(const char *line, size_t length) {
  std::string text(line, length);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  // "%6s %s | %s %s": the level right-aligned, the time stamp (or nothing), the text, a blank.
  const size_t bar = text.find(kRecordSeparator);
  if (bar == std::string::npos) return false;
  const size_t level = text.find_first_not_of(' ');
  if (level >= bar || text.compare(level, 5, "INFO ") != 0) return false;
  text.erase(0, bar + strlen(kRecordSeparator));
  if (!text.empty() && text.back() == ' ') text.pop_back();
  if (startsWith(text, kProtected)) {
    protected_ = text.substr(strlen(kSource));
    return true;
  }
  if (!startsWith(text, kPrefix)) return false;
  return takeRecord(text.substr(strlen(kPrefix)));
}

bool StructureReport::takeRecord(const std::string &text) {
  if (text == "header trusted" || text == "header rebuilt") {
    // A later header record replaces an earlier one.
    header_ = text == "header trusted" ? Header::Trusted : Header::Rebuilt;
    return true;
  }
  if (startsWith(text, "witness ")) return takeWitness(text.substr(strlen("witness ")));
  if (startsWith(text, "field ")) return takeField(text.substr(strlen("field ")));
  return false;
}

// "<source>: used, <what>" or "<source>: refused, <why>"; the first of the two marks ends the
// source, which is a file name at most.
bool StructureReport::takeWitness(const std::string &rest) {
  const size_t used = rest.find(": used, "), refused = rest.find(": refused, ");
  if (used == std::string::npos && refused == std::string::npos) return false;
  Witness w;
  // npos is the largest size_t, so a missing mark loses this comparison and the std::min below.
  // When both marks occur, the earlier one decides and the other stays in the detail.
  w.used = used < refused;
  const size_t at = std::min(used, refused);
  w.source = rest.substr(0, at);
  w.detail = rest.substr(at + (w.used ? strlen(": used, ") : strlen(": refused, ")));
  if (w.source.empty()) return false;
  witnesses_.push_back(w);
  return true;
}

// "<i>: <name>, type 0x<hh>, <n> bytes". The name may hold anything, so the rest is read from
// the end. Field 1 begins the list anew; a field out of turn is passed over.
bool StructureReport::takeField(const std::string &rest) {
  size_t at = 0;
  unsigned index = 0;
  if (!number(rest, at, index, 10) || rest.compare(at, 2, ": ") != 0) return false;
  const size_t nameStart = at + 2;
  // The last mark is the real one even when the name contains the same text: "2: A, type 0x05,
  // type 0x01, 10 bytes" gives the name "A, type 0x05", type 1 and length 10.
  const size_t type = rest.rfind(", type 0x");
  if (type == std::string::npos || type < nameStart) return false;
  Field f;
  f.name = rest.substr(nameStart, type - nameStart);
  at = type + strlen(", type 0x");
  if (!number(rest, at, f.type, 16) || rest.compare(at, 2, ", ") != 0) return false;
  at += 2;
  if (!number(rest, at, f.length, 10) || rest.compare(at, std::string::npos, " bytes") != 0) return false;
  // Reached only when the whole record parsed, so a malformed field 1 does not wipe the earlier
  // list.
  if (index == 1) fields_.clear();
  // The next index must be one above the count. After fields 1 and 2, a field 4 is refused, and so
  // is 5, because the count stays at 2 until a field 3 comes.
  if (index != fields_.size() + 1) return false;
  fields_.push_back(f);
  return true;
}

std::string StructureReport::typeName(unsigned type) {
  for (const TypeName &t : kTypeNames)
    if (t.type == type) return t.name;
  char text[32];
  snprintf(text, sizeof text, "type 0x%02x", type);
  return text;
}

std::vector<std::string> StructureReport::lines(size_t maxFields,
                                                const std::function<std::string(const std::string &)> &tableText) const {
  std::vector<std::string> out;
  if (empty()) return out;
  if (!protected_.empty()) out.push_back("Source: " + protected_);
  if (header_ == Header::Trusted) out.push_back("Header: trusted");
  if (header_ == Header::Rebuilt) out.push_back("Header: rebuilt from the data");
  for (const Witness &w : witnesses_)
    out.push_back("Witness " + w.source + ": " + (w.used ? "used, " : "refused, ") + w.detail);
  if (header_ != Header::Rebuilt || fields_.empty()) return out;

  const size_t shown = std::min(maxFields, fields_.size());
  out.push_back("Fields of the rebuilt table: " + std::to_string(fields_.size()));
  size_t nameWidth = 4, typeWidth = 4;
  for (size_t i = 0; i < shown; ++i) {
    nameWidth = std::max(nameWidth, fields_[i].name.size());
    typeWidth = std::max(typeWidth, typeName(fields_[i].type).size());
  }
  nameWidth = std::min<size_t>(nameWidth, 32);
  for (size_t i = 0; i < shown; ++i) {
    const Field &f = fields_[i];
    const std::string name = tableText ? tableText(f.name) : f.name;
    // The padding counts characters, not the bytes of their UTF-8 forms.
    size_t continuation = 0;
    for (char c : name) continuation += ((unsigned char)c & 0xC0) == 0x80;
    char line[512];
    snprintf(line, sizeof line, "  %4u  %-*s  %-*s  0x%02x  %5u byte%s", (unsigned)(i + 1), (int)(nameWidth + continuation),
             name.c_str(), (int)typeWidth, typeName(f.type).c_str(), f.type, f.length, f.length == 1 ? "" : "s");
    out.push_back(line);
  }
  if (shown < fields_.size()) out.push_back("  ... and " + std::to_string(fields_.size() - shown) + " more");
  return out;
}
