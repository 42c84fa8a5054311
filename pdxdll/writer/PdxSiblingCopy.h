// The files beside a table that an application keeps with it and that hold nothing of its
// records: its view settings (.TV) and its family file (.FAM). They go along with the repaired
// table, unchanged.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <functional>
#include <string>

class PdxOutputSet;

// Copies the source's .TV and .FAM files, those it has (in any case), into folder (which ends in
// a separator) under their own names, each under a temporary name first and renamed when whole;
// logs "Output: view <path>" and "Output: family <path>". A copy that fails leaves nothing
// behind and is logged (the ERROR record with the path and the reason, then "Output: view not
// written: <why>"); the table stands without it. With a set, the copies take their names at its
// commit, and one that cannot is logged there in the same way.
void PdxCopyTableCompanions(const char *sourcePath, const char *folder, PdxOutputSet *set = nullptr);

// Copies the whole of the file source into the open stream out, in pieces; false after a failed
// read or write, with why ("the source could not be read", or the system's reason). Each piece
// passes through transform, when given, on its way (its size a multiple of 256 but for the last).
bool PdxCopyWholeFile(const std::string &source, FILE *out, std::string &why,
                      const std::function<void(uint8_t *, size_t)> &transform = nullptr);
