// The names area of a table header, read when the fixed part of the header may be lost.
//
// A header's names area is the table name (79 bytes, 261 in version 12), then n zero-terminated
// field names, then (versions 5 and up) n u16 field IDs and the zero-terminated sort-order
// name. Where it begins follows from the layout and n alone: the first name sits at 171 + 6n
// (versions 3 and 4), 203 + 6n (5 to 11) or 385 + 6n (12). The reading goes:
//   (1) every layout and every n from 1 to kMaxFields whose first name lies inside the bytes is
//       a candidate; n non-empty printable names of at most 25 bytes must follow from there;
//   (2) the candidate the header's own version byte and field count name is taken on its names;
//       any other must show its shape: names that differ ignoring case, distinct field IDs from
//       1 and a short printable sort-order name behind them (versions 5 and up), a plausible
//       table name before them (versions 3 and 4);
//   (3) of the candidates taken, the one with the most evidence wins; the header's facts (code
//       page, key field count, autoincrement value) and the field descriptors are then read
//       where their bytes look sound;
//   (4) with no whole area, its end may still stand (the field IDs and the sort-order name
//       behind the last names): it gives the field count, the IDs and the last names.
// A different n places the names 6 bytes a field further, and the three layouts lie in
// different residues modulo 6, so a wrong candidate starts inside the zero fill of the table
// name or inside a name, and runs into the IDs or the zero fill before it has n names.
#include <algorithm>
#include <string>
#include <vector>

#include "PdxWitness.h"
#include "PdxWitnessBytes.h"

namespace {

using pdxwitness::inside;
using pdxwitness::u16At;
using pdxwitness::u32At;

enum class Layout { Old, Middle, V12 };  // versions 3 and 4; 5 to 11 (and unknown bytes); 12
const Layout kLayouts[] = {Layout::Old, Layout::Middle, Layout::V12};

const uint32_t kMaxFields = 255;       // the most fields a table can have
const uint32_t kMaxNameBytes = 25;     // the longest field name
const uint32_t kMaxFieldId = 1024;     // restructured tables number their fields past n
const uint32_t kMaxSortOrderBytes = 31;
// No names area reaches past this: the first name of 255 fields in version 12, 255 names of
// 26 bytes, their IDs and a sort-order name.
const uint32_t kMaxAreaEnd = 385 + 6 * kMaxFields + kMaxFields * (kMaxNameBytes + 1) + 2 * kMaxFields +
                             kMaxSortOrderBytes + 1;

uint32_t firstNameBase(Layout l) { return l == Layout::Old ? 171 : l == Layout::Middle ? 203 : 385; }
uint32_t tableNameBytes(Layout l) { return l == Layout::V12 ? 261 : 79; }
uint32_t descriptorsAt(Layout l) { return l == Layout::Old ? pdx::kOldDescriptorStart : pdx::kDescriptorStart; }
bool hasIds(Layout l) { return l != Layout::Old; }

bool layoutOfVersion(uint32_t version, Layout &l) {
  if (version < 3 || version > 12) return false;
  l = version <= 4 ? Layout::Old : version == 12 ? Layout::V12 : Layout::Middle;
  return true;
}

// Where each zero-terminated run of bytes begins, for the first `size` bytes: the run at p is a
// name when it is not empty, ends in a zero inside the bytes, holds no control byte and is at
// most kMaxNameBytes long. Bytes above 126 are letters of the table's code page.
class NameRuns {
 public:
  NameRuns(const uint8_t *bytes, uint32_t size) : bytes_(bytes), size_(size), zeroAt_(size), controlAt_(size) {
    uint32_t zero = size, control = size;
    for (uint32_t p = size; p-- > 0;) {
      const uint8_t b = bytes[p];
      if (b == 0) zero = p;
      if ((b != 0 && b < 0x20) || b == 0x7F) control = p;
      zeroAt_[p] = zero;
      controlAt_[p] = control;
    }
  }

  // The length of the name at p, 0 when none lies there.
  uint32_t nameAt(uint32_t p, uint32_t maxBytes = kMaxNameBytes) const {
    if (p >= size_ || bytes_[p] == 0) return 0;
    const uint32_t end = zeroAt_[p];
    if (end >= size_ || end - p > maxBytes || controlAt_[p] < end) return 0;
    return end - p;
  }

