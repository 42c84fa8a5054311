// The witnesses that lie beside a table, read from their files: the validity-check file (.VAL),
// the primary index (.PX), the secondary indexes (.Xnn, .Ynn) and a template table that the user
// named. Each file is read whole (up
// to a bound) through the read-only file access, then handed to its reader; a file that cannot
// be read or understood is refused with an INFO record and the repair goes on without it.
#include "PdxWitnessFiles.h"

#include <string>
#include <vector>

#include "LLFile.h"
#include "PdxPathParts.h"
#include "PdxSiblingFile.h"
#include "logger.h"

namespace {

// A witness larger than this is not read: an index of a table of several GiB stays below it.
const uint64_t kMaxWitnessBytes = 64u * 1024 * 1024;

typedef bool (*Reader)(const uint8_t *, uint32_t, PdxSchemaWitness &, std::string &);

}  // namespace

bool PdxReadWitnessBytes(const std::string &path, std::vector<uint8_t> &bytes, std::string &why) {
  try {
    LLFile file(path.c_str());
    const uint64_t size = file.GetSize();
    if (size > kMaxWitnessBytes) {
      why = "larger than a witness can be";
      return false;
    }
    bytes.assign((size_t)size, 0);
    if (size && !file.Read(0, bytes.data(), (uint32_t)size)) {
      why = "cannot be read";
      return false;
    }
    file.Close();
    return true;
  } catch (...) {
    why = "cannot be opened";
    return false;
  }
}

namespace {

void readWitness(const std::string &path, const std::string &source, PdxSchemaWitness::Kind kind, Reader reader,
                 std::vector<PdxSchemaWitness> &out) {
  std::vector<uint8_t> bytes;
  std::string why;
  PdxSchemaWitness w;
  if (PdxReadWitnessBytes(path, bytes, why) && reader(bytes.data(), (uint32_t)bytes.size(), w, why)) {
    w.kind = kind;
    w.source = source;
    out.push_back(w);
    return;
  }
  gLog().InfoF("Structure: witness %s: refused, %s", source.c_str(), why.c_str());
}

}  // namespace

std::vector<PdxSchemaWitness> PdxReadWitnessFiles(const char *sourcePath, const std::string &templatePath) {
  std::vector<PdxSchemaWitness> out;
  if (!templatePath.empty()) {
    readWitness(templatePath, "template " + PdxFileNameOf(templatePath), PdxSchemaWitness::Kind::Template,
                pdxReadTemplate, out);
  }
  const std::string val = PdxFindSibling(sourcePath, ".val");
  if (!val.empty()) readWitness(val, PdxFileNameOf(val), PdxSchemaWitness::Kind::ValFile, pdxReadValSchema, out);
  const std::string px = PdxFindSibling(sourcePath, ".px");
  if (!px.empty()) readWitness(px, PdxFileNameOf(px), PdxSchemaWitness::Kind::PrimaryIndex, pdxReadIndex, out);
  for (const char *kind : {".x", ".y"}) {
    for (const std::string &index : PdxFindSiblings(sourcePath, kind, 2)) {
      readWitness(index, PdxFileNameOf(index), PdxSchemaWitness::Kind::SecondaryIndex, pdxReadIndex, out);
    }
  }
  return out;
}
