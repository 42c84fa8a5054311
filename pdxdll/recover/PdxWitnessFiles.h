// The witnesses of a table's structure that lie beside it, read from their files.
#pragma once

#include <string>
#include <vector>

#include "PdxWitness.h"

// The template table at templatePath (none when empty), then the source's validity-check file,
// its primary index and its secondary indexes, found beside it in any case; those that could be
// read, in that order.
std::vector<PdxSchemaWitness> PdxReadWitnessFiles(const char *sourcePath, const std::string &templatePath);
