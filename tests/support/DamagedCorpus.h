// A corpus of damaged tables: the hostile input that every build must repair without a crash, a
// hang or harm, and the seeds of the fuzz targets.
//
// Bases are healthy tables. The tests' builder writes tables of every version, block size and
// field type it knows, from empty to several hundred records, some with a .VAL and a .MB file
// beside them; the real tables of the fixtures folder come with their sibling files. Every damage
// of the list in DamagedCorpus.cpp is applied to a copy of every base it fits, alone or a few at
// once:
//   header    zeroed or randomised, descriptors lost, recordSize wrong, impossible geometry,
//             names without terminators
//   chain     cut, linked beyond the file, looping back or onto itself, wrong back links
//   blocks    overwritten with zeros, noise or 0xFF, impossible last-record offsets
//   length    cut short inside the header, at a block header, mid-block; grown by noise
//   values    impossible dates, logicals, times and numbers, texts without terminators
//   siblings  the .VAL and the .MB zeroed, randomised, cut short, emptied, overwritten
//   witnesses beside a third of the bases with records, its header lost (the first 2048 bytes, or
//             the fixed part and descriptors only): the .VAL or .PX of another table, ones cut
//             short, ones whose lengths or counts lie (a base without them gets its own first)
// A case is made afresh from its base with a seed taken from its name, so the same cases come out
// on every platform and in the same order, and any one of them can be made alone.
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

#include "TestSupport.h"

namespace pdxtest {

struct CorpusFile {
  std::string name;  // the file's name in the case's folder
  Bytes bytes;
};

struct CorpusCase {
  std::string name;               // "<base>/<damage>": letters, digits, '-', '_' and one '/'
  std::vector<CorpusFile> files;  // the table first, then its siblings
};

class DamagedCorpus {
 public:
  // The builder's tables, and with realTables the real tables of both sets of tests/fixtures
  // (their manifests cannot be read: it throws).
  explicit DamagedCorpus(bool realTables);
  ~DamagedCorpus();
  DamagedCorpus(const DamagedCorpus &) = delete;
  DamagedCorpus &operator=(const DamagedCorpus &) = delete;

  size_t size() const { return entries_.size(); }
  const std::string &name(size_t i) const { return entries_[i].name; }
  CorpusCase make(size_t i) const;
  // The base case i is made from.
  size_t baseOf(size_t i) const { return entries_[i].base; }

  // The healthy tables the cases are made from.
  size_t baseCount() const;
  CorpusCase base(size_t b) const;

 private:
  struct Base;
  struct Entry {
    size_t base;
    size_t damage;
    std::string name;
  };
  std::vector<Base *> bases_;
  std::vector<Entry> entries_;
};

}  // namespace pdxtest
