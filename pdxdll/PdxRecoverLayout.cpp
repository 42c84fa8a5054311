// Pass 3 of the structure recovery: the record length and the record layout of a table whose
// header cannot be trusted.
//
// For every ranked candidate length L (pass 2) the passing blocks of the run are cut into record
// windows, one per record the block declares at that length, and the text fields are found:
//   (1) processRecord lists each window's string runs (printable bytes and zero bytes; a letter
//       outside ASCII inside a word does not end a run);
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
// byte classes, far more than at a divisor of it. The typed fields of PdxRecoverTypes.cpp follow,
// and the bytes left over become bytes fields, so that the layout covers the record exactly, in
// record order.
#include <math.h>
#include <string.h>

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "PdxLayout.h"
#include "PdxRecover.h"
#include "logger.h"

namespace {

const uint32_t kScanWindowOffset = pdx::kHeaderImageSize;
const uint32_t kTolerance = 4;  // bytes by which two runs of one field may differ at each end
// The byte agreement of a length is shrunk by this many pairs of no agreement, so that a length
// seen on a handful of pairs cannot win on luck.
// The blocks pass 3 judges the lengths on: all the run's passing blocks, or as many as make this
// many bytes and this many records of the longest length, spread over the run.
const uint32_t kJudgedBytes = 1u << 18;
const uint32_t kJudgedRecords = 1000;
const double kAgreementPrior = 32.0;
const double kAgreementMargin = 0.05;  // a share of the best score

inline bool printable(uint8_t c) { return c >= 32 && c <= 127; }

inline bool near(uint32_t a, uint32_t b) { return (a > b ? a - b : b - a) <= kTolerance; }

inline uint32_t pairKey(uint32_t start, uint32_t end) { return (start << 16) | (end & 0xFFFF); }

// Column counts over the record windows of one length: how many windows hold a printable byte,
// and how many a byte that is neither printable nor zero, at each record offset.
struct Columns {
  uint32_t windows = 0;
  // Windows whose byte at an offset is not zero; is neither printable nor zero; opens two
  // printable bytes; is printable after a zero byte (a text begins there, after the padding of
  // the field before it: inside one text this never happens).
  std::vector<uint32_t> nonZero, other, twoLetters, opening, digits, alphabetic;
  explicit Columns(uint32_t L)
      : nonZero(L, 0), other(L, 0), twoLetters(L, 0), opening(L, 0), digits(L, 0), alphabetic(L, 0) {}

