// The text search of pass 3 over the judged blocks (PdxLayoutScan.h): the stretches of text and
// zeros of the blocks, the string runs of each record window cut from them, and the text fields
// of one length.
#include "PdxLayoutScan.h"

#include <algorithm>
#include <vector>

#include "PdxScanWindow.h"
#include "logger.h"

namespace pdxlayout {

using pdxscan::kScanWindowOffset;

LayoutScan::LayoutScan(const uint8_t *window, uint32_t n, const std::vector<uint32_t> &blocks, uint32_t blockSize)
    : window_(window), n_(n) {
  bits_.reserve(blocks.size() * (size_t)blockSize);
  for (uint32_t p : blocks) {
    Block b;
    b.pos = p;
    b.lastRecordOffset = pdx::blockHeaderAt(window + p).lastRecordOffset;
    b.limit = (uint32_t)std::min<uint64_t>((uint64_t)p + blockSize, n);
    b.bitsAt = (uint32_t)bits_.size();
    if (b.limit > p + pdx::kBlockHeaderSize) {
      bits_.resize(bits_.size() + (b.limit - p - pdx::kBlockHeaderSize));
      byteBitsOf(window, n, p + pdx::kBlockHeaderSize, b.limit, bits_.data() + b.bitsAt);
    }
    findStretches(b);
    blocks_.push_back(b);

    const uint32_t from = p + pdx::kBlockHeaderSize;
    const uint32_t to = (uint32_t)std::min<uint64_t>((uint64_t)from + b.lastRecordOffset, n);
    if (to > from) {
      areas_.push_back(Area{from, to});
      countBytes(areaBytes_, window + from, to - from, 1);
    }
  }
}

void LayoutScan::findStretches(Block &b) {
  const uint8_t *w = window_;
  b.firstStretch = (uint32_t)stretches_.size();
  bool target = false;  // the stretch before is linked to the next
  for (uint32_t q = b.pos + pdx::kBlockHeaderSize; q < b.limit;) {
    if (!printable(w[q])) {
      ++q;
      continue;
    }
    Stretch s;
    s.start = q;
    uint32_t t = q + 1;
    while (t < b.limit && printable(w[t])) ++t;
    s.textEnd = t - 1;
    while (t < b.limit && w[t] == 0) ++t;
    s.end = t - 1;
    s.linked = false;
    if (s.end == s.textEnd) {
      uint32_t k = s.end + 1;
      while (k < b.limit && k < s.end + 4 && w[k] >= 0x80) ++k;
      s.linked = k > s.end + 1 && k < b.limit && printable(w[k]);
    }
    // A single printable byte that no run goes on from or into is no run.
    if (s.end > s.start || s.linked || target) stretches_.push_back(s);
    target = s.linked;
    q = t;
  }
  b.endStretch = (uint32_t)stretches_.size();
}

void LayoutScan::listRuns(uint32_t ws, uint32_t L, uint32_t &cursor, uint32_t endStretch) {
  const uint32_t we = ws + L;
  const Stretch *g = stretches_.data();
  while (cursor < endStretch && g[cursor].end < ws) ++cursor;
  uint32_t at = ws;  // where the next run is looked for
  for (uint32_t i = cursor; i < endStretch && g[i].start < we; ++i) {
    uint32_t s;
    if (g[i].start >= at) {
      s = g[i].start;
    } else if (at <= g[i].textEnd) {
      s = at;  // the window begins inside the stretch's text
    } else {
      continue;  // or in its zeros: the next run opens in the next stretch
    }
    uint32_t e = std::min(g[i].end, we - 1);
    while (e == g[i].end && g[i].linked && g[i + 1].start < we) {
      ++i;
      e = std::min(g[i].end, we - 1);
    }
    if (e > s) runs_.add(s - ws + pdx::kFirstFieldStart, e - ws + pdx::kFirstFieldStart, 1);
    at = e + 1;
  }
  runs_.closeWindow();
}

void LayoutScan::listBlockRuns(const Block &b, uint32_t L) {
  // The runs of each window that a stretch reaches into (a run spans two bytes or more).
  const uint32_t from = b.pos + pdx::kBlockHeaderSize;
  const uint32_t windows = windowsOf(b, L);
  uint32_t listed = 0, cursor = b.firstStretch;
  while (L >= 2 && listed < windows) {
    const uint32_t ws = from + listed * L;
    while (cursor < b.endStretch && stretches_[cursor].end < ws) ++cursor;
    if (cursor == b.endStretch) break;
    if (stretches_[cursor].start >= ws + L) {
      const uint32_t next = std::min(windows, (stretches_[cursor].start - from) / L);  // where it begins
      runs_.skipWindows(next - listed);
      listed = next;
      continue;
    }
    listRuns(ws, L, cursor, b.endStretch);
    ++listed;
  }
  runs_.skipWindows(windows - listed);
}

void LayoutScan::listRuns(uint32_t L, PdxWindowList &out) {
  runs_.clear();
  for (const Block &b : blocks_) listBlockRuns(b, L);
  out.assign(runs_.windows(), PdxFieldList());
  for (uint32_t k = 0; k < runs_.windows(); ++k)
    for (uint32_t i = runs_.windowBegin(k); i < runs_.windowEnd[k]; ++i)
      out[k].push_back(PdxField{pdx::kTypeAlpha, runs_.end[i] - runs_.start[i] + 1, runs_.start[i], runs_.end[i],
                                runs_.refCount[i]});
}

PdxFieldList LayoutScan::textFields(uint32_t L) {
  Logger &log = gLog();
  const bool debug = log.IsEnabledFor(Logger::DEBUG);
  runs_.clear();
  counter_.start(columns_, L);
  for (const Block &b : blocks_) {
    if (debug) log.DebugF("processing block at 0x%08x...", (unsigned)((uint64_t)b.pos + kScanWindowOffset));
    const uint32_t windows = windowsOf(b, L);
    if (debug) {
      for (uint32_t i = 0; i < windows; ++i) {
        log.DebugF("processing record #%u", i + 1);
        log.Debug("done.");
      }
    }
    counter_.add(bits_.data() + b.bitsAt, windows);
    listBlockRuns(b, L);
    if (debug) log.Debug("block processing is done.\n");
  }
  counter_.finish();
  log.Debug("Killing not-a-strings...");
  const uint64_t bound = (uint64_t)L + pdx::kFirstFieldStart;  // of the runs' starts and ends
  listPairs(runs_, bound);
  killRareRuns(runs_, bound, nullptr, kept_);
  log.Debug("Resizing strings...");
  PdxFieldList &fields = merged_;
  mergeRuns(runs_, &kept_, fields);
  log.Debug("done.");

  PdxFieldList kept = settleTextFields(fields, columns_, L, settleRoom_);
  log.DebugF("text fields of length %u: %u", L, (unsigned)kept.size());
  return kept;
}

}  // namespace pdxlayout
