// Writes the damaged-table corpus (tests/support/DamagedCorpus.h) as files, or the seed corpus
// of the fuzz targets made from it.
//
//   make-corpus FOLDER           every case in a folder of its own, FOLDER/<base>/<damage>/,
//                                with the table and its siblings, for a host or a run by hand
//   make-corpus --seeds FOLDER   one folder of seeds per fuzz target (fuzz/FuzzInputs.h gives
//                                their formats): FOLDER/repair, filerecover, pass1, pass2,
//                                pass3, pass3_layout, FOLDER/val for the .VAL readers, and
//                                FOLDER/names, template and index for the witness readers
// Seeds are the healthy tables of every version, block size and field type the builder makes
// (with their headers, and primary indexes made for them, for the witness readers),
// a share of the damaged cases spread over the corpus, and the small real tables; none is longer
// than 64 KiB. The same command writes the same files.
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <exception>
#include <string>
#include <vector>

#include "DamagedCorpus.h"
#include "FuzzInputs.h"
#include "SiblingWriters.h"
#include "TestSupport.h"
#include "platform.h"

using pdxtest::Bytes;
using pdxtest::CorpusCase;
using pdxtest::CorpusFile;

namespace {

const size_t kMaxSeedBytes = 64 * 1024;
// Damaged cases taken as seeds of each target, spread over the corpus.
const size_t kDamagedSeeds = 400;

void makeFolder(const std::string &path) {
  for (size_t at = 1; at <= path.size(); ++at)
    if (at == path.size() || path[at] == '/' || path[at] == '\\') CreateDirectoryA(path.substr(0, at).c_str(), nullptr);
}

std::string safeName(const std::string &name) {
  std::string out;
  for (char c : name) out.push_back(c == '/' || c == '\\' ? '_' : c);
  return out;
}

bool endsWithIgnoringCase(const std::string &s, const char *tail) {
  const size_t n = strlen(tail);
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    char a = s[s.size() - n + i], b = tail[i];
    if (a >= 'a' && a <= 'z') a = (char)(a - 'a' + 'A');
    if (a != b) return false;
  }
  return true;
}

const CorpusFile *siblingOf(const CorpusCase &c, const char *extension) {
  for (size_t i = 1; i < c.files.size(); ++i)
    if (endsWithIgnoringCase(c.files[i].name, extension)) return &c.files[i];
  return nullptr;
}

// Where the first block inside the scan window lies, as the healthy table's header places its
// blocks; false when its block size is none of the format's.
bool geometryOf(const CorpusCase &healthy, size_t &sizeIndex, uint32_t &runStart, uint32_t &firstNumber) {
  const Bytes &t = healthy.files[0].bytes;
  if (t.size() < 6) return false;
  const uint32_t headerSize = (uint32_t)(t[2] | (t[3] << 8)), S = t[5] * 1024u;
  for (sizeIndex = 0; sizeIndex < pdxfuzz::kBlockSizeCount && pdxfuzz::kBlockSizes[sizeIndex] != S; ++sizeIndex) {
  }
  if (sizeIndex == pdxfuzz::kBlockSizeCount) return false;
  uint32_t k = 0;
  while (headerSize + k * S < 2048) ++k;
  runStart = headerSize + k * S - 2048;
  firstNumber = k + 1;
  return true;
}

class SeedWriter {
 public:
  explicit SeedWriter(const std::string &root) : root_(root) {}
  void put(const char *target, const std::string &name, const Bytes &bytes) {
    if (bytes.empty() || bytes.size() > kMaxSeedBytes) return;
    const std::string folder = root_ + "/" + target;
    makeFolder(folder);
    pdxtest::writeFile(folder + "/" + safeName(name), bytes);
    ++written_;
  }
  size_t written() const { return written_; }

 private:
  std::string root_;
  size_t written_ = 0;
};

