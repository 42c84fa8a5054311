// Block header test and block size search (pass 1) of the structure recovery.
#include <gtest/gtest.h>

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "LLFile.h"
#include "PdxRecover.h"
#include "PlainRecovery.h"
#include "TestSupport.h"

namespace {

using pdxtest::Bytes;
using pdxtest::noise;
using pdxtest::putBlockHeader;

// A table of three typed fields whose records are never all zero, so that record bytes rarely
// look like block headers.
pdxtest::TableBuilder sampleTable(uint8_t blockSizeCode, uint32_t blocks) {
  pdxtest::TableBuilder t;
  t.version(7).blockSizeCode(blockSizeCode).field(1, 20, "Name").field(4, 4, "Qty").field(6, 8, "Price");
  const uint32_t perBlock = (t.blockSize() - 6) / t.recordSize();
  for (uint32_t i = 0; i < perBlock * blocks; ++i) {
    t.values({pdxtest::encodeAlpha("Item " + std::to_string(i), 20), pdxtest::encodeLong((int32_t)i * 7 + 1),
              pdxtest::encodeNumber(i * 1.25 + 3)});
  }
  return t;
}

Bytes windowOf(const Bytes &file) { return Bytes(file.begin() + 2048, file.end()); }

// A source whose header has no fields is never trusted, so pass 1 searches the window.
class Pass1 : public ::testing::Test {
 protected:
  void SetUp() override { open(Bytes(2048, 0)); }
  void open(const Bytes &bytes) {
    recover_.reset();
    file_.reset();
    pdxtest::writeFile(dir_.file("t.db"), bytes);
    file_.reset(new LLFile(dir_.file("t.db").c_str()));
    recover_.reset(new PdxRecover(file_.get(), nullptr, nullptr));
  }
  PdxBlockRun search(const Bytes &window) { return recover_->processPass1(window.data(), (uint32_t)window.size()); }

