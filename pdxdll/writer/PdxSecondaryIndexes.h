// The secondary indexes of a keyed table, written anew beside its repaired table: every .Xnn and
// .XGn file beside the source (in any case) is read for its definition, and the index is built
// from the repaired table's records; its .X and .Y files are each written under a temporary name
// and renamed when whole, with the source files' own extensions. Each file written is logged
// ("Output: secondary index <path>"); an index that is not written is logged with why
// ("Output: secondary index <name> not written: <why>"): a definition that cannot be read or
// does not fit the repaired table, a .Y file without its .X file, or a failed write (after the
// ERROR record; what was written of that index is removed).
#pragma once

#include <string>
#include <vector>

#include "PdxOutputSet.h"

class PdxSecondaryIndexes {
 public:
  // sourcePath: the table repaired; tablePath: its repaired table, keyed, under its own name,
  // whose bytes are read at readPath (its temporary name while set holds it). With a set, the
  // files written take their names at its commit: an index whose .X or .Y file cannot is
  // dropped whole, and logged as not written.
  PdxSecondaryIndexes(const char *sourcePath, const std::string &tablePath, const std::string &readPath,
                      PdxOutputSet *set = nullptr);

  // Never throws: out of memory, what was written is removed and every index is logged as not
  // written.
  void write();
  // Logs every secondary index beside the source as not written, for why (a table written
  // without its key has none).
  static void leaveAll(const char *sourcePath, const std::string &why);

  // The files written, in the order written.
  const std::vector<std::string> &written() const { return written_; }

 private:
  void writeAll();
  // One file under its temporary name, named at once or, with a set, at its commit in the group
  // of its index (whose .X file at beside); false after the ERROR record.
  bool writeFile(const std::string &path, const std::vector<uint8_t> &bytes, int group, const std::string &beside);
  // Removes a file written (or withdraws it from the set).
  void removeWritten(const std::string &path);

  std::string source_;
  std::string table_;
  std::string read_;
  PdxOutputSet *set_;
  std::vector<std::string> written_;
};
