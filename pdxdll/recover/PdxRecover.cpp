// Structure recovery of the table under repair.
//
// The constructor reads what the source header claims: version byte, field count, record size,
// header size, block size code and the field descriptors. The header is trusted when it has
// fields, every descriptor names a type of the format with a length that type allows, and their
// record widths add up to its record size (at least 1). recoverHeader then reads the scan window
// (file offsets 2048 and up, at most kScanWindowMax bytes) once and runs:
//   (1) processPass1: block size and block run. A trusted header with a usable block size code
//       gives both (block 1 at its header size when that is plausible, else at 2048); otherwise
//       the window is searched for a run of equally spaced positions that mostly look like
//       block headers (free blocks left out, the run numbered from its first block's links),
//       smallest block size and earliest start first. A size whose passing positions are all
//       every second one is half the true size and is passed over; a run of one block away from
//       the window's start is a last resort (one that ends the window exactly before one that
//       does not); blocks of one record are looked for only when no run of blocks of several
//       records is found.
//   (2) processPass2: the record lengths the run allows, every divisor of the blocks'
//       last-record offsets with which the last record still ends inside its block, ranked by
//       the share of blocks each divides and by whether the fullest block is full at that
//       length; the header's own descriptors are taken when their sum is ranked.
//   (3) processPass3: record length and field layout for an untrusted header.
// It then numbers the run's blocks from their links, and returns the header image: the source's
// first 2048 bytes, patched with the recovered geometry when the header was not trusted.
#include "PdxRecover.h"

#include <stddef.h>
#include <string.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <vector>

#include "LLFile.h"
#include "PdxHeader.h"
#include "PdxLayout.h"
#include "logger.h"

namespace {

const uint32_t kScanWindowOffset = pdx::kHeaderImageSize;  // the window begins after the image
// Every block size the format's size code can give for the tables in use, smallest first.
const uint32_t kBlockSizes[] = {1024, 2048, 3072, 4096, 8192, 16384, 32768};
// Lengths this short are taken only when a full block holds exactly as many records as fit.
const uint32_t kShortestUnconfirmedLength = 4;
// Blocks whose links are compared when the run's first block is numbered.
const uint32_t kNumberingBlocks = 256;
// The fixed fields of the shortest header a table can have (version 3); no block starts before.
const uint32_t kSmallestHeader = 0x58;

uint32_t versionClassOf(uint32_t fileVersion) {
  switch (fileVersion) {
    case 3: return 0;
    case 4: return 1;
    case 5: case 6: case 7: case 8: case 9: return 2;
    case 10: case 11: return 3;
    case 12: return 4;
    default: return 2;
  }
}

uint16_t readU16(LLFile *file, uint32_t offset) {
  uint8_t b[2] = {0, 0};
  file->Read(offset, b, 2);
  return pdx::getLE16(b);
}

uint8_t readU8(LLFile *file, uint32_t offset) {
  uint8_t b = 0;
  file->Read(offset, &b, 1);
  return b;
}

using pdx::BlockHeader;

// A block that holds no record: its last-record offset is below 0 as a signed number.
inline bool isFreeBlock(const BlockHeader &h) { return (h.lastRecordOffset & 0x8000) != 0; }

inline BlockHeader blockHeaderAt(const uint8_t *window, uint32_t pos) { return pdx::blockHeaderAt(window + pos); }

void report(StatusCallback status, const char *text) {
  if (status) status(text, 0);
}

void reportProgress(ProgressCallback progress, int percent) {
  if (progress) progress("", percent, 0);
}

}  // namespace