  pdxtest::ScratchDir dir_;
  std::unique_ptr<LLFile> file_;
  std::unique_ptr<PdxRecover> recover_;
};

struct HeaderCase {
  const char *what;
  uint32_t base, pos;
  uint16_t next, prev, last;
  uint32_t maxBlock, blockSize;
  bool passes;
};

TEST(CheckBlockheader, Rules) {
  const uint32_t B = 2048;
  const HeaderCase cases[] = {
      {"sound block at run position 3", 0, 3 * B, 5, 3, 200, 10, B, true},
      {"links forward to itself", 0, 3 * B, 4, 3, 200, 10, B, false},
      {"links back to itself", 0, 3 * B, 5, 4, 200, 10, B, false},
      {"first block of a chain", 0, 0, 2, 0, 200, 10, B, true},
      {"last block of a chain", 0, 3 * B, 0, 3, 200, 10, B, false},
      {"next equal to max block", 0, 3 * B, 10, 3, 200, 10, B, true},
      {"next one above max block", 0, 3 * B, 11, 3, 200, 10, B, false},
      {"prev one above max block", 0, 3 * B, 5, 11, 200, 10, B, false},
      {"single record", 0, 3 * B, 5, 3, 0, 10, B, false},
      {"offset 5", 0, 3 * B, 5, 3, 5, 10, B, false},
      {"offset 6", 0, 3 * B, 5, 3, 6, 10, B, true},
      {"offset just below the block size", 0, 3 * B, 5, 3, B - 1, 10, B, true},
      {"offset equal to the block size", 0, 3 * B, 5, 3, B, 10, B, false},
      {"place counted from the base", 1000, 1000 + 2 * B, 3, 2, 200, 10, B, false},
      {"base before the window, own number 2", 0u - 1743u, 305, 2, 1, 200, 10, B, false},
      {"base before the window, sound", 0u - 1743u, 305, 3, 1, 200, 10, B, true},
  };
  for (const HeaderCase &c : cases) {
    Bytes w(c.pos + 6, 0xEE);
    putBlockHeader(w, c.pos, c.next, c.prev, c.last);
    EXPECT_EQ(c.passes, PdxRecover::checkBlockheader(w.data(), c.base, c.pos, c.maxBlock, c.blockSize)) << c.what;
  }
}

// The six-argument form: a nextBlock of 0 is the last block of the run only when the block is the
// last whole block before the window's length n, with no room for a further block header.
TEST(CheckBlockheader, NextZeroPassesOnlyForTheLastWholeBlock) {
  const uint32_t B = 1024, pos = 3 * B;
  struct Case {
    const char *what;
    uint16_t next;
    uint32_t n;
    bool passes;
  };
  const Case cases[] = {
      {"block ends at n", 0, pos + B, true},
      {"five bytes after the block", 0, pos + B + 5, true},
      {"room for a further header", 0, pos + B + 6, false},
      {"block cut short by n", 0, pos + B - 1, false},
      {"far from the end", 0, 10 * B, false},
      {"next block named, far from the end", 5, 10 * B, true},
      {"next block named, block ends at n", 5, pos + B, true},
  };
  Bytes w(pos + 6, 0xEE);
  for (const Case &c : cases) {
    putBlockHeader(w, pos, c.next, 3, 200);
    EXPECT_EQ(c.passes, PdxRecover::checkBlockheader(w.data(), 0, pos, 10, B, c.n)) << c.what;
  }
  // The five-argument form never takes a block as the last.
  putBlockHeader(w, pos, 0, 3, 200);
  EXPECT_FALSE(PdxRecover::checkBlockheader(w.data(), 0, pos, 10, B));
}

struct AcceptCase {
  uint32_t nb, passing;
  bool accepted;
};

// Passing headers link to block nb, which only the run of 1 KiB blocks from position 0 allows:
// every other start or size has fewer blocks. The bytes between them are 0xFF, so that no shifted
// read looks like a header either (a link of 0xFFFF is above every block count); zeros would let
// a read across two headers pass as a lone last block.
TEST_F(Pass1, AcceptsOnlyMoreThanHalfOfTheBlocks) {
  const AcceptCase cases[] = {{9, 5, true}, {9, 4, false}, {10, 6, true}, {10, 5, false}};
  for (const AcceptCase &c : cases) {
    SetUp();
    Bytes w(c.nb * 1024, 0xFF);
    for (uint32_t k = 0; k < c.passing; ++k) putBlockHeader(w, k * 1024, (uint16_t)c.nb, 0, 500);
    const PdxBlockRun run = search(w);
    SCOPED_TRACE(testing::Message() << "nb " << c.nb << ", passing " << c.passing);
    if (c.accepted) {
      EXPECT_EQ(1024u, run.blockSize);
      EXPECT_EQ(0u, run.runStart);
      EXPECT_EQ(c.nb, run.blockCount);
    } else {
      EXPECT_EQ(0u, run.blockSize);
      EXPECT_EQ(0u, run.runStart);
      EXPECT_EQ(0u, run.blockCount);
    }
  }
}

TEST_F(Pass1, WindowShorterThanABlockHeaderFindsNothing) {
  const PdxBlockRun run = search(Bytes(5, 0x01));
  EXPECT_EQ(0u, run.blockSize);
}

TEST_F(Pass1, FindsEveryBlockSizeOfAWrittenTableAtTheWindowStart) {
  for (uint8_t code : {1, 2, 3, 4, 8, 16, 32}) {
    const Bytes table = sampleTable(code, 6).build();
    const PdxBlockRun run = search(windowOf(table));
    EXPECT_EQ(code * 1024u, run.blockSize) << "code " << (int)code;
    EXPECT_EQ(0u, run.runStart);
    EXPECT_EQ(6u, run.blockCount);
    SetUp();
  }
}

// A table of one block or of two: the run's last block (nextBlock 0) ends the window and passes.
TEST_F(Pass1, FindsTablesOfOneAndOfTwoBlocks) {
  for (uint32_t blocks : {1u, 2u}) {
    for (uint8_t code : {1, 2, 3, 4, 8, 16, 32}) {
      SetUp();
      const Bytes table = sampleTable(code, blocks).build();
      const PdxBlockRun run = search(windowOf(table));
      SCOPED_TRACE(testing::Message() << blocks << " blocks, code " << (int)code);
      EXPECT_EQ(code * 1024u, run.blockSize);
      EXPECT_EQ(0u, run.runStart);
      EXPECT_EQ(blocks, run.blockCount);
    }
  }
}

// Read at half the block size, the headers of blocks that are less than half full pass at every
// second position (block 2 fails there, linking to the number its place has). Then a few stale
// bytes in the free part of some blocks that happen to look like a block header give the half
// size its majority; that its passing positions keep to one parity gives it away.
TEST_F(Pass1, HalfTheBlockSizeIsPassedOver) {
  struct Case {
    const char *what;
    uint32_t blocks, planted;
  };
  const Case cases[] = {{"1 MB table of 4 KiB blocks", 257, 12}, {"table of twenty 4 KiB blocks", 20, 3}};
  for (const Case &c : cases) {
    SetUp();
    SCOPED_TRACE(c.what);
    pdxtest::TableBuilder t;
    t.version(7).blockSizeCode(4).recordsPerBlock(40).field(1, 20, "Name").field(4, 4, "Qty").field(6, 8, "Price");
    for (uint32_t i = 0; i < 40 * c.blocks; ++i) {
      t.values({pdxtest::encodeAlpha("Item " + std::to_string(i), 20), pdxtest::encodeLong((int32_t)i * 7 + 1),
                pdxtest::encodeNumber(i * 1.25 + 3)});
    }
    Bytes table = t.build();
    // At offset 2048 of a few blocks, past their records: next 1, prev 0, offset 100.
    const uint32_t step = c.blocks / c.planted;
    for (uint32_t i = 0; i < c.planted; ++i) putBlockHeader(table, 2048 + (1 + i * step) * 4096 + 2048, 1, 0, 100);
    Bytes w = windowOf(table);
    if (w.size() > PdxRecover::kScanWindowMax) w.resize(PdxRecover::kScanWindowMax);
    const PdxBlockRun run = search(w);
    EXPECT_EQ(4096u, run.blockSize);
    EXPECT_EQ(0u, run.runStart);
    EXPECT_EQ((uint32_t)w.size() / 4096, run.blockCount);
  }
}

// A run of one block rests on six bytes: away from the window's start it is taken only when no
// other size and start is accepted.
TEST_F(Pass1, ALoneBlockAwayFromTheStartIsALastResort) {
  // 2050 bytes: a 1 KiB block at 1021 is the last whole block before the end, and the only block
  // of a run from there. The other bytes are 0xFF, so that nothing else reads as a block header.
  Bytes lone(2050, 0xFF);
  putBlockHeader(lone, 1021, 0, 0, 100);
  const PdxBlockRun run = search(lone);
  EXPECT_EQ(1024u, run.blockSize);
  EXPECT_EQ(1021u, run.runStart);
  EXPECT_EQ(1u, run.blockCount);

  // The same bytes inside a 2 KiB block at the window's start: that block is taken instead,
  // although the lone 1 KiB block is found first.
  SetUp();
  putBlockHeader(lone, 0, 0, 0, 100);
  const PdxBlockRun atStart = search(lone);
  EXPECT_EQ(2048u, atStart.blockSize);
  EXPECT_EQ(0u, atStart.runStart);
  EXPECT_EQ(1u, atStart.blockCount);
}

// Zeros before a lone block (the rest of a lost header, a free block emptied) make its header pass
// a few bytes early too: six bytes from there still read as links of 0 and a last-record offset
// within the block. The block is the one that ends the window exactly, as a file of whole blocks
// ends, and it is read from its own position, not from the first that passes.
TEST_F(Pass1, ALoneBlockIsTakenWhereItEndsTheWindow) {
  struct Case {
    const char *what;
    uint32_t zeros, blockSize;
    uint16_t last;  // the block's last-record offset
  };
  const Case cases[] = {{"16 KiB block of one record after 2048 zero bytes", 2048, 16384, 0},
                        {"32 KiB block of one record after 4096 zero bytes", 4096, 32768, 0},
                        {"2 KiB block of ten records after 1000 zero bytes", 1000, 2048, 0x0603}};
  for (const Case &c : cases) {
    SetUp();
    SCOPED_TRACE(c.what);
    Bytes w(c.zeros + c.blockSize, 0);
    putBlockHeader(w, c.zeros, 0, 0, c.last);
    for (uint32_t i = c.zeros + 6; i < c.zeros + c.blockSize - 300; ++i) w[i] = (uint8_t)(0x41 + i % 26);
    const PdxBlockRun run = search(w);
    EXPECT_EQ(c.blockSize, run.blockSize);
    EXPECT_EQ(c.zeros, run.runStart);
    EXPECT_EQ(1u, run.blockCount);
    const pdxtest::PlainBlockRun plain = pdxtest::plainBlockSearch(w.data(), (uint32_t)w.size());
    EXPECT_EQ(c.blockSize, plain.blockSize);
    EXPECT_EQ(c.zeros, plain.runStart);
  }
}

// A table whose only data block follows free ones (rows deleted, then entered again) holds no
// majority of passing blocks: the whole window is taken as a run of free blocks and the one chain
// of one block, before any lone block that the free blocks' stale records could show.
TEST_F(Pass1, ALoneDataBlockAfterFreeBlocks) {
  struct Case {
    const char *what;
    uint32_t freeBlocks, blockSize;
  };
  const Case cases[] = {{"one free 2 KiB block", 1, 2048}, {"three free 4 KiB blocks", 3, 4096}};
  for (const Case &c : cases) {
    SetUp();
    SCOPED_TRACE(c.what);
    const uint32_t S = c.blockSize, lone = c.freeBlocks * S;
    Bytes w(lone + S, 0);
    for (uint32_t i = 0; i < w.size(); ++i) w[i] = (uint8_t)(0x41 + i % 26);
    for (uint32_t k = 0; k < c.freeBlocks; ++k) {
      putBlockHeader(w, k * S, 0, 0, 0xFF55);  // a free block keeps its stale records
      // A stale record that reads as the header of a 1 KiB block inside it.
      putBlockHeader(w, k * S + 1024, 0, 0, 0x0300);
    }
    putBlockHeader(w, lone, 0, 0, 0x0603);
    const PdxBlockRun run = search(w);
    EXPECT_EQ(S, run.blockSize);
    EXPECT_EQ(0u, run.runStart);
    EXPECT_EQ(c.freeBlocks + 1, run.blockCount);
  }
}

// Random bytes hold no run of block headers, whatever the window's length.
TEST_F(Pass1, RandomBytesAcceptNothing) {
  for (uint32_t seed : {11u, 12u, 13u}) {
    SetUp();
    const PdxBlockRun run = search(noise(3u << 20, seed));
    EXPECT_EQ(0u, run.blockSize) << "seed " << seed;
  }
}

TEST_F(Pass1, TrustedHeaderGivesTheBlockSizeWithoutSearching) {
  const pdxtest::TableBuilder t = sampleTable(2, 3);
  open(t.build());
  ASSERT_TRUE(recover_->isHeaderValid());
  // A window in which a search would accept 1 KiB blocks at once.
  Bytes w(10000, 0);
  for (uint32_t k = 0; k < 9; ++k) putBlockHeader(w, k * 1024, 9, 0, 500);
  const PdxBlockRun run = search(w);
  EXPECT_EQ(2048u, run.blockSize);
  EXPECT_EQ(0u, run.runStart);
  EXPECT_EQ(10000u / 2048, run.blockCount);
}

TEST_F(Pass1, AcceptsTheSamePairAsThePlainSearch) {
  struct Window {
    const char *what;
    Bytes bytes;
  };
  std::vector<Window> windows;
  windows.push_back({"noise", noise(24000, 1)});
  Bytes planted = noise(24000, 2);
  for (uint32_t k = 0; 777 + k * 2048 + 6 <= planted.size(); ++k) putBlockHeader(planted, 777 + k * 2048, k + 2, k, 100);
  windows.push_back({"run of 2 KiB blocks at 777 in noise", planted});
  // 23 blocks from position 100: 12 sound headers are just enough, 11 are not.
  for (uint32_t sound : {12u, 11u}) {
    Bytes sparse = noise(24000, 3);
    for (uint32_t k = 0; k < 2 * sound; k += 2) putBlockHeader(sparse, 100 + k * 1024, 20, 0, 300);
    windows.push_back({sound == 12 ? "12 of 23 blocks sound" : "11 of 23 blocks sound", sparse});
  }
  windows.push_back({"all bytes 0x01", Bytes(24000, 0x01)});
  Bytes alternating(24000);
  for (size_t i = 0; i < alternating.size(); ++i) alternating[i] = i % 2 ? 0x03 : 0xFF;
  windows.push_back({"links just above every block count", alternating});
  windows.push_back({"written table", windowOf(sampleTable(4, 6).build())});
  Bytes tail = windowOf(sampleTable(1, 12).build());
  tail.resize(tail.size() - 700);
  windows.push_back({"written table cut short", tail});
  windows.push_back({"zeros", Bytes(24000, 0)});
  // Runs as the later rules see them: numbered from a block after the first, with free blocks
  // among them, of blocks that hold one record each, of 3 KiB blocks, and a lone block.
  Bytes numbered = noise(24000, 4);
  for (uint32_t k = 0; k < 23; ++k) putBlockHeader(numbered, 300 + k * 1024, k + 6, k + 4, 200);
  windows.push_back({"run numbered from block 5", numbered});
  Bytes withFree = noise(24000, 5);
  for (uint32_t k = 0; k < 11; ++k) putBlockHeader(withFree, k * 2048, k + 2, k, k % 3 == 2 ? 0xFFFF - k : 500);
  windows.push_back({"a third of the blocks free", withFree});
  Bytes single = noise(24000, 6);
  for (uint32_t k = 0; k < 7; ++k) putBlockHeader(single, 50 + k * 3072, k + 2, k, 0);
  windows.push_back({"3 KiB blocks of one record each", single});
  // A table whose first 19 blocks are lost: the window begins with block 20, whose links the
  // run's numbering follows; they name blocks past any that the window's length alone allows.
  const Bytes table = sampleTable(1, 40).build();
  windows.push_back({"table from its block 20 on", Bytes(table.begin() + 2048 + 19 * 1024, table.end())});
  Bytes lone = noise(3072, 7);
  putBlockHeader(lone, 1021, 0, 0, 100);
  windows.push_back({"lone 2 KiB block that ends the window", lone});
  Bytes loneAndStart = noise(2050, 8);
  putBlockHeader(loneAndStart, 1021, 0, 0, 100);
  putBlockHeader(loneAndStart, 0, 0, 0, 100);
  windows.push_back({"lone 1 KiB block, and a 2 KiB block at the start", loneAndStart});
  // Windows in which most positions have links within the bound: small values between zeros,
  // candidates in every second class (offsets of 6 and up) or not (offsets below 6, with a run of
  // 2 KiB blocks among them); 1, 0 repeated (each a candidate whose own block fails, as it links
  // to block 1, so that every start is walked and none taken); all bytes 0x01 in a window long
  // enough for links of 257.
  for (uint32_t values : {23u, 5u}) {
    Bytes w(40000, 0);
    for (size_t i = 0; i < w.size(); i += 2) w[i] = (uint8_t)(1 + (i / 2 * 7) % values);
    if (values == 5) {
      for (uint32_t k = 0; k < 18; ++k) putBlockHeader(w, 3001 + k * 2048, k + 2, k, 700);
    }
    windows.push_back({values == 23 ? "small values between zeros" : "run of 2 KiB blocks among small values", w});
  }
  Bytes onesAndZeros(40000, 0);
  for (size_t i = 0; i < onesAndZeros.size(); i += 2) onesAndZeros[i] = 1;
  windows.push_back({"1, 0 repeated", onesAndZeros});
  windows.push_back({"all bytes 0x01, links of 257 within the bound", Bytes(300000, 0x01)});
  // Runs whose last block names no next block and ends r bytes before the window's end (a lone
  // block in the window's second half is never a start), in 0xFF elsewhere.
  struct RunToTheEnd {
    const char *what;
    uint32_t blockSize, start, blocks, r;
  };
  const RunToTheEnd ends[] = {{"three 1 KiB blocks, r 0", 1024, 0, 3, 0},
                              {"three 1 KiB blocks, r 5", 1024, 0, 3, 5},
                              {"three 1 KiB blocks, r 6", 1024, 0, 3, 6},
                              {"two 32 KiB blocks from 100, r 5", 32768, 100, 2, 5},
                              {"one 32 KiB block, r 6", 32768, 0, 1, 6},
                              {"lone 2 KiB block in the first half", 2048, 1500, 1, 2},
                              {"lone 1 KiB block in the second half", 1024, 1976, 1, 0}};
  for (const RunToTheEnd &e : ends) {
    Bytes w(e.start + e.blocks * e.blockSize + e.r, 0xFF);
    for (uint32_t k = 0; k < e.blocks; ++k)
      putBlockHeader(w, e.start + k * e.blockSize, (uint16_t)(k + 1 == e.blocks ? 0 : k + 2), (uint16_t)k, 300);
    windows.push_back({e.what, w});
  }
  // Free blocks count only in their own residue class and only with links within the run: ten
  // 1 KiB blocks of which four are sound; the other six free (with a next link of 0, or with a
  // link above the run's count), or left as 0xFF with six free blocks half a block further on.
  struct FreeBlocks {
    const char *what;
    uint32_t offset;
    uint16_t next, prev;
  };
  const FreeBlocks frees[] = {{"six free blocks among ten", 0, 0, 0},
                              {"six free blocks linked past the run", 0, 3, 200},
                              {"six free blocks in another class", 512, 4, 2}};
  for (const FreeBlocks &f : frees) {
    Bytes w(10 * 1024, 0xFF);
    for (uint32_t k = 0; k < 4; ++k) putBlockHeader(w, k * 1024, k + 2, k, 500);
    for (uint32_t k = 4; k < 10; ++k) putBlockHeader(w, f.offset + k * 1024, f.next, f.prev, 0x8000 + k);
    windows.push_back({f.what, w});
  }
  // Twenty 2 KiB blocks, less than half full, read at 1 KiB: their headers at the even positions
  // and stale headers in m of the blocks at the odd ones. Four keep to one parity, five do not.
  for (uint32_t stale : {4u, 5u}) {
    Bytes w(20 * 2048, 0xFF);
    for (uint32_t k = 0; k < 20; ++k) putBlockHeader(w, k * 2048, k + 2, k, 300);
    for (uint32_t k = 0; k < stale; ++k) putBlockHeader(w, 1024 + 3 * k * 2048, 1, 0, 100);
    windows.push_back({stale == 4 ? "four stale headers at half the block size" : "five stale headers at half the block size", w});
  }
  // Thirty 1 KiB blocks whose blocks 3 to 12 are damaged: the sound blocks after the damage count
  // for the run's first block too.
  Bytes damagedStretch(30 * 1024, 0xFF);
  for (uint32_t k = 0; k < 30; ++k) {
    if (k < 3 || k > 12) putBlockHeader(damagedStretch, k * 1024, k + 2, k, 400);
  }
  windows.push_back({"run with ten damaged blocks in a row", damagedStretch});
  // Runs planted in noise or zeros: every block size, sound and damaged blocks, free blocks,
  // blocks of one record, numbered from block 1 or from a few blocks later.
  for (uint32_t c = 0; c < 60; ++c) {
    uint32_t x = 7919u * (c + 1);
    auto next = [&x](uint32_t below) {
      x = x * 1664525u + 1013904223u;
      return (x >> 8) % below;
    };
    const uint32_t sizes[] = {1024, 2048, 3072, 4096, 8192, 16384};
    const uint32_t S = sizes[next(6)];
    Bytes w = next(4) == 0 ? Bytes(6000 + next(30000), 0) : noise(6000 + next(30000), c + 100);
    const uint32_t o = next(2 * S), F = next(3) == 0 ? 1 + next(6) : 1;
    for (uint32_t k = 0; o + k * S + 6 <= w.size(); ++k) {
      const uint32_t kind = next(10);
      const uint32_t own = F + k;
      if (kind == 0) continue;  // a block whose header is left as it was
      if (kind == 1) putBlockHeader(w, o + k * S, (uint16_t)(own + 1), (uint16_t)(own - 1), (uint16_t)(0x8000 + next(0x8000)));
      else putBlockHeader(w, o + k * S, (uint16_t)(own + 1), (uint16_t)(own - 1), (uint16_t)(next(4) == 0 ? 0 : 6 + next(S - 6)));
    }
    windows.push_back({"planted run", w});
  }

  for (size_t i = 0; i < windows.size(); ++i) {
    const Window &w = windows[i];
    SetUp();
    const PdxBlockRun run = search(w.bytes);
    const pdxtest::PlainBlockRun expected = pdxtest::plainBlockSearch(w.bytes.data(), (uint32_t)w.bytes.size());
    SCOPED_TRACE(testing::Message() << w.what << " (window " << i << ")");
    EXPECT_EQ(expected, run);
  }
}

}  // namespace
