// The walk over the source blocks, each at most once: the blocks a primary index gives, the
// chain from its first block, then the slots off it. Each block reached goes to a block copier,
// told how to read it: as its header says, whole when its header is zeros, as a copy of the block
// whose place its links name, and with the stale slots a trusted header's counts tell of.
#pragma once

#include <stdint.h>

#include <vector>

#include "PdxTableStructure.h"

class LLFile;
class PdxBlockCopier;
class PdxBlockHome;
class PdxBlockSurvey;
class PdxSourceBlock;
struct PdxBlockReading;

class PdxBlockWalk {
 public:
  // The steps along a chain of blocks, the one way every walk of the blocks' links takes them:
  // from first (at most fileBlocks, or 1 when the header counts none), a block's next number is
  // followed while it is neither 0 nor above fileBlocks, at most fileBlocks blocks in all (at
  // least one) and never a block twice. visited (from 1) marks each block reached; a block it
  // marks already, or has no room for, is not reached.
  class Chain {
   public:
    // Why the chain ended: at a block that names no next, at one above fileBlocks, at one
    // reached before, or after fileBlocks blocks.
    enum End { Going, Last, PastBlocks, Repeated, TooLong };

    Chain(uint32_t first, uint32_t fileBlocks, std::vector<bool> &visited);
    // The block reached, 0 once the chain has ended.
    uint32_t block() const { return block_; }
    // Goes on to next, the number that the block reached gives the block after it.
    void follow(uint32_t next);
    End end() const { return end_; }
    // The number that ended the chain (the block reached twice, or the one past the blocks).
    uint32_t named() const { return named_; }

   private:
    void reach(uint32_t b);
    void stop(End why, uint32_t named);

    const uint32_t fileBlocks_, limit_;
    std::vector<bool> &visited_;
    uint32_t block_ = 0, named_ = 0, walked_ = 0;
    End end_ = Going;
  };

  // The source is the file of the structure s, its data blocks in dataStore.
  PdxBlockWalk(const PdxTableStructure &s, LLFile *file, PdxBlockHome *dataStore)
      : s_(s), file_(file), dataStore_(dataStore) {}

  // The walk over the source blocks, each at most once: the blocks a primary index gives, the
  // chain, then the slots off it (slots: the block slots of the file). False when the output
  // failed.
  bool walkBlocks(PdxBlockCopier &copier, uint32_t slots, const PdxBlockSurvey &survey,
                  const std::vector<uint32_t> &recordSlots) const;
  // The slots of each block (from 1) that hold its records, when fewer than its header says:
  // with a trusted header, slots that would make the table hold more records than it announces
  // are stale. UINT32_MAX where the header is believed.
  std::vector<uint32_t> recordSlotsOf(const PdxBlockSurvey &survey) const;

 private:
  // How block b, read into source, is read (first: it begins the chain).
  PdxBlockReading readingOf(uint32_t b, const PdxSourceBlock &source, bool first, const PdxBlockSurvey &survey,
                            const std::vector<uint32_t> &recordSlots) const;
  // The chain from firstBlock, and then the slots it did not reach (visited: the blocks
  // reached). False when the output failed.
  bool walkChain(PdxBlockCopier &copier, uint32_t firstBlock, const PdxBlockSurvey &survey,
                 const std::vector<uint32_t> &recordSlots, std::vector<bool> &visited) const;
  bool walkOffChain(PdxBlockCopier &copier, uint32_t slots, const PdxBlockSurvey &survey,
                    const std::vector<uint32_t> &recordSlots, const std::vector<bool> &visited) const;
  // The slots before block 1 of a rebuilt header that hold a sound block, in file order; rescued
  // counts those that kept a record. False when the output failed.
  bool walkSlotsBeforeData(PdxBlockCopier &copier, uint32_t linkLimit, uint32_t &rescued) const;
  // The blocks of a trusted header whose record count is lost.
  std::vector<uint32_t> countsLost(const PdxBlockSurvey &survey) const;
  // The stale last slots of sound blocks that declare surplus records more than the header
  // announces, into limits.
  void staleBySurplus(const PdxBlockSurvey &survey, std::vector<uint32_t> &limits, uint64_t surplus) const;
  // The same for a keyed table, told by its keys: at most surplus blocks' last slots.
  void staleByKey(const PdxBlockSurvey &survey, std::vector<uint32_t> &limits, uint64_t surplus) const;
  // The block whose place the links of block b name, when b holds its bytes: b, reached from
  // block before, is a copy of it. 0 when b is no copy.
  uint32_t copiedFrom(const PdxBlockSurvey &survey, uint32_t b, uint32_t before, uint32_t firstBlock) const;

  const PdxTableStructure &s_;
  LLFile *file_;
  PdxBlockHome *dataStore_;
};
