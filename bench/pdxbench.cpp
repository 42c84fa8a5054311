// pdxbench: how long a whole-process repair of a large healthy table takes against a plain copy
// of the same file, what a log file adds, what a lost header costs (the same table with its first
// 2048 bytes zeroed), how a healthy repair, whose files are put on the disk before they take
// their names, compares with a copy that is flushed to the disk likewise ("cp + flush": the
// copy's file and then its folder), how much memory it needs as the table grows, whether
// the writer's large pieces give the same bytes as block by block, and what child processes
// gain on a folder of tables, and what keeping a keyed table's key costs: the same keyed table
// repaired with its key and a new primary index against without (records in key order), and one
// whose keys do not ascend, written anew in key order.
//
//   pdxbench generate FILE MEGABYTES [keyed|disordered|notes]
//                                           write a healthy table of about that size (keyed on
//                                           its first field, in key order or not; or with a
//                                           memo field of notes and its .MB beside it)
//   pdxbench repair SOURCE OUTDIR [LOG]     repair through FileRecover (a minimal host)
//   pdxbench repairkeyed SOURCE OUTDIR      the same with keyed output on
//   pdxbench copyflush SOURCE COPY [SOURCE2 COPY2]
//                                           copy SOURCE, then flush the copy and its folder (and
//                                           the same for a second file)
//   pdxbench compare SOURCE WORKDIR         write SOURCE's recovered table in large pieces and
//                                           block by block, and compare the bytes
//   pdxbench run [options]                  generate, then time cp, the host and the CLI
//     --sizes 10,100    table sizes in MB        --runs 5       repetitions (medians are shown)
//     --1gb             a table of 1 GB too      --work DIR     scratch folder
//     --cli PATH        the command-line host to time too, and the folder runs
//     --folder 40x5     tables x MB of the folder run (needs --cli; 0 leaves it out)
//     --jobs 8          the folder run's jobs, against one at a time
//     --no-log-runs     skip the runs with a log file
//   pdxbench export --cli PATH --export PATH [--sizes 10,100] [--1gb] [--runs 5] [--work DIR]
//                                           time the CLI's repair of tables with notes (a memo
//                                           field and its .MB) and pdxexport of the repaired
//                                           table to SQLite and to CSV, each against the repair
//   pdxbench memo [--sizes 10,100] [--1gb] [--runs 5] [--work DIR]
//                                           time the repair of tables with notes, whose memo file
//                                           is written anew, against cp + flush of the table and
//                                           its .MB
//   pdxbench protected [--sizes 10,100] [--1gb] [--runs 5] [--work DIR]
//                                           time the repair of protected tables (without and with
//                                           notes) against that of the same tables unprotected
//
// Times are wall-clock times of whole child processes, each repair paired with a cp of the same
// file in the same round; "x cp" is the median of the rounds' ratios, "x no log" that of the
// runs with a log file over those without. Memory is each child's peak resident set (getrusage
// of the reaped child), the highest of the rounds. A table is written block by block, so
// generating 1 GB needs no more memory than one block.
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "PdxCipher.h"
#include "PdxPDataManager.h"
#include "logger.h"
#include "pdxdll.h"

