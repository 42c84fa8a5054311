// Block store over the source file. Offsets are computed in 64 bits: a block whose offset does
// not fit the file layer's 32-bit positions lies past the end of any file it can open (4 GiB is
// its limit), so it reads as zeros without asking the file.
//
// Read-ahead grows with the run: the first request after a jump reads one block, each further
// miss of the same run reads twice as many as the one before, up to the read-ahead size. A
// chain in file order is so read in large pieces, while a chain that jumps about reads little
// more than the blocks it asks for.
#include "PdxBlockHome.h"

#include <string.h>

#include <algorithm>

#include "LLFile.h"
#include "PdxCipher.h"
#include "PdxBlock.h"
#include "logger.h"

PdxBlockHome::PdxBlockHome(LLFile *file, uint32_t blockSize, uint32_t baseOffset)
    : blockSize_(blockSize), baseOffset_(baseOffset), file_(file), blockCount_(0), fileSize_(0) {
  gLog().Debug("PdxBlockHome::PdxBlockHome");
  // GetSize32 throws the file layer's int codes; they are the caller's to handle.
  fileSize_ = file_ != nullptr ? file_->GetSize32() : 0;
  // A file that ends before the base offset holds no block at all.
  if (blockSize_ > 0 && fileSize_ > baseOffset_) blockCount_ = (fileSize_ - baseOffset_) / blockSize_;
}

void PdxBlockHome::setCipher(uint32_t key, uint32_t firstNumber) {
  key_ = key;
  firstNumber_ = firstNumber;
  window_.reset();
  windowBlocks_ = 0;
}

void PdxBlockHome::decipher(uint8_t *bytes, uint32_t index, uint32_t inFile) const {
  if (key_ == 0 || inFile == 0) return;
  pdx::PdxCipher::decryptBlock(bytes, blockSize_, key_, firstNumber_ + index);
  memset(bytes + inFile, 0, blockSize_ - inFile);
}

void PdxBlockHome::setReadAhead(uint32_t bytes) {
  readAheadBlocks_ = blockSize_ > 0 ? bytes / blockSize_ : 0;
  if (readAheadBlocks_ < 2) readAheadBlocks_ = 0;
  window_.reset();
  windowBlocks_ = 0;
  haveLast_ = false;
}

uint32_t PdxBlockHome::bytesInFile(uint32_t index) const {
  const uint64_t start = (uint64_t)baseOffset_ + (uint64_t)index * blockSize_;
  if (start >= fileSize_) return 0;
  const uint64_t left = fileSize_ - start;
  return left < blockSize_ ? (uint32_t)left : blockSize_;
}

void PdxBlockHome::fillWindow(uint32_t index) {
  const bool continuing = haveLast_ && index == lastIndex_ + 1;
  runBlocks_ = continuing ? std::min(std::max(runBlocks_, 1u) * 2, readAheadBlocks_) : 1;
  // Never past the last block that the file holds a byte of.
  const uint64_t start = (uint64_t)baseOffset_ + (uint64_t)index * blockSize_;
  const uint64_t blocksLeft = (fileSize_ - start + blockSize_ - 1) / blockSize_;
  const uint32_t blocks = (uint32_t)std::min<uint64_t>(runBlocks_, blocksLeft);
  windowBlocks_ = 0;  // stays empty if the read throws
  if (!window_ || window_.use_count() > 1) {
    // No read fetches more than the blocks from the base offset to the end of the file.
    const uint64_t fileBlocks = (fileSize_ - baseOffset_ + blockSize_ - 1) / blockSize_;
    const size_t room = (size_t)std::min<uint64_t>(readAheadBlocks_, fileBlocks) * blockSize_;
    window_.reset(new uint8_t[room], std::default_delete<uint8_t[]>());
  }
  const uint32_t inFile = (uint32_t)std::min<uint64_t>((uint64_t)blocks * blockSize_, fileSize_ - start);
  file_->Read((uint32_t)start, window_.get(), inFile);  // fits: it lies below the file size
  memset(window_.get() + inFile, 0, (size_t)blocks * blockSize_ - inFile);
  for (uint32_t b = 0; b < blocks; ++b)
    decipher(window_.get() + (size_t)b * blockSize_, index + b, bytesInFile(index + b));
  windowFirst_ = index;
  windowBlocks_ = blocks;
}

PdxBlock *PdxBlockHome::findByNumber(uint32_t index) {
  gLog().Debug("PdxBlockHome::findByNumber");
  PdxBlock *block = new PdxBlock();
  try {
    const uint32_t inFile = bytesInFile(index);
    if (readAheadBlocks_ > 0 && inFile > 0 && file_ != nullptr) {
      if (index < windowFirst_ || index - windowFirst_ >= windowBlocks_) fillWindow(index);
      block->share(window_, window_.get() + (size_t)(index - windowFirst_) * blockSize_, blockSize_);
    } else {
      // The block starts zeroed and only the part of it inside the file is read, straight into
      // it; the rest stays zero, which is also what a short read leaves.
      uint8_t *bytes = block->allocate(blockSize_);
      if (inFile > 0 && file_ != nullptr) {
        const uint32_t offset = baseOffset_ + index * blockSize_;  // fits: it lies below the file size
        file_->Read(offset, bytes, inFile);
        decipher(bytes, index, inFile);
      }
    }
    lastIndex_ = index;
    haveLast_ = true;
  } catch (...) {
    delete block;
    throw;
  }
  return block;
}

void PdxBlockHome::freePdxBlock(PdxBlock *block) {
  gLog().Debug("PdxBlockHome::freePdxBlock");
  delete block;
}