PdxRecover::PdxRecover(LLFile *file, StatusCallback status, ProgressCallback progress)
    : file_(file), status_(status), progress_(progress) {
  gLog().Debug("PdxRecover::PdxRecover");

  const uint8_t fileVersion = readU8(file_, pdx::kFileVersionOffset);
  versionClass_ = versionClassOf(fileVersion);
  if (versionClass_ == 2 && (fileVersion < 5 || fileVersion > 9)) {
    gLog().InfoF("unknown file version: 0x%04x", (unsigned)fileVersion);
  }

  const uint16_t fieldCount = readU16(file_, pdx::kFieldCountOffset);
  recordSize_ = readU16(file_, pdx::kRecordSizeOffset);
  headerSize_ = readU16(file_, pdx::kHeaderSizeOffset);
  blockSizeCode_ = readU8(file_, pdx::kBlockSizeCodeOffset);

  // One read for the whole descriptor array; bytes past the end of the file stay 0. Descriptors
  // wholly past the end read as type 0 of length 0: no field, and a header no engine writes.
  const uint32_t descriptorStart = versionClass_ <= 1 ? pdx::kOldDescriptorStart : pdx::kDescriptorStart;
  const uint64_t fileSize = file_->GetSize();
  const uint64_t readableBytes = fileSize > descriptorStart ? fileSize - descriptorStart : 0;
  const uint32_t inFile =
      (uint32_t)std::min<uint64_t>(fieldCount, (readableBytes + pdx::kDescriptorSize - 1) / pdx::kDescriptorSize);
  std::vector<uint8_t> descriptors((size_t)inFile * pdx::kDescriptorSize, 0);
  if (inFile) file_->Read(descriptorStart, descriptors.data(), (uint32_t)descriptors.size());

  headerFields_.reserve(inFile);
  uint32_t position = pdx::kFirstFieldStart;
  uint32_t sum = 0;
  descriptorsSound_ = fieldCount != 0 && inFile == fieldCount;
  for (uint32_t i = 0; i < inFile; ++i) {
    uint32_t type = descriptors[2 * i];
    const uint32_t declared = descriptors[2 * i + 1];
    if (!pdx::descriptorAllowed(type, declared)) descriptorsSound_ = false;
    const uint32_t fixed = pdx::fixedLength(type);
    if (fixed != 0 && declared != fixed) type = pdx::kTypeUnknown;
    PdxField f;
    f.type = type;
    f.len = pdx::recordWidth(type, declared);
    f.start = position;
    f.end = f.start + f.len;
    f.ref_count = 0;
    headerFields_.push_back(f);
    position = (position + f.len) & 0xFFFF;
    sum += f.len;
  }

  // A header without fields, with a record size of 0, or with a descriptor no engine writes
  // describes no record, whatever its sums say.
  headerValid_ = (descriptorsSound_ && recordSize_ >= 1 && sum == recordSize_) ? 1 : 0;
  gLog().Info(headerValid_ ? "Structure: header trusted" : "Structure: header rebuilt");
}

uint32_t PdxRecover::trustedDataStart() const {
  const uint32_t descriptorStart = versionClass_ <= 1 ? pdx::kOldDescriptorStart : pdx::kDescriptorStart;
  const uint64_t descriptorsEnd =
      descriptorStart + (uint64_t)pdx::kDescriptorSize * headerFields_.size();
  if (headerSize_ >= descriptorsEnd && headerSize_ <= file_->GetSize()) return headerSize_;
  return kScanWindowOffset;
}

bool PdxRecover::headerGivesBlockSize() const {
  return headerValid_ && blockSizeCode_ != 0 && blockSizeCode_ <= pdx::kMaxBlockSizeCode;
}

void PdxRecover::getFields(PdxFieldList &out) const {
  out = headerValid_ ? headerFields_ : recoveredFields_;
}

namespace {

// Bytes that a block of one record would hold its record in: some of the first ones after its
// header are not zero.
const uint32_t kRecordProbe = 64;
inline bool holdsData(const uint8_t *window, uint32_t from, uint32_t n) {
  const uint64_t to = std::min<uint64_t>((uint64_t)from + kRecordProbe, n);
  for (uint64_t i = from; i < to; ++i)
    if (window[i]) return true;
  return false;
}

// The block at pos is the last whole block before n: no further block header fits in the window.
inline bool lastOfRun(uint32_t pos, uint32_t blockSize, uint32_t n) {
  const uint64_t end = (uint64_t)pos + blockSize;
  return end <= n && end + pdx::kBlockHeaderSize > n;
}

// The positions whose six bytes may count for a run of some block size: links within the bound
// of the smallest size (the highest bound), and a next block named, or a free block, or the last
// whole block of a run of some size (the only blocks whose next may be 0). In order.
std::vector<uint32_t> plausibleHeaderPositions(const uint8_t *window, uint32_t n) {
  if (n < pdx::kBlockHeaderSize) return {};
  const uint32_t lastPos = n - pdx::kBlockHeaderSize;
  const uint32_t maxLink = (n + kScanWindowOffset) / kBlockSizes[0] + 1;
  std::vector<uint32_t> positions;
  for (uint32_t p = 0; p <= lastPos; ++p) {
    const BlockHeader h = blockHeaderAt(window, p);
    if (h.next <= maxLink && h.prev <= maxLink && (h.next != 0 || isFreeBlock(h))) positions.push_back(p);
  }
  std::vector<uint32_t> runEnds;
  for (uint32_t S : kBlockSizes) {
    if (n < S) break;
    for (uint32_t p = n - S > pdx::kBlockHeaderSize ? n - S - pdx::kBlockHeaderSize : 0; p <= n - S; ++p) {
      const BlockHeader h = blockHeaderAt(window, p);
      if (lastOfRun(p, S, n) && h.next == 0 && h.prev <= maxLink && !isFreeBlock(h)) runEnds.push_back(p);
    }
  }
  // The sizes' ranges do not overlap (their ends lie 1024 bytes apart or more), nor do they hold
  // a position found above (a next block of 0 that is not free).
  std::sort(runEnds.begin(), runEnds.end());
  const size_t middle = positions.size();
  positions.insert(positions.end(), runEnds.begin(), runEnds.end());
  std::inplace_merge(positions.begin(), positions.begin() + (ptrdiff_t)middle, positions.end());
  return positions;
}

// A position that counts for a run of size S: a candidate or a free block.
struct ClassMark {
  uint32_t pos, residue;  // residue: pos modulo S
  bool free;
};
const uint32_t kNoMark = UINT32_MAX;

}  // namespace