namespace {

// --- Table generator -------------------------------------------------------------------------

struct Field {
  uint8_t type;
  uint8_t len;
  const char *name;
};

// A typical business record: 64 bytes, seven of them tested by the repair; with notes, a memo
// field of 20 bytes follows (its first 10 bytes in the record, then the leader into the .MB).
const Field kFields[] = {
    {0x01, 20, "Customer Name"}, {0x02, 4, "Order Date"}, {0x06, 8, "Amount"},  {0x09, 1, "Paid"},
    {0x14, 4, "Order Time"},     {0x04, 4, "Order No"},   {0x03, 2, "Items"},   {0x05, 8, "Price"},
    {0x01, 13, "Ship/Via"},      {0x0C, 20, "Notes"},
};
const unsigned kPlainFields = sizeof kFields / sizeof kFields[0] - 1;
const unsigned kMemoInline = 10;
const unsigned kHeaderSize = 2048;

// The smallest block size (4 to 32 KiB) at which a table of that many bytes needs at most 65535
// blocks: 4 KiB up to 255 MB, 32 KiB for 1 GB.
unsigned blockCodeFor(uint64_t bytes) {
  for (unsigned code = 4; code < 32; code *= 2)
    if ((bytes - kHeaderSize + code * 1024 - 1) / (code * 1024) <= 65535) return code;
  return 32;
}

void put16(uint8_t *p, uint32_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
}
void put32(uint8_t *p, uint32_t v) {
  put16(p, v & 0xFFFF);
  put16(p + 2, v >> 16);
}
void putBe32(uint8_t *p, uint32_t v) {
  p[0] = (uint8_t)(v >> 24);
  p[1] = (uint8_t)(v >> 16);
  p[2] = (uint8_t)(v >> 8);
  p[3] = (uint8_t)v;
}
void putNumber(uint8_t *p, double v) {
  uint64_t bits;
  memcpy(&bits, &v, sizeof bits);
  bits = (bits & 0x8000000000000000ull) ? ~bits : (bits | 0x8000000000000000ull);
  for (int i = 0; i < 8; ++i) p[i] = (uint8_t)(bits >> (56 - 8 * i));
}

unsigned fieldCount(bool notes) { return notes ? kPlainFields + 1 : kPlainFields; }

unsigned recordSize(bool notes) {
  unsigned n = 0;
  for (unsigned i = 0; i < fieldCount(notes); ++i) n += kFields[i].len;
  return n;
}

// How a generated table is keyed: not at all, on its first field (the customer's name) with
// names that sort as the records come, or with names whose order goes back now and then
// ("Customer 10" before "Customer 2").
enum class KeyForm { Keyless, KeyedInOrder, KeyedOutOfOrder };

void fillRecord(uint8_t *r, uint32_t i, KeyForm form) {
  uint32_t s = i * 2654435761u + 12345u;
  auto next = [&s]() {
    s = s * 1664525u + 1013904223u;
    return s >> 8;
  };
  uint8_t *p = r;
  snprintf((char *)p, 20, form == KeyForm::KeyedInOrder ? "Customer %09u" : "Customer %u", i);
  p += 20;
  putBe32(p, (733773u + next() % 5000u) ^ 0x80000000u);  // around 2010
  p += 4;
  putNumber(p, (double)(next() % 1000000) / 100.0);
  p += 8;
  *p++ = (next() & 1) ? 0x81 : 0x80;
  putBe32(p, (next() % 86399000u) ^ 0x80000000u);
  p += 4;
  putBe32(p, i ^ 0x80000000u);
  p += 4;
  uint16_t items = (uint16_t)((next() % 100) ^ 0x8000u);
  p[0] = (uint8_t)(items >> 8);
  p[1] = (uint8_t)items;
  p += 2;
  putNumber(p, (double)(next() % 100000) / 100.0);
  p += 8;
  memcpy(p, "Road freight", 12);
}

// The memo file beside a generated table, written as the records are made. Block 0 is the
// file's header; small values share 4 KiB blocks (a 12-byte header, an entry table of 64 entries
// of 5 bytes: the value's start and its length in 16-byte units, its modification number, the
// bytes of its last unit; the values on 16-byte boundaries after it), a large value takes blocks
// of its own (a 9-byte header: type 2, its block count, its length, its modification number).
// The field in the record holds the value's first bytes, then the leader: the value's place in
// the file (its block, and its entry or 0xFF), its length and its modification number.
class MemoWriter {
 public:
  ~MemoWriter() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool open(const std::string &path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    uint8_t header[kBlock] = {0};
    put16(header + 1, 1);
    return fd_ >= 0 && writeAt(0, header, kBlock);
  }
  // Stores text and fills the field's bytes (kMemoInline of the value, then the leader).
  bool add(const std::string &text, uint8_t *field) {
    const uint32_t len = (uint32_t)text.size();
    uint32_t place = 0;
    if (len > kLargest) {
      const uint32_t chunks = (kSingleHeader + len + kBlock - 1) / kBlock;
      std::vector<uint8_t> b((size_t)chunks * kBlock, 0);
      b[0] = 2;
      put16(&b[1], chunks);
      put32(&b[3], len);
      put16(&b[7], modification_);
      memcpy(&b[kSingleHeader], text.data(), len);
      place = newBlocks(chunks);
      ok_ = ok_ && writeAt(place, b.data(), b.size());
      place |= 0xFF;
    } else {
      uint32_t start = (fill_ + 15) / 16 * 16;
      if (shared_.empty() || entries_ == 64 || start + len > kBlock) {
        ok_ = ok_ && flushShared();
        shared_.assign(kBlock, 0);
        shared_[0] = 3;
        put16(&shared_[1], 1);
        sharedAt_ = newBlocks(1);
        entries_ = 0;
        start = kSharedData;
      }
      uint8_t *e = &shared_[12 + 5 * entries_];
      e[0] = (uint8_t)(start / 16);
      e[1] = (uint8_t)((len + 15) / 16);
      put16(e + 2, modification_);
      e[4] = (uint8_t)((len - 1) % 16 + 1);  // 1 to 16
      memcpy(&shared_[start], text.data(), len);
      fill_ = start + len;
      place = sharedAt_ | entries_++;
    }
    memcpy(field, text.data(), std::min<uint32_t>(len, kMemoInline));
    put32(field + kMemoInline, place);
    put32(field + kMemoInline + 4, len);
    put16(field + kMemoInline + 8, modification_++);
    return ok_;
  }
  bool close() {
    ok_ = ok_ && flushShared() && ftruncate(fd_, (off_t)blocks_ * kBlock) == 0;
    ok_ = ::close(fd_) == 0 && ok_;
    fd_ = -1;
    return ok_;
  }

 private:
  static const uint32_t kBlock = 4096, kSingleHeader = 9, kSharedData = 336, kLargest = 2048;
  uint32_t newBlocks(uint32_t n) {
    if ((uint64_t)(blocks_ + n) * kBlock > 0xFFFFFF00u) ok_ = false;  // offsets are 32 bits
    const uint32_t at = blocks_ * kBlock;
    blocks_ += n;
    return at;
  }
  bool writeAt(uint64_t at, const uint8_t *p, size_t n) { return pwrite(fd_, p, n, (off_t)at) == (ssize_t)n; }
  bool flushShared() { return shared_.empty() || writeAt(sharedAt_, shared_.data(), shared_.size()); }

  int fd_ = -1;
  uint32_t blocks_ = 1;
  std::vector<uint8_t> shared_;
  uint32_t sharedAt_ = 0, entries_ = 0, fill_ = 0;
  uint16_t modification_ = 1;
  bool ok_ = true;
};

// A delivery note for one record in three, of 40 to 250 bytes in lines, with quotes, commas and
// an accented letter of code page 437; one record in 500 has a long one, of some 3 to 9 KiB.
std::string noteFor(uint32_t i) {
  uint32_t s = i * 2246822519u + 374761393u;
  auto next = [&s]() {
    s = s * 1664525u + 1013904223u;
    return s >> 8;
  };
  if (next() % 3 != 0) return std::string();
  const bool large = next() % 167 == 0;
  char line[128];
  snprintf(line, sizeof line, "Deliver to gate %u, \"back door\"; ask for Ren\x82" "e.\r\n", next() % 90 + 1);
  std::string note = line;
  const uint32_t lines = large ? 60 + next() % 120 : next() % 4;
  for (uint32_t l = 0; l < lines; ++l) {
    snprintf(line, sizeof line, "Call %03u-%04u before %u o'clock, pallets: %u.\r\n", next() % 1000, next() % 10000,
             next() % 12 + 1, next() % 40);
    note += line;
  }
  return note;
}

std::string memoPathFor(const char *tablePath) {
  std::string base(tablePath);
  const size_t dot = base.find_last_of('.'), slash = base.find_last_of('/');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) base.erase(dot);
  return base + ".MB";
}

