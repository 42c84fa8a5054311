// The judged blocks of a table, and what pass 3 judges every length on in them (LayoutScan).
// Every length is judged on the same bytes, so what does not depend on the length is worked out
// once: the byte properties the column counts add up, the stretches of text and zeros that the
// runs are cut from, the byte counts of the blocks' record areas. A length then costs a pass over
// the bytes for its column counts (which also give the class mix it is judged by), one for its
// byte pairs, and work in proportion to its runs and its length.
#pragma once

#include <math.h>
#include <stdint.h>

#include <algorithm>
#include <vector>

#include "PdxField.h"
#include "PdxLayout.h"
#include "PdxRecover.h"
#include "PdxTextColumns.h"
#include "PdxTextRuns.h"

namespace pdxlayout {

// What the byte pairs of one length and its column mix say.
struct LengthScore {
  uint64_t pairs = 0, agree = 0;
  double agreement = 0.0, columns = 0.0;
  double score = 0.0;  // the two added
};

// Adds delta (1, or 2^32 - 1 to take one away) to the count of each byte of [p, p + len).
inline void countBytes(uint32_t *counts, const uint8_t *p, size_t len, uint32_t delta) {
  for (size_t i = 0; i < len; ++i) counts[p[i]] += delta;
}

// The judged blocks of a table, and what every length is judged on in them: the record windows
// of each length, their string runs and column counts, the byte pairs of its period.
class LayoutScan {
 public:
  LayoutScan(const uint8_t *window, uint32_t n, const std::vector<uint32_t> &blocks, uint32_t blockSize);
  // The text fields of length L, with the log records of their search. The columns stay for
  // score(L).
  PdxFieldList textFields(uint32_t L);
  // The runs of every record window at length L, window by window, as textFields lists them.
  void listRuns(uint32_t L, PdxWindowList &out);
  // Length L's byte agreement and column information, after textFields(L).
  LengthScore score(uint32_t L);

 private:
  // A stretch of a block's record area that runs are cut from: printable bytes from start to
  // textEnd, then zero bytes up to end; it ends before a byte that is neither or a printable byte
  // after a zero. linked: it ends on a printable byte followed by one to three bytes of 0x80 and
  // up and then by the next stretch, which a run goes on into.
  struct Stretch {
    uint32_t start, textEnd, end;
    bool linked;
  };
  struct Block {
    uint32_t pos, lastRecordOffset, limit;  // limit: the end of the block, or of the window
    uint32_t firstStretch, endStretch;
    uint32_t bitsAt;  // where bits_ holds the byte bits of the block after its header
  };
  // A passing block's record area up to its last record's offset, the byte pairs of every
  // length are counted on.
  struct Area {
    uint32_t from, to;
  };

  void findStretches(Block &b);
  // The record windows block b declares at length L that end inside the block and the window,
  // laid end to end from its header on.
  static uint32_t windowsOf(const Block &b, uint32_t L) {
    return std::min(b.lastRecordOffset / L + 1, (b.limit - b.pos - pdx::kBlockHeaderSize) / L);
  }
  // Adds the runs of block b's windows at length L to runs_, one window after the other.
  void listBlockRuns(const Block &b, uint32_t L);
  // Appends the runs of the record window [ws, ws + L), as processRecord lists them; cursor is
  // the first stretch of the block that may reach into it, kept from window to window.
  void listRuns(uint32_t ws, uint32_t L, uint32_t &cursor, uint32_t endStretch);
  // Length L's byte agreement: the pairs of its period, those that agree, and the agreement
  // beyond chance.
  void scoreAgreement(uint32_t L, LengthScore &out) const;
  // Length L's column information, after textFields(L).
  double columnScore(uint32_t L);
  // Adds the byte classes of the record window at ws to the class counts, with sign +1 or -1.
  void addClasses(uint64_t ws, uint32_t L, uint32_t delta);

  const uint8_t *window_;
  uint32_t n_;
  std::vector<Block> blocks_;
  std::vector<Area> areas_;
  std::vector<uint8_t> bits_;  // byteBits of each position of the blocks after their headers, block by block
  std::vector<Stretch> stretches_;
  uint32_t areaBytes_[256] = {};  // the bytes of all areas
  // For the current length:
  Columns columns_;
  ColumnCounter counter_;
  RunList runs_;
  std::vector<uint8_t> kept_;
  PdxFieldList merged_;
  SettleRoom settleRoom_;
  std::vector<uint32_t> classCounts_;
  std::vector<double_t> terms_;
};

// The record length among the ranked candidates, from their scores. Logs each length's figures.
size_t chooseLength(const std::vector<uint32_t> &ranked, const std::vector<bool> &fillsOutright,
                    const std::vector<LengthScore> &scores, const std::vector<PdxFieldList> &textFields);

}  // namespace pdxlayout