  void add(const uint8_t *r, uint32_t L) {
    for (uint32_t j = 0; j < L; ++j) {
      nonZero[j] += r[j] != 0;
      digits[j] += r[j] >= '0' && r[j] <= '9';
      alphabetic[j] += (r[j] | 0x20) >= 'a' && (r[j] | 0x20) <= 'z';
      other[j] += !printable(r[j]) && r[j] != 0;
      twoLetters[j] += j + 1 < L && printable(r[j]) && printable(r[j + 1]);
      opening[j] += j > 0 && r[j - 1] == 0 && printable(r[j]);
    }
    ++windows;
  }
  // Most windows hold a byte here that no text holds.
  bool notText(uint32_t j) const { return 2ull * other[j] > windows; }
  // Text opens here in a good share of the windows.
  bool opens(uint32_t j) const { return opening[j] >= 2 && 20ull * opening[j] >= windows; }
  // Text opens here now and then: inside a run of text and zeros that is enough to tell where one
  // field ends and the next begins.
  bool opensSometimes(uint32_t j) const { return opening[j] >= 2 && 100ull * opening[j] >= windows; }
  // Fields that every record fills to the last byte leave no zero between them; three columns of
  // digits followed by a column of letters, all filled in nearly every record, are such a border
  // (a postal code before a state's letters). Letters followed by digits are not: codes such as
  // "K100007" are one field.
  bool filled(uint32_t j) const { return 20ull * nonZero[j] >= 19ull * windows; }
  bool mostly(const std::vector<uint32_t> &c, uint32_t j) const { return 10ull * c[j] >= 9ull * windows; }
  bool border(uint32_t j) const {
    if (j < 3 || !filled(j) || !mostly(alphabetic, j)) return false;
    for (uint32_t k = j - 3; k < j; ++k)
      if (!filled(k) || !mostly(digits, k)) return false;
    return true;
  }
  bool splits(uint32_t j) const { return opensSometimes(j) || border(j); }
  // Most of the values that are not blank here open with two printable bytes; a number's high
  // byte followed by zeros looks like a text of one letter.
  bool letters(uint32_t j) const { return 2ull * twoLetters[j] >= nonZero[j] && nonZero[j] > 0; }
};

// Text fields as the columns confirm them: each ends before a column that no text holds or where
// another text opens, is at most 255 bytes long and opens with letters; fields that overlap give
// way to the better supported one. Then the stretches between them are searched for texts that
// are blank in too many records to have survived the count of runs: a column where text opens,
// up to the next such column or the next byte that no text holds.
PdxFieldList settleTextFields(const PdxFieldList &fields, const Columns &columns, uint32_t L) {
  const uint32_t maxText = PdxRecover::kMaxTextLength;
  PdxFieldList settled;
  for (const PdxField &f : fields) {
    uint32_t first = f.start - pdx::kFirstFieldStart;
    uint32_t last = f.end - pdx::kFirstFieldStart;
    // A run that some values begin a byte early (the last byte of the field before is a letter
    // now and then) begins where the text does.
    while (first < last && (columns.notText(first) || !columns.letters(first))) ++first;
    if (columns.notText(first) || !columns.letters(first)) continue;
    // The run ends before a byte no text holds, and is cut into one field each where another
    // text opens (texts of fields that are blank in most records merge in the runs of the
    // others).
    for (uint32_t j = first + 1; j <= last; ++j) {
      if (columns.notText(j)) {
        last = j - 1;
        break;
      }
    }
    uint32_t from = first;
    for (uint32_t j = first + 1; j <= last + 1; ++j) {
      if (j <= last && !columns.splits(j)) continue;
      uint32_t end = j - 1;
      // The text that opens inside the run is another field, whose end the run does not tell:
      // it goes on as far as the columns hold text and zeros.
      if (j > last && from > first)
        while (end + 1 < L && !columns.notText(end + 1) && !columns.splits(end + 1)) ++end;
      const uint32_t to = std::min(end, from + maxText - 1);
      // A text of one letter stands before another text: it is kept when its column holds
      // letters and zeros (a letter outside ASCII in at most a quarter of the values).
      const bool oneLetter = to == from;
      if (!oneLetter || (4ull * columns.other[from] <= columns.nonZero[from] && from + 1 < L && columns.opens(from + 1)))
        settled.push_back(PdxField{pdx::kTypeAlpha, to - from + 1, from + pdx::kFirstFieldStart,
                                   to + pdx::kFirstFieldStart, f.ref_count});
      from = j;
    }
  }
  std::stable_sort(settled.begin(), settled.end(),
                   [](const PdxField &a, const PdxField &b) { return a.ref_count > b.ref_count; });
  PdxFieldList kept;
  for (const PdxField &f : settled) {
    bool overlaps = false;
    for (const PdxField &k : kept) overlaps = overlaps || (f.start <= k.end && k.start <= f.end);
    if (!overlaps) kept.push_back(f);
  }
  std::sort(kept.begin(), kept.end(), [](const PdxField &a, const PdxField &b) { return a.start < b.start; });

  PdxFieldList found;
  uint32_t from = 0;
  for (size_t i = 0; i <= kept.size(); ++i) {
    const uint32_t to = i < kept.size() ? kept[i].start - pdx::kFirstFieldStart : L;  // the stretch [from, to)
    for (uint32_t j = from; j + 1 < to;) {
      if (!(columns.opens(j) && columns.letters(j))) {
        ++j;
        continue;
      }
      uint32_t k = j + 1;
      while (k < to && k - j < maxText && !columns.notText(k) && !columns.opens(k)) ++k;
      if (k - j >= 2) found.push_back(PdxField{pdx::kTypeAlpha, k - j, j + pdx::kFirstFieldStart, k - 1 + pdx::kFirstFieldStart, columns.opening[j]});
      j = k;
    }
    if (i < kept.size()) from = kept[i].end - pdx::kFirstFieldStart + 1;
  }
  kept.insert(kept.end(), found.begin(), found.end());
  std::sort(kept.begin(), kept.end(), [](const PdxField &a, const PdxField &b) { return a.start < b.start; });
  return kept;
}

// A passing block's record area up to its last record's offset: the bytes every length is
// judged on.
struct Area {
  uint32_t from, to;
};

// Byte classes whose mix tells the columns of a record apart: blank, text, and three ranges of
// other bytes (the high bytes of integers and dates lie in 0x80..0xBF, those of numbers above).
inline int byteClass(uint8_t b) {
  if (b == 0) return 0;
  if (b >= 32 && b <= 127) return 1;
  if (b < 32) return 2;
  return b < 0xC0 ? 3 : 4;
}
const int kByteClasses = 5;

// How much the record offset tells about a byte's class when the areas are cut into records of
// L bytes: the mutual information of offset and class, less its bias on few records (the
// Miller-Madow correction), as a share of the class entropy. At the table's record length every
// offset belongs to one field and its class mix is that field's own; at a wrong length the fields
// are mixed and every offset shows about the same mix.
double columnInformation(const uint8_t *window, uint32_t n, const std::vector<Area> &areas, uint32_t L) {
  std::vector<uint32_t> counts((size_t)L * kByteClasses, 0);
  uint64_t total = 0;
  for (const Area &area : areas) {
    // Every record the area declares at this length, as far as the window holds it.
    const uint64_t end = std::min<uint64_t>((uint64_t)area.to + L, n);
    for (uint64_t r = area.from; r + L <= end; r += L) {
      for (uint32_t j = 0; j < L; ++j) ++counts[(size_t)j * kByteClasses + byteClass(window[r + j])];
      total += L;
    }
  }
  if (total == 0) return 0.0;
  std::vector<double> classTotal(kByteClasses, 0.0);
  for (uint32_t j = 0; j < L; ++j)
    for (int k = 0; k < kByteClasses; ++k) classTotal[k] += counts[(size_t)j * kByteClasses + k];
  const double N = (double)total;
  double entropy = 0.0;
  int usedClasses = 0;
  for (int k = 0; k < kByteClasses; ++k) {
    if (classTotal[k] == 0) continue;
    ++usedClasses;
    entropy -= classTotal[k] / N * log(classTotal[k] / N);
  }
  if (entropy <= 0.0) return 0.0;
  const double perColumn = N / L;
  double information = 0.0;
  for (uint32_t j = 0; j < L; ++j) {
    for (int k = 0; k < kByteClasses; ++k) {
      const double c = counts[(size_t)j * kByteClasses + k];
      if (c > 0) information += c / N * log(c * N / (perColumn * classTotal[k]));
    }
  }
  information -= (double)(usedClasses - 1) * (L - 1) / (2.0 * N);
  return std::max(0.0, information / entropy);
}

}  // namespace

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
  Logger &log = gLog();
  log.Debug("S: PdxRecover::kill_not_strings");
  log.Debug("filling ref_counts...");
  // Matches with the entries of all windows come from the (start, end) of every entry, in order.
  // The entries within the tolerance of a pair at both ends are, for each start within it, one
  // stretch of that order; as the pairs go up, each stretch moves only forward, so one walk per
  // start offset counts them for every pair. The matches inside an entry's own window, itself
  // included, are taken off again.
  auto keyOf = [](uint64_t start, uint64_t end) { return start << 32 | end; };
  std::vector<uint64_t> keys;
  for (const PdxFieldList &w : windows)
    for (const PdxField &f : w) keys.push_back(keyOf(f.start, f.end));
  std::sort(keys.begin(), keys.end());
  std::vector<uint32_t> around(keys.size(), 0);  // entries within the tolerance of keys[i]
  for (uint32_t ds = 0; ds <= 2 * kTolerance; ++ds) {
    size_t lo = 0, hi = 0;
    for (size_t i = 0; i < keys.size(); ++i) {
      const uint64_t s = keys[i] >> 32, e = keys[i] & 0xFFFFFFFFu;
      if (s + ds < kTolerance) continue;
      const uint64_t row = s + ds - kTolerance;
      const uint64_t from = keyOf(row, e > kTolerance ? e - kTolerance : 0);
      const uint64_t to = keyOf(row, std::min<uint64_t>(e + kTolerance, 0xFFFFFFFFu));
      while (lo < keys.size() && keys[lo] < from) ++lo;
      if (hi < lo) hi = lo;
      while (hi < keys.size() && keys[hi] <= to) ++hi;
      around[i] += (uint32_t)(hi - lo);
    }
  }
  auto aroundOf = [&](const PdxField &f) {
    return around[(size_t)(std::lower_bound(keys.begin(), keys.end(), keyOf(f.start, f.end)) - keys.begin())];
  };
  // The matches inside a window are looked for among its entries in the order of their starts:
  // only those whose starts lie within the tolerance can match, and a long record window holds
  // thousands of entries.
  std::vector<std::pair<uint32_t, uint32_t>> byStart;  // (start, end) of one window's entries
  for (size_t k = 0; k < windows.size(); ++k) {
    log.DebugF("processing record #%u...", (unsigned)k);
    PdxFieldList &w = windows[k];
    byStart.clear();
    for (const PdxField &b : w) byStart.emplace_back(b.start, b.end);
    std::sort(byStart.begin(), byStart.end());
    for (PdxField &a : w) {
      uint32_t own = 0;
      const uint32_t from = a.start > kTolerance ? a.start - kTolerance : 0;
      for (auto b = std::lower_bound(byStart.begin(), byStart.end(), std::make_pair(from, 0u));
           b != byStart.end() && b->first <= (uint64_t)a.start + kTolerance; ++b)
        own += near(a.end, b->second);
      a.ref_count += aroundOf(a) - own;
    }
  }
  log.Debug("done.");

  log.Debug("killing bad fields (ref_count less than 50%)");
  const uint32_t half = (uint32_t)(windows.size() / 2);
  for (size_t k = 0; k < windows.size(); ++k) {
    PdxFieldList &w = windows[k];
    size_t kept = 0;
    for (size_t i = 0; i < w.size(); ++i) {
      const PdxField &f = w[i];
      if (f.ref_count < half) {
        log.DebugF("killing field: recno=%u, start=0x%04x, end=0x%04x, ref_count=0x%04x", (unsigned)(k + 1), f.start,
                   f.end, f.ref_count);
        continue;
      }
      w[kept++] = f;
    }
    w.resize(kept);
  }
  log.Debug("done.");
  log.Debug("F: PdxRecover::kill_not_strings");
}