int generate(const char *path, double megabytes, KeyForm form = KeyForm::Keyless, bool notes = false) {
  const unsigned count = fieldCount(notes);
  const unsigned rs = recordSize(notes);
  const uint64_t want = (uint64_t)(megabytes * 1024 * 1024);
  const unsigned blockCode = blockCodeFor(want);
  const unsigned bs = blockCode * 1024;
  const unsigned perBlock = (bs - 6) / rs;
  uint64_t blocks64 = want > kHeaderSize ? (want - kHeaderSize + bs - 1) / bs : 1;
  if (blocks64 > 65535) {
    fprintf(stderr, "pdxbench: %.0f MB needs more than 65535 blocks of %u KiB\n", megabytes, blockCode);
    return 1;
  }
  const unsigned blocks = (unsigned)blocks64;
  const uint32_t records = blocks * perBlock;

  std::vector<uint8_t> h(kHeaderSize, 0);
  put16(&h[0x00], rs);
  put16(&h[0x02], kHeaderSize);
  h[0x04] = form == KeyForm::Keyless ? 2 : 0;
  h[0x05] = (uint8_t)blockCode;
  if (form != KeyForm::Keyless) put16(&h[0x23], 1);
  put32(&h[0x06], records);
  put16(&h[0x0A], blocks);
  put16(&h[0x0C], blocks);
  put16(&h[0x0E], 1);
  put16(&h[0x10], blocks);
  put16(&h[0x21], count);
  put32(&h[0x25], 0xFF00FF00u);
  h[0x39] = 12;
  put16(&h[0x3A], blocks);
  h[0x56] = 0x20;
  put16(&h[0x58], 0x010C);
  put16(&h[0x5A], 0x010C);
  put16(&h[0x64], count + 1);
  put16(&h[0x6A], 437);
  size_t p = 0x78;
  for (unsigned i = 0; i < count; ++i) {
    h[p++] = kFields[i].type;
    h[p++] = kFields[i].len;
  }
  p += 4 + 4 * count + 261;
  for (unsigned i = 0; i < count; ++i) {
    memcpy(&h[p], kFields[i].name, strlen(kFields[i].name));
    p += strlen(kFields[i].name) + 1;
  }
  const size_t numbers = p;
  for (unsigned i = 0; i < count; ++i, p += 2) put16(&h[p], i + 1);
  const size_t sortOrder = p;
  memcpy(&h[p], "ascii", 6);
  p += 6;
  put16(&h[0x51], (uint32_t)p);
  put16(&h[0x66], (uint32_t)(numbers - 0x58));
  put16(&h[0x6E], (uint32_t)(sortOrder - 0x58));

  FILE *f = fopen(path, "wb");
  if (!f) {
    fprintf(stderr, "pdxbench: cannot create %s: %s\n", path, strerror(errno));
    return 1;
  }
  bool ok = fwrite(h.data(), 1, h.size(), f) == h.size();
  MemoWriter memo;
  if (notes) ok = ok && memo.open(memoPathFor(path));
  std::vector<uint8_t> block(bs);
  uint32_t next = 0;
  for (unsigned b = 1; b <= blocks && ok; ++b) {
    std::fill(block.begin(), block.end(), 0);
    put16(&block[0], b < blocks ? b + 1 : 0);
    put16(&block[2], b - 1);
    put16(&block[4], (perBlock - 1) * rs);
    for (unsigned i = 0; i < perBlock; ++i, ++next) {
      uint8_t *r = &block[6 + i * rs];
      fillRecord(r, next, form);
      const std::string note = notes ? noteFor(next) : std::string();
      if (!note.empty()) ok = ok && memo.add(note, r + rs - kFields[kPlainFields].len);
    }
    ok = ok && fwrite(block.data(), 1, bs, f) == bs;
  }
  if (notes) ok = memo.close() && ok;
  if (fclose(f) != 0) ok = false;
  if (!ok) {
    fprintf(stderr, "pdxbench: writing %s failed\n", path);
    return 1;
  }
  return 0;
}

// --- Minimal host ----------------------------------------------------------------------------

void PDXDLL_CALL quietStatus(const char *, int) {}
void PDXDLL_CALL quietProgress(const char *, int, int) {}

int repair(const char *source, const char *outDir, const char *log) {
  static const volatile unsigned char noBreak = 0;
  SetBreakFlag(&noBreak);
  int rc = FileRecover(source, outDir, 0, quietStatus, quietProgress, 0, log);
  if (rc != PDX_OK) fprintf(stderr, "pdxbench: FileRecover returned %d\n", rc);
  return rc == PDX_OK ? 0 : 1;
}

// --- A copy put on the disk ------------------------------------------------------------------

