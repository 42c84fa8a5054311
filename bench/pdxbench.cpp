// pdxbench: how long a whole-process repair of a large healthy table takes against a plain copy
// of the same file, and how much memory it needs as the table grows.
//
//   pdxbench generate FILE MEGABYTES        write a healthy table of about that size
//   pdxbench repair SOURCE OUTDIR [LOG]     repair through FileRecover (a minimal host)
//   pdxbench run [options]                  generate, then time cp, the host and the CLI
//     --sizes 10,100    table sizes in MB        --runs 3       repetitions (the median is shown)
//     --work DIR        scratch folder           --cli PATH     the command-line host to time too
//     --no-log-runs     skip the runs with a log file
//
// Times are wall-clock times of whole child processes; memory is each child's peak resident
// set (getrusage of the reaped child). The table is written block by block, so generating
// 100 MB needs no more memory than one block.
#include <errno.h>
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

#include "pdxdll.h"

namespace {

// --- Table generator -------------------------------------------------------------------------

struct Field {
  uint8_t type;
  uint8_t len;
  const char *name;
};

// A typical business record: 64 bytes, seven of them tested by the repair.
const Field kFields[] = {
    {0x01, 20, "Customer Name"}, {0x02, 4, "Order Date"}, {0x06, 8, "Amount"},  {0x09, 1, "Paid"},
    {0x14, 4, "Order Time"},     {0x04, 4, "Order No"},   {0x03, 2, "Items"},   {0x05, 8, "Price"},
    {0x01, 13, "Ship/Via"},
};
const unsigned kFieldCount = sizeof kFields / sizeof kFields[0];
const unsigned kBlockCode = 4;  // 4 KiB blocks: 100 MB stays below the 65535-block limit
const unsigned kHeaderSize = 2048;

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

unsigned recordSize() {
  unsigned n = 0;
  for (const Field &f : kFields) n += f.len;
  return n;
}

void fillRecord(uint8_t *r, uint32_t i) {
  uint32_t s = i * 2654435761u + 12345u;
  auto next = [&s]() {
    s = s * 1664525u + 1013904223u;
    return s >> 8;
  };
  uint8_t *p = r;
  snprintf((char *)p, 20, "Customer %u", i);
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

int generate(const char *path, double megabytes) {
  const unsigned rs = recordSize();
  const unsigned bs = kBlockCode * 1024;
  const unsigned perBlock = (bs - 6) / rs;
  const uint64_t want = (uint64_t)(megabytes * 1024 * 1024);
  uint64_t blocks64 = want > kHeaderSize ? (want - kHeaderSize + bs - 1) / bs : 1;
  if (blocks64 > 65535) {
    fprintf(stderr, "pdxbench: %.0f MB needs more than 65535 blocks of %u KiB\n", megabytes, kBlockCode);
    return 1;
  }
  const unsigned blocks = (unsigned)blocks64;
  const uint32_t records = blocks * perBlock;

  std::vector<uint8_t> h(kHeaderSize, 0);
  put16(&h[0x00], rs);
  put16(&h[0x02], kHeaderSize);
  h[0x04] = 2;
  h[0x05] = (uint8_t)kBlockCode;
  put32(&h[0x06], records);
  put16(&h[0x0A], blocks);
  put16(&h[0x0C], blocks);
  put16(&h[0x0E], 1);
  put16(&h[0x10], blocks);
  put16(&h[0x21], kFieldCount);
  put32(&h[0x25], 0xFF00FF00u);
  h[0x39] = 12;
  put16(&h[0x3A], blocks);
  h[0x56] = 0x20;
  put16(&h[0x58], 0x010C);
  put16(&h[0x5A], 0x010C);
  put16(&h[0x64], kFieldCount + 1);
  put16(&h[0x6A], 437);
  size_t p = 0x78;
  for (const Field &f : kFields) {
    h[p++] = f.type;
    h[p++] = f.len;
  }
  p += 4 + 4 * kFieldCount + 261;
  for (const Field &f : kFields) {
    memcpy(&h[p], f.name, strlen(f.name));
    p += strlen(f.name) + 1;
  }
  const size_t numbers = p;
  for (unsigned i = 0; i < kFieldCount; ++i, p += 2) put16(&h[p], i + 1);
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
  std::vector<uint8_t> block(bs);
  uint32_t next = 0;
  for (unsigned b = 1; b <= blocks && ok; ++b) {
    std::fill(block.begin(), block.end(), 0);
    put16(&block[0], b < blocks ? b + 1 : 0);
    put16(&block[2], b - 1);
    put16(&block[4], (perBlock - 1) * rs);
    for (unsigned i = 0; i < perBlock; ++i) fillRecord(&block[6 + i * rs], next++);
    ok = fwrite(block.data(), 1, bs, f) == bs;
  }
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

// --- Measurements ----------------------------------------------------------------------------

struct Sample {
  double seconds = 0;
  long peakKiB = 0;
  bool ok = false;
};

double now() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

Sample runChild(const std::vector<std::string> &argv) {
  Sample s;
  std::vector<char *> args;
  for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  fflush(stdout);
  const double start = now();
  pid_t pid = fork();
  if (pid == 0) {
    if (!freopen("/dev/null", "w", stdout)) _exit(126);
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

long fileSize(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (long)st.st_size : -1;
}

Sample median(std::vector<Sample> v) {
  Sample out;
  if (v.empty()) return out;
  std::sort(v.begin(), v.end(), [](const Sample &a, const Sample &b) { return a.seconds < b.seconds; });
  out = v[v.size() / 2];
  for (const Sample &s : v) {
    out.peakKiB = std::max(out.peakKiB, s.peakKiB);
    out.ok = out.ok && s.ok;
  }
  return out;
}

int run(int argc, char **argv) {
  std::vector<double> sizes = {10, 100};
  int runs = 3;
  std::string work = "/tmp/pdxbench";
  std::string cli;
  bool logRuns = true;
  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--sizes" && i + 1 < argc) {
      sizes.clear();
      for (char *t = strtok(argv[++i], ","); t; t = strtok(nullptr, ",")) sizes.push_back(atof(t));
    } else if (a == "--runs" && i + 1 < argc) {
      runs = std::max(1, atoi(argv[++i]));
    } else if (a == "--work" && i + 1 < argc) {
      work = argv[++i];
    } else if (a == "--cli" && i + 1 < argc) {
      cli = argv[++i];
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
  shell("mkdir -p '" + work + "/tmp'");

  printf("%-8s %-22s %10s %10s %12s %s\n", "table", "what", "seconds", "x cp", "peak RSS", "note");
  for (double mb : sizes) {
    char name[64];
    snprintf(name, sizeof name, "T%.0fMB.DB", mb);
    const std::string table = work + "/" + name;
    if (generate(table.c_str(), mb) != 0) return 1;
    char label[32];
    snprintf(label, sizeof label, "%.0f MB", (double)fileSize(table) / (1024.0 * 1024.0));
    // Read the table once so that every measurement starts with it in the page cache.
    shell("cat '" + table + "' > /dev/null");

    struct Variant {
      std::string what;
      std::vector<std::string> argv;
      std::string out;
      std::string log;
    };
    std::vector<Variant> variants;
    variants.push_back({"cp", {"/bin/cp", table, work + "/copy.DB"}, work + "/copy.DB", ""});
    variants.push_back({"repair, no log", {self, "repair", table, work + "/out"}, work + "/out", ""});
    if (logRuns)
      variants.push_back({"repair, log file", {self, "repair", table, work + "/out", work + "/repair.log"},
                          work + "/out", work + "/repair.log"});
    if (!cli.empty()) {
      variants.push_back({"CLI, no log", {cli, "--quiet", table, work + "/out"}, work + "/out", ""});
      if (logRuns)
        variants.push_back({"CLI, log file", {cli, "--quiet", "--log", work + "/repair.log", table, work + "/out"},
                            work + "/out", work + "/repair.log"});
    }
    double cpSeconds = 0;
    for (const Variant &v : variants) {
      std::vector<Sample> samples;
      long logBytes = 0;
      for (int r = 0; r < runs; ++r) {
        shell("rm -rf '" + v.out + "'" + (v.log.empty() ? "" : " '" + v.log + "'"));
        samples.push_back(runChild(v.argv));
        if (!v.log.empty()) logBytes = fileSize(v.log);
      }
      Sample m = median(samples);
      if (v.what == "cp") cpSeconds = m.seconds;
      char note[96] = "";
      if (!m.ok) snprintf(note, sizeof note, "FAILED");
      else if (!v.log.empty()) snprintf(note, sizeof note, "log %.1f MB", (double)logBytes / (1024.0 * 1024.0));
      printf("%-8s %-22s %10.3f %10.2f %9ld KiB %s\n", label, v.what.c_str(), m.seconds,
             cpSeconds > 0 ? m.seconds / cpSeconds : 0.0, m.peakKiB, note);
      fflush(stdout);
    }
    shell("rm -rf '" + work + "/out' '" + work + "/copy.DB' '" + work + "/repair.log' '" + table + "'");
  }
  shell("rm -rf '" + work + "'");
  return 0;
}

void usage() {
  fprintf(stderr,
          "usage: pdxbench generate FILE MEGABYTES\n"
          "       pdxbench repair SOURCE OUTDIR [LOG]\n"
          "       pdxbench run [--sizes 10,100] [--runs 3] [--work DIR] [--cli PATH] [--no-log-runs]\n");
}

}  // namespace

int main(int argc, char **argv) {
  if (argc >= 4 && strcmp(argv[1], "generate") == 0) return generate(argv[2], atof(argv[3]));
  if ((argc == 4 || argc == 5) && strcmp(argv[1], "repair") == 0)
    return repair(argv[2], argv[3], argc == 5 ? argv[4] : nullptr);
  if (argc >= 2 && strcmp(argv[1], "run") == 0) return run(argc - 2, argv + 2);
  usage();
  return 2;
}