void PdxRecover::resize_strings(const PdxWindowList &windows, PdxFieldList &out) {
  Logger &log = gLog();
  log.Debug("S: PdxRecover::resize_strings()");
  out.clear();

  struct Cluster {
    uint32_t seedStart, seedEnd;
    std::unordered_map<uint32_t, uint32_t> starts, ends;
    uint32_t members = 0;
  };
  std::vector<Cluster> clusters;
  // Entries with the same ends always join the same field (the fields before it keep their first
  // entries), so the search is made once per distinct pair.
  std::unordered_map<uint32_t, size_t> joined;
  auto add = [&](const PdxField &e) {
    const uint32_t key = pairKey(e.start, e.end);
    auto it = joined.find(key);
    size_t c;
    if (it != joined.end()) {
      c = it->second;
    } else {
      c = clusters.size();
      for (size_t i = 0; i < clusters.size(); ++i) {
        const Cluster &o = clusters[i];
        if (near(o.seedStart, e.start) && near(o.seedEnd, e.end) && e.start <= o.seedEnd && o.seedStart <= e.end) {
          c = i;
          break;
        }
      }
      if (c == clusters.size()) {
        clusters.emplace_back();
        clusters.back().seedStart = e.start;
        clusters.back().seedEnd = e.end;
      }
      joined[key] = c;
    }
    Cluster &o = clusters[c];
    ++o.starts[e.start];
    ++o.ends[e.end];
    ++o.members;
  };
  if (!windows.empty()) {
    for (const PdxField &e : windows.back()) add(e);
    for (size_t k = 0; k + 1 < windows.size(); ++k)
      for (const PdxField &e : windows[k]) add(e);
  }
  // The most common value, the smallest of equally common ones.
  auto mode = [](const std::unordered_map<uint32_t, uint32_t> &h) {
    uint32_t best = 0, count = 0;
    for (const auto &v : h) {
      if (v.second > count || (v.second == count && v.first < best)) {
        best = v.first;
        count = v.second;
      }
    }
    return best;
  };
  for (const Cluster &c : clusters) {
    const uint32_t s = mode(c.starts), e = mode(c.ends);
    if (e <= s) continue;  // no run of two bytes or more
    out.push_back(PdxField{pdx::kTypeAlpha, e - s + 1, s, e, c.members});
  }

  log.DebugF("final string records count: %u", (unsigned)out.size());
  for (size_t i = 0; i < out.size(); ++i) {
    log.DebugF("field #%u: start=0x%04x, end=0x%04x, len=0x%04x, ref_count=%u", (unsigned)i, out[i].start, out[i].end,
               out[i].len, out[i].ref_count);
  }
  log.Debug("F: PdxRecover::resize_strings()");
}