uint32_t PdxRecover::numberFromLinks(const uint8_t *window, uint32_t pos) {
  const BlockHeader h = blockHeaderAt(window, pos);
  return h.prev >= 1 && h.next == h.prev + 2 ? h.prev + 1u : 1u;
}

bool PdxRecover::checkBlockheader(const uint8_t *window, uint32_t base, uint32_t pos, uint32_t maxBlock,
                                  uint32_t blockSize, uint32_t n, uint32_t firstNumber, uint32_t minLastOffset) {
  if (blockSize == 0) return false;
  const BlockHeader h = blockHeaderAt(window, pos);
  // Unsigned difference: a base before the window start (held modulo 2^32) still gives the
  // block's place in its run.
  const uint16_t own = (uint16_t)((pos - base) / blockSize + firstNumber);
  if (h.next == 0 && !lastOfRun(pos, blockSize, n)) return false;
  if (h.next > maxBlock) return false;
  if (h.prev > maxBlock) return false;
  if (h.lastRecordOffset >= blockSize) return false;
  if (h.lastRecordOffset < minLastOffset) return false;
  // A block of one record holds it right after its header: six zero bytes followed by more zeros
  // are blank space, not a block.
  if (h.lastRecordOffset == 0 && !holdsData(window, pos + pdx::kBlockHeaderSize, n)) return false;
  if (h.prev == own || h.next == own) return false;
  return true;
}

