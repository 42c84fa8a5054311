// An output file made whole before it takes its name: written as "<name>.part" beside it, flushed,
// then renamed. An existing file under the name is refused, or with force replaced at the rename.
#pragma once

#include <stdio.h>

#include <string>

namespace pdxexport {

std::string joinPath(const std::string &folder, const std::string &name);
// True when something exists at path.
bool pathExists(const std::string &path);
// The temporary name of the output at target.
std::string temporaryName(const std::string &target);
// Why the target may not be written: it exists, and force is not given. Empty when it may.
std::string refusedOutput(const std::string &target, bool force);
// Refuses an existing target unless force; opens the temporary file.
bool openOutput(const std::string &target, bool force, std::string &temporary, FILE *&file, std::string &error);
// Flushes and closes file (which may be null when the temporary is written by other means) and
// gives the temporary the target's name; on failure the temporary is removed.
bool closeOutput(FILE *file, const std::string &temporary, const std::string &target, bool force, std::string &error);

}  // namespace pdxexport
