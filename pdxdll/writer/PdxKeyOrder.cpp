#include "PdxKeyOrder.h"

#include <string.h>

#include <algorithm>

#include "PdxLayout.h"

namespace {

// Letters of a code page's upper half: a base letter, '1', '2' and '3' for the Nordic letters
// (AE, O with a stroke, A with a ring), '.' for a byte that is no letter.
struct Letter {
  uint8_t byte;
  char letter;
};
// Windows 1252: the Latin-1 letters from 0xC0, and the few between 0x80 and 0x9F.
const char kLetters1252From0xC0[] = "AAAAA31CEEEEIIIIDNOOOOO.2UUUUYTSAAAAA31CEEEEIIIIDNOOOOO.2UUUUYTY";
const Letter kLetters1252Low[] = {{0x8A, 'S'}, {0x8C, 'O'}, {0x8E, 'Z'}, {0x9A, 'S'},
                                  {0x9C, 'O'}, {0x9E, 'Z'}, {0x9F, 'Y'}};
// The DOS pages 437, 850 and 865 share 0x80 to 0xA5, but for 0x9B and 0x9D (cent and yen in
// 437, the stroked O in 850 and 865); 850 has more accented letters above.
const char kLettersDosFrom0x80[] = "CUEAAA3CEEEIIIA3E11OOOUUYOU2.2..AIOUNN";
const Letter kLetters850High[] = {{0xB5, 'A'}, {0xB6, 'A'}, {0xB7, 'A'}, {0xC6, 'A'}, {0xC7, 'A'}, {0xD0, 'D'},
                                  {0xD1, 'D'}, {0xD2, 'E'}, {0xD3, 'E'}, {0xD4, 'E'}, {0xD6, 'I'}, {0xD7, 'I'},
                                  {0xD8, 'I'}, {0xDE, 'I'}, {0xE0, 'O'}, {0xE1, 'S'}, {0xE2, 'O'}, {0xE3, 'O'},
                                  {0xE4, 'O'}, {0xE5, 'O'}, {0xE7, 'T'}, {0xE8, 'T'}, {0xE9, 'U'}, {0xEA, 'U'},
                                  {0xEB, 'U'}, {0xEC, 'Y'}, {0xED, 'Y'}};

template <size_t N>
char listed(const Letter (&list)[N], uint8_t c) {
  for (const Letter &l : list)
    if (l.byte == c) return l.letter;
  return '.';
}

char letterOf(uint8_t c, uint16_t codePage) {
  if (codePage == 1252) return c >= 0xC0 ? kLetters1252From0xC0[c - 0xC0] : listed(kLetters1252Low, c);
  if (codePage != 437 && codePage != 850 && codePage != 865) return '.';
  if (c < 0x80 + sizeof kLettersDosFrom0x80 - 1) {
    if (codePage == 437 && (c == 0x9B || c == 0x9D)) return '.';
    return kLettersDosFrom0x80[c - 0x80];
  }
  return codePage == 850 ? listed(kLetters850High, c) : '.';
}

bool sameName(const std::string &a, const char *b) {
  const size_t n = strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    const char x = (char)((a[i] >= 'a' && a[i] <= 'z') ? a[i] - 32 : a[i]);
    const char y = (char)((b[i] >= 'a' && b[i] <= 'z') ? b[i] - 32 : b[i]);
    if (x != y) return false;
  }
  return true;
}

int sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

}  // namespace

PdxKeyOrder::PdxKeyOrder(const std::vector<PdxKeyField> &fields, uint32_t recordSize, TextOrder text,
                         uint16_t codePage)
    : fields_(fields), recordSize_(recordSize), text_(text) {
  usable_ = !fields_.empty();
  for (const PdxKeyField &f : fields_) {
    if (f.width == 0 || f.offset > recordSize_ || f.width > recordSize_ - f.offset) usable_ = false;
    if (f.type == pdx::kTypeAlpha && text_ != TextOrder::Bytes) foldsText_ = true;
  }
  // ASCII keeps its order with the small letters on their capitals; the upper half follows it,
  // but for the letters of the code page, which go to their base letter.
  const uint16_t z = 'Z' * 4;
  for (uint32_t c = 0; c < 256; ++c) {
    uint16_t w = (uint16_t)(c >= 'a' && c <= 'z' ? (c - 32) * 4 : c * 4);
    if (c >= 0x80) {
      const char l = letterOf((uint8_t)c, codePage);
      const bool nordic = text_ == TextOrder::FoldedNordic;
      if (l >= 'A' && l <= 'Z') w = (uint16_t)(l * 4);
      else if (l == '1') w = nordic ? (uint16_t)(z + 1) : (uint16_t)('A' * 4);
      else if (l == '2') w = nordic ? (uint16_t)(z + 2) : (uint16_t)('O' * 4);
      else if (l == '3') w = nordic ? (uint16_t)(z + 3) : (uint16_t)('A' * 4);
      else w = (uint16_t)(0x200 + c);
    }
    weights_[c] = w;
  }
}

