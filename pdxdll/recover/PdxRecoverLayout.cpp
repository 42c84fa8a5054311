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
#include <math.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "PdxLayout.h"
#include "PdxRecover.h"
#include "logger.h"

namespace {

const uint32_t kScanWindowOffset = pdx::kHeaderImageSize;
const uint32_t kTolerance = 4;  // bytes by which two runs of one field may differ at each end
// The blocks pass 3 judges the lengths on: all the run's passing blocks, or as many as make this
// many bytes and this many records of the longest length, spread over the run.
const uint32_t kJudgedBytes = 1u << 18;
const uint32_t kJudgedRecords = 1000;
// The byte agreement of a length is shrunk by this many pairs of no agreement, so that a length
// seen on a handful of pairs cannot win on luck.
const double kAgreementPrior = 32.0;
const double kAgreementMargin = 0.05;  // a share of the best score

inline bool printable(uint8_t c) { return c >= 32 && c <= 127; }

inline bool near(uint32_t a, uint32_t b) { return (a > b ? a - b : b - a) <= kTolerance; }

// The properties of a byte of a record window that the column counts add up, one bit each.
// Two look at a neighbour: a printable byte before another printable one, and a printable byte
// after a zero byte; a window's last and first byte drop them, their neighbour lies outside.
enum ByteBits : uint8_t {
  kNonZero = 1 << 0,
  kDigit = 1 << 1,
  kLetter = 1 << 2,
  kOther = 1 << 3,         // neither printable nor zero
  kTwoPrintable = 1 << 4,  // printable, and so is the next byte
  kOpening = 1 << 5,       // printable after a zero byte
  kControl = 1 << 6,       // 1 to 31
  kLowHigh = 1 << 7,       // 0x80 to 0xBF
};

// The bits that a byte's own value gives, for each of the 256.
struct OwnBits {
  uint8_t of[256];
  OwnBits() {
    for (uint32_t v = 0; v < 256; ++v) {
      const uint8_t b = (uint8_t)v;
      uint8_t bits = 0;
      if (b != 0) bits |= kNonZero;
      if (b >= '0' && b <= '9') bits |= kDigit;
      if ((b | 0x20) >= 'a' && (b | 0x20) <= 'z') bits |= kLetter;
      if (!printable(b) && b != 0) bits |= kOther;
      if (b >= 1 && b < 32) bits |= kControl;
      if (b >= 0x80 && b < 0xC0) bits |= kLowHigh;
      of[v] = bits;
    }
  }
};

uint8_t byteBits(const uint8_t *window, uint32_t n, uint32_t q) {
  static const OwnBits own;
  const uint8_t b = window[q];
  uint8_t bits = own.of[b];
  if (printable(b) && q + 1 < n && printable(window[q + 1])) bits |= kTwoPrintable;
  if (printable(b) && q > 0 && window[q - 1] == 0) bits |= kOpening;
  return bits;
}

// Each bit of a byte spread to a byte of its own (bit i to the low bit of byte i), so that one
// addition counts all eight.
inline uint64_t spreadBits(uint32_t bits) {
  const uint64_t picked = (bits * 0x0101010101010101ull) & 0x8040201008040201ull;  // bit i of byte i
  return ((picked + 0x7F7F7F7F7F7F7F7Full) >> 7) & 0x0101010101010101ull;
}

// Column counts over the record windows of one length: how many windows hold a printable byte,
// and how many a byte that is neither printable nor zero, at each record offset.
struct Columns {
  uint32_t windows = 0;
  // Windows whose byte at an offset is not zero; is neither printable nor zero; opens two
  // printable bytes; is printable after a zero byte (a text begins there, after the padding of
  // the field before it: inside one text this never happens); is a digit; a letter; a control
  // byte (1 to 31); a byte from 0x80 to 0xBF.
  std::vector<uint32_t> nonZero, other, twoLetters, opening, digits, alphabetic, control, lowHigh;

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

// The counts of Columns in the order of the ByteBits that they add up.
std::vector<uint32_t> Columns::*const kCountOfBit[8] = {&Columns::nonZero, &Columns::digits,     &Columns::alphabetic,
                                                        &Columns::other,   &Columns::twoLetters, &Columns::opening,
                                                        &Columns::control, &Columns::lowHigh};

// Adds the windows of one length into its Columns: the eight counts of an offset are bytes of
// one 64-bit word, carried into the Columns before a byte can overflow (the first carry sets
// them).
class ColumnCounter {
 public:
  void start(Columns &columns, uint32_t L) {
    columns_ = &columns;
    columns.windows = 0;
    for (std::vector<uint32_t> Columns::*count : kCountOfBit) (columns.*count).resize(L);
    packed_.resize(L);  // all zero after each carry
    pending_ = 0;
    carried_ = false;
  }
  // count windows laid end to end, whose byte bits begin at bits.
  void add(const uint8_t *bits, uint32_t count) {
    const uint32_t L = (uint32_t)packed_.size();
    while (count > 0) {
      const uint32_t now = std::min(count, kMostPending - pending_);
      addWindows(bits, now);
      bits += (size_t)now * L;
      count -= now;
      columns_->windows += now;
      pending_ += now;
      if (pending_ == kMostPending) carry();
    }
  }
  void finish() { carry(); }

