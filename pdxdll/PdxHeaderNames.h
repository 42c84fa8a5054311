// The field names of a trusted header, checked before they are written. The names follow one
// another, each ended by a zero, and the field numbers (1 to n, two bytes each) follow the last:
// bytes overwritten inside the names shift every later name onto another field when the names
// are only counted from the first. So they are read from both ends: from the first name on, up
// to the first name no table can hold; from the field numbers back, down to the first such name.
// A field that neither reading names is named by the validity-check file, when its fields are
// the header's, or left unnamed (it is then written as FIELD_<i>). Each such field is logged.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

// header: the header's bytes; version and count its file version and field count; valNames the
// names of a validity-check file whose fields agree with the header's (or empty). One name per
// field, empty where none is known; with tell, each field named otherwise than by the header is
// logged.
std::vector<std::string> PdxCheckedHeaderNames(const uint8_t *header, uint32_t size, uint32_t version, uint32_t count,
                                               const std::vector<std::string> &valNames, bool tell);
