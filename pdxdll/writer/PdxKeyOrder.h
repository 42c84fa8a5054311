// The order of a keyed table's records: by their key fields (the table's first fields), compared
// as the table stores them.
//
// A value of any type but text is stored so that its bytes sort as its values do (big-endian,
// the sign bit flipped, a negative float's bits all inverted, a blank as zeros below every
// value), so those fields compare bytewise. A text field (alpha) compares by the table's sort
// order:
//   - "ascii", "DBWINUS0" (a real table of it keeps "Kkk" before "blank") and any order this
//     file does not know: bytewise, the zero padding after a shorter text sorting it first;
//   - an international order ("intl", "ANSIINTL", "ANSII850", and the Nordic "nordan" and
//     "nordan40"): first by each byte's letter with case and accents folded (the letters of
//     the table's code page above 127 as their base letter: 1252 and the DOS pages 437, 850
//     and 865; other code pages keep their bytes, after every ASCII character), a Nordic order
//     putting its three letters after Z; only then, when every key field ties, by the bytes
//     themselves. It approximates a dictionary order and never makes two different keys equal.
// Two records have the same key exactly when their key bytes are equal, whatever the order:
// that is the repeat a keyed table cannot hold.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "PdxField.h"

// A key field: its type code, and where its bytes lie in a record.
struct PdxKeyField {
  uint32_t type = 0;
  uint32_t offset = 0;  // from the record's first byte
  uint32_t width = 0;   // bytes in the record
};

class PdxKeyOrder {
 public:
  enum class TextOrder { Bytes, Folded, FoldedNordic };

  // An order over records of recordSize bytes. Fields that do not lie inside the record make
  // the order unusable (usable() false; it then compares nothing).
  PdxKeyOrder(const std::vector<PdxKeyField> &fields, uint32_t recordSize, TextOrder text, uint16_t codePage);

  // The order of a table: its first keyFieldCount fields (PdxField start counts from the
  // block, 6 for the first field), its sort order's name and code page.
  static PdxKeyOrder forTable(const PdxFieldList &fields, uint32_t keyFieldCount, uint32_t recordSize,
                              const std::string &sortOrderName, uint16_t codePage);
  static TextOrder textOrderOf(const std::string &sortOrderName);

  bool usable() const { return usable_; }
  uint32_t recordSize() const { return recordSize_; }

  // Below 0, 0 or above 0 as record a's key sorts before, with or after record b's; each points
  // at recordSize() readable bytes. 0 exactly when the key bytes are equal.
  int compare(const uint8_t *a, const uint8_t *b) const;
  bool sameKey(const uint8_t *a, const uint8_t *b) const;

  // Over count records back to back (count * recordSize() bytes):
  // the records' indexes in key order, records of the same key in their own order;
  std::vector<uint32_t> sortedOrder(const uint8_t *records, uint32_t count) const;
  // whether every record's key sorts after the one before it (in order, no key twice);
  bool strictlyAscending(const uint8_t *records, uint32_t count) const;

  // The records to keep, in key order, and those whose key repeats an earlier record's (the
  // first record of a key is kept, the others are its repeats), in their own order.
  struct Arrangement {
    std::vector<uint32_t> kept;
    std::vector<uint32_t> repeats;
  };
  Arrangement arrange(const uint8_t *records, uint32_t count) const;

 private:
  int compareFolded(const uint8_t *a, const uint8_t *b) const;
  uint64_t prefixOf(const uint8_t *record) const;
  uint16_t weight(uint8_t c) const { return weights_[c]; }

  std::vector<PdxKeyField> fields_;
  uint32_t recordSize_;
  TextOrder text_;
  bool usable_ = true;
  bool foldsText_ = false;  // some key field is text and the order folds it
  uint16_t weights_[256];   // a text byte's weight in a folded order
};