void PdxRecover::processPass1(const uint8_t *window, uint32_t n) {
  gLog().Debug("S: PdxRecover::processPass1()");

  if (headerGivesBlockSize()) {
    blockRunStart_ = 0;
    blockSize_ = (uint32_t)blockSizeCode_ * 1024;
    // Whole blocks from block 1 to the end of the window.
    const uint64_t windowEnd = (uint64_t)kScanWindowOffset + n;
    const uint32_t start = trustedDataStart();
    blockCount_ = windowEnd > start ? (uint32_t)((windowEnd - start) / blockSize_) : 0;
    return;
  }
  if (headerValid_) {
    gLog().DebugF("header block size code %u is unusable, searching for the block size",
                  (unsigned)blockSizeCode_);
  }

  if (n < pdx::kBlockHeaderSize) {
    gLog().Debug("F: PdxRecover::processPass1()");
    return;
  }

  // A position counts for a run of size S as a candidate (it may pass checkBlockheader for some
  // start o) or as a free block (a last-record offset below 0, that is 0x8000 and up, with links
  // inside the file). Free blocks hold no record and are left out of the majority: small tables
  // keep free blocks after their data, and a table may have many of them between its data blocks.
  // Both need links within the bound of the smallest size, so the positions worth a look for any
  // size are gathered once (in random bytes or zero fill they are few); each size then links its
  // own into chains by residue class modulo S and walks only those.
  const std::vector<uint32_t> plausible = plausibleHeaderPositions(window, n);
  struct Found {
    bool found;
    uint32_t start, size, count, first, minOffset;
  } single = {false, 0, 0, 0, 1, pdx::kBlockHeaderSize};
  std::vector<ClassMark> marks;          // the candidates and free blocks of S, in position order
  std::vector<uint32_t> nextInClass;     // per mark: the next mark of its class, or kNoMark
  std::vector<uint32_t> candidatesFrom;  // per mark: the candidates of its class from it on
  std::vector<uint32_t> freeFrom;        // per mark: the free blocks of its class from it on
  // Per residue class: its first mark after the one at hand (kNoMark between the passes).
  std::vector<uint32_t> classHead(std::min(n, kBlockSizes[std::size(kBlockSizes) - 1]), kNoMark);
  marks.reserve(plausible.size());
  // First among blocks of two records or more; only when no run of several blocks is found, among
  // blocks of a single record too (lastRecordOffset 0: records that fill more than half of their
  // block). A run of one block is the last resort of both.
  for (uint32_t minOffset : {pdx::kBlockHeaderSize, 0u}) {
    for (uint32_t S : kBlockSizes) {
      if (n / S == 0) break;  // no whole block of this size, nor of any larger one
      // Links of a run may count the blocks before the window too (a header shorter than the
      // window's offset, blocks lost at the start): bound them by every block the file can hold.
      const uint32_t maxLink = (n + kScanWindowOffset) / S + 1;
      marks.clear();
      for (uint32_t p : plausible) {
        const BlockHeader h = blockHeaderAt(window, p);
        if (h.next > maxLink || h.prev > maxLink) continue;
        const bool free = isFreeBlock(h);
        if (!free) {
          if (h.next == 0 && !lastOfRun(p, S, n)) continue;
          if (h.lastRecordOffset >= S || h.lastRecordOffset < minOffset) continue;
        }
        marks.push_back(ClassMark{p, p % S, free});
      }
      nextInClass.resize(marks.size());
      candidatesFrom.resize(marks.size());
      freeFrom.resize(marks.size());
      for (size_t i = marks.size(); i-- > 0;) {
        uint32_t &head = classHead[marks[i].residue];
        const uint32_t next = head;
        head = (uint32_t)i;
        nextInClass[i] = next;
        candidatesFrom[i] = !marks[i].free + (next != kNoMark ? candidatesFrom[next] : 0);
        freeFrom[i] = marks[i].free + (next != kNoMark ? freeFrom[next] : 0);
      }
      for (const ClassMark &mark : marks) classHead[mark.residue] = kNoMark;

      // Only a candidate can be a run's first block (the block at o must pass checkBlockheader,
      // whose bound mb never exceeds maxLink), so only candidates are tried as starts, in order.
      for (size_t first = 0; first < marks.size(); ++first) {
        if (marks[first].free) continue;
        const uint32_t o = marks[first].pos;
        if (2ull * o >= n) break;  // starts lie in the window's first half
        const uint32_t nb = (n - o) / S;
        if (nb == 0) break;  // later starts hold no whole block either
        // Every candidate of the class from o bounds the start's hits from above; at most this many
        // positions can count against it, the others may be free blocks. A start that cannot reach
        // the majority is passed over.
        const uint32_t counted = nb > freeFrom[first] ? nb - freeFrom[first] : 0;
        if (2ull * candidatesFrom[first] <= counted) continue;
        // The run is numbered from its first block's links: its blocks are not always 1, 2, ...
        // The blocks before it must fit the file before it.
        uint32_t F = numberFromLinks(window, o);
        if ((uint64_t)(F - 1) * S > (uint64_t)o + kScanWindowOffset) F = 1;
        const uint32_t mb = nb + F - 1;
        // A run begins with a block: with few blocks in the window, positions inside records that
        // happen to look like block headers could otherwise make up the majority. Tested before the
        // walk, which it spares where most positions are candidates.
        if (!checkBlockheader(window, o, o, mb, S, n, F, minOffset)) continue;
        uint32_t hits = 0, free = 0, even = 0, odd = 0;
        for (uint32_t i = (uint32_t)first; i != kNoMark; i = nextInClass[i]) {
          const uint32_t p = marks[i].pos;
          if (!marks[i].free) {
            if (checkBlockheader(window, o, p, mb, S, n, F, minOffset)) {
              ++hits;
              ++((((p - o) / S) & 1) ? odd : even);
            }
          } else {
            const BlockHeader h = blockHeaderAt(window, p);
            free += h.next <= mb && h.prev <= mb;
          }
        }
        if (hits == 0 || free >= nb || 2ull * hits <= nb - free) continue;
        // The headers of blocks of size 2S lie at every second position of a run of size S and
        // pass there too: a run whose passing positions keep to one parity is such a half size.
        if (nb >= 2 && 4ull * std::min(even, odd) < std::max(even, odd)) {
          gLog().DebugF("block size %u at 0x%08x: passing blocks only every second one, passed over", S,
                        (unsigned)(o + kScanWindowOffset));
          continue;
        }
        // A run of one block rests on six bytes: away from the window's start it is taken only
        // when no other run is found. Zeros before a lone block's header make it pass a few bytes
        // early too; the one that ends the window exactly, as a whole file of blocks ends, is taken
        // over those found before it.
        if (nb == 1 && o != 0) {
          if (!single.found || (single.start + single.size != n && o + S == n))
            single = Found{true, o, S, nb, F, minOffset};
          continue;
        }
        blockRunStart_ = o;
        blockSize_ = S;
        blockCount_ = nb;
        firstNumber_ = F;
        minLastOffset_ = minOffset;
        gLog().Debug("F: PdxRecover::processPass1()");
        return;
      }
    }
  }
  // A chain of one block after free ones, the whole window a run, before a lone block that
  // rests on its six bytes alone.
  if (findLoneBlockAfterFree(window, n, blockRunStart_, blockSize_, blockCount_)) {
    gLog().DebugF("block size %u: one data block after free blocks", blockSize_);
  } else if (single.found) {
    blockRunStart_ = single.start;
    blockSize_ = single.size;
    blockCount_ = single.count;
    firstNumber_ = single.first;
    minLastOffset_ = single.minOffset;
  }
  gLog().Debug("F: PdxRecover::processPass1()");
}

