// The witnesses of a table's structure that lie beside it, read from their files.
#pragma once

#include <string>
#include <vector>

#include "PdxWitness.h"

// The template table at templatePath (none when empty), then the source's validity-check file,
// its primary index and its secondary indexes, found beside it in any case; those that could be
// read, in that order.
std::vector<PdxSchemaWitness> PdxReadWitnessFiles(const char *sourcePath, const std::string &templatePath);

// The bytes of the witness file at path, read whole; false, with why, when it cannot be opened or
// read or is larger than a witness can be.
bool PdxReadWitnessBytes(const std::string &path, std::vector<uint8_t> &bytes, std::string &why);
