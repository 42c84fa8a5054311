// The files that belong with a table sit beside it under its base name: the memo file (.MB) and
// the validity-check file (.VAL) and the indexes (.PX, .Xnn, .Ynn). A table engine on a case-blind file system finds them in any
// case, and so does this.
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

// The file in the source's folder named like the source with extension (".mb", ".val") in
// place of its own, compared without regard to case. Empty when there is none.
std::string PdxFindSibling(const char *sourcePath, const char *extension);
// The files in the source's folder named like the source with an extension that begins with
// extensionStart and has more characters after it (".x" and 2 for the .X00 to .XFF of the
// secondary indexes), in any case; sorted by name.
std::vector<std::string> PdxFindSiblings(const char *sourcePath, const char *extensionStart, size_t more);

// True when candidate is a file of the source table's set, or would be once made: in the
// source's folder, with the source's base name in any case and one of the set's extensions
// (.DB, .VAL, .MB, .PX, .TV, .FAM, and .Xnn, .Ynn with any two characters), or an existing file
// that is one of the set's existing files under another name (a link, another spelling of the
// path). Nothing of the set may be written by a repair of the table.
bool PdxIsOfTableSet(const char *candidate, const char *sourcePath);
