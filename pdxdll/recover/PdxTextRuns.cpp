// The count and merge of pass 3's string runs (PdxTextRuns.h).
#include "PdxTextRuns.h"

#include <algorithm>
#include <vector>

#include "PdxLayout.h"
#include "logger.h"

namespace pdxlayout {

namespace {

inline bool near(uint32_t a, uint32_t b) { return (a > b ? a - b : b - a) <= kTolerance; }

inline uint64_t pairKey(uint64_t start, uint64_t end) { return start << 32 | end; }

// Runs whose starts and ends lie below this are sorted and counted through arrays indexed by
// them; larger ones (only the public functions may be handed such) by comparison and search.
const uint64_t kIndexedBound = 1u << 20;

}  // namespace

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

namespace {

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

}  // namespace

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

uint64_t pairBound(const RunList &r) {
  uint64_t bound = 0;
  for (uint32_t a = 0; a < r.size(); ++a) bound = std::max<uint64_t>(bound, std::max(r.start[a], r.end[a]) + 1ull);
  return bound;
}

}  // namespace pdxlayout
