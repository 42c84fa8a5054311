#include "PdxHeaderNames.h"

#include <algorithm>
#include <unordered_set>

#include "PdxLayout.h"
#include "PdxSchemaItem.h"
#include "logger.h"

namespace {

bool usable(const std::string &name) {
  static const std::unordered_set<std::string> none;
  return PdxSchemaItem::unusable(name, none) == nullptr;
}

// Where the field numbers begin after from, or 0: count numbers of two bytes each (little-endian),
// every one distinct and small (a table's fields are numbered from 1, and a restructured table
// numbers its new fields after the old), just after a name's closing zero. Names of one letter
// read as small numbers too: the numbers are the last such run, as the sort order's name and
// the header's zeros follow them.
uint32_t fieldNumbersAt(const uint8_t *header, uint32_t size, uint32_t from, uint32_t count) {
  const uint64_t span = 2ull * count;
  const uint32_t largest = 4 * count + 255;
  std::vector<bool> seen(largest + 1);
  uint32_t found = 0;
  for (uint32_t at = from + 1; (uint64_t)at + span <= size; ++at) {
    if (header[at - 1] != 0) continue;
    std::fill(seen.begin(), seen.end(), false);
    bool all = true;
    for (uint32_t j = 0; j < count && all; ++j) {
      const uint32_t v = pdx::getLE16(header + at + 2 * j);
      all = v >= 1 && v <= largest && !seen[v];
      if (all) seen[v] = true;
    }
    if (all) found = at;
  }
  return found;
}

// The zero-ended names that follow one another from from, before end: at most limit of them.
std::vector<std::string> namesFrom(const uint8_t *header, uint32_t from, uint32_t end, size_t limit) {
  std::vector<std::string> names;
  for (uint32_t off = from; names.size() < limit && off < end;) {
    const uint32_t start = off;
    while (off < end && header[off] != 0) ++off;
    names.emplace_back((const char *)header + start, off - start);
    ++off;
  }
  return names;
}

// Places the names read up to the field numbers on the count fields, and marks those whose name
// is lost. As many names as fields: each stays on its own field, and one that cannot stand is
// lost where the validity-check file names the field. Else the names before and after the
// damage stand where they leave room for it; where they would overlap, the damage itself looks
// like names, and no name can be placed.
void placeNames(const std::vector<std::string> &tokens, uint32_t count, const std::vector<std::string> &valNames,
                std::vector<std::string> &out, std::vector<bool> &lost) {
  const uint32_t m = (uint32_t)tokens.size();
  if (m == count) {
    lost.assign(count, false);
    for (uint32_t j = 0; j < count; ++j) {
      out[j] = tokens[j];
      lost[j] = !usable(tokens[j]) && valNames.size() == count && usable(valNames[j]);
    }
    return;
  }
  uint32_t front = 0, back = 0;  // the names that stand, from the first on and from the last back
  while (front < std::min(m, count) && usable(tokens[front])) ++front;
  while (back < std::min(m, count) && usable(tokens[m - 1 - back])) ++back;
  lost.assign(count, true);
  if (front + back > count) return;
  for (uint32_t j = 0; j < front; ++j) {
    out[j] = tokens[j];
    lost[j] = false;
  }
  for (uint32_t k = 0; k < back; ++k) {
    out[count - 1 - k] = tokens[m - 1 - k];
    lost[count - 1 - k] = false;
  }
}

// Names the fields whose names are lost from the validity-check file where it can, else leaves
// them unnamed; with tell, says so in the log.
void nameLostFields(const std::vector<bool> &lost, const std::vector<std::string> &valNames, bool tell,
                    std::vector<std::string> &out) {
  const uint32_t count = (uint32_t)out.size();
  for (uint32_t j = 0; j < count; ++j) {
    if (!lost[j]) continue;
    out[j].clear();
    if (valNames.size() == count && usable(valNames[j])) {
      out[j] = valNames[j];
      if (tell)
        gLog().InfoF("Structure: field %u: its name in the header is damaged: named %s by the validity-check file",
                     j + 1, out[j].c_str());
    } else if (tell) {
      gLog().InfoF("Structure: field %u: its name in the header is damaged: none known", j + 1);
    }
  }
}

}  // namespace

std::vector<std::string> PdxCheckedHeaderNames(const uint8_t *header, uint32_t size, uint32_t version, uint32_t count,
                                               const std::vector<std::string> &valNames, bool tell) {
  const uint32_t first = pdx::firstFieldNameOffset(version, count);
  // The names as they follow one another from the first: when every one can stand, they are the
  // header's.
  std::vector<std::string> sequential = namesFrom(header, first, size, count);
  sequential.resize(count);
  if (std::all_of(sequential.begin(), sequential.end(), usable)) return sequential;
  // Versions 3 and 4 keep no field numbers behind the names. Without the field numbers nothing
  // tells where the names end: they are read as they follow one another, and a name no table
  // can hold is changed where it is written.
  const uint32_t numbers = first < size && version >= 5 ? fieldNumbersAt(header, size, first, count) : 0;
  if (numbers <= first) return sequential;
  // The names up to the field numbers.
  const std::vector<std::string> tokens = namesFrom(header, first, numbers, SIZE_MAX);
  std::vector<std::string> out(count);
  std::vector<bool> lost;
  placeNames(tokens, count, valNames, out, lost);
  nameLostFields(lost, valNames, tell, out);
  return out;
}
