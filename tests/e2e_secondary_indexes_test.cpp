// Every real table with secondary indexes, repaired healthy with the command-line host's defaults
// (keyed output, the source's version): each .Xnn/.XGn file is written anew beside the repaired
// table with the source's definition (file type, fields, flags, a composite index's name) and the
// source's records, its block numbers naming the repaired table's blocks that hold the records;
// each .Ynn/.YGn names the .X file's blocks with their records and first keys. The .TV and .FAM
// files beside a source are copied unchanged. The figures: indexes rewritten with the source's
// records, and companions copied, with the misses named.
//
// The source's block numbers are not compared: an engine leaves them as they were when a later
// insert split a block (Ligne_Devis.DB's old .XG files name block 1 for records of block 2), so
// they are checked against the repaired table instead.
#include <ctype.h>
#include <gtest/gtest.h>
#include <stdio.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "RealTables.h"
#include "RepairRun.h"
#include "TableWalk.h"
#include "TestSupport.h"

#ifdef PDX_SECONDARY_INDEXES_PXLIB
#include "PxlibSupport.h"
#endif

namespace {

using pdxtest::Bytes;

bool endsWithIgnoringCase(const std::string &name, const std::string &tail) {
  if (name.size() < tail.size()) return false;
  for (size_t i = 0; i < tail.size(); ++i)
    if (tolower((unsigned char)name[name.size() - tail.size() + i]) != tolower((unsigned char)tail[i])) return false;
  return true;
}

std::string extensionOf(const std::string &name) {
  const size_t dot = name.find_last_of('.');
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

// .X followed by two characters: a numbered (.X05) or composite (.XG0) index's table.
bool isIndexTable(const std::string &name) {
  const std::string ext = extensionOf(name);
  return ext.size() == 4 && (ext[1] == 'x' || ext[1] == 'X');
}

std::string partnerOf(const std::string &xName) {
  std::string y = xName;
  y[y.size() - 3] = y[y.size() - 3] == 'x' ? 'y' : 'Y';
  return y;
}

// What an index table's header defines: its file type, flags, fields and a composite's name.
struct Definition {
  uint8_t fileType = 0, flags = 0;
  std::vector<std::string> fields;  // "type:length name"
  std::string name;                 // after the sort order name, when the header holds one
  bool operator==(const Definition &o) const {
    return fileType == o.fileType && flags == o.flags && fields == o.fields && name == o.name;
  }
};

std::ostream &operator<<(std::ostream &os, const Definition &d) {
  os << "type " << (int)d.fileType << ", flags " << (int)d.flags << ", name '" << d.name << "', fields";
  for (const std::string &f : d.fields) os << " [" << f << "]";
  return os;
}

Definition definitionOf(const Bytes &file, const pdxtest::WalkedTable &t) {
  Definition d;
  d.fileType = file[0x04];
  d.flags = file[0x55];
  for (const pdxtest::WalkedField &f : t.fields)
    d.fields.push_back(std::to_string(f.type) + ":" + std::to_string(f.lenByte) + " " + f.name);
  const size_t n = t.fields.size();
  size_t p = 0x78 + 6 * n + 4 + (t.version == 12 ? 261 : 79);
  const size_t end = std::min<size_t>(pdxtest::walkLe16(file, 0x51), file.size());
  for (size_t i = 0; i < n && p < end; ++i) p += t.fields[i].name.size() + 1;
  p += 2 * n;
  while (p < end && file[p] != 0) ++p;  // the sort order name
  for (++p; p < end && file[p] != 0; ++p) d.name.push_back((char)file[p]);
  return d;
}

// The records of an index table without their last field, the block number.
std::vector<Bytes> withoutBlockNumbers(const std::vector<Bytes> &records) {
  std::vector<Bytes> out;
  for (const Bytes &r : records) out.push_back(Bytes(r.begin(), r.end() - 2));
  return out;
}

uint16_t entryNumber(const uint8_t *p) { return (uint16_t)(((p[0] << 8) | p[1]) ^ 0x8000); }

// "" when every record's block number names a block of the repaired table that holds a record
// with its key (the key is what follows the indexed fields), else the first that does not.
std::string blockNumbersMiss(const pdxtest::WalkedTable &index, const pdxtest::WalkedTable &table, uint32_t keyFields) {
  uint32_t keyLength = 0;
  for (uint32_t j = 0; j < keyFields; ++j) keyLength += table.fields[j].width;
  std::vector<std::set<Bytes>> keysOfBlock(table.fileBlocks + 1u);
  size_t r = 0;
  for (size_t i = 0; i < table.chain.size(); ++i)
    for (uint32_t k = 0; k < table.held[i]; ++k, ++r)
      keysOfBlock[table.chain[i]].insert(Bytes(table.records[r].begin(), table.records[r].begin() + keyLength));
  for (size_t i = 0; i < index.records.size(); ++i) {
    const Bytes &x = index.records[i];
    const uint16_t block = entryNumber(x.data() + x.size() - 2);
    const Bytes key(x.end() - 2 - keyLength, x.end() - 2);
    if (block == 0 || block > table.fileBlocks || keysOfBlock[block].count(key) == 0)
      return "record " + std::to_string(i) + " names block " + std::to_string(block);
  }
  return "";
}

struct YEntry {
  uint32_t block, records;
  Bytes key;
  bool operator==(const YEntry &o) const { return block == o.block && records == o.records && key == o.key; }
};

// The bottom entries of a .Y file, walked from its root down as many levels as it says; every
// upper entry's count must be the sum of its block's. Empty with why set when the tree breaks.
std::vector<YEntry> bottomOf(const Bytes &y, std::string &why) {
  std::vector<YEntry> out;
  const uint32_t entrySize = pdxtest::walkLe16(y, 0x00), headerSize = pdxtest::walkLe16(y, 0x02);
  const uint32_t blockSize = y[0x05] * 1024u, root = pdxtest::walkLe16(y, 0x1E), levels = y[0x20];
  if (levels == 0) return out;
  std::set<uint32_t> seen;
  struct Visit {
    uint32_t block, level, records;
  };
  std::vector<Visit> todo{{root, 1, 0}};
  while (!todo.empty()) {
    const Visit v = todo.back();
    todo.pop_back();
    const size_t base = headerSize + (size_t)(v.block - 1) * blockSize;
    if (v.block == 0 || !seen.insert(v.block).second || levels > 8 || base + blockSize > y.size()) {
      why = "block " + std::to_string(v.block) + " of the index cannot be walked";
      return {};
    }
    const uint32_t lro = pdxtest::walkLe16(y, base + 4);
    const uint32_t n = lro < blockSize ? lro / entrySize + 1 : 0;
    std::vector<Visit> below;
    uint32_t sum = 0;
    for (uint32_t e = 0; e < n; ++e) {
      const uint8_t *p = y.data() + base + 6 + e * entrySize;
      const YEntry entry{entryNumber(p + entrySize - 6), entryNumber(p + entrySize - 4), Bytes(p, p + entrySize - 6)};
      sum += entry.records;
      if (v.level < levels) {
        below.push_back({entry.block, v.level + 1, entry.records});
      } else {
        out.push_back(entry);
      }
    }
    if (v.level > 1 && sum != v.records) {
      why = "block " + std::to_string(v.block) + " holds other counts than its entry above";
      return {};
    }
    todo.insert(todo.end(), below.rbegin(), below.rend());
  }
  return out;
}

// "" when the .Y file's bottom level names each block of the .X file with its records and first key.
std::string namesItsBlocks(const Bytes &y, const pdxtest::WalkedTable &x) {
  std::string why;
  const std::vector<YEntry> got = bottomOf(y, why);
  if (!why.empty()) return why;
  std::vector<YEntry> want;
  size_t r = 0;
  for (size_t i = 0; i < x.chain.size(); ++i) {
    if (x.held[i] > 0) want.push_back({x.chain[i], x.held[i], Bytes(x.records[r].begin(), x.records[r].end() - 2)});
    r += x.held[i];
  }
  if (!(got == want)) return "its entries are not the .X file's blocks (" + std::to_string(got.size()) + " of " +
                             std::to_string(want.size()) + ")";
  return "";
}

#ifdef PDX_SECONDARY_INDEXES_PXLIB
void quiet(pxdoc_t *, int, const char *, void *) {}

// The .Y file's entries as pxlib reads a primary index (given the primary index's file type):
// "" when those of its bottom level are the .X file's blocks with their records, in order.
std::string pxlibNamesItsBlocks(Bytes y, const pdxtest::WalkedTable &x) {
  y[0x04] = 1;
  FILE *f = fmemopen(y.data(), y.size(), "rb");
  pxdoc_t *doc = PX_new2(quiet, nullptr, nullptr, nullptr);
  std::string failed;
  const bool open = f && doc && PX_open_fp(doc, f) == 0;
  if (!open) failed = "PX_open_fp";
  if (failed.empty() && PX_read_primary_index(doc) != 0) failed = "PX_read_primary_index";
  std::vector<std::pair<int, int>> got, want;
  const pxpindex_t *entries = failed.empty() ? (const pxpindex_t *)doc->px_data : nullptr;
  for (int i = 0; entries && i < doc->px_datalen; ++i)
    if (entries[i].level == 1) got.push_back({entries[i].blocknumber, entries[i].numrecords});
  for (size_t i = 0; i < x.chain.size(); ++i)
    if (x.held[i] > 0) want.push_back({x.chain[i], (int)x.held[i]});
  if (failed.empty() && got != want) failed = "other entries";
  if (entries) {
    for (int i = 0; i < doc->px_datalen; ++i) doc->free(doc, entries[i].data);
    doc->free(doc, doc->px_data);
    doc->px_data = nullptr;
  }
  if (open) PX_close(doc);
  if (doc) PX_delete(doc);
  if (f) fclose(f);
  return failed;
}
#endif

class HostDefaults {
 public:
  HostDefaults() {
    pdxtest::setEnv("QLCMN_KEYEDOUTPUT", "1");
    pdxtest::setEnv("QLCMN_KEEPVERSION", "1");
  }
  ~HostDefaults() {
    pdxtest::setEnv("QLCMN_KEYEDOUTPUT", nullptr);
    pdxtest::setEnv("QLCMN_KEEPVERSION", nullptr);
  }
};

// "" when the index beside the repaired table is the source's rewritten, else what differs.
std::string indexMiss(const pdxtest::RealTable &t, const std::string &xName, const pdxtest::RepairRun &run,
                      const pdxtest::WalkedTable &table) {
  const std::string folder = pdxtest::folderOf(t.localPath);
  const std::string out = run.subfolder + pdxtest::sep();
  if (!pdxtest::fileExists(out + xName) || !pdxtest::fileExists(out + partnerOf(xName))) return "not written";
  const Bytes source = pdxtest::readFile(pdxtest::fixturePath(folder + xName));
  const Bytes written = pdxtest::readFile(out + xName);
  const pdxtest::WalkedTable before = pdxtest::walkTable(source), after = pdxtest::walkTable(written);
  if (!after.error.empty() || after.loops || after.records.size() != after.headerRecords) return "its table cannot be walked";
  if (!(definitionOf(source, before) == definitionOf(written, after))) {
    std::ostringstream os;
    os << "another definition: " << definitionOf(written, after) << " for " << definitionOf(source, before);
    return os.str();
  }
  if (withoutBlockNumbers(after.records) != withoutBlockNumbers(before.records)) return "other records";
  const std::string blocks = blockNumbersMiss(after, table, pdxtest::walkLe16(pdxtest::readFile(run.table), 0x23));
  if (!blocks.empty()) return "block numbers: " + blocks;
  const Bytes y = pdxtest::readFile(out + partnerOf(xName));
  const std::string tree = namesItsBlocks(y, after);
  if (!tree.empty()) return partnerOf(xName) + ": " + tree;
  // Where the old .X file holds the same records in the same blocks, the old .Y names them alike.
  std::string why;
  const Bytes oldY = pdxtest::readFile(pdxtest::fixturePath(folder + partnerOf(xName)));
  if (after.records == before.records && after.chain == before.chain && !(bottomOf(y, why) == bottomOf(oldY, why)))
    return partnerOf(xName) + ": other entries than the old one's";
#ifdef PDX_SECONDARY_INDEXES_PXLIB
  const pxtest::PxRead px = pxtest::pxlibRead(out + xName);
  if (!px.failure.empty()) return "pxlib: " + px.failure;
  if (px.records != after.records) return "pxlib reads other records";
  const std::string pxTree = pxlibNamesItsBlocks(y, after);
  if (!pxTree.empty()) return partnerOf(xName) + " through pxlib: " + pxTree;
#endif
  return "";
}

TEST(RealSecondaryIndexes, EachIsRewrittenWithTheSourcesRecordsAndItsTreeNamesItsBlocks) {
  HostDefaults defaults;
  int indexes = 0, same = 0, tables = 0;
  std::vector<std::string> misses;
  for (const pdxtest::RealTable &t : pdxtest::realTables()) {
    std::vector<std::string> xs;
    for (const std::string &s : t.siblings)
      if (isIndexTable(s)) xs.push_back(s);
    if (xs.empty()) continue;
    SCOPED_TRACE(t.localPath);
    ++tables;
    pdxtest::ScratchDir dir;
    const std::string copy = pdxtest::copyRealTable(t, dir.path());
    const pdxtest::RepairRun run = pdxtest::runRepair(copy, dir.file("out"));
    ASSERT_EQ(run.code, 0);
    ASSERT_FALSE(run.table.empty());
    const pdxtest::WalkedTable table = pdxtest::walkTable(pdxtest::readFile(run.table));
    for (const std::string &x : xs) {
      ++indexes;
      const std::string miss = indexMiss(t, x, run, table);
      EXPECT_EQ(miss, "") << x;
      if (miss.empty()) {
        ++same;
      } else {
        misses.push_back(t.localPath + " " + x + ": " + miss);
      }
    }
  }
  printf("secondary indexes rewritten with the source's records: %d of %d (%d tables)\n", same, indexes, tables);
  for (const std::string &m : misses) printf("  miss: %s\n", m.c_str());
  EXPECT_GE(tables, 8);
  EXPECT_EQ(same, indexes);
}

TEST(RealCompanionFiles, TheViewAndFamilyFilesAreCopiedUnchanged) {
  HostDefaults defaults;
  int files = 0, copied = 0;
  for (const pdxtest::RealTable &t : pdxtest::realTables()) {
    std::vector<std::string> companions;
    for (const std::string &s : t.siblings)
      if (endsWithIgnoringCase(s, ".tv") || endsWithIgnoringCase(s, ".fam")) companions.push_back(s);
    if (companions.empty()) continue;
    SCOPED_TRACE(t.localPath);
    pdxtest::ScratchDir dir;
    const pdxtest::RepairRun run = pdxtest::runRepair(pdxtest::copyRealTable(t, dir.path()), dir.file("out"));
    ASSERT_EQ(run.code, 0);
    for (const std::string &c : companions) {
      ++files;
      const std::string out = run.subfolder + pdxtest::sep() + c;
      const bool same = pdxtest::fileExists(out) &&
                        pdxtest::readFile(out) == pdxtest::readFile(pdxtest::fixturePath(pdxtest::folderOf(t.localPath) + c));
      EXPECT_TRUE(same) << c;
      copied += same;
    }
  }
  printf(".TV and .FAM files copied unchanged: %d of %d\n", copied, files);
  EXPECT_GE(files, 8);
  EXPECT_EQ(copied, files);
}

}  // namespace
