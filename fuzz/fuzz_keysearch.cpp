// libFuzzer target: the cipher and the key search of protected tables. The input's first four
// bytes are a key and its fifth a mode; the rest is a table's file. With the mode's low bit set,
// the file's blocks are enciphered by the key (at the header's own sizes, or 2 KiB ones when they
// place none) and its header zeroed, as a protected table whose header is lost; else the bytes
// are searched as they are. Nothing may crash, read outside the bytes or hang; deciphering undoes
// enciphering; the zeros scored for the key are those its deciphering gives; a key found names a
// layout of the format that places blocks in the file, with most of its blocks sound deciphered.
//
//   fuzz_keysearch -max_len=65536 SEEDS/repair
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "FuzzSupport.h"
#include "PdxCipher.h"
#include "PdxKeySearch.h"

namespace {

const uint32_t kBlockSizes[] = {1024, 2048, 3072, 4096, 8192, 16384, 32768};

bool isBlockSize(uint32_t b) {
  for (uint32_t s : kBlockSizes)
    if (s == b) return true;
  return false;
}

void checkCipher(const std::vector<uint8_t> &file, uint32_t key) {
  const size_t size = std::min<size_t>(file.size(), 4096) & ~(size_t)255;
  if (size == 0) return;
  std::vector<uint8_t> b(file.begin(), file.begin() + size);
  pdx::PdxCipher::encryptBlock(b.data(), b.size(), key, key >> 16);
  std::vector<uint32_t> scores(65536, 0);
  pdx::PdxCipher::countZeros(b.data(), key >> 16, 0, scores.data());
  uint32_t zeros = 0;
  for (size_t i = 0; i < 256; ++i) zeros += file[i] == 0;
  if (scores[key & 0xFFFFu] != zeros) pdxfuzz::broken("%u zeros scored, %u deciphered", scores[key & 0xFFFFu], zeros);
  pdx::PdxCipher::decryptBlock(b.data(), b.size(), key, key >> 16);
  if (memcmp(b.data(), file.data(), size) != 0) pdxfuzz::broken("deciphering does not undo enciphering");
}

// Enciphers the blocks of the file and zeroes its header.
void loseHeader(std::vector<uint8_t> &file, uint32_t key) {
  uint32_t headerSize = file.size() >= 4 ? (uint32_t)(file[2] | file[3] << 8) : 0;
  uint32_t blockSize = file.size() >= 6 ? (uint32_t)file[5] << 10 : 0;
  if (!isBlockSize(blockSize) || headerSize < 0x58 || (uint64_t)headerSize + blockSize > file.size()) {
    headerSize = 2048;
    blockSize = 2048;
  }
  uint32_t number = 1;
  for (uint64_t at = headerSize; at + blockSize <= file.size(); at += blockSize)
    pdx::PdxCipher::encryptBlock(file.data() + at, blockSize, key, number++);
  if (!file.empty()) memset(file.data(), 0, std::min<size_t>(headerSize, file.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 5) return 0;
  const uint32_t key = (uint32_t)data[0] | (uint32_t)data[1] << 8 | (uint32_t)data[2] << 16 | (uint32_t)data[3] << 24;
  std::vector<uint8_t> file(data + 5, data + size);
  checkCipher(file, key);
  if (data[4] & 1) loseHeader(file, key);
  PdxFoundKey found;
  const bool have = PdxSearchKey(file.data(), file.size(), found);
  PdxStoredBlocksSound(file.data(), file.size());
  if (found.zeroBytes > found.sampledBytes || found.soundBlocks > found.checkedBlocks)
    pdxfuzz::broken("more zeros or sound blocks than were looked at");
  if (!have) return 0;
  if (!isBlockSize(found.blockSize) || (uint64_t)found.headerSize + found.blockSize > file.size())
    pdxfuzz::broken("a key found in a layout that places no block: header %u, block %u", found.headerSize,
                    found.blockSize);
  if (found.soundBlocks * 2 <= found.checkedBlocks || found.soundBlocks <= found.soundAsStored)
    pdxfuzz::broken("a key found whose blocks are not sound: %u of %u", found.soundBlocks, found.checkedBlocks);
  return 0;
}
