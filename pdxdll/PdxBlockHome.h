// Reads blocks of the source by 0-based index: index i lies at baseOffset + i * blockSize.
// Nothing is cached; every request reads afresh into a new PdxBlock that the caller gives back
// with freePdxBlock. Bytes past the end of the file read as zeros.
#pragma once

#include <stdint.h>

class LLFile;
class PdxBlock;

class PdxBlockHome {
 public:
  PdxBlockHome(LLFile *file, uint32_t blockSize, uint32_t baseOffset);  // blockSize > 0

  PdxBlock *findByNumber(uint32_t index);
  void freePdxBlock(PdxBlock *block);

  uint32_t blockSize() const { return blockSize_; }
  uint32_t baseOffset() const { return baseOffset_; }
  // Whole blocks between baseOffset and the end of the file (0 for a file shorter than that).
  uint32_t blockCount() const { return blockCount_; }
  // How many bytes of block index lie inside the file (0 to blockSize).
  uint32_t bytesInFile(uint32_t index) const;

 private:
  uint32_t blockSize_;
  uint32_t baseOffset_;
  LLFile *file_;
  uint32_t blockCount_;
  uint32_t fileSize_;
};
