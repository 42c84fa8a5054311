/*
 * Makes files for tests and reads them back: byte encoders turn values into their stored form, a
 * builder gathers fields and records, and one call lays them out as header and blocks. Fields must
 * be declared before records, because each record is sized from the fields known at that moment.
 * Folder helpers go through the Windows file API names and join paths with the platform separator;
 * recursive removal rests on the directory listing. Reports collect in one process-wide list, so a
 * test clears it before counting on its contents.
 */
#include "TestSupport.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <stdexcept>

#include "platform.h"

namespace pdxtest {

namespace {

// Trailing separators are stripped because callers add their own. A root of "/" becomes empty, and
// root + sep() + name still gives an absolute path.
std::string tempRoot() {
  char buf[MAX_PATH + 1] = {0};
  DWORD n = GetTempPathA(sizeof buf, buf);
  // On success n is the length without the terminator; when the buffer is too small it is the size
  // needed. Both bounds are therefore checked before buf is used, and the current folder is the
  // fallback.
  std::string root = (n > 0 && n < sizeof buf) ? std::string(buf, n) : std::string(".");
  while (!root.empty() && (root.back() == '/' || root.back() == '\\')) root.pop_back();
  return root;
}

void putBE32(Bytes &b, uint32_t v) {
  b.push_back((uint8_t)(v >> 24));
  b.push_back((uint8_t)(v >> 16));
  b.push_back((uint8_t)(v >> 8));
  b.push_back((uint8_t)v);
}

}  // namespace

// Overwrites in place and never grows b, so off + 2 bytes must already exist. Bits of v above 16
// are dropped.
void putLe16(Bytes &b, size_t off, uint32_t v) {
  b[off] = (uint8_t)v;
  b[off + 1] = (uint8_t)(v >> 8);
}

void putLe32(Bytes &b, size_t off, uint32_t v) {
  putLe16(b, off, v & 0xFFFF);
  putLe16(b, off + 2, v >> 16);
}

char sep() { return PDX_DIR_SEP; }

// The counter is shared by all instances and rises on each attempt, so folders of one process
// differ. CreateDirectoryA fails on an existing name, so a folder left by an earlier process with
// the same identifier is skipped, not reused.
ScratchDir::ScratchDir() {
  static unsigned counter = 0;
  std::string root = tempRoot();
  for (int attempt = 0; attempt < 1000; ++attempt) {
    char name[64];
    snprintf(name, sizeof name, "pdxtest_%lu_%u", (unsigned long)GetCurrentProcessId(), ++counter);
    std::string candidate = root + sep() + name;
    if (CreateDirectoryA(candidate.c_str(), nullptr)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot make a scratch folder");
}

ScratchDir::~ScratchDir() { removeTree(path_); }

std::string ScratchDir::file(const std::string &name) const { return path_ + sep() + name; }

// True for a folder as well as a file, since any attributes count.
bool fileExists(const std::string &path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool isDirectory(const std::string &path) {
  DWORD a = GetFileAttributesA(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// A file that cannot be opened gives the same empty result as an empty file; use fileExists to
// tell them apart.
Bytes readFile(const std::string &path) {
  Bytes out;
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return out;
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  fclose(f);
  return out;
}

std::string readText(const std::string &path) {
  Bytes b = readFile(path);
  return std::string(b.begin(), b.end());
}

void writeFile(const std::string &path, const Bytes &bytes) {
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) throw std::runtime_error("cannot write " + path);
  if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

void writeText(const std::string &path, const std::string &text) { writeFile(path, Bytes(text.begin(), text.end())); }

std::vector<std::string> listDir(const std::string &path) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA data;
  HANDLE h = FindFirstFileA((path + sep() + "*").c_str(), &data);
  if (h == INVALID_HANDLE_VALUE) return names;
  do {
    // removeTree recurses into every name returned here, so "." and ".." would send it round the
    // same folder or up into the parent.
    if (strcmp(data.cFileName, ".") != 0 && strcmp(data.cFileName, "..") != 0) names.push_back(data.cFileName);
  } while (FindNextFileA(h, &data));
  FindClose(h);
  // Enumeration order depends on the file system; sorting makes results comparable.
  std::sort(names.begin(), names.end());
  return names;
}

// Contents go first because RemoveDirectoryA takes only an empty folder. listDir has closed its
// search handle by then. Failed deletions are not reported.
void removeTree(const std::string &path) {
  DWORD a = GetFileAttributesA(path.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return;
  if (a & FILE_ATTRIBUTE_DIRECTORY) {
    for (const std::string &name : listDir(path)) removeTree(path + sep() + name);
    RemoveDirectoryA(path.c_str());
  } else {
    DeleteFileA(path.c_str());
  }
}

void setEnv(const char *name, const char *value) { SetEnvironmentVariableA(name, value); }

namespace {
const char kChildFolderVariable[] = "PDX_TEST_FOLDER_FOR_CHILD";
}

// The first instance finds the variable unset, takes the scratch folder and publishes its path; a
// child process inherits the variable and adopts that path. A second instance in the same process
// would adopt it too while the first lives.
FolderForChild::FolderForChild(const ScratchDir &scratch) {
  char buf[4096];
  const DWORD n = GetEnvironmentVariableA(kChildFolderVariable, buf, sizeof buf);
  if (n > 0 && n < sizeof buf) {
    path_ = buf;  // the child: the parent's folder
    return;
  }
  path_ = scratch.path();
  setEnv(kChildFolderVariable, path_.c_str());
  published_ = true;
}

FolderForChild::~FolderForChild() {
  // Only the instance that set the variable unsets it, so an adopting one leaves it in place.
  if (published_) setEnv(kChildFolderVariable, nullptr);
}

std::string FolderForChild::file(const std::string &name) const { return path_ + sep() + name; }

std::string fixturesDir() { return PDX_FIXTURES_DIR; }

std::string pathFromUtf8(const std::string &utf8) {
#ifdef _WIN32
  if (utf8.empty() || GetACP() == CP_UTF8) return utf8;
  // Called once for the length and again to fill the buffer. MB_ERR_INVALID_CHARS makes malformed
  // input fail instead of being replaced.
  const int wide = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), (int)utf8.size(), nullptr, 0);
  std::wstring w(wide > 0 ? (size_t)wide : 0, L'\0');
  if (wide <= 0 || MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), (int)utf8.size(), &w[0], wide) != wide)
    throw std::runtime_error("not UTF-8: " + utf8);
  BOOL lossy = FALSE;
  const int n = WideCharToMultiByte(CP_ACP, 0, w.data(), wide, nullptr, 0, nullptr, &lossy);
  std::string out(n > 0 ? (size_t)n : 0, '\0');
  // lossy is set when a character had to be replaced by a default one, which would silently name a
  // different file.
  if (n <= 0 || WideCharToMultiByte(CP_ACP, 0, w.data(), wide, &out[0], n, nullptr, &lossy) != n || lossy)
    throw std::runtime_error("the active code page cannot name " + utf8);
  return out;
#else
  return utf8;
#endif
}

std::vector<std::string> &Reports::all() {
  static std::vector<std::string> reports;
  return reports;
}
void Reports::clear() { all().clear(); }
void Reports::status(const char *text, int) { all().push_back(std::string("S:") + (text ? text : "(null)")); }
void Reports::progress(const char *, int percent, int) { all().push_back("P:" + std::to_string(percent)); }

// Flipping the sign bit makes unsigned byte order follow numeric order: -1 gives 7F FF, 0 gives 80
// 00, 1 gives 80 01.
Bytes encodeShort(int16_t v) {
  uint16_t s = (uint16_t)((uint16_t)v ^ 0x8000);
  return Bytes{(uint8_t)(s >> 8), (uint8_t)s};
}

Bytes encodeLong(int32_t v) {
  Bytes b;
  putBE32(b, (uint32_t)v ^ 0x80000000u);
  return b;
}

// Month must be 1 to 12, as it indexes the table unchecked; day is simply added. For 1 March 2000:
// 1999 full years give 730119 days, plus 59, plus 1 for the leap day, plus 1, which is 730180.
uint32_t dayNumber(int year, int month, int day) {
  // Days from 1 Jan of year 1 (day 1), proleptic Gregorian.
  static const int cumulative[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  long y = year - 1;
  long days = y * 365 + y / 4 - y / 100 + y / 400;
  days += cumulative[month - 1];
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (leap && month > 2) days += 1;
  return (uint32_t)(days + day);
}

Bytes encodeDay(uint32_t n) {
  Bytes b;
  putBE32(b, n ^ 0x80000000u);
  return b;
}

Bytes encodeDate(int year, int month, int day) { return encodeDay(dayNumber(year, month, day)); }

Bytes encodeTime(uint32_t ms) { return encodeDay(ms); }

// 1.0 (3F F0 00...) is stored as BF F0 00..., and -1.0 (BF F0 00...) as 40 0F FF..., so the
// negative sorts first.
Bytes encodeNumber(double v) {
  uint64_t bits;
  memcpy(&bits, &v, sizeof bits);
  // Stored so that byte order sorts: a positive number has its sign bit set, a negative one has
  // every bit inverted.
  if (bits & 0x8000000000000000ull) bits = ~bits;
  else bits |= 0x8000000000000000ull;
  Bytes b;
  for (int i = 7; i >= 0; --i) b.push_back((uint8_t)(bits >> (i * 8)));
  return b;
}

Bytes encodeLogical(bool v) { return Bytes{(uint8_t)(v ? 0x81 : 0x80)}; }

// Longer text is cut at len and shorter text is zero-padded; text that fills the field has no
// terminator.
Bytes encodeAlpha(const std::string &text, size_t len) {
  Bytes b(len, 0);
  memcpy(b.data(), text.data(), std::min(len, text.size()));
  return b;
}

TableBuilder &TableBuilder::field(uint8_t type, uint8_t len, const std::string &name) {
  fields_.push_back(FieldSpec{type, len, name});
  return *this;
}

uint32_t TableBuilder::recordSize() const {
  uint32_t sum = 0;
  for (const FieldSpec &f : fields_) sum += f.type == 0x17 ? 17 : f.len;
  return sum;
}

// resize also cuts a record that is too long. Adding a field afterwards would leave stored records
// shorter than the size build() copies.
TableBuilder &TableBuilder::record(const Bytes &bytes) {
  Bytes r = bytes;
  r.resize(recordSize(), 0);
  records_.push_back(r);
  return *this;
}

// Values are joined without a width check, so one of the wrong width shifts every field after it.
TableBuilder &TableBuilder::values(const std::vector<Bytes> &perField) {
  Bytes r;
  for (const Bytes &v : perField) r.insert(r.end(), v.begin(), v.end());
  return record(r);
}

// Six bytes of each block are its header. With 4096-byte blocks and 37-byte records, 4090 / 37
// gives 110. The result is at least 1, which keeps the division in blockCount() defined.
uint32_t TableBuilder::perBlock() const {
  uint32_t rs = recordSize();
  uint32_t fit = rs ? (blockSize() - 6) / rs : 0;
  if (recordsPerBlock_ && recordsPerBlock_ < fit) fit = recordsPerBlock_;
  return fit ? fit : 1;
}

// Rounds up: 400 records at 110 per block take 4 blocks, the last holding 70. No records means no
// blocks.
uint32_t TableBuilder::blockCount() const {
  uint32_t per = perBlock();
  return (uint32_t)((records_.size() + per - 1) / per);
}

Bytes TableBuilder::build() const {
  const uint32_t n = (uint32_t)fields_.size();
  const bool old = version_ == 3 || version_ == 4;
  const uint32_t desc = old ? 0x58 : 0x78;
  const uint32_t tableName = version_ == 12 ? 261 : 79;
  const uint32_t hs = dataStart();
  const uint32_t bs = blockSize();
  const uint32_t blocks = blockCount();
  const uint32_t per = perBlock();
  const uint32_t rs = recordSize();

  // Zero-filled, so whatever is not written below, padding and terminators included, reads as 0.
  Bytes out(hs + (size_t)blocks * bs, 0);
  putLe16(out, 0x00, rs);
  putLe16(out, 0x02, hs);
  out[0x04] = 2;
  out[0x05] = blockSizeCode_;
  putLe32(out, 0x06, (uint32_t)records_.size());
  putLe16(out, 0x0A, blocks);
  putLe16(out, 0x0C, blocks);
  putLe16(out, 0x0E, blocks ? 1 : 0);
  putLe16(out, 0x10, blocks);
  putLe16(out, 0x21, n);
  // The encryption word of an unencrypted table: 0xFF00FF00 from version 5 on, 0 before (as the
  // real tables have it; pxlib takes 0xFF00FF00 in an old header as a pointer to a second word
  // that such headers lack, and then decrypts with whatever its stack held).
  putLe32(out, 0x25, old ? 0 : 0xFF00FF00u);
  out[0x39] = version_;
  putLe16(out, 0x3A, blocks);
  out[0x56] = 0x20;
  if (!old) {
    putLe16(out, 0x58, 0x010C);
    putLe16(out, 0x5A, 0x010C);
    putLe16(out, 0x64, n + 1);
    putLe16(out, 0x6A, 437);
  }
  size_t p = desc;
  for (const FieldSpec &f : fields_) {
    out[p++] = f.type;
    out[p++] = f.len;
  }
  p += 4 + 4 * n;
  // One byte less than the area is copied at most, so the name keeps a terminating zero.
  if (p + tableName <= hs) memcpy(&out[p], tableName_.data(), std::min<size_t>(tableName_.size(), tableName - 1));
  p += tableName;
  for (const FieldSpec &f : fields_) {
    if (p + f.name.size() + 1 > hs) throw std::runtime_error("header too small for the names");
    memcpy(&out[p], f.name.data(), f.name.size());
    p += f.name.size() + 1;
  }
  const size_t numbers = p;
  // The IDs are written only as far as the header has room, whereas field names that do not fit
  // throw.
  for (uint32_t i = 0; i < n && p + 2 <= hs; ++i, p += 2) putLe16(out, p, i < fieldIds_.size() ? fieldIds_[i] : i + 1);
  const size_t sortOrder = p;
  if (p + 6 <= hs) {
    memcpy(&out[p], "ascii", 6);
    p += 6;
  }
  // Readers find the IDs through the word at 0x66, counted from 0x58. For ordersTable() the names
  // end at 449, so it holds 361; five IDs later the sort order starts at 459, giving 371.
  if (!old && p <= 0xFFFF) {
    putLe16(out, 0x51, (uint32_t)p);
    putLe16(out, 0x66, (uint32_t)(numbers - 0x58));
    putLe16(out, 0x6E, (uint32_t)(sortOrder - 0x58));
  }

  for (uint32_t b = 0; b < blocks; ++b) {
    size_t base = hs + (size_t)b * bs;
    uint32_t first = b * per;
    uint32_t count = std::min<uint32_t>(per, (uint32_t)records_.size() - first);
    // Block numbers start at 1 and 0 ends the chain, so the zero-based b is also the number of the
    // previous block.
    putLe16(out, base + 0, b + 1 < blocks ? b + 2 : 0);
    putLe16(out, base + 2, b);
    // Offset of the last record from the first, not a count: 70 records of 37 bytes give 2553.
    // count is never 0, because blocks exist only for records.
    putLe16(out, base + 4, (count - 1) * rs);
    for (uint32_t i = 0; i < count; ++i) memcpy(&out[base + 6 + (size_t)i * rs], records_[first + i].data(), rs);
  }
  return out;
}

void TableBuilder::writeTo(const std::string &path) const { writeFile(path, build()); }

void putBlockHeader(Bytes &bytes, size_t pos, uint16_t next, uint16_t prev, uint16_t last) {
  const uint16_t v[3] = {next, prev, last};
  for (int i = 0; i < 3; ++i) {
    bytes[pos + 2 * i] = (uint8_t)v[i];
    bytes[pos + 2 * i + 1] = (uint8_t)(v[i] >> 8);
  }
}

// The same seed gives the same bytes, so a failing case can be repeated. The top byte is taken
// because the low bits of such a generator repeat after short periods.
Bytes noise(size_t n, uint32_t seed) {
  Bytes b(n);
  uint32_t x = seed;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1664525u + 1013904223u;
    b[i] = (uint8_t)(x >> 24);
  }
  return b;
}

TableBuilder ordersTable() {
  TableBuilder t;
  t.field(0x01, 20, "Customer").field(0x04, 4, "Order").field(0x02, 4, "Placed").field(0x06, 8, "Amount");
  t.field(0x09, 1, "Paid");
  // Days stay within 1 to 28, so every date is valid in any month. Record 29 is "customer 29",
  // order 1029, 2 June 2019, 72.5, not paid.
  for (int i = 0; i < 400; ++i) {
    t.values({encodeAlpha("customer " + std::to_string(i % 37), 20), encodeLong(1000 + i),
              encodeDate(1990 + i % 30, 1 + i % 12, 1 + i % 28), encodeNumber(i * 2.5), encodeLogical(i % 3 == 0)});
  }
  return t;
}

}  // namespace pdxtest
