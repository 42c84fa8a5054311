// Record length candidates (pass 2) of the structure recovery, over windows built by hand.
#include <gtest/gtest.h>

#include <stdint.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "LLFile.h"
#include "PdxRecover.h"
#include "TestSupport.h"

namespace {

using pdxtest::Bytes;
typedef std::vector<uint32_t> Lengths;

void putBlockHeader(Bytes &w, size_t pos, uint16_t next, uint16_t prev, uint16_t last) {
  const uint16_t v[3] = {next, prev, last};
  for (int i = 0; i < 3; ++i) {
    w[pos + 2 * i] = (uint8_t)v[i];
    w[pos + 2 * i + 1] = (uint8_t)(v[i] >> 8);
  }
}

// A window of blocks of blockSize bytes from position 0, block k + 1 linking to k + 2 and k and
// holding the last-record offset offsets[k] (0 makes a block that fails its header test). The
// links stay within offsets.size() + 1 blocks.
Bytes chain(uint32_t blockSize, const std::vector<uint16_t> &offsets) {
  Bytes w(blockSize * offsets.size(), 0);
  for (size_t k = 0; k < offsets.size(); ++k) {
    putBlockHeader(w, k * blockSize, (uint16_t)(k + 2), (uint16_t)k, offsets[k]);
  }
  return w;
}

// The source only supplies the header fields; a single alpha field of headerLength bytes
// (none when 0), with a record size that does not match, so the header is not trusted.
class Pass2 : public ::testing::Test {
 protected:
  void make(uint8_t headerLength) {
    Bytes header(2048, 0);
    header[0x39] = 7;
    header[0x00] = (uint8_t)(headerLength + 1);
    if (headerLength) {
      header[0x21] = 1;
      header[0x78] = 1;
      header[0x79] = headerLength;
    }
    recover_.reset();
    file_.reset();
    pdxtest::writeFile(dir_.file("t.db"), header);
    file_.reset(new LLFile(dir_.file("t.db").c_str()));
    recover_.reset(new PdxRecover(file_.get(), nullptr, nullptr));
  }
  // Runs pass 2 over the window as recoverHeader would: the run at window position 0, that is
  // file offset 2048.
  Lengths run(const Bytes &window, uint32_t blockSize, uint32_t blockCount, uint32_t n = UINT32_MAX) {
    recover_->setBlockRun(2048, blockSize, blockCount);
    recover_->processPass2(window.data(), n == UINT32_MAX ? (uint32_t)window.size() : n);
    return recover_->candidateLengths();
  }

  pdxtest::ScratchDir dir_;
  std::unique_ptr<LLFile> file_;
  std::unique_ptr<PdxRecover> recover_;
};

const Lengths k600Then100 = {20, 24, 25, 30, 40, 50, 60, 75, 100, 120, 150, 200, 300};

TEST_F(Pass2, CollectsProperDivisorsOfTwentyOrMoreInOrderOfDiscovery) {
  struct Case {
    const char *what;
    uint8_t headerLength;
    std::vector<uint16_t> offsets;
    Lengths expected;
  };
  const Case cases[] = {
      {"one block, offset 100", 0, {100}, {20, 25, 50}},
      {"offsets 600 and 100", 0, {600, 100}, k600Then100},
      {"header length among them", 100, {600, 100}, {100}},
      {"header length not among them", 99, {600, 100}, k600Then100},
      {"repeats kept once", 0, {100, 100, 50}, {20, 25, 50}},
      {"failing blocks skipped", 0, {0, 100, 1024, 60}, {20, 25, 50, 30}},
      {"no block passes", 100, {0, 0, 0}, {}},
      {"no divisor of twenty or more", 0, {38, 6}, {}},
  };
  for (const Case &c : cases) {
    make(c.headerLength);
    EXPECT_EQ(c.expected, run(chain(1024, c.offsets), 1024, (uint32_t)c.offsets.size() + 1)) << c.what;
  }
}

TEST_F(Pass2, TestsAHeaderEndingAtTheWindowEndButNotOneCrossingIt) {
  // The third header sits at 2048; its offset 42 offers 21.
  Bytes w = chain(1024, {100, 100, 42});
  make(0);
  Bytes exact(w.begin(), w.begin() + 2048 + 6);
  EXPECT_EQ((Lengths{20, 25, 50, 21}), run(exact, 1024, 4));
  make(0);
  Bytes cut(w.begin(), w.begin() + 2048 + 5);
  EXPECT_EQ((Lengths{20, 25, 50}), run(cut, 1024, 4));
}

TEST_F(Pass2, WalksARunThatBeginsBeforeTheWindow) {
  // Block 1 at file offset 305, so window position 305 (file offset 2353) holds block 3.
  Bytes w(305 + 3 * 1024, 0);
  putBlockHeader(w, 305, 4, 2, 100);
  putBlockHeader(w, 305 + 1024, 5, 3, 60);
  putBlockHeader(w, 305 + 2048, 6, 5, 42);  // block 5 linking back to itself
  make(0);
  recover_->setBlockRun(305, 1024, 6);
  recover_->processPass2(w.data(), (uint32_t)w.size());
  EXPECT_EQ((Lengths{20, 25, 50, 30}), recover_->candidateLengths());
}

// Offsets of 16 KiB blocks whose proper divisors of 20 or more number more than the list holds.
const uint16_t kRichOffsets[] = {
    15120, 15840, 15600, 14280, 15960, 15456, 10440, 11160, 12012, 13320, 14700, 14760, 15480, 11280, 12720,
    14160, 14640, 14976, 16080, 16200, 12420, 12780, 13140, 14220, 14940, 16020, 14688, 11640, 12120, 12360,
    12840, 13080, 13560, 14520, 15000, 15048, 15240, 15360, 15720, 16380, 15400, 14112, 8220,  8340,  8940,
    9060,  9420,  9744,  9780,  10020, 10140, 10380, 10416, 10692, 10740, 10860, 11220, 11460, 11580, 11820};

TEST_F(Pass2, StopsCollectingWhenTheDivisorListIsFull) {
  const std::vector<uint16_t> offsets(std::begin(kRichOffsets), std::end(kRichOffsets));
  Lengths all;
  std::set<uint32_t> seen;
  for (uint16_t L : offsets) {
    for (uint32_t d = 20; d < L; ++d) {
      if (L % d == 0 && seen.insert(d).second) all.push_back(d);
    }
  }
  ASSERT_GT(all.size(), (size_t)PdxRecover::kMaxDivisors);
  const Lengths firstOnes(all.begin(), all.begin() + PdxRecover::kMaxDivisors);

  make(0);
  const Bytes w = chain(16384, offsets);
  ASSERT_LE(w.size(), (size_t)PdxRecover::kScanWindowMax);
  EXPECT_EQ(firstOnes, run(w, 16384, (uint32_t)offsets.size() + 1));

  // Narrowing still looks at the whole list.
  make(200);
  EXPECT_EQ(Lengths{200}, run(w, 16384, (uint32_t)offsets.size() + 1));
}

}  // namespace
