// The lines of a log read from a stream's current place to its end, each handed to take(text,
// length) without its line end, so that a large log costs no more memory than its longest line;
// a line longer than any record the host reads (64 KiB) is passed over unread.
#pragma once

#include <stddef.h>
#include <stdio.h>

#include <string>

namespace logLines {

const size_t kLongestLine = 64 * 1024;

template <typename Take>
void read(FILE *log, Take take) {
  if (!log) return;
  std::string line;
  bool tooLong = false;
  char buffer[16384];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, log)) > 0) {
    for (size_t i = 0; i < n; ++i) {
      if (buffer[i] == '\n') {
        if (!tooLong) take(line.data(), line.size());
        line.clear();
        tooLong = false;
      } else if (line.size() < kLongestLine) {
        line.push_back(buffer[i]);
      } else {
        tooLong = true;
      }
    }
  }
  if (!tooLong) take(line.data(), line.size());
}

// The lines of log text, each handed to take(text, length) without its line end.
template <typename Take>
void split(const std::string &text, Take take) {
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    take(text.data() + start, end - start);
    start = end + 1;
  }
}

// A record as the logger writes it ("%6s %s | %s ": the level right-aligned, the time stamp or
// nothing, the text, a blank): its level and text, the line end and the last blank left off.
// False for a line that is no record.
inline bool record(const char *line, size_t length, std::string &level, std::string &text) {
  text.assign(line, length);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  const size_t bar = text.find(" | ");
  if (bar == std::string::npos) return false;
  const size_t first = text.find_first_not_of(' ');
  if (first >= bar) return false;
  const size_t end = text.find(' ', first);
  level = text.substr(first, end - first);
  text.erase(0, bar + 3);
  if (!text.empty() && text.back() == ' ') text.pop_back();
  return true;
}

}  // namespace logLines
