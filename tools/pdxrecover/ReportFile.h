// A report file (the page, the JSON) written whole before it takes its name, as every output of
// a repair: under the library's temporary name beside it (".<name>.<pid>.partial", which the
// next repair into the same output folder removes when this process has died), flushed to the
// disk, then renamed, and the folder's entry flushed.
#pragma once

#include <string>

namespace report {

// Writes text to path. With replace, a file of that name is replaced (in one rename where the
// system allows it); without, an existing one makes the call fail. False with why, naming the
// path and the system's reason; nothing is left under the temporary name.
bool writeWhole(const std::string &path, const std::string &text, bool replace, std::string &why);

}  // namespace report
