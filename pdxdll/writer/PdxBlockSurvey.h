// The headers of every block slot of a table, read before its blocks are written, and what they
// tell together: what each header says of its block (free, sound, damaged), which block the
// links say follows a block, how many records the sound headers declare in all, and which
// headers lie about their place (a header of zeros inside the chain, a block copied over
// another, whose links name the other's place).
#pragma once

#include <stdint.h>

#include <vector>

#include "PdxLayout.h"

class LLFile;

// What a block header says of its block. Engines mark a free block with a last-record offset of
// minus the record size (a negative multiple of it is taken the same way); a sound header's
// offset is a multiple of the record size whose record ends inside the block; any other header
// is damaged, and the block's record area is read whole.
enum class BlockState { Sound, Free, Damaged };
BlockState blockState(uint16_t lastRecordOffset, uint32_t recordSize, uint32_t blockSize);

class PdxBlockSurvey {
 public:
  // slots block slots from baseOffset (block b at baseOffset + (b - 1) * blockSize), each with
  // its six header bytes inside the file.
  PdxBlockSurvey(LLFile *file, uint32_t baseOffset, uint32_t blockSize, uint32_t slots, uint32_t recordSize);

  uint32_t slots() const { return (uint32_t)headers_.size() - 1; }
  // Block b's header (b from 1 to slots()).
  const pdx::BlockHeader &header(uint32_t b) const { return headers_[b]; }
  BlockState state(uint32_t b) const;
  bool zeroed(uint32_t b) const;
  // The one block whose previous-block link names b, or 0 when none or several do.
  uint32_t successorOf(uint32_t b) const { return b < successor_.size() && successor_[b] != kSeveral ? successor_[b] : 0; }
  // The records the sound headers declare, and the damaged headers whose links lie inside the file.
  uint64_t declaredRecords() const { return declared_; }
  const std::vector<uint32_t> &damaged() const { return damaged_; }

 private:
  static const uint32_t kSeveral = UINT32_MAX;
  uint32_t recordSize_, blockSize_;
  std::vector<pdx::BlockHeader> headers_;
  std::vector<uint32_t> successor_;
  uint64_t declared_ = 0;
  std::vector<uint32_t> damaged_;
};
