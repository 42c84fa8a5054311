// Pass 3 of the structure recovery: the record length and the record layout of a table whose
// header cannot be trusted.
//
// For every ranked candidate length L (pass 2) the passing blocks of the run are cut into record
// windows, one per record the block declares at that length, and the text fields are found:
//   (1) the string runs of each window are listed (printable bytes and zero bytes; a letter
//       outside ASCII inside a word does not end a run), as processRecord states them;
//   (2) kill_not_strings drops the runs that fewer than half of the windows show within 4 bytes
//       at both ends;
//   (3) resize_strings merges what survives into one list of fields, each with the start and the
//       end that most of its runs show;
//   (4) the fields are settled against what the windows hold column by column: a field begins
//       where its text does, ends before a column where most windows hold a byte that cannot be
//       text, is cut into one field each where another text opens (after the zero padding of
//       the one before, or where digits meet letters in fields that are always full), is at most
//       255 bytes long, and gives way to a better supported field that it overlaps; texts blank
//       in too many records to survive (2) are then found from the columns between the others.
// The length is then chosen on the same blocks for every candidate: bytes of consecutive records
// agree beyond chance at the record's period, and each offset of the record has its own mix of
// byte classes, far more than at a divisor of it. The layout of that length is then read from the
// sampled records as one whole (PdxRecoverTypes.cpp).
//
// Every length is judged on the same bytes, so what does not depend on the length is worked out
// once (LayoutScan): the byte properties the column counts add up, the stretches of text and
// zeros that the runs are cut from, the byte counts of the blocks' record areas. A length then
// costs a pass over the bytes for its column counts (which also give the class mix it is judged
// by), one for its byte pairs, and work in proportion to its runs and its length: the runs are
// kept in flat lists that every length reuses, and counted and merged through their distinct
// (start, end) pairs in order.
//
// The text search and the judging of the lengths live in LayoutScan (PdxLayoutScan.h), over the
// column counts (PdxTextColumns.h) and the string runs (PdxTextRuns.h) of each length.
#include <algorithm>
#include <vector>

#include "PdxLayout.h"
#include "PdxLayoutScan.h"
#include "PdxRecover.h"
#include "PdxScanWindow.h"
#include "logger.h"

namespace {

// The blocks pass 3 judges the lengths on: all the run's passing blocks, or as many as make this
// many bytes and this many records of the longest length, spread over the run. The text search
// and the scores of every length cost in proportion to these bytes, whatever the table's size;
// 64 KiB tell the lengths and the text fields apart as well as 256 KiB did on the tables the
// reading is measured on.
const uint32_t kJudgedBytes = 1u << 16;
const uint32_t kJudgedRecords = 1000;

}  // namespace

using namespace pdxlayout;
using pdxscan::kScanWindowOffset;

void PdxRecover::listTextRuns(const uint8_t *window, uint32_t n, const std::vector<uint32_t> &blocks,
                              uint32_t blockSize, uint32_t L, PdxWindowList &windows) {
  windows.clear();
  if (L == 0) return;
  LayoutScan(window, n, blocks, blockSize).listRuns(L, windows);
}

bool PdxRecover::findString(const uint8_t *window, uint32_t from, uint32_t to, uint32_t &start, uint32_t &end) {
  bool started = false;
  for (uint32_t i = from; i < to; ++i) {
    const uint8_t c = window[i];
    if (!started) {
      if (printable(c)) {
        started = true;
        start = end = i;
      }
      continue;
    }
    if (!printable(c) && c != 0) break;
    if (printable(c) && window[i - 1] == 0) break;
    end = i;
  }
  return started;
}

void PdxRecover::processRecord(const uint8_t *window, uint32_t ws, uint32_t we, PdxFieldList &entries) {
  uint32_t at = ws;
  while (at < we) {
    uint32_t s = 0, e = 0;
    if (!findString(window, at, we, s, e)) return;
    // A letter outside ASCII (one to three bytes of 0x80 and up, as code pages and UTF-8 store
    // them) between two printable bytes belongs to the text: the run goes on after it.
    for (;;) {
      if (!printable(window[e])) break;
      uint32_t k = e + 1;
      while (k < we && k < e + 4 && window[k] >= 0x80) ++k;
      if (k == e + 1 || k >= we || !printable(window[k])) break;
      uint32_t s2 = 0, e2 = 0;
      if (!findString(window, k, we, s2, e2) || s2 != k) break;
      e = e2;
    }
    if (e > s) {
      const uint32_t start = s - ws + pdx::kFirstFieldStart, end = e - ws + pdx::kFirstFieldStart;
      entries.push_back(PdxField{pdx::kTypeAlpha, e - s + 1, start, end, 1});
    }
    at = e + 1;
  }
}

