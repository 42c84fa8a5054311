// Reads blocks of the source by 0-based index: index i lies at baseOffset + i * blockSize.
// Every request hands out a new PdxBlock, a copy that the caller gives back with freePdxBlock.
// Bytes past the end of the file read as zeros.
//
// By default every request is one read of one block. With read-ahead on, a request that
// continues a run of consecutive indexes reads the blocks after it too, in one read of up to the
// read-ahead size, and later requests inside that window are served from memory; a request that
// jumps elsewhere reads its block alone.
#pragma once

#include <stdint.h>

#include <memory>

class LLFile;
class PdxBlock;

class PdxBlockHome {
 public:
  PdxBlockHome(LLFile *file, uint32_t blockSize, uint32_t baseOffset);  // blockSize > 0

  PdxBlock *findByNumber(uint32_t index);
  void freePdxBlock(PdxBlock *block);

  // Deciphers every block it hands out, that of index i as block number firstNumber + i of a
  // table protected by key; key 0 (the default) hands out the bytes as they are.
  void setCipher(uint32_t key, uint32_t firstNumber);

  // The most bytes one read fetches (rounded down to whole blocks); 0 turns read-ahead off.
  void setReadAhead(uint32_t bytes);

  uint32_t blockSize() const { return blockSize_; }
  uint32_t baseOffset() const { return baseOffset_; }
  // Whole blocks between baseOffset and the end of the file (0 for a file shorter than that).
  uint32_t blockCount() const { return blockCount_; }
  // How many bytes of block index lie inside the file (0 to blockSize).
  uint32_t bytesInFile(uint32_t index) const;

 private:
  // Fills the window with the blocks from index on, as many as the run so far earns.
  void fillWindow(uint32_t index);
  // Deciphers the block of index at bytes, of which inFile lie in the file (the rest stays zero).
  void decipher(uint8_t *bytes, uint32_t index, uint32_t inFile) const;

  uint32_t blockSize_;
  uint32_t baseOffset_;
  LLFile *file_;
  uint32_t blockCount_;
  uint32_t fileSize_;
  uint32_t key_ = 0;
  uint32_t firstNumber_ = 1;

  uint32_t readAheadBlocks_ = 0;  // 0: one read per request
  // windowBlocks_ blocks from windowFirst_, zero past the file. The blocks handed out from it
  // share it; a read that finds it still shared reads into a fresh one.
  std::shared_ptr<uint8_t> window_;
  uint32_t windowFirst_ = 0;
  uint32_t windowBlocks_ = 0;
  uint32_t runBlocks_ = 0;        // blocks the next read of a continuing run fetches
  uint32_t lastIndex_ = 0;
  bool haveLast_ = false;
};