void PdxRecover::processPass2(const uint8_t *window, uint32_t n) {
  Logger &log = gLog();
  log.Debug("S: PdxRecover::processPass2()");

  const uint32_t S = blockSize_;
  if (S != 0) {
    // The run may begin before the window when a trusted header is shorter than 2048 bytes;
    // the walk then begins at the first block inside the window.
    const int64_t R = (int64_t)blockRunStart_ - (int64_t)kScanWindowOffset;
    uint64_t k = R < 0 ? (uint64_t)((-R + S - 1) / S) : 0;
    const uint32_t base = (uint32_t)R;  // modulo 2^32, see checkBlockheader
    std::vector<uint8_t> listed(65536, 0);
    std::vector<uint32_t> divisors;
    bool full = false;
    for (int64_t p = R + (int64_t)k * S; p + (int64_t)pdx::kBlockHeaderSize <= (int64_t)n; p += S) {
      const uint32_t pos = (uint32_t)p;
      if (checkBlockheader(window, base, pos, maxLink(), S, n, firstNumber_, minLastOffset_)) {
        const uint32_t L = blockHeaderAt(window, pos).lastRecordOffset;
        log.DebugF("last record offs=%u(0x%04x)", L, L);
        passingOffsets_.push_back((uint16_t)L);
        // The divisors d of L with which the block's last record, at L, still ends inside the
        // block, L itself included (a block of two records), in ascending order.
        divisors.clear();
        for (uint32_t d = 1; d * d <= L; ++d) {
          if (L % d != 0) continue;
          divisors.push_back(d);
          if (d * d != L) divisors.push_back(L / d);
        }
        std::sort(divisors.begin(), divisors.end());
        for (uint32_t d : divisors) {
          if (full || (uint64_t)L + d + pdx::kBlockHeaderSize > S) break;
          if (listed[d]) continue;
          if (candidates_.size() >= kMaxDivisors) {
            full = true;
            log.DebugF("divisor list is full (%u entries), no further divisors are kept",
                       (unsigned)kMaxDivisors);
            break;
          }
          listed[d] = 1;
          candidates_.push_back(d);
          log.DebugF("found divisor: %d", (int)d);
        }
      } else {
        log.DebugF("checkBlockheader(,0x%08x, 0x%08x, %u, %u(0x%08x)) failed !", blockRunStart_,
                   (unsigned)(pos + kScanWindowOffset), blockCount_, S, S);
      }
    }
  }

  if (candidates_.empty() && minLastOffset_ == 0 && !passingOffsets_.empty()) singleRecordLength(window, n);
  rankCandidates();

  uint32_t h = 0;
  for (const PdxField &f : headerFields_) h += f.len;
  log.DebugF("according to the header info, record length is %u(0x%08x)", h, h);
  if (!ranked_.empty() && descriptorsSound_ && !headerValid_) {
    for (uint32_t d : ranked_) {
      if (d != h) continue;
      log.Debug("found in the possible divisors list, assuming its the only correct length");
      candidates_.assign(1, h);
      ranked_.assign(1, h);
      layoutConfirmed_ = true;
      break;
    }
  }
  log.Debug("F: PdxRecover::processPass2()");
}

void PdxRecover::singleRecordLength(const uint8_t *window, uint32_t n) {
  // Blocks of one record tell no length by their offsets. The record ends at the last byte that
  // any of them holds that is not zero (the rest of a block is zero fill).
  const uint32_t S = blockSize_;
  const int64_t R = (int64_t)blockRunStart_ - (int64_t)kScanWindowOffset;
  if (R < 0) return;
  uint32_t longest = 0;
  for (uint64_t p = (uint64_t)R; p + S <= n; p += S) {
    if (!checkBlockheader(window, (uint32_t)R, (uint32_t)p, maxLink(), S, n, firstNumber_, minLastOffset_) ||
        blockHeaderAt(window, (uint32_t)p).lastRecordOffset != 0)
      continue;
    for (uint32_t j = S; j > pdx::kBlockHeaderSize + longest; --j) {
      if (window[p + j - 1] != 0) {
        longest = j - pdx::kBlockHeaderSize;
        break;
      }
    }
  }
  if (longest == 0) return;
  // Trailing blank fields leave no trace; the header's own descriptors, else its record size,
  // when they give at least what the blocks hold and fit a block, tell their width.
  uint32_t described = 0;
  for (const PdxField &f : headerFields_) described += f.len;
  for (uint32_t hint : {descriptorsSound_ ? described : 0u, (uint32_t)recordSize_}) {
    if (hint >= longest && hint + pdx::kBlockHeaderSize <= S) {
      longest = hint;
      break;
    }
  }
  gLog().DebugF("blocks of one record: record length %u(0x%04x) from the blocks' contents", longest, longest);
  candidates_.push_back(longest);
}

