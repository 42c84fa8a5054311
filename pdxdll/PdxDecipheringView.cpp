#include "PdxDecipheringView.h"

#include <string.h>

#include <algorithm>

#include "PdxCipher.h"

using pdx::PdxCipher;

PdxDecipheringView::PdxDecipheringView(uint32_t key, uint32_t headerSize, uint32_t blockSize, uint64_t size)
    : cipher_(key), headerSize_(headerSize), blockSize_(blockSize) {
  const uint64_t room = size > headerSize && blockSize ? (size - headerSize) / blockSize : 0;
  blocks_ = (uint32_t)std::min<uint64_t>(room, UINT32_MAX);
}

BOOL PdxDecipheringView::read(LLFile &file, uint32_t offset, void *buffer, uint32_t count) {
  const BOOL stored = file.ReadStored(offset, buffer, count);
  if (!stored || count == 0 || blocks_ == 0) return stored;
  const uint64_t end = (uint64_t)offset + count;
  const uint64_t blocksEnd = headerSize_ + (uint64_t)blocks_ * blockSize_;
  if (end <= headerSize_ || offset >= blocksEnd) return stored;
  uint8_t *out = static_cast<uint8_t *>(buffer);
  const uint32_t first = offset <= headerSize_ ? 0 : (uint32_t)((offset - headerSize_) / blockSize_);
  const uint32_t last = (uint32_t)((std::min(end, blocksEnd) - headerSize_ - 1) / blockSize_);
  for (uint32_t b = first; b <= last; ++b)
    if (!decipherPart(file, b, offset, count, out)) return FALSE;
  return stored;
}

bool PdxDecipheringView::decipherPart(LLFile &file, uint32_t b, uint64_t offset, uint64_t count, uint8_t *buffer) {
  const uint32_t piece = PdxCipher::kPiece;
  const uint64_t at = headerSize_ + (uint64_t)b * blockSize_;
  // The part of the block the read holds, as offsets inside the block.
  const uint64_t from = std::max(at, offset) - at, to = std::min(at + blockSize_, offset + count) - at;
  // Whole pieces are deciphered in the buffer; the pieces at either end that the read only
  // touches are deciphered apart and copied in.
  const uint64_t wholeFrom = (from + piece - 1) / piece * piece, wholeTo = to / piece * piece;
  if (wholeFrom < wholeTo)
    cipher_.decryptBlock(buffer + (at + wholeFrom - offset), (size_t)(wholeTo - wholeFrom), b + 1,
                         (uint32_t)(wholeFrom / piece));
  for (uint64_t p = from / piece * piece; p < to; p += piece) {
    if (p >= wholeFrom && p + piece <= wholeTo) continue;
    const uint8_t *plain = plainPiece(file, b, (uint32_t)(p / piece));
    if (!plain) return false;
    const uint64_t a = std::max(p, from), z = std::min(p + piece, to);
    memcpy(buffer + (at + a - offset), plain + (a - p), (size_t)(z - a));
  }
  return true;
}

const uint8_t *PdxDecipheringView::plainPiece(LLFile &file, uint32_t b, uint32_t p) {
  const uint64_t at = headerSize_ + (uint64_t)b * blockSize_ + (uint64_t)p * PdxCipher::kPiece;
  if (at == pieceAt_) return piece_;
  pieceAt_ = UINT64_MAX;
  if (!file.ReadStored((uint32_t)at, piece_, sizeof piece_)) return nullptr;
  cipher_.decryptBlock(piece_, sizeof piece_, b + 1, p);
  pieceAt_ = at;
  return piece_;
}
