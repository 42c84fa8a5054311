// libFuzzer target: the cipher and the key search of protected tables. The input's first four
// bytes are a key and its fifth a mode; the rest is a table's file. With the mode's low bit set,
// the file's blocks are enciphered by the key (at the header's own sizes, or 2 KiB ones when they
// place none) and its header zeroed, as a protected table whose header is lost; else the bytes
// are searched as they are. Nothing may crash, read outside the bytes or hang; deciphering undoes
// enciphering (for blocks, for memo files, and for the cipher of one key that keeps its tables);
// the zeros scored for the key are those its deciphering gives; the file read through the view
// that deciphers its blocks as they are read gives, at any place, the bytes of the file
// deciphered whole; a key found names a layout of the format that places blocks in the file,
// with most of its blocks sound deciphered.
//
//   fuzz_keysearch -max_len=65536 SEEDS/repair
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "FuzzSupport.h"
#include "LLFile.h"
#include "PdxCipher.h"
#include "PdxDecipheringView.h"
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
  pdx::PdxBlockCipher cipher(key);
  std::vector<uint8_t> c = b;
  pdx::PdxCipher::decryptBlock(b.data(), b.size(), key, key >> 16);
  if (memcmp(b.data(), file.data(), size) != 0) pdxfuzz::broken("deciphering does not undo enciphering");
  // From a later piece on, by the cipher that keeps its tables.
  const uint32_t skip = (key >> 8 & 0xFFu) % (uint32_t)(size / 256);
  cipher.decryptBlock(c.data(), 256 * skip, key >> 16);
  cipher.decryptBlock(c.data() + 256 * skip, size - 256 * skip, key >> 16, skip);
  if (memcmp(c.data(), file.data(), size) != 0) pdxfuzz::broken("the kept tables decipher otherwise");
  pdx::PdxCipher::encryptMemo(b.data(), b.size(), key);
  pdx::PdxCipher::decryptMemo(b.data(), b.size(), key);
  if (memcmp(b.data(), file.data(), size) != 0) pdxfuzz::broken("deciphering a memo file does not undo enciphering");
}

// Reads of the enciphered file through the deciphering view, at places the key's bytes choose,
// against the file deciphered block by block.
void checkView(const std::vector<uint8_t> &coded, uint32_t key, uint32_t headerSize, uint32_t blockSize) {
  std::vector<uint8_t> plain = coded;
  uint32_t number = 1;
  for (uint64_t at = headerSize; at + blockSize <= plain.size(); at += blockSize)
    pdx::PdxCipher::decryptBlock(plain.data() + at, blockSize, key, number++);
  LLFile file("fuzzed", coded.data(), (uint32_t)coded.size());
  PdxDecipheringView view(key, headerSize, blockSize, coded.size());
  file.setView(&view);
  const uint32_t size = (uint32_t)coded.size();
  for (uint32_t i = 0; i < 8 && size > 0; ++i) {
    const uint32_t at = (key * (i + 7) + i * 977u) % size, n = std::min<uint32_t>((key >> (i * 3 % 24)) % 9000u + 1, size - at);
    std::vector<uint8_t> got(n);
    file.Read(at, got.data(), n);
    if (memcmp(got.data(), plain.data() + at, n) != 0) pdxfuzz::broken("the view reads %u bytes at %u otherwise", n, at);
  }
  file.setView(nullptr);
}

// Enciphers the blocks of the file and zeroes its header; checks the view on the enciphered file.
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
  checkView(file, key, headerSize, blockSize);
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
