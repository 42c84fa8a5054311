// The files of one table's set: the table (.DB), its validity checks (.VAL), its memos (.MB), its
// primary index (.PX), its secondary indexes (.Xnn, .Ynn), its view (.TV) and its family file
// (.FAM), all beside it under its base name. The system compares those names in any case.
#pragma once

#include <string>

// Whether the file name (without folder) is one of the set of the table tableName (without
// folder), in any case.
bool isOfTableSet(const std::string &fileName, const std::string &tableName);
