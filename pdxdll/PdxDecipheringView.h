// The view through which a protected table's file is read once its key is known: every whole
// block from the first block's offset on reads deciphered, the header before it and a short tail
// after the last whole block as they are stored. A read that covers whole pieces of the cipher
// (the blocks of a read ahead) is deciphered where it lands; the pieces it only touches are
// deciphered apart, the last one kept for the reads that follow it (block headers read one by
// one).
#pragma once

#include <stdint.h>

#include "LLFile.h"
#include "PdxCipher.h"

class PdxDecipheringView : public LLFileView {
 public:
  // For a file of size bytes whose blocks of blockSize bytes, numbered from 1, start at
  // headerSize and are enciphered by key.
  PdxDecipheringView(uint32_t key, uint32_t headerSize, uint32_t blockSize, uint64_t size);

  BOOL read(LLFile &file, uint32_t offset, void *buffer, uint32_t count) override;

 private:
  // Deciphers the pieces of block b (0 for the first) that [offset, offset + count) holds in
  // buffer; false when a piece it only touches cannot be read.
  bool decipherPart(LLFile &file, uint32_t b, uint64_t offset, uint64_t count, uint8_t *buffer);
  // The plain bytes of piece p of block b, or null when they cannot be read.
  const uint8_t *plainPiece(LLFile &file, uint32_t b, uint32_t p);

  pdx::PdxBlockCipher cipher_;
  uint32_t headerSize_, blockSize_;
  uint32_t blocks_;  // the whole blocks in the file
  uint8_t piece_[256];
  uint64_t pieceAt_ = UINT64_MAX;  // the file offset of the piece kept, or none
};
