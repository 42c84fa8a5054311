// The result files of one repair call.
//
// Each file is added once it stands under its own name. A call that ends without commit takes
// every file added away again when the set goes, so that a call that fails leaves none of its
// results; commit keeps them all.
#pragma once

#include <string>
#include <vector>

class PdxOutputSet {
 public:
  PdxOutputSet() = default;
  // Removes every file added, unless the set was committed.
  ~PdxOutputSet();
  PdxOutputSet(const PdxOutputSet &) = delete;
  PdxOutputSet &operator=(const PdxOutputSet &) = delete;

  // A result of the call, standing under its own name; an empty path adds nothing.
  void add(const std::string &path);
  // The call is done: its files stay.
  void commit() { committed_ = true; }

 private:
  std::vector<std::string> files_;
  bool committed_ = false;
};