// The seeds one table gives every target.
void seedsOf(SeedWriter &out, const CorpusCase &c, const CorpusCase &healthy) {
  const Bytes &table = c.files[0].bytes;
  out.put("repair", c.name, table);

  pdxfuzz::TableWithSiblings joined;
  joined.table = table;
  if (const CorpusFile *memo = siblingOf(c, ".MB")) {
    joined.hasMemo = true;
    joined.memo = memo->bytes;
  }
  if (const CorpusFile *val = siblingOf(c, ".VAL")) {
    joined.hasVal = true;
    joined.val = val->bytes;
    out.put("val", c.name, val->bytes);
  }
  if (const CorpusFile *px = siblingOf(c, ".PX")) out.put("index", c.name, px->bytes);
  out.put("filerecover", c.name, pdxfuzz::joinSiblings(joined));

  if (table.size() <= 2048) return;
  const Bytes window(table.begin() + 2048, table.begin() + (long)std::min(table.size(), 2048 + kMaxSeedBytes - 8));
  out.put("pass1", c.name, window);
  size_t sizeIndex = 0;
  uint32_t runStart = 0, firstNumber = 1;
  if (!geometryOf(healthy, sizeIndex, runStart, firstNumber)) return;
  Bytes run;
  pdxfuzz::putGeometry(run, sizeIndex, runStart, firstNumber);
  run.insert(run.end(), window.begin(), window.end());
  out.put("pass2", c.name, run);
  out.put("pass3", c.name, run);
}

// Recipes of every real layout under every header mode, in two block sizes, with a few damages.
void layoutSeeds(SeedWriter &out) {
  uint32_t x = 12345;
  for (size_t layout = 0; layout < pdxfuzz::kRealLayoutCount; ++layout) {
    for (uint8_t header = 0; header < pdxfuzz::kHeaderModeCount; ++header) {
      for (size_t s : {(size_t)1, (size_t)3}) {
        pdxfuzz::Recipe r;
        r.layout = layout;
        r.blockSizeIndex = s;
        r.header = (pdxfuzz::HeaderMode)header;
        r.fullBlocks = (layout + header) % 3 != 0;
        r.records = (uint32_t)(s == 1 ? 40 + layout * 7 : 300 + layout * 11);
        r.damage = (pdxfuzz::Damage)((layout + header + s) % pdxfuzz::kDamageCount);
        r.damagedBlock = (uint32_t)layout % 4;
        Bytes seed;
        pdxfuzz::putRecipe(seed, r);
        for (int i = 0; i < 256; ++i) {
          x = x * 1664525u + 1013904223u;
          seed.push_back((uint8_t)(x >> 24));
        }
        out.put("pass3_layout",
                "layout" + std::to_string(layout) + "-header" + std::to_string(header) + "-size" + std::to_string(s),
                seed);
      }
    }
  }
}

int writeSeeds(const std::string &root) {
  const pdxtest::DamagedCorpus corpus(true);
  SeedWriter out(root);
  for (size_t b = 0; b < corpus.baseCount(); ++b) {
    const CorpusCase healthy = corpus.base(b);
    seedsOf(out, healthy, healthy);
    // The witness readers' seeds of every version and block size: the header (its names area
    // with it), the whole table as a template, a primary index keyed on its first field.
    const Bytes &table = healthy.files[0].bytes;
    out.put("names", healthy.name, Bytes(table.begin(), table.begin() + (long)std::min<size_t>(table.size(), 8192)));
    out.put("template", healthy.name, table);
    if (!siblingOf(healthy, ".PX")) out.put("index", healthy.name, pdxtest::buildPrimaryIndex(table, 1));
  }
  const size_t step = corpus.size() > kDamagedSeeds ? corpus.size() / kDamagedSeeds : 1;
  for (size_t i = 0; i < corpus.size(); i += step) seedsOf(out, corpus.make(i), corpus.base(corpus.baseOf(i)));
  layoutSeeds(out);
  printf("wrote %u seeds into %s\n", (unsigned)out.written(), root.c_str());
  return 0;
}

int writeCases(const std::string &root) {
  const pdxtest::DamagedCorpus corpus(true);
  for (size_t i = 0; i < corpus.size(); ++i) {
    const CorpusCase c = corpus.make(i);
    const std::string folder = root + "/" + c.name;
    makeFolder(folder);
    for (const CorpusFile &f : c.files) pdxtest::writeFile(folder + "/" + f.name, f.bytes);
  }
  printf("wrote %u cases into %s\n", (unsigned)corpus.size(), root.c_str());
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  const bool seeds = argc == 3 && strcmp(argv[1], "--seeds") == 0;
  if (!(argc == 2 && argv[1][0] != '-') && !seeds) {
    fprintf(stderr, "Usage: make-corpus FOLDER\n       make-corpus --seeds FOLDER\n");
    return 2;
  }
  try {
    return seeds ? writeSeeds(argv[2]) : writeCases(argv[1]);
  } catch (const std::exception &e) {
    fprintf(stderr, "make-corpus: %s\n", e.what());
    return 1;
  }
}
