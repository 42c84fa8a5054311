// What the command-line host tells of a repair's structure, read from the log that the library
// writes: a lost header is told as rebuilt with the fields of the table written, field for
// field; a template table named through the setting TemplateTable is heard of as a witness; a
// sound header is told as trusted; and only the records that the repair appended are read. What
// it tells of the records and the files written: the counts agree with the tables written, and
// the paths are theirs.
#include <stdio.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "RepairReport.h"
#include "RepairRun.h"
#include "StructureReport.h"
#include "TableWalk.h"
#include "TestSupport.h"

namespace {

using pdxtest::Bytes;

// The records a repair appends to a log that already holds those of an earlier one.
StructureReport repairAndRead(const std::string &table, const std::string &out, const std::string &log,
                              pdxtest::RepairRun &run) {
  pdxtest::writeText(log, "  INFO  | Structure: header trusted \n  INFO  | Structure: field 1: Old, type 0x01, 9 bytes \n");
  const long before = (long)pdxtest::readFile(log).size();
  run = pdxtest::runRepair(table, out, log.c_str());
  FILE *f = fopen(log.c_str(), "rb");
  if (!f) return StructureReport();
  StructureReport report;
  if (fseek(f, before, SEEK_SET) == 0) report = StructureReport::fromLog(f);
  fclose(f);
  return report;
}

class HostStructureE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    pdxtest::setEnv("QLCMN_TEMPLATETABLE", nullptr);
    pdxtest::setEnv("QLCMN_INI", dir_.file("none.ini").c_str());
  }
  void TearDown() override {
    pdxtest::setEnv("QLCMN_TEMPLATETABLE", nullptr);
    pdxtest::setEnv("QLCMN_INI", nullptr);
  }
  pdxtest::ScratchDir dir_;
};

TEST_F(HostStructureE2E, ALostHeaderIsToldAsRebuiltWithTheFieldsWritten) {
  const pdxtest::TableBuilder t = pdxtest::ordersTable();
  t.writeTo(dir_.file("TEMPLATE.DB"));
  Bytes lost = t.build();
  std::fill(lost.begin(), lost.begin() + 2048, (uint8_t)0);
  pdxtest::writeFile(dir_.file("ORDERS.DB"), lost);
  pdxtest::setEnv("QLCMN_TEMPLATETABLE", dir_.file("TEMPLATE.DB").c_str());

  pdxtest::RepairRun run;
  const StructureReport r = repairAndRead(dir_.file("ORDERS.DB"), dir_.file("out"), dir_.file("repair.log"), run);
  ASSERT_EQ(run.code, PDX_OK);
  ASSERT_FALSE(run.table.empty());
  EXPECT_EQ(r.header(), StructureReport::Header::Rebuilt);

  // The template reached the library through its setting and was weighed as a witness.
  bool template_ = false;
  for (const StructureReport::Witness &w : r.witnesses()) template_ = template_ || w.source == "template TEMPLATE.DB";
  EXPECT_TRUE(template_) << "no witness record of the template table";

  // The fields told are those of the table written, in its order.
  const pdxtest::WalkedTable written = pdxtest::walkTable(pdxtest::readFile(run.table));
  ASSERT_TRUE(written.error.empty()) << written.error;
  ASSERT_EQ(r.fields().size(), written.fields.size());
  for (size_t i = 0; i < written.fields.size(); ++i) {
    EXPECT_EQ(r.fields()[i].name, written.fields[i].name) << i;
    EXPECT_EQ(r.fields()[i].type, written.fields[i].type) << i;
    EXPECT_EQ(r.fields()[i].length, written.fields[i].width) << i;
  }
  const std::vector<std::string> lines = r.lines();
  ASSERT_GE(lines.size(), 2u + written.fields.size());
  EXPECT_EQ(lines[0], "Header: rebuilt from the data");
}

TEST_F(HostStructureE2E, ASoundHeaderIsToldAsTrusted) {
  pdxtest::ordersTable().writeTo(dir_.file("ORDERS.DB"));
  pdxtest::RepairRun run;
  const StructureReport r = repairAndRead(dir_.file("ORDERS.DB"), dir_.file("out"), dir_.file("repair.log"), run);
  ASSERT_EQ(run.code, PDX_OK);
  EXPECT_EQ(r.lines(), std::vector<std::string>{"Header: trusted"});
  EXPECT_EQ(r.fields().size(), 5u);
  EXPECT_EQ(r.fields()[0].name, "Customer");
}

// The record count in a table's header, -1 when it cannot be read.
long recordCount(const std::string &table) {
  const Bytes b = pdxtest::readFile(table);
  if (b.size() < 10) return -1;
  return (long)(b[6] | (b[7] << 8) | (b[8] << 16) | ((uint32_t)b[9] << 24));
}

std::string folderOf(const std::string &path) { return path.substr(0, path.find_last_of("/\\")); }

// The bundled sample, whose four damaged records are set aside: the counts the host reads are
// those of the two tables written, and the paths it reads are theirs.
TEST_F(HostStructureE2E, TheRecordsAndFilesToldAreThoseWritten) {
  const Bytes sample = pdxtest::readFile(std::string(PDX_SOURCE_DIR) + "/examples/SAMPLE.DB");
  ASSERT_FALSE(sample.empty());
  pdxtest::writeFile(dir_.file("SAMPLE.DB"), sample);
  const pdxtest::RepairRun run =
      pdxtest::runRepair(dir_.file("SAMPLE.DB"), dir_.file("out"), dir_.file("r.log").c_str());
  ASSERT_EQ(run.code, PDX_OK);
  ASSERT_FALSE(run.table.empty());
  const RepairReport r = RepairReport::fromLogText(pdxtest::readText(dir_.file("r.log")));
  ASSERT_TRUE(r.countsKnown());
  ASSERT_TRUE(r.announcedKnown());
  EXPECT_EQ(r.announced(), (unsigned long long)recordCount(dir_.file("SAMPLE.DB")));
  EXPECT_EQ((long)r.written(), recordCount(run.table));
  const std::string lost = folderOf(run.table) + "/lost/SAMPLE.DB";
  EXPECT_EQ((long)r.setAside(), recordCount(lost));
  EXPECT_EQ(r.setAside(), 4u);
  EXPECT_EQ(r.setAsideShown().size(), 4u);
  EXPECT_EQ(r.missing(), 0u);
  EXPECT_TRUE(r.incomplete());
  // The same files: the paths may be spelt otherwise.
  EXPECT_EQ(pdxtest::readFile(r.table()), pdxtest::readFile(run.table)) << r.table();
  EXPECT_EQ(pdxtest::readFile(r.lost()), pdxtest::readFile(lost)) << r.lost();
}

}  // namespace
