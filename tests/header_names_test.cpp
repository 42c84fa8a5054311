// A trusted header's field names, checked from both ends: bytes overwritten inside the names
// leave every other name on its own field, the names the damage took come from the
// validity-check file or are left to be made, and a sound header's names are its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PdxHeaderNames.h"
#include "PdxLayout.h"

namespace {

const uint32_t kVersion = 12;

// A header of the names, then the field numbers (restructured: not in order), then the sort
// order's name.
std::vector<uint8_t> headerWith(const std::vector<std::string> &names) {
  const uint32_t n = (uint32_t)names.size();
  std::vector<uint8_t> h(pdx::firstFieldNameOffset(kVersion, n), 0);
  for (const std::string &name : names) {
    h.insert(h.end(), name.begin(), name.end());
    h.push_back(0);
  }
  for (uint32_t j = 0; j < n; ++j) {
    const uint32_t id = j < 2 ? j + 1 : n + 3 - j;
    h.push_back((uint8_t)id);
    h.push_back(0);
  }
  const std::string order = "ascii";
  h.insert(h.end(), order.begin(), order.end());
  h.resize(h.size() + 64, 0);
  return h;
}

// The names' first byte in h, for the damage.
size_t nameAt(const std::vector<uint8_t> &h, const std::vector<std::string> &names, size_t j) {
  size_t at = pdx::firstFieldNameOffset(kVersion, (uint32_t)names.size());
  for (size_t k = 0; k < j; ++k) at += names[k].size() + 1;
  return at;
}

}  // namespace

// Noise that holds no byte a name cannot hold: where its names would overlap those around it,
// no name is placed (none is moved onto another field).
TEST(HeaderNames, NoiseThatLooksLikeNamesPlacesNone) {
  const std::vector<std::string> names = {"OrderNo", "CustNo", "Sale Date", "Ship/Date"};
  std::vector<uint8_t> h = headerWith(names);
  const size_t at = nameAt(h, names, 1);
  for (size_t i = 0; i < 10; ++i) h[at + i] = (uint8_t)(0x81 + 7 * i);
  const std::vector<std::string> got = PdxCheckedHeaderNames(h.data(), (uint32_t)h.size(), kVersion, 4, {}, false);
  EXPECT_EQ(got, (std::vector<std::string>{"", "", "", ""}));
}

TEST(HeaderNames, ReadFromBothEndsAroundTheDamage) {
  const std::vector<std::string> names = {"OrderNo", "CustNo", "Sale Date", "Ship/Date", "EmpNo", "Contact", "Zip"};
  const std::vector<std::string> val = {"OrderNo", "CustNo", "Sale Date", "Ship/Date", "EmpNo", "Contact", "Zip"};
  struct Case {
    const char *what;
    size_t from, length;  // the bytes overwritten, from the start of name `from`
    bool withVal;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"sound", 0, 0, false, names},
      {"inside the third and fourth names, fewer zeros", 2, 12, false, {"OrderNo", "CustNo", "", "", "EmpNo", "Contact", "Zip"}},
      {"the same, the validity-check file beside", 2, 12, true, names},
      {"over the first names", 0, 9, false, {"", "", "Sale Date", "Ship/Date", "EmpNo", "Contact", "Zip"}},
  };
  for (const Case &c : cases) {
    std::vector<uint8_t> h = headerWith(names);
    const size_t at = nameAt(h, names, c.from);
    // Noise without a zero: a control byte among code-page bytes.
    for (size_t i = 0; i < c.length; ++i) h[at + i] = i == 3 ? 0x05 : (uint8_t)(0x81 + 7 * i);
    const std::vector<std::string> got =
        PdxCheckedHeaderNames(h.data(), (uint32_t)h.size(), kVersion, (uint32_t)names.size(),
                              c.withVal ? val : std::vector<std::string>(), false);
    EXPECT_EQ(got, c.expected) << c.what;
  }
}

TEST(HeaderNames, WithoutTheFieldNumbersTheNamesAreReadAsTheyFollow) {
  const std::vector<std::string> names = {"A", "B", "C", "D"};
  std::vector<uint8_t> h = headerWith(names);
  const size_t b = nameAt(h, names, 1);
  // From the second name to past the field numbers: nothing to count back from, nothing found
  // where the damage ends.
  for (size_t i = b; i < b + 20; ++i) h[i] = i == b + 1 ? 0x02 : 0xC3;
  const std::vector<std::string> got = PdxCheckedHeaderNames(h.data(), (uint32_t)h.size(), kVersion, 4, {}, false);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0], "A");
  EXPECT_NE(got[1].find('\x02'), std::string::npos);  // written as FIELD_1, for its control byte
  EXPECT_EQ(got[2], "");
  EXPECT_EQ(got[3], "");
}