  // A printable ASCII name at p (a sort-order or table name), its length or 0.
  uint32_t asciiNameAt(uint32_t p, uint32_t maxBytes) const {
    const uint32_t n = nameAt(p, maxBytes);
    for (uint32_t i = 0; i < n; ++i)
      if (bytes_[p + i] > 0x7E) return 0;
    return n;
  }

 private:
  const uint8_t *bytes_;
  uint32_t size_;
  std::vector<uint32_t> zeroAt_;     // first zero byte at or after p (size when none)
  std::vector<uint32_t> controlAt_;  // first control byte at or after p (size when none)
};

struct Candidate {
  Layout layout = Layout::Middle;
  uint32_t n = 0;
  std::vector<PdxWitnessField> fields;
  bool idsSound = false;
  std::string sortOrder;
  std::string tableName;
  int evidence = 0;
};

// n distinct IDs from 1 to kMaxFieldId at p.
bool idsAt(const uint8_t *bytes, uint32_t size, uint32_t p, uint32_t n, std::vector<PdxWitnessField> &fields) {
  if (!inside(size, p, 2ull * n)) return false;
  std::vector<bool> seen(kMaxFieldId + 1, false);
  for (uint32_t i = 0; i < n; ++i) {
    const uint16_t id = u16At(bytes, size, p + 2 * i);
    if (id == 0 || id > kMaxFieldId || seen[id]) return false;
    seen[id] = true;
  }
  for (uint32_t i = 0; i < n; ++i) fields[i].id = u16At(bytes, size, p + 2 * i);
  return true;
}

// No two names the same ignoring case, as no table has.
bool namesDistinct(const std::vector<PdxWitnessField> &fields) {
  std::vector<std::string> lowered;
  lowered.reserve(fields.size());
  for (const PdxWitnessField &f : fields) {
    std::string s = f.name;
    for (char &ch : s)
      if (ch >= 'A' && ch <= 'Z') ch = (char)(ch - 'A' + 'a');
    lowered.push_back(s);
  }
  std::sort(lowered.begin(), lowered.end());
  return std::adjacent_find(lowered.begin(), lowered.end()) == lowered.end();
}

// Reads the candidate of layout l with n fields; false when no names area of that shape lies
// there. ownHeader: the header's version byte and field count name this candidate.
bool readCandidate(const uint8_t *bytes, uint32_t size, const NameRuns &runs, Layout l, uint32_t n, bool ownHeader,
                   Candidate &c) {
  const uint32_t first = firstNameBase(l) + 6 * n;
  uint32_t p = first;
  for (uint32_t i = 0; i < n; ++i) {  // most candidates fail here: nothing is built before
    const uint32_t len = runs.nameAt(p);
    if (len == 0) return false;
    p += len + 1;
  }
  c.fields.assign(n, PdxWitnessField());
  for (uint32_t i = 0, q = first; i < n; ++i) {
    const uint32_t len = runs.nameAt(q);
    c.fields[i].name.assign((const char *)bytes + q, len);
    q += len + 1;
  }
  if (!ownHeader && !namesDistinct(c.fields)) return false;
  c.layout = l;
  c.n = n;
  const uint32_t tableAt = first - tableNameBytes(l);
  const uint32_t tableLen = runs.nameAt(tableAt, tableNameBytes(l) - 1);
  if (tableLen) c.tableName.assign((const char *)bytes + tableAt, tableLen);
  if (hasIds(l)) {
    c.idsSound = idsAt(bytes, size, p, n, c.fields);
    if (c.idsSound) {
      const uint32_t sortAt = p + 2 * n;
      const uint32_t sortLen = runs.asciiNameAt(sortAt, kMaxSortOrderBytes);
      if (sortLen) c.sortOrder.assign((const char *)bytes + sortAt, sortLen);
    }
    if (!c.idsSound) {
      for (PdxWitnessField &f : c.fields) f.id = 0;
    }
    if (!ownHeader && (!c.idsSound || c.sortOrder.empty())) return false;
  } else if (!ownHeader && c.tableName.empty()) {
    return false;
  }
  c.evidence = (ownHeader ? 4 : 0) + (c.idsSound ? 2 : 0) + (c.sortOrder.empty() ? 0 : 1) +
               (c.tableName.empty() ? 0 : 1);
  return true;
}

// The field descriptors of the chosen reading, when every one is a descriptor the format allows.
void readDescriptors(const uint8_t *bytes, uint32_t size, Layout l, PdxSchemaWitness &out) {
  const uint32_t at = descriptorsAt(l);
  const uint32_t n = (uint32_t)out.fields.size();
  if (n == 0 || !inside(size, at, 2ull * n)) return;
  for (uint32_t i = 0; i < n; ++i)
    if (!pdx::descriptorAllowed(bytes[at + 2 * i], bytes[at + 2 * i + 1])) return;
  for (uint32_t i = 0; i < n; ++i) {
    out.fields[i].type = bytes[at + 2 * i];
    out.fields[i].lengthByte = bytes[at + 2 * i + 1];
  }
  out.typed = true;
}

// The facts of the fixed part, each only where its bytes look sound.
void readFacts(const uint8_t *bytes, uint32_t size, const Candidate &c, bool versionAgrees, PdxSchemaWitness &out) {
  const uint16_t keys = u16At(bytes, size, pdx::kKeyFieldCountOffset);
  if (keys >= 1 && keys <= c.n) {
    out.hasKeyFieldCount = true;
    out.keyFieldCount = keys;
  }
  if (c.layout == Layout::Old) return;  // versions 3 and 4 keep neither of the others there
  const uint16_t codePage = u16At(bytes, size, pdx::kCodePageOffset);
  if (pdxwitness::codePageKnown(codePage)) {
    out.hasCodePage = true;
    out.codePage = codePage;
  }
  // The autoincrement value has no shape of its own: it is believed where the version byte
  // beside it survived.
  const uint32_t next = u32At(bytes, size, 0x49);
  if (versionAgrees && next != 0 && next < 0x80000000u) {
    out.hasAutoIncrement = true;
    out.autoIncrement = next;
  }
}

// The last IDs of a table that was never restructured (IDs 1 to n in order) with their start
// lost: a run of ascending IDs that ends in n, after zeros, before the sort-order name. It gives
// the field count alone.
bool readIdRun(const uint8_t *bytes, uint32_t size, const NameRuns &runs, PdxSchemaWitness &out) {
  const uint32_t kMinRun = 3;
  for (uint32_t sortAt = firstNameBase(Layout::Middle) + 6 + 2 * kMinRun; sortAt < size; ++sortAt) {
    if (bytes[sortAt - 1] != 0 || runs.asciiNameAt(sortAt, kMaxSortOrderBytes) < 2) continue;
    const uint16_t n = u16At(bytes, size, sortAt - 2);
    if (n < kMinRun || n > kMaxFields || sortAt < 2u * n) continue;
    uint32_t run = 1;
    while (run < n && u16At(bytes, size, sortAt - 2 * (run + 1)) == n - run) ++run;
    const uint32_t listAt = sortAt - 2 * n;
    if (run < kMinRun || run == n || listAt < firstNameBase(Layout::Middle)) continue;
    // Before the run nothing but the zeros of the damage, up to where the list began.
    bool zeros = true;
    for (uint32_t p = listAt; p < sortAt - 2 * run && zeros; ++p) zeros = bytes[p] == 0;
    if (!zeros) continue;
    out = PdxSchemaWitness();
    out.kind = PdxSchemaWitness::Kind::NamesArea;
    out.fields.assign(n, PdxWitnessField());
    for (uint32_t i = 0; i < n; ++i) out.fields[i].id = (uint16_t)(i + 1);
    out.sortOrder.assign((const char *)bytes + sortAt, runs.asciiNameAt(sortAt, kMaxSortOrderBytes));
    return true;
  }
  return false;
}

// The end of a names area whose start is lost (versions 5 and up): n field IDs and a sort-order
// name behind the last names. They give the field count and every ID; the names are read back
// from the IDs to where the bytes turn to zeros, the earliest of them left out, since the damage
// may have cut it. The area must still have room for n names after its first name's place.
bool readTail(const uint8_t *bytes, uint32_t size, const NameRuns &runs, PdxSchemaWitness &out) {
  const uint32_t earliest = firstNameBase(Layout::Middle) + 6;
  for (uint32_t q = earliest + 2; q + 2 < size; ++q) {
    if (bytes[q - 1] != 0 || bytes[q - 2] == 0 || u16At(bytes, size, q) == 0) continue;
    for (uint32_t n = 1; n <= kMaxFields && q + 2 * n < size; ++n) {
      const uint32_t sortAt = q + 2 * n;
      const uint16_t last = u16At(bytes, size, sortAt - 2);
      if (last == 0 || last > kMaxFieldId) break;  // the list cannot run on past this
      const uint32_t sortLen = runs.asciiNameAt(sortAt, kMaxSortOrderBytes);
      if (sortLen < 2) continue;
      std::vector<PdxWitnessField> fields(n);
      if (!idsAt(bytes, size, q, n, fields)) continue;
      if (firstNameBase(Layout::Middle) + 6 * n + 2 * n > q) continue;  // no room for n names
      // The names before the IDs, last first.
      std::vector<std::string> names;
      uint32_t end = q - 1;  // the zero that ends the last name
      while (names.size() < n && end > 0) {
        uint32_t start = end;
        while (start > 0 && bytes[start - 1] != 0) --start;
        const uint32_t len = runs.nameAt(start);
        if (start == end || len != end - start) break;
        names.emplace_back((const char *)bytes + start, len);
        if (start == 0) break;
        end = start - 1;
      }
      if (names.size() >= n || names.size() < 2) continue;  // a whole area is read as one
      names.pop_back();  // the earliest may be the end of a name the damage cut
      for (size_t i = 0; i < names.size(); ++i) fields[n - 1 - i].name = names[i];
      out = PdxSchemaWitness();
      out.kind = PdxSchemaWitness::Kind::NamesArea;
      out.fields = std::move(fields);
      out.named = false;
      out.sortOrder.assign((const char *)bytes + sortAt, sortLen);
      return true;
    }
  }
  return readIdRun(bytes, size, runs, out);
}

bool readNamesArea(const uint8_t *bytes, uint32_t size, PdxSchemaWitness &out, std::string &why) {
  if (bytes == nullptr || size <= firstNameBase(Layout::Old) + 6) {
    why = "shorter than a names area";
    return false;
  }
  const uint32_t scanned = size < kMaxAreaEnd ? size : kMaxAreaEnd;
  const NameRuns runs(bytes, scanned);
  Layout own = Layout::Middle;
  const bool versionKnown = layoutOfVersion(bytes[pdx::kFileVersionOffset], own);
  const uint16_t ownCount = u16At(bytes, size, pdx::kFieldCountOffset);

  Candidate best;
  bool found = false;
  for (Layout l : kLayouts) {
    for (uint32_t n = 1; n <= kMaxFields && firstNameBase(l) + 6 * n < scanned; ++n) {
      const bool layoutAgrees = versionKnown && l == own;
      Candidate c;
      if (!readCandidate(bytes, scanned, runs, l, n, layoutAgrees && n == ownCount, c)) continue;
      c.evidence += (layoutAgrees ? 1 : 0) + (n == ownCount ? 1 : 0);
      if (!found || c.evidence > best.evidence) best = std::move(c);
      found = true;
    }
  }
  if (!found) {
    if (readTail(bytes, scanned, runs, out)) return true;
    why = "no names area found";
    return false;
  }
  out = PdxSchemaWitness();
  out.kind = PdxSchemaWitness::Kind::NamesArea;
  out.fields = std::move(best.fields);
  out.named = true;
  out.tableName = best.tableName;
  out.sortOrder = best.sortOrder;
  readDescriptors(bytes, size, best.layout, out);
  readFacts(bytes, size, best, versionKnown && best.layout == own, out);
  return true;
}

}  // namespace

bool pdxReadNamesArea(const uint8_t *bytes, uint32_t size, PdxSchemaWitness &out, std::string &why) {
  try {
    return readNamesArea(bytes, size, out, why);
  } catch (...) {
    why = "out of memory";
    return false;
  }
}