// What a repair's durability costs at least: the same bytes copied, the copy flushed (fsync),
// then the folder that holds its name.
int copyFlush(const char *source, const char *copy) {
  const int in = open(source, O_RDONLY | O_CLOEXEC);
  const int out = open(copy, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  bool ok = in >= 0 && out >= 0;
  std::vector<char> buffer(1 << 20);
  while (ok) {
    const ssize_t n = read(in, buffer.data(), buffer.size());
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    for (ssize_t at = 0; ok && at < n;) {
      const ssize_t w = write(out, buffer.data() + at, (size_t)(n - at));
      ok = w > 0;
      at += w > 0 ? w : 0;
    }
  }
  ok = ok && fsync(out) == 0;
  if (in >= 0) close(in);
  if (out >= 0) ok = close(out) == 0 && ok;
  std::string folder(copy);
  folder.erase(folder.find_last_of('/') == std::string::npos ? 0 : folder.find_last_of('/'));
  const int dir = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ok = ok && dir >= 0 && fsync(dir) == 0;
  if (dir >= 0) close(dir);
  if (!ok) fprintf(stderr, "pdxbench: copying %s to %s failed: %s\n", source, copy, strerror(errno));
  return ok ? 0 : 1;
}

// --- The writer's two ways -------------------------------------------------------------------

double now() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

long fileSize(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (long)st.st_size : -1;
}

bool sameBytes(const std::string &a, const std::string &b, long &firstDifference) {
  FILE *fa = fopen(a.c_str(), "rb"), *fb = fopen(b.c_str(), "rb");
  bool same = fa && fb;
  firstDifference = -1;
  std::vector<char> ba(1 << 20), bb(1 << 20);
  long at = 0;
  while (same) {
    const size_t na = fread(ba.data(), 1, ba.size(), fa), nb = fread(bb.data(), 1, bb.size(), fb);
    if (na != nb || memcmp(ba.data(), bb.data(), na) != 0) {
      size_t i = 0;
      while (i < na && i < nb && ba[i] == bb[i]) ++i;
      firstDifference = at + (long)i;
      same = false;
    }
    if (na == 0) break;
    at += (long)na;
  }
  if (fa) fclose(fa);
  if (fb) fclose(fb);
  return same;
}

// Writes the recovered table of source in large pieces and block by block (through the
// library's manager, without the driver) and compares the two files, lost-and-found tables too.
int compare(const char *source, const char *work) {
  gLog().Disable();  // as a repair without a log file
  PdxPDataManager manager(source, nullptr, nullptr);
  if (manager.errorCode() != PDX_OK) {
    fprintf(stderr, "pdxbench: %s: the structure recovery failed (%d)\n", source, manager.errorCode());
    return 1;
  }
  const std::string pieces = std::string(work) + "/pieces", blocks = std::string(work) + "/blocks";
  mkdir(pieces.c_str(), 0700);
  mkdir(blocks.c_str(), 0700);
  double t = now();
  const int a = manager.writeRAW((pieces + "/T.DB").c_str());
  const double piecesSeconds = now() - t;
  t = now();
  const int b = manager.writeRAW((blocks + "/T.DB").c_str(), PdxPDataManager::Io::BlockByBlock);
  const double blocksSeconds = now() - t;
  long at = -1, lostAt = -1;
  const bool same = a == b && sameBytes(pieces + "/T.DB", blocks + "/T.DB", at);
  const bool lostSame = sameBytes(pieces + "/lost/T.DB", blocks + "/lost/T.DB", lostAt) ||
                        (fileSize(pieces + "/lost/T.DB") < 0 && fileSize(blocks + "/lost/T.DB") < 0);
  if (same && lostSame) {
    printf("identical (%ld bytes; writer in large pieces %.3f s, block by block %.3f s)\n",
           fileSize(pieces + "/T.DB"), piecesSeconds, blocksSeconds);
    return 0;
  }
  printf("DIFFERENT (results %d and %d; table from byte %ld, lost-and-found from byte %ld)\n", a, b, at, lostAt);
  return 1;
}

// --- Measurements ----------------------------------------------------------------------------

struct Sample {
  double seconds = 0;
  long peakKiB = 0;
  bool ok = false;
};

Sample runChild(const std::vector<std::string> &argv, const std::string &output = "/dev/null") {
  Sample s;
  std::vector<char *> args;
  for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  fflush(stdout);
  const double start = now();
  pid_t pid = fork();
  if (pid == 0) {
    if (!freopen(output.c_str(), "w", stdout)) _exit(126);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  struct rusage ru;
  memset(&ru, 0, sizeof ru);
  while (wait4(pid, &status, 0, &ru) < 0 && errno == EINTR) {
  }
  s.seconds = now() - start;
  s.peakKiB = ru.ru_maxrss;
  s.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return s;
}

int shell(const std::string &cmd) { return system(cmd.c_str()); }

std::string selfPath() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "pdxbench";
  buf[n] = 0;
  return buf;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The samples of one variant over the rounds.
struct Series {
  std::string what;
  std::vector<std::string> argv;
  std::string out;  // removed before each run
  std::string log;  // removed before each run; its size is shown
  std::vector<double> seconds;
  long peakKiB = 0;
  bool ok = true;
  long logBytes = 0;
};

std::string mib(long kib) {
  char buf[32];
  snprintf(buf, sizeof buf, "%.1f MiB", (double)kib / 1024.0);
  return buf;
}

// One run of a variant: its output (and log) removed first, and made again as an empty folder
// when makeOut is set; its time, peak memory and success kept.
void runOnce(Series &v, bool makeOut) {
  shell("rm -rf '" + v.out + "'" + (v.log.empty() ? "" : " '" + v.log + "'") +
        (makeOut ? " && mkdir -p '" + v.out + "'" : ""));
  const Sample s = runChild(v.argv);
  v.seconds.push_back(s.seconds);
  v.peakKiB = std::max(v.peakKiB, s.peakKiB);
  v.ok = v.ok && s.ok;
  if (!v.log.empty()) v.logBytes = fileSize(v.log);
}

// Round by round, so that each variant meets the same state of the machine as the first.
void runRounds(std::vector<Series> &series, int runs, bool makeOut) {
  for (int r = 0; r < runs; ++r)
    for (Series &v : series) runOnce(v, makeOut);
}

// A line per variant: its median time, the spread, the median of its ratios to the first
// variant's time of the same round, its peak memory; false when any run failed.
bool printAgainstFirst(const std::string &label, const std::vector<Series> &series, int whatWidth) {
  bool ok = true;
  for (const Series &v : series) {
    std::vector<double> ratios;
    for (size_t r = 0; r < v.seconds.size(); ++r) ratios.push_back(v.seconds[r] / series[0].seconds[r]);
    const auto range = std::minmax_element(v.seconds.begin(), v.seconds.end());
    char spread[48];
    snprintf(spread, sizeof spread, "%.3f-%.3f", *range.first, *range.second);
    printf("%-22s %-*s %9.3f %13s %9.2f %11s  %s\n", label.c_str(), whatWidth, v.what.c_str(), median(v.seconds),
           spread, median(ratios), mib(v.peakKiB).c_str(), v.ok ? "" : "FAILED");
    ok = ok && v.ok;
  }
  fflush(stdout);
  return ok;
}

// The options the timed runs share: the table sizes, the rounds, the scratch folder and the
// command-line host. Takes argv[i] (and its value) when it is one of them.
struct SharedOptions {
  std::vector<double> sizes = {10, 100};
  int runs = 5;
  std::string work;
  std::string cli;

  bool take(int &i, int argc, char **argv) {
    const std::string a = argv[i];
    if (a == "--sizes" && i + 1 < argc) {
      sizes.clear();
      for (char *t = strtok(argv[++i], ","); t; t = strtok(nullptr, ",")) sizes.push_back(atof(t));
    } else if (a == "--1gb") {
      sizes.push_back(1024);
    } else if (a == "--runs" && i + 1 < argc) {
      runs = std::max(1, atoi(argv[++i]));
    } else if (a == "--work" && i + 1 < argc) {
      work = argv[++i];
    } else if (a == "--cli" && i + 1 < argc) {
      cli = argv[++i];
    } else {
      return false;
    }
    return true;
  }
};

int run(int argc, char **argv) {
  SharedOptions shared;
  shared.work = "/tmp/pdxbench";
  const std::vector<double> &sizes = shared.sizes;
  const int &runs = shared.runs;
  const std::string &work = shared.work, &cli = shared.cli;
  bool logRuns = true;
  unsigned folderTables = 40, jobs = 8;
  double folderMB = 5;
  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i];
    if (shared.take(i, argc, argv)) {
    } else if (a == "--folder" && i + 1 < argc) {
      if (sscanf(argv[++i], "%ux%lf", &folderTables, &folderMB) != 2) folderTables = 0;
    } else if (a == "--jobs" && i + 1 < argc) {
      jobs = (unsigned)std::max(1, atoi(argv[++i]));
    } else if (a == "--no-log-runs") {
      logRuns = false;
    } else {
      fprintf(stderr, "pdxbench: unknown option %s\n", a.c_str());
      return 2;
    }
  }
  const std::string self = selfPath();
  shell("rm -rf '" + work + "' && mkdir -p '" + work + "'");
  setenv("QUILLANETMP", (work + "/tmp").c_str(), 1);
  unsetenv("QLCMN_KEYEDOUTPUT");  // "repair" writes the keyless form
  shell("mkdir -p '" + work + "/tmp'");
  printf("%ld processors; %d rounds, each repair paired with cp in its round; medians\n", sysconf(_SC_NPROCESSORS_ONLN),
         runs);

  printf("%-8s %-22s %10s %8s %11s  %s\n", "table", "what", "seconds", "x cp", "peak RSS", "note");
  bool allOk = true;
  for (double mb : sizes) {
    char name[64];
    snprintf(name, sizeof name, "T%.0fMB.DB", mb);
    const std::string table = work + "/" + name;
    if (generate(table.c_str(), mb) != 0) return 1;
    char label[32];
    snprintf(label, sizeof label, "%.0f MB", (double)fileSize(table) / (1024.0 * 1024.0));
    // The same table with its first 2048 bytes zeroed: the header lost, the structure rebuilt.
    const std::string lost = work + "/lost-" + name;
    // Keyed copies: in key order, and out of it. 100 MB in 4 KiB blocks are 25,600 blocks, within
    // the 32,767 an index can name.
    const std::string keyed = work + "/keyed-" + name, disordered = work + "/disordered-" + name;
    if (generate(keyed.c_str(), mb, KeyForm::KeyedInOrder) != 0 ||
        generate(disordered.c_str(), mb, KeyForm::KeyedOutOfOrder) != 0)
      return 1;
    shell("cp '" + table + "' '" + lost + "'");
    if (FILE *f = fopen(lost.c_str(), "r+b")) {
      static const char zeros[2048] = {0};
      fwrite(zeros, 1, sizeof zeros, f);
      fclose(f);
    }
    // Read the tables once so that every measurement starts with them in the page cache.
    shell("cat '" + table + "' '" + lost + "' '" + keyed + "' '" + disordered + "' > /dev/null");

    std::vector<Series> series;
    series.push_back({"cp", {"/bin/cp", table, work + "/copy.DB"}, work + "/copy.DB", "", {}, 0, true, 0});
    series.push_back({"repair, no log", {self, "repair", table, work + "/out"}, work + "/out", "", {}, 0, true, 0});
    if (logRuns)
      series.push_back({"repair, log file", {self, "repair", table, work + "/out", work + "/repair.log"},
                        work + "/out", work + "/repair.log", {}, 0, true, 0});
    series.push_back({"repair, header lost", {self, "repair", lost, work + "/out"}, work + "/out", "", {}, 0, true, 0});
    series.push_back({"cp + flush", {self, "copyflush", table, work + "/copy.DB"}, work + "/copy.DB", "", {}, 0, true, 0});
    const size_t copyFlushed = series.size() - 1;
    series.push_back(
        {"keyed table, keyless", {self, "repair", keyed, work + "/out"}, work + "/out", "", {}, 0, true, 0});
    const size_t keyless = series.size() - 1;
    series.push_back(
        {"keyed table, keyed", {self, "repairkeyed", keyed, work + "/out"}, work + "/out", "", {}, 0, true, 0});
    series.push_back({"keys out of order, keyed", {self, "repairkeyed", disordered, work + "/out"}, work + "/out", "",
                      {}, 0, true, 0});
    if (!cli.empty()) {
      series.push_back({"CLI, no log", {cli, "--quiet", table, work + "/out"}, work + "/out", "", {}, 0, true, 0});
      if (logRuns)
        series.push_back({"CLI, log file", {cli, "--quiet", "--log", work + "/repair.log", table, work + "/out"},
                          work + "/out", work + "/repair.log", {}, 0, true, 0});
    }
    // Round by round, so that each repair meets the same state of the machine as its cp.
    runRounds(series, runs, false);
    const Series &cp = series[0];
    for (const Series &v : series) {
      std::vector<double> ratios;
      for (int r = 0; r < runs; ++r) ratios.push_back(v.seconds[(size_t)r] / cp.seconds[(size_t)r]);
      char note[128] = "";
      if (!v.ok) {
        snprintf(note, sizeof note, "FAILED");
      } else if (&v == &series[1]) {
        // The healthy repair, whose files are flushed, against the copy flushed likewise.
        std::vector<double> flushed;
        for (int r = 0; r < runs; ++r) flushed.push_back(v.seconds[(size_t)r] / series[copyFlushed].seconds[(size_t)r]);
        snprintf(note, sizeof note, "x cp+flush %.2f", median(flushed));
      } else if (v.argv.size() > 2 && v.argv[1] == "repairkeyed") {
        // Against the keyless repair of the keyed table, round by round.
        std::vector<double> plain;
        for (int r = 0; r < runs; ++r) plain.push_back(v.seconds[(size_t)r] / series[keyless].seconds[(size_t)r]);
        snprintf(note, sizeof note, "x keyless %.2f", median(plain));
      } else if (v.argv.size() > 2 && v.argv[2] == lost) {
        // Against the repair of the healthy table, round by round.
        std::vector<double> healthy;
        for (int r = 0; r < runs; ++r) healthy.push_back(v.seconds[(size_t)r] / series[1].seconds[(size_t)r]);
        snprintf(note, sizeof note, "x healthy %.2f", median(healthy));
      } else if (!v.log.empty()) {
        // Against the same host without a log, round by round.
        const Series &plain = *std::find_if(series.begin(), series.end(), [&](const Series &o) {
          return o.log.empty() && o.argv[0] == v.argv[0] && &o != &cp;
        });
        std::vector<double> logRatios;
        for (int r = 0; r < runs; ++r) logRatios.push_back(v.seconds[(size_t)r] / plain.seconds[(size_t)r]);
        snprintf(note, sizeof note, "x no log %.2f; log %.1f MB", median(logRatios),
                 (double)v.logBytes / (1024.0 * 1024.0));
      }
      allOk = allOk && v.ok;
      printf("%-8s %-22s %10.3f %8.2f %11s  %s\n", label, v.what.c_str(), median(v.seconds), median(ratios),
             mib(v.peakKiB).c_str(), note);
      fflush(stdout);
    }
    // The same table written block by block, byte for byte.
    shell("rm -rf '" + work + "/out' '" + work + "/copy.DB' '" + work + "/repair.log' '" + work + "/compare' && mkdir '" +
          work + "/compare'");
    const std::string compared = work + "/compare.txt";
    const Sample c = runChild({self, "compare", table, work + "/compare"}, compared);
    FILE *f = fopen(compared.c_str(), "r");
    char line[256] = "";
    if (f) {
      if (!fgets(line, sizeof line, f)) line[0] = 0;
      fclose(f);
    }
    printf("%-8s %-22s %s", label, "vs block by block", line[0] ? line : "no answer\n");
    allOk = allOk && c.ok;
    shell("rm -rf '" + work + "/compare' '" + compared + "' '" + table + "' '" + lost + "' '" + keyed + "' '" +
          disordered + "'");
  }

  if (!cli.empty() && folderTables > 0) {
    // A folder of tables, one at a time against `jobs` at once.
    const std::string folder = work + "/folder";
    shell("mkdir -p '" + folder + "'");
    for (unsigned t = 0; t < folderTables; ++t) {
      char name[64];
      snprintf(name, sizeof name, "/F%02u.DB", t);
      if (generate((folder + name).c_str(), folderMB) != 0) return 1;
    }
    shell("cat '" + folder + "'/* > /dev/null");
    char label[64];
    snprintf(label, sizeof label, "%ux%.0f MB", folderTables, folderMB);
    std::vector<double> one, many, speedUps;
    const std::string jobsText = std::to_string(jobs);
    for (int r = 0; r < runs; ++r) {
      shell("rm -rf '" + work + "/out'");
      const Sample a = runChild({cli, "--quiet", "--jobs", "1", "--out", work + "/out", folder});
      shell("rm -rf '" + work + "/out'");
      const Sample b = runChild({cli, "--quiet", "--jobs", jobsText, "--out", work + "/out", folder});
      allOk = allOk && a.ok && b.ok;
      one.push_back(a.seconds);
      many.push_back(b.seconds);
      speedUps.push_back(a.seconds / b.seconds);
    }
    printf("%-8s %-22s %10.3f\n", label, "folder, --jobs 1", median(one));
    printf("%-8s %-22s %10.3f %8s %11s  speed-up %.2f\n", label, ("folder, --jobs " + jobsText).c_str(), median(many),
           "", "", median(speedUps));
    shell("rm -rf '" + work + "/out' '" + folder + "'");
  }
  shell("rm -rf '" + work + "'");
  return allOk ? 0 : 1;
}

