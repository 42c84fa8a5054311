// Shared helpers of the tests: scratch folders, whole-file I/O, report recording, and a builder
// of small Paradox tables with every layout detail under the test's control.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace pdxtest {

typedef std::vector<uint8_t> Bytes;

// A fresh folder under the system's temporary folder, removed with its contents at the end.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir &) = delete;
  ScratchDir &operator=(const ScratchDir &) = delete;
  const std::string &path() const { return path_; }
  std::string file(const std::string &name) const;  // path + separator + name

 private:
  std::string path_;
};

char sep();  // the platform's path separator
// A folder that the child of a death test uses too. The child may be a process of its own that
// runs the test anew and makes folders of its own; it finds this one through the environment.
class FolderForChild {
 public:
  explicit FolderForChild(const ScratchDir &scratch);
  ~FolderForChild();
  FolderForChild(const FolderForChild &) = delete;
  FolderForChild &operator=(const FolderForChild &) = delete;
  const std::string &path() const { return path_; }
  std::string file(const std::string &name) const;

 private:
  std::string path_;
  bool published_ = false;
};

bool fileExists(const std::string &path);
bool isDirectory(const std::string &path);
Bytes readFile(const std::string &path);
std::string readText(const std::string &path);
void writeFile(const std::string &path, const Bytes &bytes);
void writeText(const std::string &path, const std::string &text);
std::vector<std::string> listDir(const std::string &path);  // names, sorted, without . and ..
void removeTree(const std::string &path);
void setEnv(const char *name, const char *value);  // null value unsets
std::string fixturesDir();                          // the real tables shipped with the project
// A file name given in UTF-8 in the encoding the platform's file functions take: itself on
// Linux, the active code page on Windows (a name that code page cannot hold throws).
std::string pathFromUtf8(const std::string &utf8);

// Records every status and progress report of a FileRecover call, in order. Status lines are
// kept as "S:<text>", percentages as "P:<percent>".
struct Reports {
  static std::vector<std::string> &all();
  static void clear();
  static void status(const char *text, int zero);
  static void progress(const char *text, int percent, int zero);
};

// Little-endian integers written over the bytes at off.
void putLe16(Bytes &b, size_t off, uint32_t v);
void putLe32(Bytes &b, size_t off, uint32_t v);
// A data block header (nextBlock, prevBlock, lastRecordOffset, little-endian) written at pos.
void putBlockHeader(Bytes &bytes, size_t pos, uint16_t next, uint16_t prev, uint16_t last);
// n bytes of a fixed pseudo-random sequence.
Bytes noise(size_t n, uint32_t seed);

// Stored forms of field values (big-endian, integers with the top bit inverted).
Bytes encodeShort(int16_t v);
Bytes encodeLong(int32_t v);
Bytes encodeDate(int year, int month, int day);  // day 1 = 1 Jan of year 1, proleptic Gregorian
Bytes encodeDay(uint32_t dayNumber);
Bytes encodeTime(uint32_t milliseconds);
Bytes encodeNumber(double v);
Bytes encodeLogical(bool v);
Bytes encodeAlpha(const std::string &text, size_t len);
uint32_t dayNumber(int year, int month, int day);

struct FieldSpec {
  uint8_t type;
  uint8_t len;  // descriptor length byte (a BCD field's precision; it still takes 17 bytes)
  std::string name;
};

// Builds a table file: header in the layout of the chosen version, then blocks chained
// 1 -> 2 -> ... in file order, each filled with up to recordsPerBlock records.
class TableBuilder {
 public:
  TableBuilder &version(uint8_t v) { version_ = v; return *this; }
  // The table's own name in its names area, as engines write it (none by default).
  TableBuilder &tableName(const std::string &name) { tableName_ = name; return *this; }
  TableBuilder &blockSizeCode(uint8_t c) { blockSizeCode_ = c; return *this; }
  TableBuilder &headerSize(uint16_t h) { headerSize_ = h; return *this; }  // 0: 2048
  TableBuilder &recordsPerBlock(uint32_t n) { recordsPerBlock_ = n; return *this; }  // 0: as many as fit
  TableBuilder &field(uint8_t type, uint8_t len, const std::string &name);
  // The field IDs after the names, one per field (default 1, 2, ...), as a restructured table has them.
  TableBuilder &fieldIds(const std::vector<uint16_t> &ids) { fieldIds_ = ids; return *this; }
  TableBuilder &record(const Bytes &bytes);  // recordSize() bytes; shorter is zero-padded
  // A record made of one encoded value per field, in field order.
  TableBuilder &values(const std::vector<Bytes> &perField);

  uint32_t recordSize() const;  // sum of the fields' record widths
  uint32_t blockSize() const { return (uint32_t)blockSizeCode_ * 1024; }
  uint32_t dataStart() const { return headerSize_ ? headerSize_ : 2048; }
  uint32_t blockCount() const;
  uint32_t recordCount() const { return (uint32_t)records_.size(); }
  const std::vector<FieldSpec> &fields() const { return fields_; }
  const std::vector<Bytes> &records() const { return records_; }

  Bytes build() const;
  void writeTo(const std::string &path) const;

 private:
  uint32_t perBlock() const;

  uint8_t version_ = 12;
  std::string tableName_;
  uint8_t blockSizeCode_ = 4;
  uint16_t headerSize_ = 0;
  uint32_t recordsPerBlock_ = 0;
  std::vector<FieldSpec> fields_;
  std::vector<uint16_t> fieldIds_;
  std::vector<Bytes> records_;
};

// A table of five fields (a text, a long, a date, a number, a logical) and 400 records, the
// host's tests' example of a table whose header is lost.
TableBuilder ordersTable();

}  // namespace pdxtest