PdxKeyOrder::TextOrder PdxKeyOrder::textOrderOf(const std::string &sortOrderName) {
  static const char *const kInternational[] = {"intl", "ANSIINTL", "ANSII850"};
  static const char *const kNordic[] = {"nordan", "nordan40"};
  for (const char *n : kNordic)
    if (sameName(sortOrderName, n)) return TextOrder::FoldedNordic;
  for (const char *n : kInternational)
    if (sameName(sortOrderName, n)) return TextOrder::Folded;
  return TextOrder::Bytes;
}

PdxKeyOrder PdxKeyOrder::forTable(const PdxFieldList &fields, uint32_t keyFieldCount, uint32_t recordSize,
                                  const std::string &sortOrderName, uint16_t codePage) {
  std::vector<PdxKeyField> keys;
  bool placed = keyFieldCount >= 1 && keyFieldCount <= fields.size();
  for (uint32_t i = 0; placed && i < keyFieldCount; ++i) {
    const PdxField &f = fields[i];
    if (f.start < pdx::kFirstFieldStart) placed = false;
    else keys.push_back(PdxKeyField{f.type, f.start - pdx::kFirstFieldStart, f.len});
  }
  if (!placed) keys.clear();  // an unusable order
  return PdxKeyOrder(keys, recordSize, textOrderOf(sortOrderName), codePage);
}

int PdxKeyOrder::compareFolded(const uint8_t *a, const uint8_t *b) const {
  for (const PdxKeyField &f : fields_) {
    const uint8_t *x = a + f.offset, *y = b + f.offset;
    if (f.type != pdx::kTypeAlpha) {
      const int c = memcmp(x, y, f.width);
      if (c != 0) return sign(c);
      continue;
    }
    for (uint32_t i = 0; i < f.width; ++i) {
      const uint16_t wx = weight(x[i]), wy = weight(y[i]);
      if (wx != wy) return wx < wy ? -1 : 1;
    }
  }
  return 0;
}

int PdxKeyOrder::compare(const uint8_t *a, const uint8_t *b) const {
  if (!usable_) return 0;
  if (foldsText_) {
    const int c = compareFolded(a, b);
    if (c != 0) return c;
  }
  for (const PdxKeyField &f : fields_) {
    const int c = memcmp(a + f.offset, b + f.offset, f.width);
    if (c != 0) return sign(c);
  }
  return 0;
}

bool PdxKeyOrder::sameKey(const uint8_t *a, const uint8_t *b) const {
  if (!usable_) return false;
  for (const PdxKeyField &f : fields_)
    if (memcmp(a + f.offset, b + f.offset, f.width) != 0) return false;
  return true;
}

// The key's first 64 bits in the order's own terms: its bytes, or in a folded order a unit of 16
// bits a byte (a text byte's weight, another byte's value). Keys whose prefixes differ compare as
// their prefixes do, so that a sort looks at the records only to settle equal prefixes.
uint64_t PdxKeyOrder::prefixOf(const uint8_t *record) const {
  const unsigned bits = foldsText_ ? 16 : 8;
  uint64_t prefix = 0;
  unsigned filled = 0;
  for (const PdxKeyField &f : fields_) {
    const bool text = foldsText_ && f.type == pdx::kTypeAlpha;
    for (uint32_t i = 0; i < f.width; ++i) {
      const uint8_t c = record[f.offset + i];
      prefix = (prefix << bits) | (text ? weight(c) : c);
      filled += bits;
      if (filled == 64) return prefix;
    }
  }
  return prefix << (64 - filled);
}

std::vector<uint32_t> PdxKeyOrder::sortedOrder(const uint8_t *records, uint32_t count) const {
  std::vector<uint32_t> order(count);
  for (uint32_t i = 0; i < count; ++i) order[i] = i;
  if (!usable_ || records == nullptr) return order;
  struct Item {
    uint64_t prefix;
    uint32_t index;
  };
  const size_t size = recordSize_;
  std::vector<Item> items(count);
  for (uint32_t i = 0; i < count; ++i) items[i] = Item{prefixOf(records + (size_t)i * size), i};
  std::stable_sort(items.begin(), items.end(), [&](const Item &x, const Item &y) {
    if (x.prefix != y.prefix) return x.prefix < y.prefix;
    return compare(records + (size_t)x.index * size, records + (size_t)y.index * size) < 0;
  });
  for (uint32_t i = 0; i < count; ++i) order[i] = items[i].index;
  return order;
}

bool PdxKeyOrder::strictlyAscending(const uint8_t *records, uint32_t count) const {
  if (!usable_ || records == nullptr) return count <= 1;
  for (uint32_t i = 1; i < count; ++i)
    if (compare(records + (size_t)(i - 1) * recordSize_, records + (size_t)i * recordSize_) >= 0) return false;
  return true;
}

PdxKeyOrder::Arrangement PdxKeyOrder::arrange(const uint8_t *records, uint32_t count) const {
  Arrangement out;
  const std::vector<uint32_t> order = sortedOrder(records, count);
  if (!usable_ || records == nullptr) {
    out.kept = order;
    return out;
  }
  // Records of one key lie side by side in the sorted order, the first of them first.
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t r = order[i];
    if (!out.kept.empty() && sameKey(records + (size_t)out.kept.back() * recordSize_, records + (size_t)r * recordSize_))
      out.repeats.push_back(r);
    else
      out.kept.push_back(r);
  }
  std::sort(out.repeats.begin(), out.repeats.end());
  return out;
}
