// Pass 2 of the structure recovery: the record lengths the block run allows, ranked by the blocks
// (PdxRecover.cpp says how).
#include <algorithm>
#include <vector>

#include "PdxLayout.h"
#include "PdxRecover.h"
#include "PdxScanWindow.h"
#include "logger.h"

using namespace pdxscan;

namespace {

// Lengths this short are taken only when a full block holds exactly as many records as fit.
const uint32_t kShortestUnconfirmedLength = 4;

}  // namespace

PdxRecordLengths PdxRecover::processPass2(const uint8_t *window, uint32_t n) {
  Logger &log = gLog();
  log.Debug("S: PdxRecover::processPass2()");

  const uint32_t S = run_.blockSize;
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
      if (checkBlockheader(window, base, pos, maxLink(), S, n, run_.firstNumber, run_.minLastOffset)) {
        const uint32_t L = blockHeaderAt(window, pos).lastRecordOffset;
        log.DebugF("last record offs=%u(0x%04x)", L, L);
        lengths_.passingOffsets.push_back((uint16_t)L);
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
          if (lengths_.candidates.size() >= kMaxDivisors) {
            full = true;
            log.DebugF("divisor list is full (%u entries), no further divisors are kept",
                       (unsigned)kMaxDivisors);
            break;
          }
          listed[d] = 1;
          lengths_.candidates.push_back(d);
          log.DebugF("found divisor: %d", (int)d);
        }
      } else {
        log.DebugF("checkBlockheader(,0x%08x, 0x%08x, %u, %u(0x%08x)) failed !", blockRunStart_,
                   (unsigned)(pos + kScanWindowOffset), run_.blockCount, S, S);
      }
    }
  }

  if (lengths_.candidates.empty() && run_.minLastOffset == 0 && !lengths_.passingOffsets.empty()) singleRecordLength(window, n);
  rankCandidates();

  uint32_t h = 0;
  for (const PdxField &f : claims_.fields) h += f.len;
  log.DebugF("according to the header info, record length is %u(0x%08x)", h, h);
  if (!lengths_.ranked.empty() && claims_.descriptorsSound && !claims_.trusted) {
    for (uint32_t d : lengths_.ranked) {
      if (d != h) continue;
      log.Debug("found in the possible divisors list, assuming its the only correct length");
      lengths_.candidates.assign(1, h);
      lengths_.ranked.assign(1, h);
      lengths_.headerLayoutConfirmed = true;
      break;
    }
  }
  log.Debug("F: PdxRecover::processPass2()");
  return lengths_;
}

