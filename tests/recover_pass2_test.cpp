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
using pdxtest::putBlockHeader;
typedef std::vector<uint32_t> Lengths;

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

// The source only supplies the header fields; a single field of headerLength bytes (alpha
// unless told; none when 0), with a record size that does not match, so the header is not
// trusted, unless the record size is asked to match.
class Pass2 : public ::testing::Test {
 protected:
  void make(uint8_t headerLength, uint8_t type = 1, bool recordSizeMatches = false) {
    Bytes header(2048, 0);
    header[0x39] = 7;
    header[0x00] = (uint8_t)(recordSizeMatches ? headerLength : headerLength + 1);
    if (headerLength) {
      header[0x21] = 1;
      header[0x78] = type;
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
  PdxRecordLengths run(const Bytes &window, uint32_t blockSize, uint32_t blockCount, uint32_t n = UINT32_MAX) {
    recover_->setBlockRun(2048, blockSize, blockCount);
    return recover_->processPass2(window.data(), n == UINT32_MAX ? (uint32_t)window.size() : n);
  }

  pdxtest::ScratchDir dir_;
  std::unique_ptr<LLFile> file_;
  std::unique_ptr<PdxRecover> recover_;
};

const Lengths k600Then100 = {1, 2, 3, 4, 5, 6, 8, 10, 12, 15, 20, 24, 25, 30, 40, 50, 60, 75, 100, 120, 150, 200, 300};
const Lengths kDivisorsOf100 = {1, 2, 4, 5, 10, 20, 25, 50, 100};

// Each passing block offers every divisor d of its last-record offset L with which the last record
// still ends inside the block (L + d + 6 <= block size): the short ones and L itself included.
TEST_F(Pass2, CollectsEveryDivisorWhoseLastRecordFitsInOrderOfDiscovery) {
  struct Case {
    const char *what;
    uint8_t headerLength;
    std::vector<uint16_t> offsets;
    Lengths expected;
  };
  const Case cases[] = {
      {"one block, offset 100", 0, {100}, kDivisorsOf100},
      {"offsets 600 and 100: 600 itself does not fit", 0, {600, 100}, k600Then100},
      {"offset 500: two records of 500 fit", 0, {500}, {1, 2, 4, 5, 10, 20, 25, 50, 100, 125, 250, 500}},
      {"header length among them", 100, {600, 100}, {100}},
      {"header length not among them", 99, {600, 100}, k600Then100},
      {"repeats kept once", 0, {100, 100, 50}, kDivisorsOf100},
      {"failing blocks skipped", 0, {0, 100, 1024, 60}, {1, 2, 4, 5, 10, 20, 25, 50, 100, 3, 6, 12, 15, 30, 60}},
      {"no block passes", 100, {0, 0, 0}, {}},
      {"short offsets", 0, {38, 6}, {1, 2, 19, 38, 3, 6}},
  };
  for (const Case &c : cases) {
    make(c.headerLength);
    EXPECT_EQ(c.expected, run(chain(1024, c.offsets), 1024, (uint32_t)c.offsets.size() + 1).candidates) << c.what;
  }
}

// The ranked lengths: those that divide the most passing blocks; where a length fills the fullest
// of several blocks (one more record would not fit), the others give way; lengths below 4 are
// taken only when they fill it, or when nothing else divides the blocks. A block damaged into an
// offset that nothing divides lets the lengths within a tenth of the best share compete.
TEST_F(Pass2, RanksTheLengthsThatDivideTheBlocks) {
  struct Case {
    const char *what;
    uint32_t blockSize;
    std::vector<uint16_t> offsets;
    Lengths ranked;
  };
  // Records of 30 bytes: a full 1 KiB block holds 33 (offset 960), others 12 or 14.
  const std::vector<uint16_t> tenBlocks = {960, 330, 390, 330, 390, 330, 390, 330, 390, 301};
  const Case cases[] = {
      {"no block full: every divisor of 30 of 4 bytes or more", 1024, {300, 330, 390}, {5, 6, 10, 15, 30}},
      {"a full block rules out the proper divisors and the multiples", 1024, {960, 330, 390}, {30}},
      {"a multiple dividing only the full block gives way", 1024, {960, 330, 390, 960}, {30}},
      {"a length of 3 that fills the block", 2048, {2037, 999}, {3}},
      {"nothing of 4 bytes or more divides both", 1024, {302, 301}, {1}},
      {"one damaged block among ten", 1024, tenBlocks, {30}},
      {"a lone block: every length competes", 1024, {100}, kDivisorsOf100},
  };
  for (const Case &c : cases) {
    make(0);
    const PdxRecordLengths found = run(chain(c.blockSize, c.offsets), c.blockSize, (uint32_t)c.offsets.size() + 1);
    EXPECT_EQ(c.ranked, found.ranked) << c.what;
    EXPECT_FALSE(found.headerLayoutConfirmed) << c.what;
  }
}

// The header's own descriptor sum is taken as the record length only when the blocks rank it and
// the descriptors are sound; a trusted header needs no confirmation.
TEST_F(Pass2, ConfirmsTheHeaderSumOnlyWhenRankedAndSound) {
  struct Case {
    const char *what;
    uint8_t length, type;
    bool recordSizeMatches;
    bool confirmed;
  };
  const Case cases[] = {
      {"alpha 30, ranked", 30, 1, false, true},
      {"alpha 15, offered but not ranked", 15, 1, false, false},
      {"alpha 60, not offered", 60, 1, false, false},
      {"unknown type of 30 bytes", 30, 0x07, false, false},
      {"bytes 30, ranked", 30, 0x18, false, true},
      {"trusted header", 30, 1, true, false},
  };
  const std::vector<uint16_t> offsets = {960, 330, 390};
  for (const Case &c : cases) {
    make(c.length, c.type, c.recordSizeMatches);
    ASSERT_EQ(c.recordSizeMatches, recover_->isHeaderValid()) << c.what;
    const PdxRecordLengths found = run(chain(1024, offsets), 1024, 4);
    EXPECT_EQ(c.confirmed, found.headerLayoutConfirmed) << c.what;
    if (c.confirmed) {
      EXPECT_EQ(Lengths{c.length}, found.candidates) << c.what;
      EXPECT_EQ(Lengths{c.length}, found.ranked) << c.what;
    } else {
      EXPECT_GT(found.candidates.size(), 1u) << c.what;
      EXPECT_EQ(Lengths{30}, found.ranked) << c.what;
    }
  }
}

TEST_F(Pass2, TestsAHeaderEndingAtTheWindowEndButNotOneCrossingIt) {
  // The third header sits at 2048; its offset 42 offers 3, 6, 7, 14, 21 and 42.
  Bytes w = chain(1024, {100, 100, 42});
  make(0);
  Bytes exact(w.begin(), w.begin() + 2048 + 6);
  EXPECT_EQ((Lengths{1, 2, 4, 5, 10, 20, 25, 50, 100, 3, 6, 7, 14, 21, 42}), run(exact, 1024, 4).candidates);
  make(0);
  Bytes cut(w.begin(), w.begin() + 2048 + 5);
  EXPECT_EQ(kDivisorsOf100, run(cut, 1024, 4).candidates);
}

TEST_F(Pass2, WalksARunThatBeginsBeforeTheWindow) {
  // Block 1 at file offset 305, so window position 305 (file offset 2353) holds block 3.
  Bytes w(305 + 3 * 1024, 0);
  putBlockHeader(w, 305, 4, 2, 100);
  putBlockHeader(w, 305 + 1024, 5, 3, 60);
  putBlockHeader(w, 305 + 2048, 6, 5, 42);  // block 5 linking back to itself
  make(0);
  recover_->setBlockRun(305, 1024, 6);
  EXPECT_EQ((Lengths{1, 2, 4, 5, 10, 20, 25, 50, 100, 3, 6, 12, 15, 30, 60}),
            recover_->processPass2(w.data(), (uint32_t)w.size()).candidates);
}

// 244 blocks of 4 KiB with the even offsets from 2044 down: their divisors that fit number more
// than the list holds.
TEST_F(Pass2, StopsCollectingWhenTheDivisorListIsFull) {
  const uint32_t S = 4096;
  std::vector<uint16_t> offsets;
  for (uint32_t k = 0; k < 244; ++k) offsets.push_back((uint16_t)(2044 - 2 * k));
  Lengths all;
  std::set<uint32_t> seen;
  for (uint16_t L : offsets) {
    for (uint32_t d = 1; L + d + 6 <= S && d <= L; ++d) {
      if (L % d == 0 && seen.insert(d).second) all.push_back(d);
    }
  }
  ASSERT_GT(all.size(), (size_t)PdxRecover::kMaxDivisors);
  const Lengths firstOnes(all.begin(), all.begin() + PdxRecover::kMaxDivisors);

  make(0);
  const Bytes w = chain(S, offsets);
  ASSERT_LE(w.size(), (size_t)PdxRecover::kScanWindowMax);
  EXPECT_EQ(firstOnes, run(w, S, (uint32_t)offsets.size() + 1).candidates);
}

}  // namespace
