// The damaged-table corpus (DamagedCorpus.h) repaired case by case through the exported entry,
// in one process, every third case with a log file. For every case:
//   - the call ends within kCaseLimitSeconds with a code that a damaged table may give: PDX_OK,
//     PDX_ERR_BLOCK_SIZE, PDX_ERR_WRITE or PDX_ERR_READ, and a failed call leaves its dated
//     subfolder empty;
//   - a repaired table (and its lost-and-found table) is consistent, and every record kept in it
//     passes the value tests;
//   - no harm: the source table and its siblings are byte for byte what they were, and in the
//     whole tree the test owns nothing has changed but the dated subfolder, the log file and the
//     library's temporary folder.
// The Windows build runs PDX_CORPUS_SAMPLE cases spread over the corpus. The run ends with the
// count of each result code and the slowest case.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "DamagedCorpus.h"
#include "TableChecks.h"
#include "TableWalk.h"
#include "TestSupport.h"
#include "pdxdll.h"
#include "platform.h"

#ifndef PDX_CORPUS_SAMPLE
#define PDX_CORPUS_SAMPLE 0  // every case
#endif

namespace {

using pdxtest::Bytes;
using pdxtest::CorpusCase;
using pdxtest::CorpusFile;

// A case that runs longer has hung: the run stops there and names it.
const unsigned kCaseLimitSeconds = 60;

// Stops the process when the case it watches runs past the limit: a hang would otherwise only
// show as the whole program's timeout, without the case's name.
class Watchdog {
 public:
  explicit Watchdog(unsigned limitSeconds) : limit_(limitSeconds), thread_([this] { watch(); }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  void arm(const std::string &what) {
    std::lock_guard<std::mutex> hold(lock_);
    what_ = what;
    since_ = std::chrono::steady_clock::now();
    armed_ = true;
  }
  void disarm() {
    std::lock_guard<std::mutex> hold(lock_);
    armed_ = false;
  }

 private:
  void watch() {
    std::unique_lock<std::mutex> hold(lock_);
    while (!stop_) {
      wake_.wait_for(hold, std::chrono::seconds(1));
      if (armed_ && std::chrono::steady_clock::now() - since_ > std::chrono::seconds(limit_)) {
        fprintf(stderr, "\n%s: still running after %u s\n", what_.c_str(), limit_);
        fflush(stderr);
        abort();
      }
    }
  }

  const unsigned limit_;
  std::mutex lock_;
  std::condition_variable wake_;
  bool stop_ = false, armed_ = false;
  std::string what_;
  std::chrono::steady_clock::time_point since_;
  std::thread thread_;
};

// Every file and folder under root, each file with a digest of its bytes; the library's own
// temporary folder (tmp/tmp_pdx and its private variants) is left out.
typedef std::map<std::string, uint64_t> Tree;
const uint64_t kFolder = 0;

uint64_t digest(const Bytes &b) {
  uint64_t h = 1469598103934665603ull;
  for (uint8_t c : b) h = (h ^ c) * 1099511628211ull;
  return h | 1;  // never kFolder
}

void snapshot(const std::string &root, const std::string &relative, const std::string &libraryTemp, Tree &tree) {
  for (const std::string &name : pdxtest::listDir(relative.empty() ? root : root + pdxtest::sep() + relative)) {
    const std::string rel = relative.empty() ? name : relative + pdxtest::sep() + name;
    if (rel.compare(0, libraryTemp.size(), libraryTemp) == 0) continue;
    const std::string path = root + pdxtest::sep() + rel;
    if (pdxtest::isDirectory(path)) {
      tree[rel] = kFolder;
      snapshot(root, rel, libraryTemp, tree);
    } else {
      tree[rel] = digest(pdxtest::readFile(path));
    }
  }
}

bool startsWith(const std::string &s, const std::string &prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

class DamagedCorpusRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new pdxtest::ScratchDir;
    // The library reads its temporary folder once, at its first call: the test owns it too.
    CreateDirectoryA(root_->file("tmp").c_str(), nullptr);
    pdxtest::setEnv("QUILLANETMP", root_->file("tmp").c_str());
  }
  static void TearDownTestSuite() {
    FileRecover(nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr);
    delete root_;
    root_ = nullptr;
  }

  // Runs one case and checks it; returns its result code.
  int runCase(const CorpusCase &c, bool withLog) {
    const char s = pdxtest::sep();
    const std::string src = root_->file("src"), out = root_->file("out"), log = root_->file("host.log");
    const std::string libraryTemp = std::string("tmp") + s + "tmp_pdx";
    CreateDirectoryA(src.c_str(), nullptr);
    for (const CorpusFile &f : c.files) pdxtest::writeFile(src + s + f.name, f.bytes);
    Tree before;
    snapshot(root_->path(), "", libraryTemp, before);

    const std::string table = src + s + c.files[0].name;
    static const volatile unsigned char noBreak = 0;
    SetBreakFlag(&noBreak);
    watchdog_.arm(c.name);
    const auto start = std::chrono::steady_clock::now();
    const int code = FileRecover(table.c_str(), out.c_str(), 0, &pdxtest::Reports::status,
                                 &pdxtest::Reports::progress, 0, withLog ? log.c_str() : nullptr);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    watchdog_.disarm();
    pdxtest::Reports::clear();
    FileRecover(nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr);  // lets go of the log
    if (seconds > slowest_) {
      slowest_ = seconds;
      slowestCase_ = c.name;
    }

    Tree after;
    snapshot(root_->path(), "", libraryTemp, after);
    checkNoHarm(before, after, c, code);
    checkOutcome(c, code, out);

    pdxtest::removeTree(out);
    pdxtest::removeTree(log);
    pdxtest::removeTree(src);
    return code;
  }

