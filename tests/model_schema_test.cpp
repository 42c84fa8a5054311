// Schema items: field names from a trusted header (as the header holds them), made
// names for an untrusted one, and the bounds of the name search.
#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PdxHeader.h"
#include "PdxLayout.h"
#include "PdxSchemaItem.h"
#include "PdxSchemaItemHome.h"
#include "TestSupport.h"

using pdxtest::Bytes;

namespace {

// Lays the fields end to end as they lie in a record, each start being the end of the one before.
// An alpha field of length 12 placed first runs from 6 to 18.
PdxFieldList fieldListOf(const pdxtest::TableBuilder &t) {
  PdxFieldList list;
  uint32_t start = pdx::kFirstFieldStart;
  for (const pdxtest::FieldSpec &f : t.fields()) {
    const uint32_t len = pdx::recordWidth(f.type, f.len);
    list.push_back(PdxField{f.type, len, start, start + len, 0});
    start += len;
  }
  return list;
}

// Keeps a header and a home made from it together. The destructor hands the home back while the
// header still exists, since members are destroyed only after its body has run.
struct Schema {
  PdxHeader header;
  PdxSchemaItemHome *home = nullptr;
  Schema(const Bytes &file, const PdxFieldList &fields, bool valid) {
    header.load(file.data(), (uint32_t)file.size());
    const uint32_t hs = header.headerSize();
    // Both conditions put end above 2048, so the tail length cannot wrap below zero. A headerSize
    // of 4096 in a file at least that long gives a tail of 2048 bytes.
    if (hs > 2048 && file.size() > 2048) {
      const size_t end = std::min<size_t>(hs, file.size());
      header.setTail(file.data() + 2048, (uint32_t)(end - 2048));
    }
    home = header.createSchemaItemHome();
    home->setFields(fields);
    // Set last, so that the test decides whether names come from the header or are made, whatever
    // the home began with.
    home->headerValid = valid;
  }
  ~Schema() { header.freeSchemaItemHome(home); }
  // The item's name, or "<null>" when there is no item.
  std::string name(uint32_t index) {
    PdxSchemaItem *item = home->getItem(index);
    if (item == nullptr) return "<null>";
    // The name is copied before the item is freed, because the pointer is not to be used after
    // freeItem. Each item goes back to the home that gave it.
    std::string n = item->name();
    home->freeItem(item);
    return n;
  }
};

// The format must hold exactly one unsigned conversion. Text over 63 characters would be cut.
std::string numbered(const char *format, unsigned i) {
  char text[64];
  snprintf(text, sizeof text, format, i);
  return text;
}

}  // namespace

TEST(SchemaItems, TrustedNamesAreKeptAsTheHeaderHoldsThem) {
  pdxtest::TableBuilder t;
  t.field(1, 12, "Order No").field(2, 4, "Ship/To");
  Bytes file = t.build();
  ASSERT_EQ(pdx::firstFieldNameOffset(12, 2), 397u);
  EXPECT_EQ(std::string((const char *)&file[397]), "Order No");
  EXPECT_EQ(std::string((const char *)&file[406]), "Ship/To");

  PdxFieldList fields = fieldListOf(t);
  Schema s(file, fields, true);
  PdxSchemaItem *a = s.home->getItem(0);
  ASSERT_NE(a, nullptr);
  EXPECT_STREQ(a->name(), "Order No");
  EXPECT_EQ(a->field().type, 1u);
  EXPECT_EQ(a->field().len, 12u);
  EXPECT_EQ(a->field().start, 6u);
  s.home->freeItem(a);
  EXPECT_EQ(s.name(1), "Ship/To");
  EXPECT_EQ(s.name(2), "<null>");
  s.home->freeItem(nullptr);
}

TEST(SchemaItems, UntrustedNamesAreMade) {
  pdxtest::TableBuilder t;
  t.field(1, 12, "Order No").field(2, 4, "Ship/To");
  // The file still holds readable names; only the false flag keeps them from being used. Made
  // names carry the index counted from zero.
  Schema s(t.build(), fieldListOf(t), false);
  EXPECT_EQ(s.name(0), "FIELD_0");
  EXPECT_EQ(s.name(1), "FIELD_1");
  EXPECT_EQ(s.name(2), "<null>");
}

TEST(SchemaItems, NamesAreTakenByteForByte) {
  const struct {
    const char *in, *out;
  } cases[] = {{"A\\B C", "A\\B C"}, {"#-.,;:()*", "#-.,;:()*"}, {"", ""}, {"  ", "  "}, {"a/b\\c d", "a/b\\c d"},
               {"\xE9t\xE9", "\xE9t\xE9"}};
  const PdxField f{6, 8, 10, 18, 0};
  for (const auto &c : cases) {
    PdxSchemaItem item(c.in, f);
    EXPECT_STREQ(item.name(), c.out) << c.in;
    EXPECT_EQ(item.field().start, 10u);
    EXPECT_EQ(item.field().end, 18u);
  }
}

TEST(SchemaItems, NamesForEachVersionLayout) {
  const struct {
    uint8_t version;
    uint32_t firstName;
  } cases[] = {{3, 189}, {4, 189}, {7, 221}, {12, 403}, {2, 221}, {13, 221}};
  for (const auto &c : cases) {
    pdxtest::TableBuilder t;
    t.version(c.version).field(1, 5, "one").field(1, 5, "two words").field(4, 4, "three\\x");
    Bytes file = t.build();
    ASSERT_EQ(pdx::firstFieldNameOffset(c.version, 3), c.firstName);
    EXPECT_EQ(file[c.firstName], 'o') << (int)c.version;
    Schema s(file, fieldListOf(t), true);
    EXPECT_EQ(s.name(0), "one") << (int)c.version;
    EXPECT_EQ(s.name(1), "two words") << (int)c.version;
    EXPECT_EQ(s.name(2), "three\\x") << (int)c.version;
  }
}