void PdxRecover::singleRecordLength(const uint8_t *window, uint32_t n) {
  // Blocks of one record tell no length by their offsets. The record ends at the last byte that
  // any of them holds that is not zero (the rest of a block is zero fill).
  const uint32_t S = run_.blockSize;
  const int64_t R = (int64_t)blockRunStart_ - (int64_t)kScanWindowOffset;
  if (R < 0) return;
  uint32_t longest = 0;
  for (uint64_t p = (uint64_t)R; p + S <= n; p += S) {
    if (!checkBlockheader(window, (uint32_t)R, (uint32_t)p, maxLink(), S, n, run_.firstNumber, run_.minLastOffset) ||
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
  for (const PdxField &f : claims_.fields) described += f.len;
  for (uint32_t hint : {claims_.descriptorsSound ? described : 0u, (uint32_t)claims_.recordSize}) {
    if (hint >= longest && hint + pdx::kBlockHeaderSize <= S) {
      longest = hint;
      break;
    }
  }
  gLog().DebugF("blocks of one record: record length %u(0x%04x) from the blocks' contents", longest, longest);
  lengths_.candidates.push_back(longest);
}

namespace {

// How the blocks bear out each candidate length: the blocks whose last record it places inside
// the block, and the largest such offset (the fullest of those blocks).
struct BlockSupport {
  std::vector<uint32_t> divides, fullest;
  uint32_t most = 0;  // the most blocks any candidate divides
  uint64_t room = 0;  // a block's bytes after its header
  bool severalBlocks = false;

  BlockSupport(const std::vector<uint32_t> &candidates, const std::vector<uint16_t> &offsets, uint32_t S)
      : divides(candidates.size(), 0), fullest(candidates.size(), 0), room(S - pdx::kBlockHeaderSize),
        severalBlocks(offsets.size() >= 2) {
    for (size_t i = 0; i < candidates.size(); ++i) {
      const uint32_t d = candidates[i];
      for (uint16_t L : offsets) {
        if (L % d != 0 || (uint64_t)L + d + pdx::kBlockHeaderSize > S) continue;
        ++divides[i];
        fullest[i] = std::max<uint32_t>(fullest[i], L);
      }
      most = std::max(most, divides[i]);
    }
  }
  // In a full block the records of the true length fit and at most one more would: engines do
  // not always fill their blocks to the last byte (a keyed table may leave every block a record
  // short). Where one more record would not fit either, the block is full outright. A single
  // block is no evidence either way (small tables fill only part of their one block).
  bool fillsBlock(size_t i, uint32_t d) const {
    return fullest[i] + (uint64_t)d <= room && room < fullest[i] + 3ull * d;
  }
  bool fillsOutright(size_t i, uint32_t d) const {
    return severalBlocks && fullest[i] + (uint64_t)d <= room && room < fullest[i] + 2ull * d;
  }
};

// The candidates that at least enough blocks bear out, in ranked; with needsFull, where the
// fullest of several blocks is full for some candidate, the candidates for which it is not
// (multiples and proper divisors of the length) give way, and below 4 bytes a length is taken
// only when it fills the block. Those that fill the block outright are added to full too.
void rankAtLevel(const std::vector<uint32_t> &candidates, const BlockSupport &b, uint32_t enough, bool needsFull,
                 std::vector<uint32_t> &ranked, std::vector<uint32_t> &full) {
  bool anyFull = false;
  for (size_t i = 0; i < candidates.size(); ++i)
    anyFull = anyFull || (needsFull && b.divides[i] >= enough && b.fillsBlock(i, candidates[i]));
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (b.divides[i] < enough) continue;
    const bool fills = b.fillsBlock(i, candidates[i]);
    if (anyFull && !fills) continue;
    if (needsFull && candidates[i] < kShortestUnconfirmedLength && !fills) continue;
    ranked.push_back(candidates[i]);
    if (b.fillsOutright(i, candidates[i])) full.push_back(candidates[i]);
  }
}

}  // namespace

void PdxRecover::rankCandidates() {
  Logger &log = gLog();
  lengths_.ranked.clear();
  const uint32_t S = run_.blockSize;
  if (lengths_.candidates.empty() || S == 0) return;

  const BlockSupport support(lengths_.candidates, lengths_.passingOffsets, S);
  const uint32_t most = support.most;
  // The candidates that divide every passing block come first. Only when none of them is
  // usable (a damaged block that still passes its header test has spoilt the common divisors)
  // do the candidates within a tenth of the best share compete; and only when that leaves none
  // either are the shortest lengths taken without a full block. With a single block every length
  // competes in pass 3, which prefers a length that fills the fullest block outright among
  // lengths whose records it judges alike.
  const uint32_t levels[3][2] = {{most, 1}, {most - most / 10, 1}, {most, 0}};
  std::vector<uint32_t> full;
  for (const auto &level : levels) {
    rankAtLevel(lengths_.candidates, support, level[0], level[1] != 0 && support.severalBlocks, lengths_.ranked, full);
    if (!lengths_.ranked.empty()) break;
  }
  std::sort(lengths_.ranked.begin(), lengths_.ranked.end());
  lengths_.fillsOutright.clear();
  for (uint32_t d : lengths_.ranked) {
    lengths_.fillsOutright.push_back(std::find(full.begin(), full.end(), d) != full.end());
    log.DebugF("ranked record length %u(0x%04x)%s", d, d, lengths_.fillsOutright.back() ? ", the fullest block full" : "");
  }
}
