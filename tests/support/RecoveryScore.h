// How much of a source table a repaired table recovered, for tables whose layout the repair had
// to find again: the share of the source's records present in the repaired table (byte for
// byte, as a multiset), and the share of the source's values that the repaired table's layout
// reads back the way the source's did.
//
// A value of a source field in a present record counts as recovered when the repaired table
// has a field that starts at the same record offset, has the same length and decodes the bytes
// the same way: alpha as alpha; number, currency and timestamp as any of those three; date as
// date; time as time; long and autoincrement as either; short as short; logical as logical. A
// BCD, bytes, memo, formatted memo, blob, OLE or graphic value needs only a field of exactly
// its span, whatever its type.
//
// A source record's values that such fields read are right when some record of the repaired
// table (each used once) holds the same bytes in those fields, whatever it holds elsewhere; a
// record is all right when every one of its values is. The values of a source record that no
// repaired record matches count as lost.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace pdxtest {

struct ScoreField {
  uint8_t type = 0;
  uint32_t offset = 0;  // in the record
  uint32_t width = 0;   // bytes in the record (17 for BCD)
  uint8_t lenByte = 0;  // the descriptor's length byte (a BCD field's precision), for layouts
  std::string name;     // for layouts and names; empty when not known
};

// Fields at consecutive offsets, from (type, width) pairs in record order.
inline std::vector<ScoreField> scoreLayout(const std::vector<std::pair<uint8_t, uint32_t>> &typeAndWidth) {
  std::vector<ScoreField> out;
  uint32_t off = 0;
  for (const auto &tw : typeAndWidth) {
    ScoreField f;
    f.type = tw.first;
    f.offset = off;
    f.width = tw.second;
    off += tw.second;
    out.push_back(f);
  }
  return out;
}

struct RecoveryScore {
  size_t sourceRecords = 0, presentRecords = 0;
  size_t alphaValues = 0, alphaRecovered = 0;
  size_t values = 0, valuesRecovered = 0;
  size_t extraRecords = 0;  // repaired records that match no source record
  size_t allRightRecords = 0;  // source records with every value right
  std::vector<bool> readable;  // of each source field: a repaired field reads it (not summed)

  // An empty total recovers all of it: nothing was there to lose.
  static double share(size_t part, size_t whole) { return whole ? (double)part / (double)whole : 1.0; }
  double recordShare() const { return share(presentRecords, sourceRecords); }
  double alphaShare() const { return share(alphaRecovered, alphaValues); }
  double valueShare() const { return share(valuesRecovered, values); }
  double allRightShare() const { return share(allRightRecords, sourceRecords); }

  RecoveryScore &operator+=(const RecoveryScore &o) {
    sourceRecords += o.sourceRecords;
    presentRecords += o.presentRecords;
    alphaValues += o.alphaValues;
    alphaRecovered += o.alphaRecovered;
    values += o.values;
    valuesRecovered += o.valuesRecovered;
    extraRecords += o.extraRecords;
    allRightRecords += o.allRightRecords;
    return *this;
  }
};

// The classes of decoding a field type belongs to; 0 for the types that need only their span.
inline int scoreDecoding(uint8_t type) {
  switch (type) {
    case 0x01: return 1;  // alpha
    case 0x05:            // currency
    case 0x06:            // number
    case 0x15: return 2;  // timestamp
    case 0x02: return 3;  // date
    case 0x14: return 4;  // time
    case 0x04:            // long
    case 0x16: return 5;  // autoincrement
    case 0x03: return 6;  // short
    case 0x09: return 7;  // logical
    default: return 0;    // BCD, bytes, memo, blob, OLE, graphic, anything else
  }
}

inline bool scoreReadsTheSame(const ScoreField &source, const ScoreField &repaired) {
  if (source.offset != repaired.offset || source.width != repaired.width) return false;
  const int want = scoreDecoding(source.type);
  return want == 0 || scoreDecoding(repaired.type) == want;
}

// The bytes of a record in the given fields, end to end; empty when a field lies past its end.
inline Bytes scoreProjection(const Bytes &record, const std::vector<ScoreField> &fields) {
  Bytes out;
  for (const ScoreField &f : fields) {
    if ((size_t)f.offset + f.width > record.size()) return Bytes();
    out.insert(out.end(), record.begin() + f.offset, record.begin() + f.offset + f.width);
  }
  return out;
}

// A memo, blob or graphic field's leader points into the memo file, which a repair writes anew:
// the records compare without it.
inline std::vector<Bytes> scoreWithoutLeaders(const std::vector<ScoreField> &fields, std::vector<Bytes> records) {
  for (const ScoreField &f : fields) {
    if (f.type < 0x0C || f.type > 0x10 || f.width < 10) continue;
    for (Bytes &r : records)
      if ((size_t)f.offset + f.width <= r.size())
        std::fill(r.begin() + f.offset + f.width - 10, r.begin() + f.offset + f.width, 0);
  }
  return records;
}

inline RecoveryScore scoreRecovery(const std::vector<ScoreField> &sourceFields, const std::vector<Bytes> &sourceRecordsAsRead,
                                   const std::vector<ScoreField> &repairedFields,
                                   const std::vector<Bytes> &repairedRecordsAsRead) {
  const std::vector<Bytes> sourceRecords = scoreWithoutLeaders(sourceFields, sourceRecordsAsRead);
  const std::vector<Bytes> repairedRecords = scoreWithoutLeaders(sourceFields, repairedRecordsAsRead);
  RecoveryScore s;
  size_t alphaFields = 0, readableAlpha = 0;
  std::vector<ScoreField> readFields;
  for (const ScoreField &f : sourceFields) {
    const bool alpha = f.type == 0x01;
    alphaFields += alpha ? 1 : 0;
    bool found = false;
    for (const ScoreField &r : repairedFields) found = found || scoreReadsTheSame(f, r);
    s.readable.push_back(found);
    if (found) readFields.push_back(f);
    readableAlpha += found && alpha ? 1 : 0;
  }
  std::map<Bytes, size_t> left, leftRead;
  for (const Bytes &r : repairedRecords) {
    ++left[r];
    if (!readFields.empty()) ++leftRead[scoreProjection(r, readFields)];
  }
  const bool allReadable = readFields.size() == sourceFields.size();
  s.sourceRecords = sourceRecords.size();
  size_t matched = 0;
  for (const Bytes &r : sourceRecords) {
    auto it = left.find(r);
    if (it != left.end() && it->second > 0) {
      --it->second;
      ++s.presentRecords;
    }
    if (readFields.empty()) continue;
    auto rt = leftRead.find(scoreProjection(r, readFields));
    if (rt == leftRead.end() || rt->second == 0) continue;
    --rt->second;
    ++matched;
  }
  for (const auto &kv : left) s.extraRecords += kv.second;
  s.values = sourceFields.size() * s.sourceRecords;
  s.alphaValues = alphaFields * s.sourceRecords;
  s.valuesRecovered = readFields.size() * matched;
  s.alphaRecovered = readableAlpha * matched;
  s.allRightRecords = allReadable && !sourceFields.empty() ? matched : 0;
  return s;
}

// "12.3" for 0.123.
inline std::string scorePercent(double share) {
  char buf[32];
  snprintf(buf, sizeof buf, "%.1f", share * 100.0);
  return buf;
}

}  // namespace pdxtest
