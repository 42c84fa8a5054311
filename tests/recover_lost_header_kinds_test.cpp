// Kinds of field that the reading of a table whose header is lost must tell from the data
// alone, each shown on a small table of the builder: the table's header is zeroed and the
// structure recovery must give the field back at its place with its type.
#include <gtest/gtest.h>

#include <stdint.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "LLFile.h"
#include "PdxHeader.h"
#include "PdxLayout.h"
#include "PdxRecover.h"
#include "TestSupport.h"

namespace {

using pdxtest::Bytes;

// A field as (type, record offset, length).
typedef std::vector<uint32_t> Placed;

const char *const kNames[] = {"Anna", "Boris", "Clara", "Dmitri", "Elena", "Frank", "Greta", "Hugo", "Ines", "Jonas"};

uint32_t pick(uint32_t r, uint32_t salt, uint32_t n) { return (r * 2654435761u + salt * 40503u) % 1000003u % n; }

// The fields the structure recovery rebuilds for a table whose first 2048 bytes are zeroed.
std::vector<Placed> layoutAfterLostHeader(const pdxtest::TableBuilder &t) {
  pdxtest::ScratchDir dir;
  Bytes file = t.build();
  std::fill(file.begin(), file.begin() + std::min<size_t>(2048, file.size()), 0);
  pdxtest::writeFile(dir.file("t.db"), file);
  std::vector<Placed> out;
  LLFile llfile(dir.file("t.db").c_str());
  PdxRecover recover(&llfile, nullptr, nullptr);
  std::unique_ptr<PdxHeader> header(recover.recoverHeader(&llfile));
  if (!header) return out;
  PdxFieldList fields;
  recover.getFields(fields);
  for (const PdxField &f : fields) out.push_back({f.type, f.start - pdx::kFirstFieldStart, f.len});
  return out;
}

bool holds(const std::vector<Placed> &layout, const Placed &field) {
  return std::find(layout.begin(), layout.end(), field) != layout.end();
}

// Dates of the usual years among which some lie far off (31 December 9999 as "no end", a year
// of the first centuries, years past 3000 typed for a test) are a date field, not a long: on a
// few records and on many, with blanks among them.
TEST(LostHeaderKinds, DatesWithSomeFarOnesAreDates) {
  for (uint32_t records : {5u, 12u, 200u}) {
    pdxtest::TableBuilder t;
    t.version(7).blockSizeCode(2).field(1, 10, "Name").field(2, 4, "Until").field(4, 4, "Count");
    for (uint32_t r = 0; r < records; ++r) {
      Bytes day = pdxtest::encodeDate(1990 + (int)pick(r, 1, 30), 1 + (int)pick(r, 2, 12), 1 + (int)pick(r, 3, 28));
      if (r % 4 == 1) day = pdxtest::encodeDate(9999, 12, 31);
      if (r % 5 == 2) day = pdxtest::encodeDate(3000 + (int)r, 7, 1);
      if (r == 3) day = Bytes(4, 0);
      t.values({pdxtest::encodeAlpha(kNames[r % 10] + std::to_string(r), 10), day,
                pdxtest::encodeLong((int32_t)pick(r, 4, 5000))});
    }
    const std::vector<Placed> layout = layoutAfterLostHeader(t);
    EXPECT_TRUE(holds(layout, {pdx::kTypeDate, 10, 4})) << records << " records";
    EXPECT_TRUE(holds(layout, {pdx::kTypeLong, 14, 4})) << records << " records";
  }
}

// Small positive integers are days of the first centuries, and most of their values lie outside
// the usual years: a column of them stays a long (or an autoincrement field when it rises).
TEST(LostHeaderKinds, SmallIntegersAreNoDates) {
  for (bool rising : {false, true}) {
    pdxtest::TableBuilder t;
    t.version(7).blockSizeCode(2).field(1, 10, "Name").field(4, 4, "N");
    for (uint32_t r = 0; r < 150; ++r)
      t.values({pdxtest::encodeAlpha(kNames[r % 10], 10),
                pdxtest::encodeLong(rising ? (int32_t)(1000 + 3 * r) : (int32_t)(1 + pick(r, 1, 900000)))});
    const std::vector<Placed> layout = layoutAfterLostHeader(t);
    ASSERT_EQ(2u, layout.size()) << rising;
    EXPECT_EQ(rising ? (uint32_t)pdx::kTypeAutoInc : (uint32_t)pdx::kTypeLong, layout[1][0]) << rising;
  }
}

}  // namespace