// --- The export against the repair -----------------------------------------------------------

// The first line of a file, without its end: the table that a quiet command-line host repaired.
std::string firstLine(const std::string &path) {
  char line[4096] = "";
  if (FILE *f = fopen(path.c_str(), "r")) {
    if (!fgets(line, sizeof line, f)) line[0] = 0;
    fclose(f);
  }
  std::string text(line);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// Prints one series of the export run: the median, the spread, the median of the rounds' ratios
// to the repair's, the highest peak resident set and the size of the output.
void printExportSeries(const std::string &label, const Series &v, const Series &repair, long outputBytes) {
  std::vector<double> ratios;
  for (size_t r = 0; r < v.seconds.size(); ++r) ratios.push_back(v.seconds[r] / repair.seconds[r]);
  const auto range = std::minmax_element(v.seconds.begin(), v.seconds.end());
  char spread[48], output[32] = "none";
  snprintf(spread, sizeof spread, "%.3f-%.3f", *range.first, *range.second);
  if (outputBytes >= 0) snprintf(output, sizeof output, "%.1f MB", (double)outputBytes / (1024.0 * 1024.0));
  printf("%-20s %-18s %9.3f %13s %9.2f %11s %12s  %s\n", label.c_str(), v.what.c_str(), median(v.seconds), spread,
         median(ratios), mib(v.peakKiB).c_str(), output, v.ok ? "" : "FAILED");
  fflush(stdout);
}

// A keyless table of about mb MB with a notes memo file, generated in work as <prefix><mb>MB.DB
// and read once so that the first round meets it in the page cache; label names both sizes.
bool makeNotesTable(const std::string &work, const char *prefix, double mb, std::string &table, std::string &memo,
                    std::string &label) {
  char name[64];
  snprintf(name, sizeof name, "%s%.0fMB.DB", prefix, mb);
  table = work + "/" + name;
  memo = memoPathFor(table.c_str());
  if (generate(table.c_str(), mb, KeyForm::Keyless, true) != 0) return false;
  char text[64];
  snprintf(text, sizeof text, "%.0f MB + %.0f MB .MB", (double)fileSize(table) / 1048576.0,
           (double)fileSize(memo) / 1048576.0);
  label = text;
  shell("cat '" + table + "' '" + memo + "' > /dev/null");
  return true;
}

// Times, for tables with a memo field of each size, the command-line host's repair and
// pdxexport's export of the repaired table to SQLite and to CSV, round by round, each output
// made afresh; the ratios are the export's over the repair's of the same round.
int exportRun(int argc, char **argv) {
  SharedOptions shared;
  shared.work = "/tmp/pdxbench-export";
  const std::vector<double> &sizes = shared.sizes;
  const int &runs = shared.runs;
  const std::string &work = shared.work, &cli = shared.cli;
  std::string exporter;
  for (int i = 0; i < argc; ++i) {
    const std::string a = argv[i];
    if (shared.take(i, argc, argv)) {
    } else if (a == "--export" && i + 1 < argc) {
      exporter = argv[++i];
    } else {
      fprintf(stderr, "pdxbench: unknown option %s\n", a.c_str());
      return 2;
    }
  }
  if (cli.empty() || exporter.empty()) {
    fprintf(stderr, "pdxbench: export needs --cli and --export\n");
    return 2;
  }
  shell("rm -rf '" + work + "' && mkdir -p '" + work + "/tmp'");
  setenv("QUILLANETMP", (work + "/tmp").c_str(), 1);
  printf("%d rounds; the repair by the command-line host, then pdxexport of the repaired table; medians\n", runs);
  printf("%-20s %-18s %9s %13s %9s %11s %12s\n", "table", "what", "seconds", "spread", "x repair", "peak RSS", "output");
  bool allOk = true;
  for (double mb : sizes) {
    std::string table, memo, label;
    if (!makeNotesTable(work, "N", mb, table, memo, label)) return 1;
    // The repaired table that the exports read, made once.
    const Sample first = runChild({cli, "--quiet", table, work + "/repaired"}, work + "/repaired.txt");
    const std::string repaired = firstLine(work + "/repaired.txt");
    if (!first.ok || fileSize(repaired) < 0) {
      fprintf(stderr, "pdxbench: the repair of %s failed\n", table.c_str());
      return 1;
    }
    const std::string sqlite = work + "/export.sqlite", csv = work + "/export.csv";
    std::vector<Series> series;
    series.push_back({"repair (CLI)", {cli, "--quiet", table, work + "/out"}, work + "/out", "", {}, 0, true, 0});
    series.push_back({"export to SQLite", {exporter, "--force", repaired, sqlite}, sqlite, "", {}, 0, true, 0});
    series.push_back({"export to CSV", {exporter, "--force", repaired, csv}, csv, "", {}, 0, true, 0});
    runRounds(series, runs, false);
    for (const Series &v : series) {
      allOk = allOk && v.ok;
      printExportSeries(label, v, series[0], &v == &series[0] ? fileSize(table) + fileSize(memo) : fileSize(v.out));
    }
    shell("rm -rf '" + work + "/out' '" + work + "/repaired' '" + sqlite + "' '" + csv + "' '" + table + "' '" + memo +
          "'");
  }
  shell("rm -rf '" + work + "'");
  return allOk ? 0 : 1;
}

// Times, for tables with a memo field of each size, the repair through the minimal host (which
// writes the memo file anew, its values taken through the records' leaders) against copying the
// table and its memo file with a flush of each and of the folder; the ratios are those of the
// same round.
int memoRun(int argc, char **argv) {
  SharedOptions shared;
  shared.work = "/tmp/pdxbench-memo";
  const std::vector<double> &sizes = shared.sizes;
  const int &runs = shared.runs;
  const std::string &work = shared.work;
  for (int i = 0; i < argc; ++i) {
    if (!shared.take(i, argc, argv)) {
      fprintf(stderr, "pdxbench: unknown option %s\n", argv[i]);
      return 2;
    }
  }
  const std::string self = selfPath();
  shell("rm -rf '" + work + "' && mkdir -p '" + work + "/tmp'");
  setenv("QUILLANETMP", (work + "/tmp").c_str(), 1);
  printf("%d rounds; the repair (memo file written anew) against cp + flush of the table and its memo file; medians\n",
         runs);
  printf("%-22s %-26s %9s %13s %9s %11s\n", "table", "what", "seconds", "spread", "x copy", "peak RSS");
  bool allOk = true;
  for (double mb : sizes) {
    std::string table, memo, label;
    if (!makeNotesTable(work, "M", mb, table, memo, label)) return 1;
    const std::string copies = work + "/copies", name = table.substr(work.size() + 1);
    std::vector<Series> series;
    series.push_back({"cp + flush (table, .MB)",
                      {self, "copyflush", table, copies + "/" + name, memo, copies + "/" + name + ".MB"},
                      copies, "", {}, 0, true, 0});
    series.push_back({"repair (memo written anew)", {self, "repair", table, work + "/out"}, work + "/out", "", {}, 0,
                      true, 0});
    runRounds(series, runs, true);
    allOk = printAgainstFirst(label, series, 26) && allOk;
    shell("rm -rf '" + work + "/out' '" + copies + "' '" + table + "' '" + memo + "'");
  }
  shell("rm -rf '" + work + "'");
  return allOk ? 0 : 1;
}

// --- Protected tables ------------------------------------------------------------------------

const uint32_t kBenchKey = 0x6e25449au;

// Reads the whole of path into bytes.
bool readAll(const std::string &path, std::vector<uint8_t> &bytes) {
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return false;
  bytes.resize((size_t)std::max(0L, fileSize(path)));
  const bool ok = fread(bytes.data(), 1, bytes.size(), f) == bytes.size();
  fclose(f);
  return ok;
}

bool writeAll(const std::string &path, const std::vector<uint8_t> &bytes) {
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return fclose(f) == 0 && ok;
}

// A generated table (and its memo file, when it has one) copied as a table protected by
// kBenchKey: the key in its header, every block and the memo file enciphered.
bool protectCopy(const std::string &table, const std::string &copy) {
  std::vector<uint8_t> b;
  if (!readAll(table, b) || b.size() < kHeaderSize) return false;
  put32(&b[0x5C], kBenchKey);
  const uint32_t bs = (uint32_t)b[0x05] * 1024;
  uint32_t number = 1;
  for (size_t at = kHeaderSize; at + bs <= b.size(); at += bs)
    pdx::PdxCipher::encryptBlock(b.data() + at, bs, kBenchKey, number++);
  if (!writeAll(copy, b)) return false;
  const std::string memo = memoPathFor(table.c_str());
  if (fileSize(memo) < 0) return true;
  if (!readAll(memo, b)) return false;
  pdx::PdxCipher::encryptMemo(b.data(), b.size(), kBenchKey);
  return writeAll(memoPathFor(copy.c_str()), b);
}

// Times, for healthy tables of each size (without and with notes), the repair of the table
// protected against that of the same table unprotected, through the minimal host, round by round;
// "x plain" is the median of the rounds' ratios.
int protectedRun(int argc, char **argv) {
  SharedOptions shared;
  shared.work = "/tmp/pdxbench-protected";
  for (int i = 0; i < argc; ++i) {
    if (!shared.take(i, argc, argv)) {
      fprintf(stderr, "pdxbench: unknown option %s\n", argv[i]);
      return 2;
    }
  }
  const std::string self = selfPath(), &work = shared.work;
  shell("rm -rf '" + work + "' && mkdir -p '" + work + "/tmp'");
  setenv("QUILLANETMP", (work + "/tmp").c_str(), 1);
  printf("%d rounds; the repair of a protected table against the same table unprotected; medians\n", shared.runs);
  printf("%-22s %-22s %9s %13s %9s %11s\n", "table", "what", "seconds", "spread", "x plain", "peak RSS");
  bool allOk = true;
  for (double mb : shared.sizes) {
    for (const bool notes : {false, true}) {
      char name[64];
      snprintf(name, sizeof name, "%c%.0fMB.DB", notes ? 'N' : 'T', mb);
      const std::string table = work + "/" + name, locked = work + "/P" + name;
      if (generate(table.c_str(), mb, KeyForm::Keyless, notes) != 0 || !protectCopy(table, locked)) return 1;
      const long memoBytes = notes ? fileSize(memoPathFor(table.c_str())) : 0;
      char label[64];
      snprintf(label, sizeof label, notes ? "%.0f MB + %.0f MB .MB" : "%.0f MB", (double)fileSize(table) / 1048576.0,
               (double)memoBytes / 1048576.0);
      shell("cat '" + work + "'/*.DB > /dev/null");
      std::vector<Series> series;
      series.push_back({"repair, unprotected", {self, "repair", table, work + "/out"}, work + "/out", "", {}, 0, true, 0});
      series.push_back({"repair, protected", {self, "repair", locked, work + "/out"}, work + "/out", "", {}, 0, true, 0});
      runRounds(series, shared.runs, true);
      allOk = printAgainstFirst(label, series, 22) && allOk;
      shell("rm -rf '" + work + "/out' '" + work + "'/*.DB '" + work + "'/*.MB");
    }
  }
  shell("rm -rf '" + work + "'");
  return allOk ? 0 : 1;
}

void usage() {
  fprintf(stderr,
          "usage: pdxbench generate FILE MEGABYTES [keyed|disordered|notes]\n"
          "       pdxbench repair SOURCE OUTDIR [LOG]\n"
          "       pdxbench repairkeyed SOURCE OUTDIR\n"
          "       pdxbench compare SOURCE WORKDIR\n"
          "       pdxbench copyflush SOURCE COPY [SOURCE2 COPY2]\n"
          "       pdxbench run [--sizes 10,100] [--1gb] [--runs 5] [--work DIR] [--cli PATH] [--folder 40x5]\n"
          "                    [--jobs 8] [--no-log-runs]\n"
          "       pdxbench export --cli PATH --export PATH [--sizes 10,100] [--1gb] [--runs 5] [--work DIR]\n"
          "       pdxbench memo [--sizes 10,100] [--1gb] [--runs 5] [--work DIR]\n"
          "       pdxbench protected [--sizes 10,100] [--1gb] [--runs 5] [--work DIR]\n");
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 4 && strcmp(argv[1], "protect") == 0) return protectCopy(argv[2], argv[3]) ? 0 : 1;
  if (argc >= 4 && strcmp(argv[1], "generate") == 0) {
    const KeyForm form = argc < 5                             ? KeyForm::Keyless
                         : strcmp(argv[4], "keyed") == 0      ? KeyForm::KeyedInOrder
                         : strcmp(argv[4], "disordered") == 0 ? KeyForm::KeyedOutOfOrder
                                                              : KeyForm::Keyless;
    return generate(argv[2], atof(argv[3]), form, argc >= 5 && strcmp(argv[4], "notes") == 0);
  }
  if ((argc == 4 || argc == 5) && strcmp(argv[1], "repair") == 0)
    return repair(argv[2], argv[3], argc == 5 ? argv[4] : nullptr);
  if (argc == 4 && strcmp(argv[1], "repairkeyed") == 0) {
    setenv("QLCMN_KEYEDOUTPUT", "1", 1);
    return repair(argv[2], argv[3], nullptr);
  }
  if (argc == 4 && strcmp(argv[1], "compare") == 0) return compare(argv[2], argv[3]);
  if (argc == 4 && strcmp(argv[1], "copyflush") == 0) return copyFlush(argv[2], argv[3]);
  if (argc == 6 && strcmp(argv[1], "copyflush") == 0)
    return copyFlush(argv[2], argv[3]) != 0 || copyFlush(argv[4], argv[5]) != 0 ? 1 : 0;
  if (argc >= 2 && strcmp(argv[1], "run") == 0) return run(argc - 2, argv + 2);
  if (argc >= 2 && strcmp(argv[1], "export") == 0) return exportRun(argc - 2, argv + 2);
  if (argc >= 2 && strcmp(argv[1], "memo") == 0) return memoRun(argc - 2, argv + 2);
  if (argc >= 2 && strcmp(argv[1], "protected") == 0) return protectedRun(argc - 2, argv + 2);
  usage();
  return 2;
}