PdxFieldList PdxRecover::findTextFields(const uint8_t *window, uint32_t n, uint32_t L, const std::vector<uint32_t> &blocks) {
  Logger &log = gLog();
  const uint32_t S = blockSize_;
  const int64_t R = (int64_t)blockRunStart_ - (int64_t)kScanWindowOffset;
  PdxWindowList windows;
  Columns columns(L);
  if (R >= 0) {
    for (uint32_t pos : blocks) {
      const uint64_t p = pos;
      log.DebugF("processing block at 0x%08x...", (unsigned)(p + kScanWindowOffset));
      // The records the block declares at this length that end inside the block and the window.
      const uint32_t declared = pdx::blockHeaderAt(window + pos).lastRecordOffset / L + 1;
      const uint64_t limit = std::min<uint64_t>(p + S, n);
      for (uint32_t i = 0; i < declared; ++i) {
        const uint64_t ws = p + pdx::kBlockHeaderSize + (uint64_t)i * L;
        if (ws + L > limit) break;
        log.DebugF("processing record #%u", i + 1);
        windows.emplace_back();
        processRecord(window, (uint32_t)ws, (uint32_t)(ws + L), windows.back());
        columns.add(window + ws, L);
        log.Debug("done.");
      }
      log.Debug("block processing is done.\n");
    }
  }
  log.Debug("Killing not-a-strings...");
  kill_not_strings(windows);
  log.Debug("Resizing strings...");
  PdxFieldList fields;
  resize_strings(windows, fields);
  log.Debug("done.");

  PdxFieldList kept = settleTextFields(fields, columns, L);
  log.DebugF("text fields of length %u: %u", L, (unsigned)kept.size());
  return kept;
}