void PdxRecover::kill_not_strings(PdxWindowList &windows) {
  RunList r;
  r.assign(windows);
  const uint64_t bound = pairBound(r);
  listPairs(r, bound);
  const std::vector<uint32_t> seq = runsByWindow(r);
  std::vector<uint8_t> kept;
  killRareRuns(r, bound, seq.data(), kept);
  uint32_t a = 0;
  for (PdxFieldList &w : windows) {
    size_t out = 0;
    for (PdxField &f : w) {
      f.ref_count = r.refCount[a];
      if (kept[a++]) w[out++] = f;
    }
    w.resize(out);
  }
}

void PdxRecover::resize_strings(const PdxWindowList &windows, PdxFieldList &out) {
  RunList r;
  r.assign(windows);
  listPairs(r, pairBound(r));
  mergeRuns(r, nullptr, out);
}

std::vector<uint32_t> PdxRecover::judgedBlocks(const uint8_t *window, uint32_t n) const {
  std::vector<uint32_t> blocks;
  const uint32_t S = run_.blockSize;
  const int64_t R = (int64_t)blockRunStart_ - (int64_t)kScanWindowOffset;
  if (R < 0 || S == 0) return blocks;
  for (uint64_t p = (uint64_t)R; p + pdx::kBlockHeaderSize < n; p += S) {
    if (checkBlockheader(window, (uint32_t)R, (uint32_t)p, maxLink(), S, n, run_.firstNumber, run_.minLastOffset))
      blocks.push_back((uint32_t)p);
  }
  // Every block when they are few, else every k-th one, spread over the whole run: enough blocks
  // for kJudgedBytes, and for kJudgedRecords records of the longest ranked length.
  const uint32_t longest = lengths_.ranked.empty() ? 0 : *std::max_element(lengths_.ranked.begin(), lengths_.ranked.end());
  const size_t most = std::max<size_t>({1, kJudgedBytes / S, ((size_t)kJudgedRecords * longest + S - 1) / S});
  if (blocks.size() <= most) return blocks;
  std::vector<uint32_t> spread;
  for (size_t i = 0; i < most; ++i) spread.push_back(blocks[i * blocks.size() / most]);
  return spread;
}

PdxRecoveredLayout PdxRecover::processPass3(const uint8_t *window, uint32_t n) {
  layout_.recordLength = readRecordLayout(window, n);
  return layout_;
}

uint32_t PdxRecover::readRecordLayout(const uint8_t *window, uint32_t n) {
  Logger &log = gLog();
  log.Debug("S: PdxRecover::processPass3()");
  if (lengths_.candidates.empty()) return 0;
  if (claims_.trusted) {
    log.Debug("Header data is valid, so skipping pass 3.");
    log.Debug("F: PdxRecover::processPass3()");
    return 0;
  }
  if (lengths_.ranked.empty()) return 0;
  if (lengths_.headerLayoutConfirmed) {
    // The blocks confirm the header's own descriptors: they are the layout.
    layout_.fields = claims_.fields;
    const uint32_t L = lengths_.ranked[0];
    log.InfoF("Structure: witness field descriptors: used, %u fields with their types and names",
              (unsigned)layout_.fields.size());
    log.DebugF("final record length is %u(0x%04x), the header's own %u fields", L, L,
               (unsigned)layout_.fields.size());
    log.Debug("F: PdxRecover::processPass3()");
    return L;
  }

  LayoutScan scan(window, n, judgedBlocks(window, n), run_.blockSize);
  // A single candidate needs no judging.
  const bool judged = lengths_.ranked.size() > 1;
  std::vector<PdxFieldList> textFields;
  std::vector<LengthScore> scores;
  textFields.reserve(lengths_.ranked.size());
  scores.reserve(lengths_.ranked.size());
  for (uint32_t L : lengths_.ranked) {
    log.DebugF("checking record length %u(0x%08x)...", L, L);
    textFields.push_back(scan.textFields(L));
    if (judged) scores.push_back(scan.score(L));
  }
  const size_t chosen = judged ? chooseLength(lengths_.ranked, lengths_.fillsOutright, scores, textFields) : 0;
  const uint32_t L = lengths_.ranked[chosen];
  layout_.fields = textFields[chosen];
  log.DebugF("final record length is %u(0x%04x), string fields no is %u", L, L, (unsigned)layout_.fields.size());

  uint32_t witnessedLength = L;
  if (layoutFromWitnesses(witnessedLength)) {
    log.DebugF("final layout of %u fields and %u bytes from a witness", (unsigned)layout_.fields.size(),
               witnessedLength);
    log.Debug("F: PdxRecover::processPass3()");
    return witnessedLength;
  }
  hintsFromWitnesses(L);

  log.Debug("trying to guess other field types...");
  readLayoutFromData(L);
  namesFromWitnesses();
  for (const PdxField &f : layout_.fields)
    log.DebugF("recovered field: type 0x%02x at record offset %u, %u bytes", f.type, f.start - pdx::kFirstFieldStart, f.len);
  log.Debug("done");
  log.Debug("F: PdxRecover::processPass3()");
  return L;
}
