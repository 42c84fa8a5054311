// The field model's cut of text fields always filled up to some column (PdxFieldModel.h): where
// the characters either side say two fields explain them better than one.
#include <math.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "PdxFieldModel.h"
#include "PdxLayout.h"
#include "PdxModelCodes.h"

using namespace pdxmodel;

namespace {

// The class of a character: capital, small letter, digit, space, other ASCII, a letter of the
// code page (0x80 and up).
int charClass(uint8_t c) {
  if (c >= 'A' && c <= 'Z') return 0;
  if (c >= 'a' && c <= 'z') return 1;
  if (c >= '0' && c <= '9') return 2;
  if (c == ' ') return 3;
  return c >= 0x80 ? 5 : 4;
}
const int kClasses = 6;

double entropy(const std::vector<uint32_t> &counts, uint32_t n) {
  double h = 0.0;
  for (uint32_t c : counts)
    if (c) h -= (double)c / n * log((double)c / n);
  return h;
}

// The class that nine in ten of n characters have, or -1.
int dominant(const uint32_t *c, uint32_t n) {
  int best = 0;
  for (int k = 1; k < kClasses; ++k)
    if (c[k] > c[best]) best = k;
  return n && 10ull * c[best] >= 9ull * n ? best : -1;
}

// The classes of the characters around column q of the records whose bytes at q - 1 and q are
// not blank (n of them): at q - 2, q - 1, q and q + 1, those that are not blank.
struct ClassesAround {
  uint32_t twoBefore[kClasses] = {0}, before[kClasses] = {0}, here[kClasses] = {0}, after[kClasses] = {0};
  uint32_t afterCount = 0, twoBeforeCount = 0, n = 0;
};

ClassesAround classesAround(const uint8_t *samples, uint32_t L, uint32_t count, uint32_t q) {
  ClassesAround c;
  for (uint32_t r = 0; r < count; ++r) {
    const uint8_t *v = samples + (size_t)r * L;
    if (!v[q - 1] || !v[q]) continue;
    ++c.before[charClass(v[q - 1])];
    ++c.here[charClass(v[q])];
    if (q + 1 < L && v[q + 1]) {
      ++c.after[charClass(v[q + 1])];
      ++c.afterCount;
    }
    if (q >= 2 && v[q - 2]) {
      ++c.twoBefore[charClass(v[q - 2])];
      ++c.twoBeforeCount;
    }
    ++c.n;
  }
  return c;
}

// The dominant classes b before a column and h at it, of characters varied on both sides, are
// those of two texts: capitals before digits, ASCII beside letters of the code page, or a
// capitalised word after no small letter.
bool classesMeet(int b, int h, const ClassesAround &c) {
  const bool letterHere = h == 0 || h == 1, letterBefore = b == 0 || b == 1;
  if (b == 0 && h == 2 && dominant(c.twoBefore, c.twoBeforeCount) == 0) return true;
  if ((b == 5 && letterHere) || (letterBefore && h == 5)) return true;
  return h == 0 && b != 1 && dominant(c.after, c.afterCount) == 1;
}

}  // namespace

bool PdxFieldModel::bordersAt(uint32_t q) const {
  // Two texts meet at column q when nine in ten of the characters on either side are of classes
  // that one text does not put side by side: digits before letters (a postal code before a
  // state), two capitals or more before digits (a state
  // before its postal code; a single letter before digits is a code such as "K100007"), ASCII
  // beside letters of the code page; or where a capitalised word opens after no small letter (a
  // state before its city). Neither side may be the same in nearly every record, but for the
  // word after digits.
  const ClassesAround c = classesAround(samples_.data(), L_, count_, q);
  if (c.n < 2 * kMinEvidence || !variedAt(q - 1)) return false;
  const int b = dominant(c.before, c.n), h = dominant(c.here, c.n);
  if (b < 0 || h < 0) return false;
  // Varied digits before a word, even one that opens alike in nearly every record: an area code
  // before its country.
  if (b == 2 && (h == 0 || h == 1 || h == 5)) return true;
  return variedAt(q) && classesMeet(b, h, c);
}

bool PdxFieldModel::variedAt(uint32_t q) const {
  std::vector<uint32_t> c(256, 0);
  uint32_t n = 0;
  for (uint32_t r = 0; r < count_; ++r) {
    const uint8_t v = *at(r, q);
    if (v) {
      ++c[v];
      ++n;
    }
  }
  return n && entropy(c, n) >= 0.5;
}

bool PdxFieldModel::independentAt(uint32_t q) const {
  std::vector<uint32_t> left(256, 0), right(256, 0);
  std::vector<uint32_t> pairs;
  for (uint32_t r = 0; r < count_; ++r) {
    const uint8_t *v = at(r, 0);
    if (!v[q - 1] || !v[q]) continue;
    ++left[v[q - 1]];
    ++right[v[q]];
    pairs.push_back((uint32_t)v[q - 1] << 8 | v[q]);
  }
  const uint32_t n = (uint32_t)pairs.size();
  if (n < 2 * kMinEvidence) return false;
  std::sort(pairs.begin(), pairs.end());
  std::vector<uint32_t> joint;
  for (size_t i = 0; i < pairs.size();) {
    size_t j = i;
    while (j < pairs.size() && pairs[j] == pairs[i]) ++j;
    joint.push_back((uint32_t)(j - i));
    i = j;
  }
  const double hl = entropy(left, n), hr = entropy(right, n);
  if (hl < 0.5 || hr < 0.5) return false;
  const double mutual = hl + hr - entropy(joint, n);
  return mutual < 0.5 * std::min(hl, hr);
}

void PdxFieldModel::splitTexts(std::vector<Choice> &fields, uint32_t from) const {
  std::vector<Choice> out;
  std::vector<std::pair<uint32_t, Choice>> work;  // (offset, field), last first
  uint32_t off = from;
  for (const Choice &c : fields) {
    work.push_back({off, c});
    off += c.width;
  }
  std::reverse(work.begin(), work.end());
  while (!work.empty()) {
    const uint32_t s = work.back().first;
    const Choice c = work.back().second;
    work.pop_back();
    // Only a text whose values fill its first columns can hide a border: elsewhere the zero
    // padding shows it. Those columns are the places to cut.
    uint32_t full = 0, nonBlank = 0;
    for (uint32_t r = 0; r < count_; ++r) nonBlank += allZero(at(r, s), c.width) ? 0 : 1;
    if (c.type == pdx::kTypeAlpha && nonBlank >= kMinEvidence)
      while (full + 1 < c.width && 100ull * nonZero_[s + full] >= 97ull * nonBlank) ++full;
    uint32_t cut = 0;
    for (uint32_t p = 1; p <= full && !cut; ++p)
      if (bordersAt(s + p)) cut = p;
    if (cut == 0) {
      out.push_back(c);
      continue;
    }
    work.push_back({s + cut, Choice{pdx::kTypeAlpha, c.width - cut}});
    work.push_back({s, Choice{pdx::kTypeAlpha, cut}});
  }
  fields.swap(out);
}
