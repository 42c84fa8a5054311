// The memo file of a table (.MB): memo, blob, formatted-memo, graphic and OLE values live there,
// the records only point into it. It goes along with the repaired table, unchanged.
#pragma once

#include <stdint.h>

#include <string>

class PdxOutputSet;

// The memo file beside the source: the source's base name with the extension .MB, in any case.
// Empty when there is none.
std::string PdxFindMemoFile(const char *sourcePath);

// Copies the source's memo file, when it has one, into folder (which ends in a separator) under
// its own name. True when there is none or the copy is complete; false after an ERROR record,
// with no partial copy left. The source's memo file is only read. With a set, the copy takes
// its name at the set's commit. With decipherKey (the memo file of a protected table that is
// written unprotected), the copy is deciphered by that key.
bool PdxCopyMemoFile(const char *sourcePath, const char *folder, PdxOutputSet *set = nullptr,
                     const uint32_t *decipherKey = nullptr);
