// Writes the bundled sample: a small version-12 table of club members in four blocks, with four
// records damaged on purpose, one per value test that the repair applies:
//   record  5  an impossible date (day number 4,000,000, past 31 December 9999)
//   record 12  a logical byte 0x82
//   record 19  a time past 23:59:59 (86,399,001 ms)
//   record 26  a NaN number
// A repair keeps the other 26 records and drops exactly these four.
//
//   make-sample examples/SAMPLE.DB
#include <math.h>
#include <stdio.h>

#include <exception>
#include <string>
#include <vector>

#include "TestSupport.h"

using pdxtest::Bytes;

namespace {

const int kRecords = 30;

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "Usage: make-sample OUTPUT.DB\n");
    return 2;
  }
  static const char *const kNames[] = {"Ada", "Brent", "Chiara", "Dmitri", "Eleni", "Farid", "Greta", "Hiro",
                                       "Ines", "Jonas", "Kalani", "Lidia", "Mateo", "Nadia", "Oskar"};
  pdxtest::TableBuilder table;
  table.version(12)
      .blockSizeCode(1)
      .recordsPerBlock(8)
      .field(0x01, 20, "Member Name")
      .field(0x02, 4, "Joined")
      .field(0x06, 8, "Dues/Paid")
      .field(0x09, 1, "Active")
      .field(0x14, 4, "Check In")
      .field(0x04, 4, "Visits");
  for (int i = 1; i <= kRecords; ++i) {
    std::string name = std::string(kNames[(i - 1) % 15]) + " " + std::to_string(i);
    Bytes joined = pdxtest::encodeDate(1990 + i % 30, 1 + i % 12, 1 + i % 28);
    Bytes dues = pdxtest::encodeNumber(i % 3 == 0 ? -12.5 * i : 40.25 * i);
    Bytes active = pdxtest::encodeLogical(i % 2 == 0);
    Bytes checkIn = pdxtest::encodeTime((uint32_t)(8 + i % 12) * 3600000u + (uint32_t)i * 60000u);
    Bytes visits = pdxtest::encodeLong(i * 7 - 40);
    if (i == 5) joined = pdxtest::encodeDay(4000000);
    if (i == 12) active = Bytes{0x82};
    if (i == 19) checkIn = pdxtest::encodeTime(86399001);
    if (i == 26) dues = pdxtest::encodeNumber(NAN);
    table.values({pdxtest::encodeAlpha(name, 20), joined, dues, active, checkIn, visits});
  }
  try {
    table.writeTo(argv[1]);
  } catch (const std::exception &e) {
    fprintf(stderr, "make-sample: %s\n", e.what());
    return 1;
  }
  printf("wrote %s: %u records in %u blocks of %u bytes\n", argv[1], table.recordCount(), table.blockCount(),
         table.blockSize());
  return 0;
}
