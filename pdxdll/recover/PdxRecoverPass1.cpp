// Pass 1 of the structure recovery: the block size and the start of the run of data blocks
// (PdxRecover.cpp says how the search goes).
#include <stddef.h>
#include <string.h>

#include <algorithm>
#include <iterator>
#include <vector>

#include "PdxLayout.h"
#include "PdxRecover.h"
#include "PdxScanWindow.h"
#include "logger.h"

using namespace pdxscan;

namespace {

// Every block size the format's size code can give for the tables in use, smallest first.
const uint32_t kBlockSizes[] = {1024, 2048, 3072, 4096, 8192, 16384, 32768};

}  // namespace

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

inline uint64_t wordAt(const uint8_t *p) {
  uint64_t w;
  memcpy(&w, p, sizeof w);
  return w;
}

// Whether some byte of w is below bound (at most 128), in one test of the word: the lowest such
// byte borrows and sets its top bit, and with no such byte nothing borrows and no top bit is set.
inline bool hasByteBelow(uint64_t w, uint64_t bound) {
  return ((w - 0x0101010101010101ull * bound) & ~w & 0x8080808080808080ull) != 0;
}

// The positions whose six bytes may count for a run of some block size: links within the bound
// of the smallest size (the highest bound), and a next block named, or a free block, or the last
// whole block of a run of some size (the only blocks whose next may be 0). In order.
std::vector<uint32_t> plausibleHeaderPositions(const uint8_t *window, uint32_t n) {
  if (n < pdx::kBlockHeaderSize) return {};
  const uint32_t lastPos = n - pdx::kBlockHeaderSize;
  const uint32_t maxLink = (n + kScanWindowOffset) / kBlockSizes[0] + 1;
  std::vector<uint32_t> positions;
  // A next link above maxLink has a high byte above maxLink's: eight positions whose next links'
  // high bytes all are (one test of a word of eight bytes) are passed over at once.
  const uint64_t highBound = (maxLink >> 8) + 1ull;
  const bool wordTest = highBound <= 128;  // the test of a byte below highBound holds up to 128
  for (uint32_t p = 0; p <= lastPos;) {
    if (wordTest && (uint64_t)p + 9 <= n && !hasByteBelow(wordAt(window + p + 1), highBound)) {
      p += 8;
      continue;
    }
    for (const uint32_t end = std::min(lastPos, p + 7); p <= end; ++p) {
      const BlockHeader h = blockHeaderAt(window, p);
      if (h.next <= maxLink && h.prev <= maxLink && (h.next != 0 || isFreeBlock(h))) positions.push_back(p);
    }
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

namespace {

// The candidates and free blocks of one block size S, in position order, each linked to the next
// of its residue class modulo S, with the counts of each kind from it on along its class.
// A position counts as a candidate when it may pass checkBlockheader for some start, as a free
// block when its last-record offset is below 0 (0x8000 and up) with links inside the file.
struct ResidueChains {
  std::vector<ClassMark> marks;
  std::vector<uint32_t> nextInClass;     // per mark: the next mark of its class, or kNoMark
  std::vector<uint32_t> candidatesFrom;  // per mark: the candidates of its class from it on
  std::vector<uint32_t> freeFrom;        // per mark: the free blocks of its class from it on
  // Per residue class: its first mark after the one at hand (kNoMark between the passes).
  std::vector<uint32_t> classHead;

  ResidueChains(uint32_t n, size_t plausible)
      : classHead(std::min(n, kBlockSizes[std::size(kBlockSizes) - 1]), kNoMark) {
    marks.reserve(plausible);
  }
  // The marks of size S among the plausible positions, blocks of at least minOffset.
  void link(const uint8_t *window, uint32_t n, const std::vector<uint32_t> &plausible, uint32_t S, uint32_t minOffset);
};

void ResidueChains::link(const uint8_t *window, uint32_t n, const std::vector<uint32_t> &plausible, uint32_t S,
                         uint32_t minOffset) {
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
}

// The positions of a start's class as the run from it judges them.
struct ClassTally {
  uint32_t hits = 0, free = 0, even = 0, odd = 0;  // passing blocks (by parity of place), free ones
};

ClassTally tallyClass(const uint8_t *window, uint32_t n, const ResidueChains &c, size_t first, uint32_t S,
                      uint32_t mb, uint32_t F, uint32_t minOffset) {
  ClassTally t;
  const uint32_t o = c.marks[first].pos;
  for (uint32_t i = (uint32_t)first; i != kNoMark; i = c.nextInClass[i]) {
    const uint32_t p = c.marks[i].pos;
    if (!c.marks[i].free) {
      if (PdxRecover::checkBlockheader(window, o, p, mb, S, n, F, minOffset)) {
        ++t.hits;
        ++((((p - o) / S) & 1) ? t.odd : t.even);
      }
    } else {
      const BlockHeader h = blockHeaderAt(window, p);
      t.free += h.next <= mb && h.prev <= mb;
    }
  }
  return t;
}

// What a start makes of a run of blocks: nothing, a run of one block away from the window's start
// (a last resort), or a run.
enum class StartVerdict { kPassedOver, kLoneBlock, kRun };

// The candidate at mark first as the start of a run of nb blocks of size S, the run it makes in
// run.
StartVerdict judgeStart(const uint8_t *window, uint32_t n, const ResidueChains &c, size_t first, uint32_t S,
                        uint32_t nb, uint32_t minOffset, PdxBlockRun &run) {
  const uint32_t o = c.marks[first].pos;
  // Every candidate of the class from o bounds the start's hits from above; at most this many
  // positions can count against it, the others may be free blocks. A start that cannot reach
  // the majority is passed over.
  const uint32_t counted = nb > c.freeFrom[first] ? nb - c.freeFrom[first] : 0;
  if (2ull * c.candidatesFrom[first] <= counted) return StartVerdict::kPassedOver;
  // The run is numbered from its first block's links: its blocks are not always 1, 2, ...
  // The blocks before it must fit the file before it.
  uint32_t F = PdxRecover::numberFromLinks(window, o);
  if ((uint64_t)(F - 1) * S > (uint64_t)o + kScanWindowOffset) F = 1;
  const uint32_t mb = nb + F - 1;
  // A run begins with a block: with few blocks in the window, positions inside records that
  // happen to look like block headers could otherwise make up the majority. Tested before the
  // walk, which it spares where most positions are candidates.
  if (!PdxRecover::checkBlockheader(window, o, o, mb, S, n, F, minOffset)) return StartVerdict::kPassedOver;
  const ClassTally t = tallyClass(window, n, c, first, S, mb, F, minOffset);
  if (t.hits == 0 || t.free >= nb || 2ull * t.hits <= nb - t.free) return StartVerdict::kPassedOver;
  // The headers of blocks of size 2S lie at every second position of a run of size S and
  // pass there too: a run whose passing positions keep to one parity is such a half size.
  if (nb >= 2 && 4ull * std::min(t.even, t.odd) < std::max(t.even, t.odd)) {
    gLog().DebugF("block size %u at 0x%08x: passing blocks only every second one, passed over", S,
                  (unsigned)(o + kScanWindowOffset));
    return StartVerdict::kPassedOver;
  }
  run.blockSize = S;
  run.runStart = o;
  run.blockCount = nb;
  run.firstNumber = F;
  run.minLastOffset = minOffset;
  // A run of one block rests on six bytes: away from the window's start it is taken only
  // when no other run is found.
  return nb == 1 && o != 0 ? StartVerdict::kLoneBlock : StartVerdict::kRun;
}

// The searched run of blocks; when none is found, single holds the last resort of a run of one
// block (blockSize 0 when there is none either).
bool searchBlockRun(const uint8_t *window, uint32_t n, PdxBlockRun &run, PdxBlockRun &single) {
  // Free blocks hold no record and are left out of the majority: small tables keep free blocks
  // after their data, and a table may have many of them between its data blocks. Both need links
  // within the bound of the smallest size, so the positions worth a look for any size are gathered
  // once (in random bytes or zero fill they are few); each size then links its own into chains by
  // residue class modulo S and walks only those.
  const std::vector<uint32_t> plausible = plausibleHeaderPositions(window, n);
  ResidueChains chains(n, plausible.size());
  // First among blocks of two records or more; only when no run of several blocks is found, among
  // blocks of a single record too (lastRecordOffset 0: records that fill more than half of their
  // block). A run of one block is the last resort of both.
  for (uint32_t minOffset : {pdx::kBlockHeaderSize, 0u}) {
    for (uint32_t S : kBlockSizes) {
      if (n / S == 0) break;  // no whole block of this size, nor of any larger one
      chains.link(window, n, plausible, S, minOffset);
      // Only a candidate can be a run's first block (the block at o must pass checkBlockheader,
      // whose bound mb never exceeds maxLink), so only candidates are tried as starts, in order.
      for (size_t first = 0; first < chains.marks.size(); ++first) {
        if (chains.marks[first].free) continue;
        const uint32_t o = chains.marks[first].pos;
        if (2ull * o >= n) break;  // starts lie in the window's first half
        const uint32_t nb = (n - o) / S;
        if (nb == 0) break;  // later starts hold no whole block either
        PdxBlockRun found;
        const StartVerdict verdict = judgeStart(window, n, chains, first, S, nb, minOffset, found);
        if (verdict == StartVerdict::kRun) {
          run = found;
          return true;
        }
        // Zeros before a lone block's header make it pass a few bytes early too; the one that
        // ends the window exactly, as a whole file of blocks ends, is taken over those found
        // before it.
        if (verdict == StartVerdict::kLoneBlock &&
            (single.blockSize == 0 || (single.runStart + single.blockSize != n && o + S == n)))
          single = found;
      }
    }
  }
  return false;
}

}  // namespace

PdxBlockRun PdxRecover::trustedBlockRun(uint32_t n) const {
  PdxBlockRun run;
  run.runStart = 0;
  run.blockSize = (uint32_t)claims_.blockSizeCode * 1024;
  // Whole blocks from block 1 to the end of the window.
  const uint64_t windowEnd = (uint64_t)kScanWindowOffset + n;
  const uint32_t start = trustedDataStart();
  run.blockCount = windowEnd > start ? (uint32_t)((windowEnd - start) / run.blockSize) : 0;
  return run;
}

PdxBlockRun PdxRecover::processPass1(const uint8_t *window, uint32_t n) {
  gLog().Debug("S: PdxRecover::processPass1()");
  PdxBlockRun run;
  if (headerGivesBlockSize()) {
    run = trustedBlockRun(n);
  } else {
    if (claims_.trusted) {
      gLog().DebugF("header block size code %u is unusable, searching for the block size",
                    (unsigned)claims_.blockSizeCode);
    }
    PdxBlockRun single;
    if (n >= pdx::kBlockHeaderSize && !searchBlockRun(window, n, run, single)) {
      // A chain of one block after free ones, the whole window a run, before a lone block that
      // rests on its six bytes alone.
      if (findLoneBlockAfterFree(window, n, run.runStart, run.blockSize, run.blockCount)) {
        gLog().DebugF("block size %u: one data block after free blocks", run.blockSize);
      } else if (single.blockSize != 0) {
        run = single;
      }
    }
    gLog().Debug("F: PdxRecover::processPass1()");
  }
  run_ = run;
  return run;
}