 private:
  static const uint32_t kMostPending = 255;

  void addWindows(const uint8_t *bits, uint32_t count) {
    uint64_t *packed = packed_.data();
    const uint32_t L = (uint32_t)packed_.size();
    if (L == 1) {
      uint64_t sum = 0;
      for (uint32_t w = 0; w < count; ++w) sum += spreadBits(bits[w] & ~(kOpening | kTwoPrintable));
      packed[0] += sum;
      return;
    }
    for (uint32_t w = 0; w < count; ++w, bits += L) {
      packed[0] += spreadBits(bits[0] & ~kOpening);
      for (uint32_t j = 1; j + 1 < L; ++j) packed[j] += spreadBits(bits[j]);
      packed[L - 1] += spreadBits(bits[L - 1] & ~kTwoPrintable);
    }
  }
  void carry() {
    for (int lane = 0; lane < 8; ++lane) {
      uint32_t *c = ((*columns_).*kCountOfBit[lane]).data();
      const int shift = 8 * lane;
      if (carried_) {
        for (size_t j = 0; j < packed_.size(); ++j) c[j] += packed_[j] >> shift & 0xFF;
      } else {
        for (size_t j = 0; j < packed_.size(); ++j) c[j] = packed_[j] >> shift & 0xFF;
      }
    }
    std::fill(packed_.begin(), packed_.end(), 0);
    pending_ = 0;
    carried_ = true;
  }

  Columns *columns_ = nullptr;
  std::vector<uint64_t> packed_;
  uint32_t pending_ = 0;
  bool carried_ = false;
};

// Text fields as the columns confirm them: each ends before a column that no text holds or where
// another text opens, is at most 255 bytes long and opens with letters; fields that overlap give
// way to the better supported one. Then the stretches between them are searched for texts that
// are blank in too many records to have survived the count of runs: a column where text opens,
// up to the next such column or the next byte that no text holds.
// The lists settleTextFields works in, kept from one length to the next.
struct SettleRoom {
  PdxFieldList settled, kept, found;
  std::vector<uint8_t> held;
};

PdxFieldList settleTextFields(const PdxFieldList &fields, const Columns &columns, uint32_t L, SettleRoom &room) {
  const uint32_t maxText = PdxRecover::kMaxTextLength;
  PdxFieldList &settled = room.settled;
  settled.clear();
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
  // A field is kept when none of its bytes is a kept field's: the kept fields never overlap, so
  // their bytes are marked.
  PdxFieldList &kept = room.kept;
  std::vector<uint8_t> &held = room.held;
  kept.clear();
  held.assign(L, 0);
  for (const PdxField &f : settled) {
    const uint32_t first = f.start - pdx::kFirstFieldStart, last = f.end - pdx::kFirstFieldStart;
    bool overlaps = false;
    for (uint32_t j = first; j <= last && !overlaps; ++j) overlaps = held[j] != 0;
    if (overlaps) continue;
    std::fill(held.begin() + first, held.begin() + last + 1, 1);
    kept.push_back(f);
  }
  std::sort(kept.begin(), kept.end(), [](const PdxField &a, const PdxField &b) { return a.start < b.start; });

  PdxFieldList &found = room.found;
  found.clear();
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
  PdxFieldList out;
  out.reserve(kept.size() + found.size());
  out.insert(out.end(), kept.begin(), kept.end());
  out.insert(out.end(), found.begin(), found.end());
  std::sort(out.begin(), out.end(), [](const PdxField &a, const PdxField &b) { return a.start < b.start; });
  return out;
}

// --- The runs of all windows of one length, and their count and merge ----------------------------

// A field that runs are merged into: its first run, and how many of its runs show each start
// and each end from 4 below that run's to 4 above.
struct RunCluster {
  uint32_t seedStart, seedEnd, members;
  uint32_t starts[2 * kTolerance + 1], ends[2 * kTolerance + 1];
};

// The string runs of every record window of one length, one after another in window order, each
// window's in the order of their starts when they come from the windows themselves. Starts and
// ends are record offsets + 6, as in PdxField. The lists keep their room from one length to the
// next.
struct RunList {
  std::vector<uint32_t> start, end, refCount;
  std::vector<uint32_t> windowEnd;  // one past each window's last run
  // Filled by listPairs: the distinct (start, end) pairs in order, as start << 32 | end, how
  // many runs show each, and each run's pair; the rows of pairs of one start: each row's start,
  // its first pair (and one past the last row's last), and each pair's row.
  std::vector<uint64_t> pairs;
  std::vector<uint32_t> pairCount, pairOf;
  std::vector<uint32_t> rowStart, rowFirst, pairRow;
  std::vector<uint32_t> order, scratch;  // the runs in pair order, and room for the sort
  std::vector<uint32_t> slots;           // room indexed by a start or an end
  std::vector<uint32_t> around;          // per pair, of countAround
  // Room for mergeRuns.
  std::vector<uint32_t> members, arrival, seeded;
  std::vector<RunCluster> clusters;