void PdxRecover::rankCandidates() {
  Logger &log = gLog();
  ranked_.clear();
  const uint32_t S = blockSize_;
  if (candidates_.empty() || S == 0) return;

  // For each candidate: the blocks whose last record it places inside the block, and the
  // largest such offset (the fullest of those blocks).
  std::vector<uint32_t> divides(candidates_.size(), 0), fullest(candidates_.size(), 0);
  uint32_t most = 0;
  for (size_t i = 0; i < candidates_.size(); ++i) {
    const uint32_t d = candidates_[i];
    for (uint16_t L : passingOffsets_) {
      if (L % d != 0 || (uint64_t)L + d + pdx::kBlockHeaderSize > S) continue;
      ++divides[i];
      fullest[i] = std::max<uint32_t>(fullest[i], L);
    }
    most = std::max(most, divides[i]);
  }
  // In a full block the records of the true length fit and at most one more would: engines do
  // not always fill their blocks to the last byte (a keyed table may leave every block a record
  // short). Where the fullest of several blocks is full in this sense for some candidate, the
  // candidates for which it is not (multiples and proper divisors of the length) give way; below 4
  // bytes a length is taken only when it fills the block. A single block is no evidence either
  // way (small tables fill only part of their one block): there every length competes in pass 3.
  // Where one more record would not fit either, the block is full outright: pass 3 prefers such a
  // length among lengths whose records it judges alike.
  const bool severalBlocks = passingOffsets_.size() >= 2;
  const uint64_t room = S - pdx::kBlockHeaderSize;
  auto fillsBlock = [&](size_t i) {
    return fullest[i] + (uint64_t)candidates_[i] <= room && room < fullest[i] + 3ull * candidates_[i];
  };
  auto fillsOutright = [&](size_t i) {
    return severalBlocks && fullest[i] + (uint64_t)candidates_[i] <= room && room < fullest[i] + 2ull * candidates_[i];
  };
  // The candidates that divide every passing block come first. Only when none of them is
  // usable (a damaged block that still passes its header test has spoilt the common divisors)
  // do the candidates within a tenth of the best share compete; and only when that leaves none
  // either are the shortest lengths taken without a full block.
  const uint32_t levels[3][2] = {{most, 1}, {most - most / 10, 1}, {most, 0}};
  std::vector<uint32_t> full;
  for (const auto &level : levels) {
    const uint32_t enough = level[0];
    const bool needsFull = level[1] != 0 && severalBlocks;
    bool anyFull = false;
    for (size_t i = 0; i < candidates_.size(); ++i) anyFull = anyFull || (needsFull && divides[i] >= enough && fillsBlock(i));
    for (size_t i = 0; i < candidates_.size(); ++i) {
      if (divides[i] < enough) continue;
      const bool fills = fillsBlock(i);
      if (anyFull && !fills) continue;
      if (needsFull && candidates_[i] < kShortestUnconfirmedLength && !fills) continue;
      ranked_.push_back(candidates_[i]);
      if (fillsOutright(i)) full.push_back(candidates_[i]);
    }
    if (!ranked_.empty()) break;
  }
  std::sort(ranked_.begin(), ranked_.end());
  fillsOutright_.clear();
  for (uint32_t d : ranked_) {
    fillsOutright_.push_back(std::find(full.begin(), full.end(), d) != full.end());
    log.DebugF("ranked record length %u(0x%04x)%s", d, d, fillsOutright_.back() ? ", the fullest block full" : "");
  }
}

void PdxRecover::numberBlocks(const uint8_t *window, uint32_t n) {
  const uint32_t S = blockSize_;
  dataStart_ = blockRunStart_;
  chainStart_ = 1;
  slotsBeforeData_ = 0;
  const int64_t R = (int64_t)blockRunStart_ - (int64_t)kScanWindowOffset;
  if (S == 0 || R < 0) return;

  // The run's blocks in the window, as (next, prev) of those that pass their header test.
  struct Links {
    bool ok;
    uint16_t next, prev;
  };
  std::vector<Links> run;
  for (uint64_t p = (uint64_t)R; p + pdx::kBlockHeaderSize <= n && run.size() < kNumberingBlocks; p += S) {
    const BlockHeader h = blockHeaderAt(window, (uint32_t)p);
    const bool ok = h.lastRecordOffset < S && (h.next != 0 || h.prev != 0);
    run.push_back(Links{ok, h.next, h.prev});
  }
  // A numbering F (the run's first block is block F) is confirmed by every pair of blocks of the
  // run that link to each other under it: j's next is m and m's prev is j. A block before the
  // run that the run's first block names as its prev confirms it too when it names that block
  // as its next (a short table may have a single block in the window).
  auto agreement = [&](uint32_t F) {
    uint32_t agree = 0;
    for (size_t j = 0; j < run.size(); ++j) {
      if (!run[j].ok || run[j].next < F) continue;
      const uint64_t m = (uint64_t)run[j].next - F;
      if (m < run.size() && m != j && run[m].ok && run[m].prev == j + F) ++agree;
    }
    if (!run.empty() && run[0].ok && run[0].prev >= 1 && run[0].prev < F) {
      const uint64_t back = (uint64_t)(F - run[0].prev) * S;
      if (back + kSmallestHeader <= blockRunStart_) {
        uint8_t b[pdx::kBlockHeaderSize] = {0, 0, 0, 0, 0, 0};
        file_->Read(blockRunStart_ - (uint32_t)back, b, sizeof b);
        const BlockHeader before = blockHeaderAt(b, 0);
        if (before.next == F && before.lastRecordOffset < S) ++agree;
      }
    }
    return agree;
  };
  uint32_t best = 1, bestAgree = agreement(1);
  if (firstNumber_ > 1 && (uint64_t)(firstNumber_ - 1) * S <= blockRunStart_ && agreement(firstNumber_) >= bestAgree) {
    best = firstNumber_;
    bestAgree = agreement(best);
  }
  for (size_t j = 0; j < run.size() && j < 64; ++j) {
    if (!run[j].ok) continue;
    const int64_t fromNext = (int64_t)run[j].next - (int64_t)j - 1, fromPrev = (int64_t)run[j].prev - (int64_t)j + 1;
    for (int64_t F : {fromNext, fromPrev}) {
      if (F <= 1 || F == best || (uint64_t)(F - 1) * S > blockRunStart_) continue;
      const uint32_t a = agreement((uint32_t)F);
      if (a > bestAgree) {
        best = (uint32_t)F;
        bestAgree = a;
      }
    }
  }
  dataStart_ = blockRunStart_ - (best - 1) * S;
  if (best != 1) gLog().DebugF("first block of the run is block %u, block 1 at 0x%08x", best, dataStart_);
  // With no link to go by, blocks may still lie before the run (a short header with a damaged
  // chain): the slots there down to the smallest header are offered to the writer.
  slotsBeforeData_ = bestAgree == 0 && dataStart_ >= kSmallestHeader ? (dataStart_ - kSmallestHeader) / S : 0;

  // The chain's first block: back along prevBlock from the run's first block while each block
  // the link names links forward to the one it came from.
  uint32_t current = best;
  const uint32_t blocksInFile = fileSize_ > dataStart_ ? (fileSize_ - dataStart_) / S : 0;
  std::vector<uint8_t> seen((size_t)blocksInFile + 2, 0);
  // The header of a block of the file (zeros where the file ends).
  auto linksOf = [&](uint32_t block) {
    uint8_t b[pdx::kBlockHeaderSize] = {0, 0, 0, 0, 0, 0};
    file_->Read(dataStart_ + (block - 1) * S, b, sizeof b);
    return blockHeaderAt(b, 0);
  };
  for (uint32_t steps = 0; steps <= blocksInFile; ++steps) {
    if (current <= blocksInFile) seen[current] = 1;
    const uint16_t prev = linksOf(current).prev;
    if (prev == 0 || prev > blocksInFile || seen[prev]) break;
    if (linksOf(prev).next != current) break;
    current = prev;
  }
  chainStart_ = current;
  if (chainStart_ != best) gLog().DebugF("the chain begins at block %u", chainStart_);
}

