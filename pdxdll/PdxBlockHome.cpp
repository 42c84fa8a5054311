// Block store over the source file. Offsets are computed in 64 bits: a block whose offset does
// not fit the file layer's 32-bit positions lies past the end of any file it can open (4 GiB is
// its limit), so it reads as zeros without asking the file.
#include "PdxBlockHome.h"

#include "LLFile.h"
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

uint32_t PdxBlockHome::bytesInFile(uint32_t index) const {
  const uint64_t start = (uint64_t)baseOffset_ + (uint64_t)index * blockSize_;
  if (start >= fileSize_) return 0;
  const uint64_t left = fileSize_ - start;
  return left < blockSize_ ? (uint32_t)left : blockSize_;
}

PdxBlock *PdxBlockHome::findByNumber(uint32_t index) {
  gLog().Debug("PdxBlockHome::findByNumber");
  PdxBlock *block = new PdxBlock();
  try {
    // The block starts zeroed and only the part of it inside the file is read, straight into
    // it; the rest stays zero, which is also what a short read leaves.
    uint8_t *bytes = block->allocate(blockSize_);
    const uint32_t inFile = bytesInFile(index);
    if (inFile > 0 && file_ != nullptr) {
      const uint32_t offset = baseOffset_ + index * blockSize_;  // fits: it lies below the file size
      file_->Read(offset, bytes, inFile);
    }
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
