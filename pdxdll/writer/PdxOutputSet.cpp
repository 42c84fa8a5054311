#include "PdxOutputSet.h"

#include <stdio.h>

PdxOutputSet::~PdxOutputSet() {
  if (committed_) return;
  // The last made first: a copy inside lost/ goes before the table beside it.
  for (auto it = files_.rbegin(); it != files_.rend(); ++it) remove(it->c_str());
}

void PdxOutputSet::add(const std::string &path) {
  if (!path.empty()) files_.push_back(path);
}