uint32_t PdxRecover::chooseLength(const uint8_t *window, uint32_t n, const std::vector<uint32_t> &blocks,
                                  const std::vector<PdxFieldList> &textFields) {
  Logger &log = gLog();
  std::vector<Area> areas;
  for (uint32_t p : blocks) {
    const uint32_t from = p + pdx::kBlockHeaderSize;
    const uint32_t to = (uint32_t)std::min<uint64_t>((uint64_t)from + pdx::blockHeaderAt(window + p).lastRecordOffset, n);
    if (to > from) areas.push_back(Area{from, to});
  }
  std::vector<double> score(ranked_.size(), 0.0);
  double top = 0.0;
  for (size_t c = 0; c < ranked_.size(); ++c) {
    const uint32_t L = ranked_[c];
    uint64_t pairs = 0, agree = 0;
    std::vector<uint64_t> first(256, 0), second(256, 0);
    for (const Area &area : areas) {
      const uint32_t end = n > L ? std::min(area.to, n - L) : 0;  // q + L stays inside the window
      for (uint32_t q = area.from; q < end; ++q) {
        const uint8_t x = window[q], y = window[q + L];
        if ((x | y) == 0) continue;  // blank against blank says nothing
        ++pairs;
        agree += x == y;
        ++first[x];
        ++second[y];
      }
    }
    // Agreement beyond what the bytes' own frequencies give by chance, shrunk towards none when
    // it rests on few pairs.
    // Blank against blank is left out of the pairs, and so of what chance gives.
    double chance = 0.0;
    if (pairs) {
      const double p2 = (double)pairs * (double)pairs;
      for (int b = 1; b < 256; ++b) chance += (double)first[b] * (double)second[b];
      const double bothBlank = (double)first[0] * (double)second[0] / p2;
      chance = bothBlank < 1.0 ? chance / p2 / (1.0 - bothBlank) : 1.0;
    }
    const double observed = pairs ? (double)agree / (double)pairs : 0.0;
    const double excess = chance < 1.0 ? (observed - chance) / (1.0 - chance) : 0.0;
    const double agreement = std::max(0.0, excess) * (double)pairs / ((double)pairs + kAgreementPrior);
    const double columns = columnInformation(window, n, areas, L);
    score[c] = agreement + columns;
    top = std::max(top, score[c]);
    log.DebugF("record length %u: %u of %u byte pairs agree (%.4f beyond chance), columns %.4f, string fields %u", L,
               (unsigned)agree, (unsigned)pairs, agreement, columns, (unsigned)textFields[c].size());
  }
  // The shortest length whose records agree about as well as the best: a proper divisor of the
  // record length agrees far less, a multiple of it no better.
  // Among those, a length at which the fullest block is full outright is preferred: records
  // judged alike at a length and at its divisor (fields that repeat within the record) are told
  // apart by how the engine filled its blocks.
  size_t chosen = ranked_.size();
  for (int outright = 1; outright >= 0 && chosen == ranked_.size(); --outright) {
    for (size_t c = 0; c < ranked_.size(); ++c) {
      if (outright && !(c < fillsOutright_.size() && fillsOutright_[c])) continue;
      if (top > 0.0 && score[c] >= top * (1.0 - kAgreementMargin)) {
        chosen = c;
        break;
      }
    }
  }
  if (chosen == ranked_.size()) chosen = 0;

  log.Debug("trying to guess record length...");
  log.DebugF("starting record length %u(0x%04x), fields no is %u", ranked_[0], ranked_[0],
             (unsigned)textFields[0].size());
  for (size_t c = 1; c < ranked_.size(); ++c) {
    log.DebugF("trying record length %u(0x%04x), fields no is %u", ranked_[c], ranked_[c],
               (unsigned)textFields[c].size());
    if (c == chosen) log.Debug("looks like its a cool length");
  }
  return (uint32_t)chosen;
}