  void clear() {
    start.clear();
    end.clear();
    refCount.clear();
    windowEnd.clear();
  }
  uint32_t size() const { return (uint32_t)start.size(); }
  uint32_t windows() const { return (uint32_t)windowEnd.size(); }
  uint32_t windowBegin(uint32_t k) const { return k ? windowEnd[k - 1] : 0; }
  void add(uint32_t s, uint32_t e, uint32_t ref) {
    start.push_back(s);
    end.push_back(e);
    refCount.push_back(ref);
  }
  void closeWindow() { windowEnd.push_back(size()); }
  void skipWindows(uint32_t count) { windowEnd.resize(windowEnd.size() + count, size()); }

  // From windows as the public functions take them, ref_counts carried.
  void assign(const PdxWindowList &windows) {
    clear();
    for (const PdxFieldList &w : windows) {
      for (const PdxField &f : w) add(f.start, f.end, f.ref_count);
      closeWindow();
    }
  }
};

inline uint64_t pairKey(uint64_t start, uint64_t end) { return start << 32 | end; }

// Runs whose starts and ends lie below this are sorted and counted through arrays indexed by
// them; larger ones (only the public functions may be handed such) by comparison and search.
const uint64_t kIndexedBound = 1u << 20;

// Orders the runs by (start, end) and lists the distinct pairs: by counting, two stable passes
// (end, then start), when starts and ends lie below bound.
void listPairs(RunList &r, uint64_t bound) {
  const uint32_t count = r.size();
  r.order.resize(count);
  if (bound <= kIndexedBound) {
    std::vector<uint32_t> &byEnd = r.scratch, &slot = r.slots;
    byEnd.resize(count);
    auto countingPass = [&](const std::vector<uint32_t> &value, const uint32_t *in, uint32_t *out) {
      slot.assign(bound + 1, 0);
      for (uint32_t i = 0; i < count; ++i) ++slot[value[in ? in[i] : i] + 1];
      for (uint64_t v = 1; v <= bound; ++v) slot[v] += slot[v - 1];
      for (uint32_t i = 0; i < count; ++i) {
        const uint32_t run = in ? in[i] : i;
        out[slot[value[run]]++] = run;
      }
    };
    countingPass(r.end, nullptr, byEnd.data());
    countingPass(r.start, byEnd.data(), r.order.data());
  } else {
    for (uint32_t i = 0; i < count; ++i) r.order[i] = i;
    std::sort(r.order.begin(), r.order.end(), [&r](uint32_t a, uint32_t b) {
      return pairKey(r.start[a], r.end[a]) < pairKey(r.start[b], r.end[b]);
    });
  }
  r.pairs.clear();
  r.pairCount.clear();
  r.rowStart.clear();
  r.rowFirst.clear();
  r.pairRow.clear();
  r.pairOf.resize(count);
  for (uint32_t run : r.order) {
    const uint64_t key = pairKey(r.start[run], r.end[run]);
    if (r.pairs.empty() || r.pairs.back() != key) {
      if (r.rowStart.empty() || r.rowStart.back() != r.start[run]) {
        r.rowStart.push_back(r.start[run]);
        r.rowFirst.push_back((uint32_t)r.pairs.size());
      }
      r.pairs.push_back(key);
      r.pairCount.push_back(0);
      r.pairRow.push_back((uint32_t)r.rowStart.size() - 1);
    }
    ++r.pairCount.back();
    r.pairOf[run] = (uint32_t)r.pairs.size() - 1;
  }
  r.rowFirst.push_back((uint32_t)r.pairs.size());
}

// Calls near(first, last) for every row of pairs whose start lies within the tolerance of pair
// p's, with [first, last) its pairs whose ends lie within the tolerance of p's end: the rows
// next to p's own in order, each ordered by end (a long row is searched, a short one walked).
template <class Near>
void forPairsNear(const RunList &r, uint32_t p, Near near) {
  const uint64_t s = r.pairs[p] >> 32, e = r.pairs[p] & 0xFFFFFFFFu;
  const uint64_t lo = e > kTolerance ? e - kTolerance : 0, hi = std::min<uint64_t>(e + kTolerance, 0xFFFFFFFFu);
  const uint64_t *keys = r.pairs.data();
  auto row = [&](uint32_t x) {
    uint32_t first = r.rowFirst[x], last = r.rowFirst[x + 1];
    if (last - first > 8) {
      const uint64_t start = (uint64_t)r.rowStart[x] << 32;
      first = (uint32_t)(std::lower_bound(keys + first, keys + last, start | lo) - keys);
      last = (uint32_t)(std::upper_bound(keys + first, keys + last, start | hi) - keys);
    } else {
      while (first < last && (keys[first] & 0xFFFFFFFFu) < lo) ++first;
      uint32_t end = first;
      while (end < last && (keys[end] & 0xFFFFFFFFu) <= hi) ++end;
      last = end;
    }
    if (first < last) near(first, last);
  };
  const uint32_t own = r.pairRow[p], rows = (uint32_t)r.rowStart.size();
  for (uint32_t x = own + 1; x-- > 0 && (uint64_t)r.rowStart[x] + kTolerance >= s;) row(x);
  for (uint32_t x = own + 1; x < rows && r.rowStart[x] <= s + kTolerance; ++x) row(x);
}

// Per pair: the runs of all windows within the tolerance of it at both ends, itself included.
// The rows are taken in order with a band of the rows within the tolerance of the current one,
// its runs counted by end: each row joins and leaves the band once, and a pair reads the nine
// ends around its own. Ends from bound up are searched row by row instead.
void countAround(const RunList &r, uint64_t bound, std::vector<uint32_t> &band, std::vector<uint32_t> &around) {
  const uint32_t count = (uint32_t)r.pairs.size(), rows = (uint32_t)r.rowStart.size();
  around.assign(count, 0);
  if (bound > kIndexedBound) {
    std::vector<uint32_t> before(count + 1, 0);  // runs of the pairs before each one
    for (uint32_t i = 0; i < count; ++i) before[i + 1] = before[i] + r.pairCount[i];
    for (uint32_t p = 0; p < count; ++p)
      forPairsNear(r, p, [&](uint32_t first, uint32_t last) { around[p] += before[last] - before[first]; });
    return;
  }
  band.assign(bound + 2 * kTolerance, 0);  // runs by end + 4
  auto enter = [&](uint32_t x, uint32_t delta) {
    for (uint32_t q = r.rowFirst[x]; q < r.rowFirst[x + 1]; ++q) band[(r.pairs[q] & 0xFFFFFFFFu) + kTolerance] += delta * r.pairCount[q];
  };
  uint32_t entered = 0, left = 0;  // the band holds the rows [left, entered)
  for (uint32_t x = 0; x < rows; ++x) {
    const uint64_t s = r.rowStart[x];
    for (; entered < rows && r.rowStart[entered] <= s + kTolerance; ++entered) enter(entered, 1);
    for (; (uint64_t)r.rowStart[left] + kTolerance < s; ++left) enter(left, UINT32_MAX);
    for (uint32_t p = r.rowFirst[x]; p < r.rowFirst[x + 1]; ++p) {
      const uint32_t *ends = &band[r.pairs[p] & 0xFFFFFFFFu];  // ends from 4 below to 4 above
      uint32_t sum = 0;
      for (uint32_t k = 0; k <= 2 * kTolerance; ++k) sum += ends[k];
      around[p] = sum;
    }
  }
}

// Adds to each run's ref_count the runs of other windows within the tolerance at both ends.
// seq lists each window's runs in the order of their starts (null: they are in that order); the
// matches inside a window, the run itself included, are those near it in that order.
void countMatches(RunList &r, uint64_t bound, const uint32_t *seq) {
  std::vector<uint32_t> &around = r.around;
  countAround(r, bound, r.slots, around);
  for (uint32_t k = 0; k < r.windows(); ++k) {
    const uint32_t first = r.windowBegin(k), last = r.windowEnd[k];
    for (uint32_t t = first; t < last; ++t) {
      const uint32_t a = seq ? seq[t] : t;
      const uint32_t from = r.start[a] > kTolerance ? r.start[a] - kTolerance : 0;
      const uint64_t to = (uint64_t)r.start[a] + kTolerance;
      uint32_t own = 0;
      for (uint32_t u = t + 1; u-- > first;) {
        const uint32_t b = seq ? seq[u] : u;
        if (r.start[b] < from) break;
        own += near(r.end[a], r.end[b]);
      }
      for (uint32_t u = t + 1; u < last; ++u) {
        const uint32_t b = seq ? seq[u] : u;
        if (r.start[b] > to) break;
        own += near(r.end[a], r.end[b]);
      }
      r.refCount[a] += around[r.pairOf[a]] - own;
    }
  }
}

// kill_not_strings over a run list: counts the matches and marks the runs kept, with the log
// records of the count and of every run killed.
void killRareRuns(RunList &r, uint64_t bound, const uint32_t *seq, std::vector<uint8_t> &kept) {
  Logger &log = gLog();
  const bool debug = log.IsEnabledFor(Logger::DEBUG);
  log.Debug("S: PdxRecover::kill_not_strings");
  log.Debug("filling ref_counts...");
  countMatches(r, bound, seq);
  if (debug)
    for (uint32_t k = 0; k < r.windows(); ++k) log.DebugF("processing record #%u...", (unsigned)k);
  log.Debug("done.");

  log.Debug("killing bad fields (ref_count less than 50%)");
  const uint32_t half = r.windows() / 2;
  kept.resize(r.size());
  for (uint32_t k = 0; k < r.windows(); ++k) {
    for (uint32_t a = r.windowBegin(k); a < r.windowEnd[k]; ++a) {
      kept[a] = r.refCount[a] >= half;
      if (!kept[a] && debug)
        log.DebugF("killing field: recno=%u, start=0x%04x, end=0x%04x, ref_count=0x%04x", (unsigned)(k + 1), r.start[a],
                   r.end[a], r.refCount[a]);
    }
  }
  log.Debug("done.");
  log.Debug("F: PdxRecover::kill_not_strings");
}

// resize_strings over a run list whose pairs are listed: the runs kept (all of them when kept is
// null) are merged into fields, with the log records of the merge.
// Runs of the same pair always join the same field (the fields before it keep their first
// runs), so each pair joins once, in the order the runs come: the last window's first, then the
// others in window order. The first runs of the fields made so far are pairs too, found among
// the pairs near each one.
void mergeRuns(RunList &r, const std::vector<uint8_t> *kept, PdxFieldList &out) {
  Logger &log = gLog();
  log.Debug("S: PdxRecover::resize_strings()");
  out.clear();
  const uint32_t none = UINT32_MAX;
  const size_t pairCount = r.pairs.size();
  std::vector<uint32_t> &members = r.members, &arrival = r.arrival;
  members.assign(pairCount, 0);  // the runs kept of each pair
  arrival.clear();               // the pairs in the order their first run comes
  auto take = [&](uint32_t a) {
    if (kept && !(*kept)[a]) return;
    const uint32_t p = r.pairOf[a];
    if (members[p]++ == 0) arrival.push_back(p);
  };
  if (r.windows() > 0) {
    const uint32_t last = r.windows() - 1;
    for (uint32_t a = r.windowBegin(last); a < r.windowEnd[last]; ++a) take(a);
    for (uint32_t a = 0; a < r.windowBegin(last); ++a) take(a);
  }

  std::vector<RunCluster> &clusters = r.clusters;
  clusters.clear();
  std::vector<uint32_t> &seeded = r.seeded;  // the field a pair is the first run of
  seeded.assign(pairCount, none);
  for (uint32_t p : arrival) {
    const uint32_t s = (uint32_t)(r.pairs[p] >> 32), e = (uint32_t)r.pairs[p];
    uint32_t c = none;
    forPairsNear(r, p, [&](uint32_t first, uint32_t last) {
      for (uint32_t q = first; q < last; ++q) {
        const uint32_t o = seeded[q];
        if (o != none && o < c && s <= clusters[o].seedEnd && clusters[o].seedStart <= e) c = o;
      }
    });
    if (c == none) {
      c = (uint32_t)clusters.size();
      clusters.push_back(RunCluster{s, e, 0, {}, {}});
      seeded[p] = c;
    }
    RunCluster &o = clusters[c];
    o.starts[s + kTolerance - o.seedStart] += members[p];
    o.ends[e + kTolerance - o.seedEnd] += members[p];
    o.members += members[p];
  }
  // The most common value, the smallest of equally common ones.
  auto mode = [](const uint32_t *counts, uint32_t seed) {
    uint32_t best = 0;
    for (uint32_t i = 1; i <= 2 * kTolerance; ++i)
      if (counts[i] > counts[best]) best = i;
    return seed + best - kTolerance;
  };
  for (const RunCluster &c : clusters) {
    const uint32_t s = mode(c.starts, c.seedStart), e = mode(c.ends, c.seedEnd);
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

// --- Judging the lengths ---------------------------------------------------------------------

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
// are mixed and every offset shows about the same mix. counts holds, per offset, the records
// whose byte there is of each class; total is the bytes of all records. A term depends only on
// the class and the count: with fewer records than offsets, each is worked out once, in terms.
double columnInformation(const std::vector<uint32_t> &counts, uint32_t L, uint64_t total, std::vector<double_t> &terms) {
  if (total == 0) return 0.0;
  double classTotal[kByteClasses] = {};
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
  auto term = [&](uint32_t count, int k) -> double_t {
    const double c = count;
    return c / N * log(c * N / (perColumn * classTotal[k]));
  };
  const uint64_t records = total / L;
  const bool tabled = records < L;
  if (tabled) terms.assign((size_t)(records + 1) * kByteClasses, NAN);  // not yet worked out
  double information = 0.0;
  for (uint32_t j = 0; j < L; ++j) {
    for (int k = 0; k < kByteClasses; ++k) {
      const uint32_t c = counts[(size_t)j * kByteClasses + k];
      if (c == 0) continue;
      if (!tabled) {
        information += term(c, k);
        continue;
      }
      double_t &t = terms[(size_t)c * kByteClasses + k];
      if (isnan(t)) t = term(c, k);
      information += t;
    }
  }
  information -= (double)(usedClasses - 1) * (L - 1) / (2.0 * N);
  return std::max(0.0, information / entropy);
}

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

// The bytes of a word that are zero.
inline uint32_t zeroBytes(uint64_t v) {
  const uint64_t low7 = 0x7F7F7F7F7F7F7F7Full, high = 0x8080808080808080ull;
  const uint64_t nonZero = (((v & low7) + low7) | v) & high;
  return (uint32_t)(((~nonZero & high) >> 7) * 0x0101010101010101ull >> 56);
}

// Of the byte pairs (p[i], p[i + L]), i < len: those equal, and those both zero.
void comparePairs(const uint8_t *p, uint32_t L, size_t len, uint64_t &equal, uint64_t &bothZero) {
  size_t i = 0;
  for (; i + 8 <= len; i += 8) {
    uint64_t x, y;
    memcpy(&x, p + i, 8);
    memcpy(&y, p + i + L, 8);
    equal += zeroBytes(x ^ y);
    bothZero += zeroBytes(x | y);
  }
  for (; i < len; ++i) {
    equal += p[i] == p[i + L];
    bothZero += (p[i] | p[i + L]) == 0;
  }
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
  // Adds the byte classes of the record window at ws to the class counts, with sign +1 or -1.
  void addClasses(uint64_t ws, uint32_t L, uint32_t delta);

  const uint8_t *window_;
  uint32_t n_;
  std::vector<Block> blocks_;
  std::vector<Area> areas_;
  std::vector<uint8_t> bits_;  // byteBits of each position of the blocks' record areas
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

LayoutScan::LayoutScan(const uint8_t *window, uint32_t n, const std::vector<uint32_t> &blocks, uint32_t blockSize)
    : window_(window), n_(n), bits_(n, 0) {
  for (uint32_t p : blocks) {
    Block b;
    b.pos = p;
    b.lastRecordOffset = pdx::blockHeaderAt(window + p).lastRecordOffset;
    b.limit = (uint32_t)std::min<uint64_t>((uint64_t)p + blockSize, n);
    for (uint32_t q = p + pdx::kBlockHeaderSize; q < b.limit; ++q) bits_[q] = byteBits(window, n, q);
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
    const uint32_t from = b.pos + pdx::kBlockHeaderSize;
    const uint32_t windows = windowsOf(b, L);
    if (debug) {
      for (uint32_t i = 0; i < windows; ++i) {
        log.DebugF("processing record #%u", i + 1);
        log.Debug("done.");
      }
    }
    counter_.add(bits_.data() + from, windows);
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

void LayoutScan::addClasses(uint64_t ws, uint32_t L, uint32_t delta) {
  for (uint32_t j = 0; j < L; ++j) classCounts_[(size_t)j * kByteClasses + byteClass(window_[ws + j])] += delta;
}

LengthScore LayoutScan::score(uint32_t L) {
  LengthScore out;
  const uint8_t *w = window_;
  const uint32_t n = n_;

  // Agreement: the pairs (q, q + L) of the areas, q + L inside the window, blank against blank
  // left out. The first bytes of the pairs are the areas' bytes but for those whose partner
  // lies past the window's end; the second ones the same stretches moved by L, counted as the
  // first ones less the first L bytes of a stretch and plus the L after it, or directly when
  // that is shorter.
  uint32_t first[256], second[256];
  memcpy(first, areaBytes_, sizeof first);
  const uint32_t cut = n > L ? n - L : 0;  // the pairs begin before cut
  for (size_t a = areas_.size(); a-- > 0 && areas_[a].to > cut;) {
    const uint32_t end = std::max(areas_[a].from, cut);
    countBytes(first, w + end, areas_[a].to - end, UINT32_MAX);
  }
  memcpy(second, first, sizeof second);
  uint64_t equal = 0, bothZero = 0, paired = 0;
  for (const Area &area : areas_) {
    const uint32_t end = std::min(area.to, cut);
    if (end <= area.from) continue;
    const uint32_t len = end - area.from;
    comparePairs(w + area.from, L, len, equal, bothZero);
    paired += len;
    if (L < len) {
      countBytes(second, w + area.from, L, UINT32_MAX);
      countBytes(second, w + end, L, 1);
    } else {
      countBytes(second, w + area.from, len, UINT32_MAX);
      countBytes(second, w + area.from + L, len, 1);
    }
  }
  first[0] -= (uint32_t)bothZero;
  second[0] -= (uint32_t)bothZero;
  const uint64_t pairs = paired - bothZero, agree = equal - bothZero;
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
  out.pairs = pairs;
  out.agree = agree;
  out.agreement = std::max(0.0, excess) * (double)pairs / ((double)pairs + kAgreementPrior);

  // Column information: every record each area declares at this length, as far as the window
  // holds it. These are the record windows of the text search but for a block of one record
  // (its area is empty) and the records that reach past their block into the next one, whose
  // classes are taken off and added here.
  const Columns &c = columns_;
  classCounts_.resize((size_t)L * kByteClasses);
  for (uint32_t j = 0; j < L; ++j) {
    uint32_t *k = &classCounts_[(size_t)j * kByteClasses];
    k[0] = c.windows - c.nonZero[j];
    k[1] = c.nonZero[j] - c.other[j];
    k[2] = c.control[j];
    k[3] = c.lowHigh[j];
    k[4] = c.other[j] - c.control[j] - c.lowHigh[j];
  }
  uint64_t records = c.windows;
  for (const Block &b : blocks_) {
    const uint64_t from = (uint64_t)b.pos + pdx::kBlockHeaderSize;
    if (b.lastRecordOffset == 0) {
      if (from + L <= b.limit) {
        addClasses(from, L, UINT32_MAX);
        --records;
      }
      continue;
    }
    // The records past the text search's: from the first that does not end inside the block.
    for (uint64_t i = from + L <= b.limit ? (b.limit - from - L) / L + 1 : 0; i * L <= b.lastRecordOffset; ++i) {
      const uint64_t ws = from + i * L;
      if (ws + L > n) break;
      addClasses(ws, L, 1);
      ++records;
    }
  }
  out.columns = columnInformation(classCounts_, L, records * L, terms_);
  out.score = out.agreement + out.columns;
  return out;
}

// The record length among the ranked candidates, from their scores. Logs each length's figures.
size_t chooseLength(const std::vector<uint32_t> &ranked, const std::vector<bool> &fillsOutright,
                    const std::vector<LengthScore> &scores, const std::vector<PdxFieldList> &textFields) {
  Logger &log = gLog();
  double top = 0.0;
  for (size_t c = 0; c < ranked.size(); ++c) {
    top = std::max(top, scores[c].score);
    log.DebugF("record length %u: %u of %u byte pairs agree (%.4f beyond chance), columns %.4f, string fields %u",
               ranked[c], (unsigned)scores[c].agree, (unsigned)scores[c].pairs, scores[c].agreement, scores[c].columns,
               (unsigned)textFields[c].size());
  }
  // The shortest length whose records agree about as well as the best: a proper divisor of the
  // record length agrees far less, a multiple of it no better.
  // Among those, a length at which the fullest block is full outright is preferred: records
  // judged alike at a length and at its divisor (fields that repeat within the record) are told
  // apart by how the engine filled its blocks.
  size_t chosen = ranked.size();
  for (int outright = 1; outright >= 0 && chosen == ranked.size(); --outright) {
    for (size_t c = 0; c < ranked.size(); ++c) {
      if (outright && !(c < fillsOutright.size() && fillsOutright[c])) continue;
      if (top > 0.0 && scores[c].score >= top * (1.0 - kAgreementMargin)) {
        chosen = c;
        break;
      }
    }
  }
  if (chosen == ranked.size()) chosen = 0;

  log.Debug("trying to guess record length...");
  log.DebugF("starting record length %u(0x%04x), fields no is %u", ranked[0], ranked[0], (unsigned)textFields[0].size());
  for (size_t c = 1; c < ranked.size(); ++c) {
    log.DebugF("trying record length %u(0x%04x), fields no is %u", ranked[c], ranked[c], (unsigned)textFields[c].size());
    if (c == chosen) log.Debug("looks like its a cool length");
  }
  return chosen;
}

// Each window's runs in the order of their starts: the ordered runs, window by window.
std::vector<uint32_t> runsByWindow(const RunList &r) {
  std::vector<uint32_t> next(r.windows()), windowOf(r.size());
  for (uint32_t k = 0; k < r.windows(); ++k) {
    next[k] = r.windowBegin(k);
    for (uint32_t a = r.windowBegin(k); a < r.windowEnd[k]; ++a) windowOf[a] = k;
  }
  std::vector<uint32_t> seq(r.size());
  for (uint32_t a : r.order) seq[next[windowOf[a]]++] = a;
  return seq;
}

// One more than the largest start or end.
uint64_t pairBound(const RunList &r) {
  uint64_t bound = 0;
  for (uint32_t a = 0; a < r.size(); ++a) bound = std::max<uint64_t>(bound, std::max(r.start[a], r.end[a]) + 1ull);
  return bound;
}

}  // namespace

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
    log.InfoF("Structure: witness field descriptors: used, %u fields with their types and names",
              (unsigned)recoveredFields_.size());
    log.DebugF("final record length is %u(0x%04x), the header's own %u fields", L, L,
               (unsigned)recoveredFields_.size());
    log.Debug("F: PdxRecover::processPass3()");
    return L;
  }

  LayoutScan scan(window, n, judgedBlocks(window, n), blockSize_);
  // A single candidate needs no judging.
  const bool judged = ranked_.size() > 1;
  std::vector<PdxFieldList> textFields;
  std::vector<LengthScore> scores;
  textFields.reserve(ranked_.size());
  scores.reserve(ranked_.size());
  for (uint32_t L : ranked_) {
    log.DebugF("checking record length %u(0x%08x)...", L, L);
    textFields.push_back(scan.textFields(L));
    if (judged) scores.push_back(scan.score(L));
  }
  const size_t chosen = judged ? chooseLength(ranked_, fillsOutright_, scores, textFields) : 0;
  const uint32_t L = ranked_[chosen];
  recoveredFields_ = textFields[chosen];
  log.DebugF("final record length is %u(0x%04x), string fields no is %u", L, L, (unsigned)recoveredFields_.size());

  uint32_t witnessedLength = L;
  if (layoutFromWitnesses(witnessedLength)) {
    log.DebugF("final layout of %u fields and %u bytes from a witness", (unsigned)recoveredFields_.size(),
               witnessedLength);
    log.Debug("F: PdxRecover::processPass3()");
    return witnessedLength;
  }
  hintsFromWitnesses(L);

  log.Debug("trying to guess other field types...");
  readLayoutFromData(L);
  namesFromWitnesses();
  for (const PdxField &f : recoveredFields_)
    log.DebugF("recovered field: type 0x%02x at record offset %u, %u bytes", f.type, f.start - pdx::kFirstFieldStart, f.len);
  log.Debug("done");
  log.Debug("F: PdxRecover::processPass3()");
  return L;
}
