// Writes a table's secondary indexes in four steps: (1) the repaired table's header is read for
// its layout; (2) each .X file beside the source is read for its definition, and a .Y file
// without one is named; (3) the repaired table's blocks are read once, every record added to
// every index; (4) each index's two files are built and written.
#include "PdxSecondaryIndexes.h"

#include <stdio.h>

#include <memory>

#include "LLFile.h"
#include "PdxLayout.h"
#include "PdxOutputFile.h"
#include "PdxOutputNames.h"
#include "PdxPathParts.h"
#include "PdxSecondaryIndex.h"
#include "PdxSiblingFile.h"
#include "logger.h"
#include "pdx_files.h"
#include "platform.h"

namespace {

const uint32_t kMostHeaderBytes = 0xFFFF;

// The extension of a path with its dot ("" when it has none).
std::string extensionOf(const std::string &path) {
  const size_t dot = PdxExtensionAt(path);
  return dot == std::string::npos ? std::string() : path.substr(dot);
}

std::string withoutExtension(const std::string &path) {
  const std::string ext = extensionOf(path);
  return path.substr(0, path.size() - ext.size());
}

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The files beside the source of a kind of index file (".x" or ".y"): a numbered one's two hex
// digits (.X05, .X0A) or a composite one's G and hex digit (.XG0, .XGC), in any case; other
// files of such extensions (a .XLS) are none of the table's.
std::vector<std::string> indexFiles(const char *source, const char *kind) {
  std::vector<std::string> out;
  for (const std::string &path : PdxFindSiblings(source, kind, 2)) {
    const std::string ext = extensionOf(path);
    if (isHexDigit(ext[3]) && (isHexDigit(ext[2]) || ext[2] == 'g' || ext[2] == 'G')) out.push_back(path);
  }
  return out;
}

// An index on its way: where its files come from and go, and its builder once its definition
// was read.
struct Index {
  std::string xSource, ySource;  // beside the source; ySource empty when there is none
  std::string xTarget, yTarget;  // beside the repaired table
  std::unique_ptr<PdxSecondaryIndex> builder;
};

void notWritten(const std::string &name, const std::string &why) {
  gLog().InfoF("Output: secondary index %s not written: %s", name.c_str(), why.c_str());
}

// The first bytes of a file (at most limit), empty when it cannot be read.
std::vector<uint8_t> readStart(const std::string &path, uint32_t limit) {
  std::vector<uint8_t> bytes;
  try {
    LLFile in(path.c_str());
    const uint32_t size = in.GetSize32();
    bytes.resize(size < limit ? size : limit);
    if (!bytes.empty() && !in.Read(0, bytes.data(), (uint32_t)bytes.size())) bytes.clear();
    in.Close();
  } catch (...) {
    bytes.clear();
  }
  return bytes;
}

// Step 2: the indexes whose definitions fit the table; the others are logged.
std::vector<Index> indexesOf(const char *source, const std::string &table, const PdxTableShape &shape) {
  std::vector<Index> out;
  for (const std::string &x : indexFiles(source, ".x")) {
    Index index;
    index.xSource = x;
    const std::string ext = extensionOf(x);
    const std::string yExt = std::string(".") + (ext[1] == 'x' ? 'y' : 'Y') + ext.substr(2);
    index.ySource = PdxFindSibling(source, yExt.c_str());
    index.xTarget = withoutExtension(table) + ext;
    index.yTarget = withoutExtension(table) + (index.ySource.empty() ? yExt : extensionOf(index.ySource));
    const std::vector<uint8_t> bytes = readStart(x, kMostHeaderBytes);
    PdxSecondaryIndexDefinition definition;
    std::string why = bytes.empty() ? std::string("the file cannot be read") : std::string();
    const bool composite = ext[2] == 'g' || ext[2] == 'G';
    if (!bytes.empty() &&
        PdxSecondaryIndexDefinition::read(bytes.data(), (uint32_t)bytes.size(), composite, shape, definition, why)) {
      index.builder.reset(new PdxSecondaryIndex(shape, definition));
      out.push_back(std::move(index));
    } else {
      notWritten(PdxFileNameOf(x), why);
    }
  }
  for (const std::string &y : indexFiles(source, ".y")) {
    const std::string ext = extensionOf(y);
    const std::string xExt = std::string(".") + (ext[1] == 'y' ? 'x' : 'X') + ext.substr(2);
    if (PdxFindSibling(source, xExt.c_str()).empty()) notWritten(PdxFileNameOf(y), "no .X file beside it gives its definition");
  }
  return out;
}

// Step 3: every record of the table's blocks, added to every index.
bool addRecords(LLFile &table, const PdxTableShape &shape, std::vector<Index> &indexes) {
  std::vector<uint8_t> block(shape.blockSize);
  for (uint32_t b = 1; b <= shape.blocks; ++b) {
    const uint64_t at = (uint64_t)shape.headerSize + (uint64_t)(b - 1) * shape.blockSize;
    if (at + shape.blockSize > table.GetSize() || !table.Read((uint32_t)at, block.data(), shape.blockSize))
      return false;
    const uint32_t records =
        pdx::declaredRecords(pdx::blockHeaderAt(block.data()).lastRecordOffset, shape.recordSize, shape.blockSize);
    for (uint32_t i = 0; i < records; ++i) {
      const uint32_t offset = pdx::kBlockHeaderSize + i * shape.recordSize;
      if (offset + shape.recordSize > shape.blockSize) return false;
      for (Index &index : indexes) index.builder->add(block.data() + offset, b);
    }
  }
  return true;
}

}  // namespace