void PdxRecover::completeLayout(uint32_t L, PdxFieldList &fields) {
  std::stable_sort(fields.begin(), fields.end(), [](const PdxField &a, const PdxField &b) { return a.start < b.start; });
  PdxFieldList out;
  uint32_t at = pdx::kFirstFieldStart;  // the first byte no field covers yet
  const uint32_t end = L + pdx::kFirstFieldStart;
  auto fill = [&](uint32_t upTo) {
    while (at < upTo) {
      const uint32_t len = std::min(upTo - at, kMaxTextLength);
      out.push_back(PdxField{pdx::kTypeBytes, len, at, at + len - 1, 0});
      at += len;
    }
  };
  for (const PdxField &f : fields) {
    if (f.len == 0 || f.start < at || f.start + f.len > end) continue;
    fill(f.start);
    out.push_back(f);
    at = f.start + f.len;
  }
  fill(end);
  fields.swap(out);
}

std::vector<uint32_t> PdxRecover::judgedBlocks(const uint8_t *window, uint32_t n) const {
  std::vector<uint32_t> blocks;
  const uint32_t S = blockSize_;
  const int64_t R = (int64_t)blockRunStart_ - (int64_t)kScanWindowOffset;
  if (R < 0 || S == 0) return blocks;
  for (uint64_t p = (uint64_t)R; p + pdx::kBlockHeaderSize < n; p += S) {
    if (checkBlockheader(window, (uint32_t)R, (uint32_t)p, maxLink(), S, n, firstNumber_, minLastOffset_))
      blocks.push_back((uint32_t)p);
  }
  // Every block when they are few, else every k-th one, spread over the whole run: enough blocks
  // for kJudgedBytes, and for kJudgedRecords records of the longest ranked length.
  const uint32_t longest = ranked_.empty() ? 0 : *std::max_element(ranked_.begin(), ranked_.end());
  const size_t most = std::max<size_t>({1, kJudgedBytes / S, ((size_t)kJudgedRecords * longest + S - 1) / S});
  if (blocks.size() <= most) return blocks;
  std::vector<uint32_t> spread;
  for (size_t i = 0; i < most; ++i) spread.push_back(blocks[i * blocks.size() / most]);
  return spread;
}

