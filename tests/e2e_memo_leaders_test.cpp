// The memo leaders of records from a damaged block: one of a sound form that points nowhere in the
// memo file (past its end, at a block of another kind, at no entry) sets its record aside; in a sound block the
// record stays and only its value is cut. And the memo file beside the repaired table is new:
// its values behind leaders rewritten to point into it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RepairRun.h"
#include "TableWalk.h"
#include "TestSupport.h"

using pdxtest::Bytes;

namespace {

const uint32_t kRecords = 300, kPerBlock = 10;

// A leader: offset word, length, modification number.
Bytes leader(uint32_t offset, uint32_t length, uint16_t modification) {
  Bytes b(10, 0);
  pdxtest::putLe32(b, 0, offset);
  pdxtest::putLe32(b, 4, length);
  pdxtest::putLe16(b, 8, modification);
  return b;
}

// A note held whole in the record (10 bytes before the leader), as engines keep short ones.
Bytes shortNote(uint32_t i) {
  const std::string text = "note " + std::to_string(i);
  Bytes b = pdxtest::encodeAlpha(text, 10);
  const Bytes l = leader(0, (uint32_t)text.size(), 0);
  b.insert(b.end(), l.begin(), l.end());
  return b;
}

// A memo file of its header block and one block of small values (kind 3) holding nothing.
Bytes memoFile() {
  Bytes m(8192, 0);
  m[1] = 1;
  m[4096] = 3;
  m[4097] = 1;
  return m;
}

struct Repaired {
  std::string log;
  size_t written = 0, setAside = 0;
};

// Repairs the table of kRecords records, record `planted` holding badLeader instead of its own,
// with the header of the block that holds it zeroed when damaged.
Repaired repairWith(const Bytes &badLeader, uint32_t planted, bool damaged) {
  pdxtest::TableBuilder tb;
  tb.blockSizeCode(1).recordsPerBlock(kPerBlock);
  tb.field(1, 12, "Name").field(4, 4, "Id").field(0x0C, 20, "Notes");
  for (uint32_t i = 0; i < kRecords; ++i) {
    Bytes note = shortNote(i);
    if (i == planted) std::copy(badLeader.begin(), badLeader.end(), note.begin() + 10);
    tb.values({pdxtest::encodeAlpha("name " + std::to_string(i % 37), 12), pdxtest::encodeLong((int32_t)i + 1), note});
  }
  Bytes table = tb.build();
  if (damaged) {
    const size_t block = tb.dataStart() + (size_t)(planted / kPerBlock) * tb.blockSize();
    std::fill(table.begin() + block, table.begin() + block + 6, 0);
  }
  pdxtest::ScratchDir dir;
  pdxtest::writeFile(dir.file("T.DB"), table);
  pdxtest::writeFile(dir.file("T.MB"), memoFile());
  const std::string log = dir.file("repair.log");
  const pdxtest::RepairRun run = pdxtest::runRepair(dir.file("T.DB"), dir.file("out"), log.c_str());
  Repaired r;
  EXPECT_EQ(run.code, 0);
  r.log = pdxtest::readText(log);
  if (run.table.empty()) return r;
  r.written = pdxtest::walkTable(pdxtest::readFile(run.table)).records.size();
  const std::string lost = run.subfolder + pdxtest::sep() + "lost" + pdxtest::sep() + "T.DB";
  if (pdxtest::fileExists(lost)) r.setAside = pdxtest::walkTable(pdxtest::readFile(lost)).records.size();
  EXPECT_TRUE(pdxtest::fileExists(run.subfolder + pdxtest::sep() + "T.MB"));
  return r;
}

TEST(MemoLeaders, ARecordOfADamagedBlockWhoseLeaderPointsNowhereIsSetAside) {
  struct Case {
    const char *what;
    Bytes leader;
  };
  const Case cases[] = {
      {"a value in blocks of its own past the file's end", leader(5 * 4096 | 0xFF, 500, 1)},
      {"a value of its own in a block of small values", leader(4096 | 0xFF, 500, 1)},
      {"an entry past the entry table", leader(4096 | 80, 40, 1)},
  };
  const uint32_t planted = 153;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const Repaired inDamaged = repairWith(c.leader, planted, true);
    EXPECT_EQ(inDamaged.written, kRecords - 1);
    EXPECT_EQ(inDamaged.setAside, 1u);
    EXPECT_NE(inDamaged.log.find("memo leader outside the memo file"), std::string::npos);
    // In a sound block the record stays; its value, gone, is cut to the part the record holds.
    const Repaired inSound = repairWith(c.leader, planted, false);
    EXPECT_EQ(inSound.written, kRecords);
    EXPECT_EQ(inSound.setAside, 0u);
    EXPECT_NE(inSound.log.find("Memo: " + std::to_string(kRecords - 1) + " values kept whole, 1 cut, 0 lost"),
              std::string::npos);
  }
  // A leader of a value held in the record, in the damaged block: the block's records all stay.
  const Bytes own = shortNote(planted);
  const Repaired sound = repairWith(Bytes(own.begin() + 10, own.end()), planted, true);
  EXPECT_EQ(sound.written, kRecords);
  EXPECT_EQ(sound.setAside, 0u);
}

}  // namespace
