// Pass 3's text fields settled against the column counts of their length (PdxTextColumns.h).
#include <algorithm>
#include <vector>

#include "PdxLayout.h"
#include "PdxRecover.h"
#include "PdxTextColumns.h"

namespace pdxlayout {

namespace {

const uint32_t kMaxText = PdxRecover::kMaxTextLength;

// The runs of fields settled against the columns, into settled: each begins where its text does,
// ends before a byte no text holds, and is cut into one field each where another text opens.
void cutRuns(const PdxFieldList &fields, const Columns &columns, uint32_t L, PdxFieldList &settled) {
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
      const uint32_t to = std::min(end, from + kMaxText - 1);
      // A text of one letter stands before another text: it is kept when its column holds
      // letters and zeros (a letter outside ASCII in at most a quarter of the values).
      const bool oneLetter = to == from;
      if (!oneLetter || (4ull * columns.other[from] <= columns.nonZero[from] && from + 1 < L && columns.opens(from + 1)))
        settled.push_back(PdxField{pdx::kTypeAlpha, to - from + 1, from + pdx::kFirstFieldStart,
                                   to + pdx::kFirstFieldStart, f.ref_count});
      from = j;
    }
  }
}

// The best supported of the settled fields that overlap none better supported, in record order.
void keepDisjoint(PdxFieldList &settled, uint32_t L, SettleRoom &room) {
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
}

// The texts in the stretch [from, to) between kept fields that open where text opens often enough.
void findBlankTexts(const Columns &columns, uint32_t from, uint32_t to, PdxFieldList &found) {
  for (uint32_t j = from; j + 1 < to;) {
    if (!(columns.opens(j) && columns.letters(j))) {
      ++j;
      continue;
    }
    uint32_t k = j + 1;
    while (k < to && k - j < kMaxText && !columns.notText(k) && !columns.opens(k)) ++k;
    if (k - j >= 2)
      found.push_back(PdxField{pdx::kTypeAlpha, k - j, j + pdx::kFirstFieldStart, k - 1 + pdx::kFirstFieldStart,
                               columns.opening[j]});
    j = k;
  }
}

}  // namespace

PdxFieldList settleTextFields(const PdxFieldList &fields, const Columns &columns, uint32_t L, SettleRoom &room) {
  cutRuns(fields, columns, L, room.settled);
  keepDisjoint(room.settled, L, room);
  const PdxFieldList &kept = room.kept;

  PdxFieldList &found = room.found;
  found.clear();
  uint32_t from = 0;
  for (size_t i = 0; i <= kept.size(); ++i) {
    const uint32_t to = i < kept.size() ? kept[i].start - pdx::kFirstFieldStart : L;  // the stretch [from, to)
    findBlankTexts(columns, from, to, found);
    if (i < kept.size()) from = kept[i].end - pdx::kFirstFieldStart + 1;
  }
  PdxFieldList out;
  out.reserve(kept.size() + found.size());
  out.insert(out.end(), kept.begin(), kept.end());
  out.insert(out.end(), found.begin(), found.end());
  std::sort(out.begin(), out.end(), [](const PdxField &a, const PdxField &b) { return a.start < b.start; });
  return out;
}

}  // namespace pdxlayout