uint32_t PdxRecover::processPass3(const uint8_t *window, uint32_t n) {
  Logger &log = gLog();
  log.Debug("S: PdxRecover::processPass3()");
  if (candidates_.empty()) return 0;
  if (headerValid_) {
    log.Debug("Header data is valid, so skipping pass 3.");
    log.Debug("F: PdxRecover::processPass3()");
    return 0;
  }
  if (ranked_.empty()) return 0;
  if (layoutConfirmed_) {
    // The blocks confirm the header's own descriptors: they are the layout.
    recoveredFields_ = headerFields_;
    const uint32_t L = ranked_[0];
    log.DebugF("final record length is %u(0x%04x), the header's own %u fields", L, L,
               (unsigned)recoveredFields_.size());
    log.Debug("F: PdxRecover::processPass3()");
    return L;
  }

  const std::vector<uint32_t> blocks = judgedBlocks(window, n);
  std::vector<PdxFieldList> textFields;
  for (uint32_t L : ranked_) {
    log.DebugF("checking record length %u(0x%08x)...", L, L);
    textFields.push_back(findTextFields(window, n, L, blocks));
  }
  const size_t chosen = ranked_.size() == 1 ? 0 : chooseLength(window, n, blocks, textFields);
  const uint32_t L = ranked_[chosen];
  recoveredFields_ = textFields[chosen];
  log.DebugF("final record length is %u(0x%04x), string fields no is %u", L, L, (unsigned)recoveredFields_.size());

  log.Debug("trying to guess other field types...");
  guessFieldTypes(L, recoveredFields_);
  completeLayout(L, recoveredFields_);
  for (const PdxField &f : recoveredFields_)
    log.DebugF("recovered field: type 0x%02x at record offset %u, %u bytes", f.type, f.start - pdx::kFirstFieldStart, f.len);
  log.Debug("done");
  log.Debug("F: PdxRecover::processPass3()");
  return L;
}
