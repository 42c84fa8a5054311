// The memo values of one written table, taken from the source's memo file through the leaders of
// its records and written into a new one, each record's leader rewritten to point there: a value
// read whole (or salvaged from a block whose header is damaged) is copied, one that is gone keeps
// the part held in the record, which its leader then holds as the whole value.
//
// The table's blocks pass through rewriteBlock on their way out. Its records may be written twice
// (a keyed table written again in key order): a value met again by the same source leader keeps
// the place it was given, and each pass counts anew.
#pragma once

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "PdxMemoWriter.h"

class PdxMemoSource;

class PdxMemoRewrite {
 public:
  struct Counts {
    uint64_t whole = 0;     // values whole in the table (salvaged ones included)
    uint64_t salvaged = 0;  // of those, read from blocks whose header is damaged
    uint64_t cut = 0;       // values gone but for the part held in the record
    uint64_t lost = 0;      // values gone entirely (the record holds none of it)
  };
  // A field of the written record: its offset and width.
  struct MemoField {
    uint32_t offset, width, number;
  };

  // The new memo file is written at memoPath, or into memory when that is given; enciphered by
  // key unless it is 0.
  PdxMemoRewrite(PdxMemoSource &source, const std::string &memoPath, const std::vector<MemoField> &fields,
                 uint32_t recordSize, uint32_t blockSize, std::vector<uint8_t> *memory = nullptr, uint32_t key = 0);

  // Rewrites the leaders of the records of one written block (blockSize bytes, its header
  // telling how many records it holds).
  void rewriteBlock(uint8_t *block);
  // Whether the values' new places are remembered by their source leaders, for records written
  // again (on by default).
  void rememberPlaces(bool remember) { remember_ = remember; }
  // The table's records are written again from the first: the counts start anew.
  void beginPass();
  // Writes the memo file; false after an ERROR record.
  bool finish() { return writer_.finish(); }
  const PdxFailure &failure() const { return writer_.failure(); }
  void remove() { writer_.remove(); }
  void nameAtCommit(PdxOutputSet *set) { writer_.nameAtCommit(set); }
  void expectSize(uint64_t bytes) { writer_.expectSize(bytes); }
  const Counts &counts() const { return counts_; }
  const std::string &path() const { return writer_.path(); }
  // INFO records of the counts and of the first values not kept whole, each beginning with
  // prefix ("Memo: ").
  void log(const char *prefix) const;

 private:
  void rewriteField(uint8_t *field, const MemoField &f, uint32_t record);
  void note(const MemoField &f, uint32_t record, const std::string &text);

  PdxMemoSource &source_;
  PdxMemoWriter writer_;
  std::vector<MemoField> fields_;
  uint32_t recordSize_, blockSize_;
  // The new leader of each source leader already met, and whether its value was salvaged.
  struct Placed {
    uint8_t leader[10];
    bool salvaged;
  };
  std::map<std::string, Placed> placed_;
  bool remember_ = true;
  Counts counts_;
  uint32_t blocks_ = 0;  // blocks of this pass so far
  std::vector<std::string> notes_;
  uint64_t notesLeftOut_ = 0;
};