  void checkNoHarm(const Tree &before, const Tree &after, const CorpusCase &c, int code) {
    const char s = pdxtest::sep();
    for (const auto &entry : before) {
      auto now = after.find(entry.first);
      if (now == after.end()) {
        ADD_FAILURE() << c.name << ": " << entry.first << " is gone";
      } else if (now->second != entry.second) {
        ADD_FAILURE() << c.name << ": " << entry.first << " has changed";
      }
    }
    const std::string out = "out", dated = std::string("out") + s + "Recovered ";
    for (const auto &entry : after) {
      if (before.count(entry.first)) continue;
      const std::string &p = entry.first;
      const bool allowed = p == "host.log" || p == out || startsWith(p, dated);
      if (!allowed) ADD_FAILURE() << c.name << " (result " << code << "): " << p << " was made";
    }
  }

  void checkOutcome(const CorpusCase &c, int code, const std::string &out) {
    const bool documented = code == PDX_OK || code == PDX_ERR_BLOCK_SIZE || code == PDX_ERR_WRITE ||
                            code == PDX_ERR_READ;
    if (!documented) {
      ADD_FAILURE() << c.name << ": result " << code;
      return;
    }
    const std::vector<std::string> made = pdxtest::listDir(out);
    // A repair that wrote nothing removes its dated subfolder again.
    if (code != PDX_OK) {
      EXPECT_TRUE(made.empty()) << c.name << ": result " << code << " left " << made[0] << " behind";
      return;
    }
    if (made.size() != 1 || !startsWith(made[0], "Recovered ")) {
      ADD_FAILURE() << c.name << ": the output folder holds " << made.size() << " entries";
      return;
    }
    const std::string subfolder = out + pdxtest::sep() + made[0];
    const std::string table = subfolder + pdxtest::sep() + c.files[0].name;
    const Bytes written = pdxtest::readFile(table);
    const pdxtest::WalkedTable walked = pdxtest::walkTable(written);
    if (!walked.error.empty()) {
      ADD_FAILURE() << c.name << ": the repaired table: " << walked.error;
      return;
    }
    {
      SCOPED_TRACE(c.name);
      pdxtest::expectConsistentTable(written, walked.headerRecords);
    }
    for (size_t i = 0; i < walked.records.size(); ++i) {
      if (!pdxtest::walkRecordSound(walked.fields, walked.records[i])) {
        ADD_FAILURE() << c.name << ": record " << i << " of the repaired table fails a value test";
        break;
      }
    }
    const std::string lost = subfolder + pdxtest::sep() + "lost" + pdxtest::sep() + c.files[0].name;
    if (pdxtest::fileExists(lost)) {
      const Bytes kept = pdxtest::readFile(lost);
      SCOPED_TRACE(c.name + " (lost and found)");
      pdxtest::expectConsistentTable(kept, pdxtest::walkTable(kept).headerRecords);
    }
  }

  static pdxtest::ScratchDir *root_;
  Watchdog watchdog_{kCaseLimitSeconds};
  double slowest_ = 0.0;
  std::string slowestCase_;
};

pdxtest::ScratchDir *DamagedCorpusRun::root_ = nullptr;

// PDX_CORPUS_SHARD=k/n in the environment runs the k-th of n shares of the cases (k from 0), so
// that several processes can share the corpus.
void shardOf(size_t &k, size_t &n) {
  k = 0;
  n = 1;
  const char *shard = getenv("PDX_CORPUS_SHARD");
  unsigned a = 0, b = 0;
  if (shard && sscanf(shard, "%u/%u", &a, &b) == 2 && b > 0 && a < b) {
    k = a;
    n = b;
  }
}

TEST_F(DamagedCorpusRun, EveryCaseEndsWithADocumentedResultAndHarmsNothing) {
  const pdxtest::DamagedCorpus corpus(true);
  ASSERT_GE(corpus.size(), 1000u);
  const size_t wanted = PDX_CORPUS_SAMPLE ? (size_t)PDX_CORPUS_SAMPLE : corpus.size();
  const size_t picked = std::min(wanted, corpus.size());
  size_t shard = 0, shards = 1;
  shardOf(shard, shards);
  std::map<int, size_t> codes;
  size_t runs = 0;
  for (size_t k = shard; k < picked; k += shards, ++runs) {
    const size_t i = k * corpus.size() / picked;
    ++codes[runCase(corpus.make(i), i % 3 == 0)];
    // A fault that many cases show is told well enough by the first of them.
    if (::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count() > 50) break;
  }
  printf("%u of %u cases run (share %u of %u);", (unsigned)runs, (unsigned)corpus.size(), (unsigned)shard,
         (unsigned)shards);
  for (const auto &c : codes) printf(" result %d: %u;", c.first, (unsigned)c.second);
  printf(" slowest %.3f s (%s)\n", slowest_, slowestCase_.c_str());
}

}  // namespace