TEST(SchemaItems, EmptyNamesAndAnyOrderOfRequests) {
  pdxtest::TableBuilder t;
  t.field(1, 1, "").field(1, 1, "X").field(1, 1, "").field(1, 1, "last one");
  Schema s(t.build(), fieldListOf(t), true);
  EXPECT_EQ(s.name(3), "last one");
  EXPECT_EQ(s.name(0), "");
  EXPECT_EQ(s.name(1), "X");
  EXPECT_EQ(s.name(2), "");
  EXPECT_EQ(s.name(3), "last one");
  EXPECT_EQ(s.name(1), "X");
}

TEST(SchemaItems, IndexBoundByFieldCountAndFieldList) {
  pdxtest::TableBuilder t;
  t.field(1, 1, "a").field(1, 1, "b");
  Bytes file = t.build();
  // With a trusted header an index must be below both the header's field count and the length of
  // the field list; with an untrusted one the list alone decides.
  PdxFieldList shortList = fieldListOf(t);
  shortList.pop_back();
  {
    Schema s(file, shortList, true);
    EXPECT_EQ(s.name(0), "a");
    EXPECT_EQ(s.name(1), "<null>");  // fieldCount allows it, the field list has no entry
  }
  PdxFieldList longList = fieldListOf(t);
  longList.push_back(PdxField{1, 1, 8, 9, 0});
  {
    Schema s(file, longList, true);
    EXPECT_EQ(s.name(2), "<null>");  // the header has no third name
  }
  {
    Schema s(file, longList, false);
    EXPECT_EQ(s.name(2), "FIELD_2");  // made names follow the field list
    EXPECT_EQ(s.name(3), "<null>");
  }
}

TEST(SchemaItems, NamesBeyondTheImageComeFromTheTail) {
  pdxtest::TableBuilder t;
  t.headerSize(4096);
  for (unsigned i = 0; i < 92; ++i) t.field(1, 1, numbered("Field number %03u", i));
  Bytes file = t.build();
  // 17 bytes a name from 937: name 65 crosses byte 2048, the later ones lie past it.
  ASSERT_EQ(pdx::firstFieldNameOffset(12, 92), 937u);
  {
    Schema s(file, fieldListOf(t), true);
    ASSERT_GT(s.header.heldSize(), 2048u);
    for (unsigned i = 0; i < 92; ++i) EXPECT_EQ(s.name(i), numbered("Field number %03u", i)) << i;
  }
  {
    // Without the tail the image's end cuts name 65 and no later name can be read.
    PdxHeader h;
    h.load(file.data(), 2048);
    PdxSchemaItemHome home(&h, true);
    home.setFields(fieldListOf(t));
    PdxSchemaItem *cut = home.getItem(65);
    ASSERT_NE(cut, nullptr);
    EXPECT_STREQ(cut->name(), "Field ");
    home.freeItem(cut);
    PdxSchemaItem *past = home.getItem(66);
    ASSERT_NE(past, nullptr);
    EXPECT_STREQ(past->name(), "FIELD_66");
    home.freeItem(past);
  }
}

TEST(SchemaItems, NameAreaWithoutTerminatorsStopsAtTheEnd) {
  PdxHeader h;
  Bytes image(2048, 'Q');
  // Clears everything before the name area, which starts at 397 for version 12 with two fields.
  // The fields needed are then set by hand after the load.
  for (uint32_t i = 0; i < 397; ++i) image[i] = 0;
  h.load(image.data(), 2048);
  h.image()[pdx::kFileVersionOffset] = 12;
  h.setFieldCount(2);
  h.setHeaderSize(2048);
  PdxFieldList fields{PdxField{1, 1, 6, 7, 0}, PdxField{1, 1, 7, 8, 0}};

  PdxSchemaItemHome home(&h, true);
  home.setFields(fields);
  PdxSchemaItem *a = home.getItem(0);
  ASSERT_NE(a, nullptr);
  // With no zero to end it, the first name takes all 1651 bytes up to the end of the image, which
  // leaves nothing for the second.
  EXPECT_EQ(std::string(a->name()), std::string(2048 - 397, 'Q'));
  home.freeItem(a);
  PdxSchemaItem *b = home.getItem(1);
  ASSERT_NE(b, nullptr);
  EXPECT_STREQ(b->name(), "FIELD_1");
  home.freeItem(b);

  // A tail longer than headerSize says is cut at headerSize.
  h.setHeaderSize(2100);
  Bytes tail(3000, 'Q');
  h.setTail(tail.data(), (uint32_t)tail.size());
  PdxSchemaItemHome longer(&h, true);
  longer.setFields(fields);
  PdxSchemaItem *c = longer.getItem(0);
  ASSERT_NE(c, nullptr);
  // Of the 3000 tail bytes only 2100 - 2048 = 52 count, so the name has 1703 characters.
  EXPECT_EQ(std::string(c->name()), std::string(2100 - 397, 'Q'));
  longer.freeItem(c);
}

TEST(SchemaItems, FieldListIsCopied) {
  pdxtest::TableBuilder t;
  t.field(4, 4, "n");
  PdxHeader h;
  Bytes file = t.build();
  h.load(file.data(), (uint32_t)file.size());
  PdxSchemaItemHome home(&h, true);
  PdxFieldList fields = fieldListOf(t);
  home.setFields(fields);
  // Changes the caller's list after setFields; the home must still answer with the length 4 it was
  // given.
  fields[0].len = 99;
  PdxSchemaItem *item = home.getItem(0);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->field().len, 4u);
  home.freeItem(item);
}