bool PdxSecondaryIndexes::writeFile(const std::string &path, const std::vector<uint8_t> &bytes, int group,
                                    const std::string &beside) {
  const std::string temporary = PdxTemporaryName(path);
  FILE *stream = PdxOpenForWriting(temporary.c_str());
  if (!stream) {
    gLog().ErrorF("outfile open error: %s: %s", path.c_str(), PdxSystemErrorText().c_str());
    return false;
  }
  PdxOutputFile out(stream, temporary.c_str(), bytes.size() > 1 ? bytes.size() : 1);
  if (set_) {
    PdxOutputSet::Named how;
    how.optional = true;
    how.group = group;
    const std::string name = PdxFileNameOf(beside);
    how.lost = [name](const PdxFailure &failure) {
      gLog().Error(failure.text().c_str());
      notWritten(name, "its file could not be written");
    };
    out.nameAtCommit(set_, how);
  }
  if (!out.append(bytes.data(), bytes.size()) || !out.finish()) {
    gLog().Error(out.failure().text().c_str());
    return false;
  }
  return true;
}

void PdxSecondaryIndexes::removeWritten(const std::string &path) {
  if (set_) {
    set_->withdraw(path);
  } else {
    DeleteFileA(path.c_str());
  }
}

PdxSecondaryIndexes::PdxSecondaryIndexes(const char *sourcePath, const std::string &tablePath,
                                         const std::string &readPath, PdxOutputSet *set)
    : source_(sourcePath ? sourcePath : ""), table_(tablePath), read_(readPath), set_(set) {}

void PdxSecondaryIndexes::leaveAll(const char *sourcePath, const std::string &why) {
  for (const char *kind : {".x", ".y"})
    for (const std::string &name : indexFiles(sourcePath, kind)) notWritten(PdxFileNameOf(name), why);
}

void PdxSecondaryIndexes::write() {
  gLog().Debug("S: PdxSecondaryIndexes::write()");
  try {
    writeAll();
  } catch (...) {
    gLog().Error("secondary indexes: out of memory");
    for (const std::string &path : written_) removeWritten(path);
    written_.clear();
    leaveAll(source_.c_str(), "out of memory");
  }
  gLog().Debug("F: PdxSecondaryIndexes::write()");
}

void PdxSecondaryIndexes::writeAll() {
  if (indexFiles(source_.c_str(), ".x").empty() && indexFiles(source_.c_str(), ".y").empty()) return;
  std::string why;
  PdxTableShape shape;
  // Step 1: the repaired table's layout; without it no index can be built.
  const std::vector<uint8_t> header = readStart(read_, kMostHeaderBytes);
  if (!PdxTableShape::read(header.data(), (uint32_t)header.size(), shape, why)) {
    leaveAll(source_.c_str(), why);
    return;
  }
  std::vector<Index> indexes = indexesOf(source_.c_str(), table_, shape);  // step 2
  bool read = indexes.empty();
  try {
    LLFile table(read_.c_str());
    read = read || addRecords(table, shape, indexes);  // step 3
    table.Close();
  } catch (...) {
    read = false;
  }
  // Step 4: each index whole, its .X file and then its .Y file, or none of it.
  for (Index &index : indexes) {
    std::vector<uint8_t> x, y;
    if (!read) why = "the repaired table could not be read back";
    if (!read || !index.builder->build(PdxFileNameOf(index.xTarget), PdxFileNameOf(index.yTarget), x, y, why)) {
      notWritten(PdxFileNameOf(index.xSource), why);
      continue;
    }
    const int group = set_ ? set_->newGroup() : 0;
    if (!writeFile(index.xTarget, x, group, index.xSource)) {
      notWritten(PdxFileNameOf(index.xSource), "its file could not be written");
      continue;
    }
    if (!writeFile(index.yTarget, y, group, index.xSource)) {
      removeWritten(index.xTarget);
      notWritten(PdxFileNameOf(index.xSource), "its file could not be written");
      continue;
    }
    for (const std::string *path : {&index.xTarget, &index.yTarget}) {
      written_.push_back(*path);
      gLog().InfoF("Output: secondary index %s", path->c_str());
    }
  }
}