void PdxRecover::keepFacts(const PdxSchemaWitness &w) {
  PdxSchemaWitness &f = witnessFacts_;
  if (!f.hasCodePage && w.hasCodePage) {
    f.hasCodePage = true;
    f.codePage = w.codePage;
  }
  if (!f.hasAutoIncrement && w.hasAutoIncrement) {
    f.hasAutoIncrement = true;
    f.autoIncrement = w.autoIncrement;
  }
  if (!f.hasKeyFieldCount && w.hasKeyFieldCount) {
    f.hasKeyFieldCount = true;
    f.keyFieldCount = w.keyFieldCount;
  }
  if (f.sortOrder.empty()) f.sortOrder = w.sortOrder;
  if (f.tableName.empty()) f.tableName = w.tableName;
}

namespace {

// The fixed part of a header, as tables, primary and secondary indexes share it.
bool tableLikeHeader(const uint8_t *head, uint32_t held) {
  const uint32_t code = head[pdx::kBlockSizeCodeOffset];
  const uint32_t version = head[pdx::kFileVersionOffset];
  return held > pdx::kFileVersionOffset && pdx::getLE16(head) != 0 &&
         pdx::getLE16(head + pdx::kHeaderSizeOffset) >= pdx::kNameAreaBase &&
         (code == 1 || code == 2 || code == 3 || code == 4 || code == 8 || code == 16 || code == 32) &&
         version >= 3 && version <= 12;
}

// A primary index's header: file type 1, its key fields described at 0x58 in every version,
// and entries of the key and three 16-bit numbers. A table whose file type byte alone is
// damaged fails the last test: its descriptors add up to its record size.
bool primaryIndexHeader(const uint8_t *head, uint32_t held) {
  const uint32_t kEntryNumbers = 6;
  if (!tableLikeHeader(head, held) || head[pdx::kFileTypeOffset] != 1) return false;
  const uint32_t keys = pdx::getLE16(head + pdx::kFieldCountOffset);
  if (keys == 0 || pdx::kKeyDescriptorsAt + pdx::kDescriptorSize * keys > held) return false;
  uint32_t keyLength = 0;
  for (uint32_t i = 0; i < keys; ++i) {
    const uint8_t *d = head + pdx::kKeyDescriptorsAt + pdx::kDescriptorSize * i;
    if (!pdx::descriptorAllowed(d[0], d[1])) return false;
    keyLength += pdx::recordWidth(d[0], d[1]);
  }
  return keyLength + kEntryNumbers == pdx::getLE16(head);
}

}  // namespace

uint32_t PdxRecover::readHead(uint8_t *head, uint32_t size) const {
  memset(head, 0, size);
  const uint32_t held = (uint32_t)std::min<uint64_t>(file_->GetSize(), size);
  if (held) file_->Read(0, head, held);
  return held;
}

