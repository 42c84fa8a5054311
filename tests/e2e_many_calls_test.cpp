// A long-lived host calls FileRecover table after table: a call leaves nothing behind it, neither
// memory (the heap in use after a few hundred calls is what it was after the first few), nor open
// descriptors (Linux), nor files in the temporary space (its construction-time log alone, in at
// most two subfolders).
// Under AddressSanitizer the leak checker also runs in the middle of the process, while the
// library is loaded. The 100,000-call version of this is bench/run-memory.sh.
#include <stddef.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "pdxdll.h"

#if defined(__SANITIZE_ADDRESS__)
#define PDX_HEAP_MEASURED 1
// From the sanitizer runtime (declared here: not every compiler installs its headers).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
extern "C" int __lsan_do_recoverable_leak_check();
#elif defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
#define PDX_HEAP_MEASURED 1
#include <malloc.h>
#elif defined(_WIN32)
#define PDX_HEAP_MEASURED 1
#include <malloc.h>
#endif

namespace {

#if defined(PDX_HEAP_MEASURED)
size_t HeapInUse() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#elif defined(_WIN32)
  // The blocks in use of the runtime's heap, which the library's allocations come from too.
  _HEAPINFO entry;
  entry._pentry = nullptr;
  size_t used = 0;
  for (int walked = 0; walked < 10000000 && _heapwalk(&entry) == _HEAPOK; ++walked) {
    if (entry._useflag == _USEDENTRY) used += entry._size;
  }
  return used;
#else
  return mallinfo2().uordblks;
#endif
}
#endif

struct TempEntries {
  size_t files = 0;
  size_t folders = 0;
};

void CountBelow(const std::string &dir, TempEntries &entries) {
  for (const std::string &name : pdxtest::listDir(dir)) {
    const std::string path = dir + pdxtest::sep() + name;
    if (pdxtest::isDirectory(path)) {
      ++entries.folders;
      CountBelow(path, entries);
    } else {
      ++entries.files;
    }
  }
}

TEST(ManyCalls, ACallLeavesNoMemoryAndNoTemporaryFileBehind) {
  // Read when the library makes its logger, at the first call of this process.
  pdxtest::ScratchDir temp;
  pdxtest::setEnv("QUILLANETMP", temp.path().c_str());
  const std::string product = temp.file("tmp_pdx");
  pdxtest::ScratchDir work;
  pdxtest::TableBuilder table;
  table.field(0x01, 10, "Name").field(0x04, 4, "Count");
  for (int i = 0; i < 20; ++i) {
    table.values({pdxtest::encodeAlpha("n" + std::to_string(i), 10), pdxtest::encodeLong(i)});
  }
  const std::string source = work.file("T.DB");
  table.writeTo(source);
  const std::string log = work.file("host.log");

  // With and without a log file by turns, each into an output folder of its own.
  auto call = [&](int i) {
    const std::string out = work.file("out" + std::to_string(i));
    const bool withLog = i % 2 == 0;
    ASSERT_EQ(PDX_OK, FileRecover(source.c_str(), out.c_str(), 0, nullptr, nullptr, 0, withLog ? log.c_str() : nullptr))
        << "call " << i;
    pdxtest::removeTree(out);
  };
  const int warmUp = 20, calls = 300;
  for (int i = 0; i < warmUp; ++i) call(i);
#if defined(PDX_HEAP_MEASURED)
  const size_t before = HeapInUse();
#endif
#if defined(__linux__)
  const size_t descriptors = pdxtest::listDir("/proc/self/fd").size();
#endif
  for (int i = warmUp; i < warmUp + calls; ++i) {
    call(i);
    if (HasFatalFailure()) return;
    TempEntries entries;
    CountBelow(product, entries);
    ASSERT_EQ(entries.files, 1u) << "after call " << i << ": the construction-time log alone";
    ASSERT_LE(entries.folders, 2u) << "after call " << i;
  }
#if defined(PDX_HEAP_MEASURED)
  // A name kept by every call would be more than 5 KB a call, 1.5 MB in all.
  const size_t after = HeapInUse();
  EXPECT_LT(after, before + 64 * 1024) << "heap in use before " << before << ", after " << after;
#endif
#if defined(__SANITIZE_ADDRESS__)
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
#if defined(__linux__)
  EXPECT_EQ(pdxtest::listDir("/proc/self/fd").size(), descriptors) << "open descriptors";
#endif
  // The log file goes with the last call's hold on it.
  FileRecover(nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr);
  pdxtest::setEnv("QUILLANETMP", nullptr);
}

}  // namespace
