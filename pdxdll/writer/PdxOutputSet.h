// The result files of one repair call.
//
// Each file is written whole under its temporary name and handed to the set (name), which gives
// every one of them its own name only at commit, and then puts each folder's new entries on the
// disk: until then no file of the call stands under a result's name. A file of an optional kind
// (a secondary index, a view or family copy, the .VAL) that cannot take its name at commit is
// dropped with the files of its group, its loss told by its own records; a required one that
// cannot fails the commit. A call that ends without a commit that succeeded takes every file of
// it away again when the set goes, so that a call that fails leaves none of its results.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "PdxFailure.h"

class PdxOutputSet {
 public:
  // A file whole under its temporary name, which takes its final name at commit.
  struct Named {
    std::string temporary, final;
    std::string kind = "outfile";  // the first words of a failed naming's record ("<kind> rename error")
    bool optional = false;         // its loss fails nothing
    int group = 0;                 // optional files that stand or fall together; 0: alone
    // The records of its loss (of an optional file), or of its failure (a required one) ahead
    // of the call's ERROR record; none when empty.
    std::function<void(const PdxFailure &)> lost;
  };

  PdxOutputSet() = default;
  // Removes every file of the set, unless its commit succeeded.
  ~PdxOutputSet();
  PdxOutputSet(const PdxOutputSet &) = delete;
  PdxOutputSet &operator=(const PdxOutputSet &) = delete;

  // A result of the call standing under its own name already; an empty path adds nothing.
  void add(const std::string &path);
  // A file to be named at commit.
  void name(Named file);
  // A number for a new group of files.
  int newGroup() { return ++groups_; }
  // A file handed to name that is no result after all (by its final name): removed now.
  void withdraw(const std::string &final);
  // Names every file handed to name, in the order handed, and puts the folders' entries on the
  // disk. False when a required file could not take its name or a folder's entries could not be
  // put on the disk: failure() then says which and why, and the set removes all it holds.
  bool commit();
  const PdxFailure &failure() const { return failure_; }

 private:
  // Gives file its name; false, with failure_ set, when it cannot.
  bool nameOne(const Named &file);
  // Drops the files of group that took their names already.
  void dropGroup(int group);
  // Puts the entries of every folder a file was named in on the disk, each folder once; false,
  // with failure_ set, when that fails.
  bool flushFolders();

  std::vector<std::string> files_;  // standing under their names
  std::vector<Named> pending_;
  std::vector<Named> named_;  // those that took their names at commit
  std::vector<int> droppedGroups_;
  int groups_ = 0;
  PdxFailure failure_;
  bool committed_ = false;
};
