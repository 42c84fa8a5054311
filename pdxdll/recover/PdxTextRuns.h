// The string runs of every record window of one length, as pass 3's text search lists them, and
// their count and merge: the runs that fewer than half of the windows show are dropped, and the
// others merged into one list of fields. The runs are kept in flat lists that every length
// reuses, and counted and merged through their distinct (start, end) pairs in order.
#pragma once

#include <stdint.h>

#include <vector>

#include "PdxField.h"
#include "PdxRecover.h"

namespace pdxlayout {

const uint32_t kTolerance = 4;  // bytes by which two runs of one field may differ at each end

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

// Orders the runs by (start, end) and lists the distinct pairs: by counting, two stable passes
// (end, then start), when starts and ends lie below bound.
void listPairs(RunList &r, uint64_t bound);
// kill_not_strings over a run list: counts the matches and marks the runs kept, with the log
// records of the count and of every run killed.
void killRareRuns(RunList &r, uint64_t bound, const uint32_t *seq, std::vector<uint8_t> &kept);
// resize_strings over a run list whose pairs are listed: the runs kept (all of them when kept is
// null) are merged into fields, with the log records of the merge.
void mergeRuns(RunList &r, const std::vector<uint8_t> *kept, PdxFieldList &out);
// Each window's runs in the order of their starts: the ordered runs, window by window.
std::vector<uint32_t> runsByWindow(const RunList &r);
// One more than the largest start or end.
uint64_t pairBound(const RunList &r);

}  // namespace pdxlayout