void PdxRecover::reportSourceKind() const {
  const uint64_t size = file_->GetSize();
  if (size == 0) {
    gLog().Error("Source: the file is empty");
    return;
  }
  uint8_t head[512];
  const uint32_t held = readHead(head, sizeof head);
  const bool tableLike = tableLikeHeader(head, held);
  const uint32_t fileType = head[pdx::kFileTypeOffset];
  if (tableLike && fileType == 1) {
    gLog().Error("Source: the file is a primary index, not a table");
    return;
  }
  if (tableLike && (fileType == 3 || fileType == 4 || fileType == 5 || fileType == 6 || fileType == 8)) {
    gLog().Error("Source: the file is a secondary index, not a table");
    return;
  }
  // Text: nothing but printable characters, blanks and line breaks.
  bool text = true;
  for (uint32_t i = 0; i < held && text; ++i)
    text = head[i] >= 0x20 || head[i] == '\t' || head[i] == '\n' || head[i] == '\r';
  const char *detail = text ? "the file holds text"
                       : size < pdx::kHeaderImageSize ? "too short for a header and a data block"
                       : tableLike ? "a table's header but no data blocks"
                                   : "no table header and no data blocks";
  gLog().ErrorF("Source: not a Paradox table (%s)", detail);
}

PdxHeader *PdxRecover::recoverHeader(LLFile *file) {
  gLog().Debug("PdxRecover::recoverHeader");

  const uint32_t size = (uint32_t)file->GetSize();
  fileSize_ = file->GetSize32();
  uint32_t n = size > kScanWindowOffset ? size - kScanWindowOffset : 0;
  if (n > kScanWindowMax) n = kScanWindowMax;
  std::vector<uint8_t> window(n, 0);
  if (n) file->Read(kScanWindowOffset, window.data(), n);

  // A primary index has blocks a search would find, but its records are keys and block
  // numbers: repaired as a table it would give a table of them.
  uint8_t head[512];
  if (primaryIndexHeader(head, readHead(head, sizeof head))) {
    gLog().Error("Source: the file is a primary index, not a table");
    errorCode_ = -3;
    return nullptr;
  }
  report(status_, "Pass 1: calculating block size...");
  reportProgress(progress_, 0);
  processPass1(window.data(), n);
  if (headerGivesBlockSize()) {
    blockRunStart_ = trustedDataStart();
  } else {
    blockRunStart_ += kScanWindowOffset;
  }
  if (blockSize_ == 0) {
    report(status_, "Cant determine block size.");
    gLog().Error("cant determine blocksize\n");
    reportSourceKind();
    errorCode_ = -3;
    return nullptr;
  }

  if (!headerValid_) readHeaderWitness();
  report(status_, "done");
  reportProgress(progress_, 25);
  report(status_, "Pass 2: calculating record size... ");
  processPass2(window.data(), n);

  report(status_, "done");
  reportProgress(progress_, 50);
  report(status_, "Pass 3: recovering metadata...");
  const uint32_t r = processPass3(window.data(), n);
  report(status_, "done");
  reportProgress(progress_, 75);
  if (headerValid_) {
    dataStart_ = blockRunStart_;
  } else {
    numberBlocks(window.data(), n);
  }
  std::vector<uint8_t>().swap(window);

  uint8_t image[pdx::kHeaderImageSize];
  memset(image, 0, sizeof image);
  file->Read(0, image, sizeof image);
  std::unique_ptr<PdxHeader> header(new PdxHeader());
  header->load(image, sizeof image);

  if (!headerValid_) {
    header->setFieldCount((uint16_t)recoveredFields_.size());
    if (r != 0) header->setRecordSize((uint16_t)r);
    header->setBlockSizeCode((uint8_t)(blockSize_ / 1024));
    header->setHeaderSize((uint16_t)pdx::kHeaderImageSize);
    // Blocks from block 1 to the end of the file, a last one cut short by the end included.
    const uint32_t fileSize = file->GetSize32();
    const uint32_t blocks =
        fileSize >= dataStart_ + pdx::kBlockHeaderSize ? (fileSize - dataStart_ - pdx::kBlockHeaderSize) / blockSize_ + 1 : 0;
    header->setFileBlocks((uint16_t)std::min<uint32_t>(blocks, 0xFFFF));
  } else {
    if (!headerGivesBlockSize()) header->setBlockSizeCode((uint8_t)(blockSize_ / 1024));
    if (headerSize_ > pdx::kHeaderImageSize) {
      // Field names of a long header lie beyond the image; keep them, never reading past the
      // header or the file.
      const uint64_t fileSize = file->GetSize();
      const uint32_t end = (uint32_t)(fileSize < headerSize_ ? fileSize : headerSize_);
      if (end > pdx::kHeaderImageSize) {
        std::vector<uint8_t> tail(end - pdx::kHeaderImageSize, 0);
        file->Read(pdx::kHeaderImageSize, tail.data(), (uint32_t)tail.size());
        header->setTail(tail.data(), (uint32_t)tail.size());
      }
    }
  }
  return header.release();
}
