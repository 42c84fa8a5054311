// The files that belong with a table sit beside it under its base name: the memo file (.MB) and
// the validity-check file (.VAL). A table engine on a case-blind file system finds them in any
// case, and so does this.
#pragma once

#include <string>

// The file in the source's folder named like the source with extension (".mb", ".val") in
// place of its own, compared without regard to case. Empty when there is none.
std::string PdxFindSibling(const char *sourcePath, const char *extension);
