# Runs pdxrecover --export as a user would: one table to CSV (its set-aside records beside it),
# an existing export refused before any repair and replaced with --force, one table to SQLite
# (or, in a build without SQLite, its refusal), several tables to a folder and to one database,
# a CSV file for several tables refused, a file where the folder should be, a table that
# cannot be repaired, and the code page of a version 4 table told from its text, said as
# pdxexport says it. No temporary file is left behind.
#   cmake -DPROGRAM=<pdxrecover> -DSAMPLE=<SAMPLE.DB> -DOLD_TABLE=<of.db> -DWORK=<scratch folder>
#         -DSQLITE=ON|OFF [-DSQLITE3=<sqlite3 program>] [-DEMULATOR=wine] -P check_host_export.cmake
include(${CMAKE_CURRENT_LIST_DIR}/CliRun.cmake)
cli_start(PROGRAM SAMPLE OLD_TABLE WORK)
file(MAKE_DIRECTORY "${WORK}/two")
# Every run is quiet: the export's files are what is looked at.
set(RUN_OPTIONS -q)
file(COPY_FILE "${SAMPLE}" "${WORK}/SAMPLE.DB")
file(COPY_FILE "${SAMPLE}" "${WORK}/two/A.DB")
file(COPY_FILE "${SAMPLE}" "${WORK}/two/B.DB")

# The lines of a CSV file, its header row included.
function(expect_lines file count)
  file(STRINGS "${WORK}/${file}" lines)
  list(LENGTH lines n)
  if(NOT n EQUAL count)
    message(FATAL_ERROR "${file}: ${n} lines, expected ${count}")
  endif()
endfunction()

function(expect_folders pattern count)
  file(GLOB folders LIST_DIRECTORIES true "${WORK}/${pattern}")
  list(LENGTH folders n)
  if(NOT n EQUAL count)
    message(FATAL_ERROR "${pattern}: ${n} folders, expected ${count}: ${folders}")
  endif()
endfunction()

# The sample has 26 good records and 4 set aside: status 11, as without --export.
run(11 --export s.csv SAMPLE.DB out)
expect_lines(s.csv 27)
expect_lines(s_lost.csv 5)
file(READ "${WORK}/s.csv" csv LIMIT 52)
if(NOT csv MATCHES "^Member Name,Joined,Dues/Paid,Active,Check In,Visits")
  message(FATAL_ERROR "s.csv does not begin with the field names:\n${csv}")
endif()

# An export that exists is refused before the repair, which then leaves no folder.
run(12 --export s.csv SAMPLE.DB out)
if(NOT err MATCHES "exists")
  message(FATAL_ERROR "an existing export is not refused:\n${err}")
endif()
expect_folders("out/Recovered SAMPLE.DB *" 1)
run(11 --force --export s.csv SAMPLE.DB out)
expect_folders("out/Recovered SAMPLE.DB *" 2)
# So is a file where the set-aside records would go.
file(WRITE "${WORK}/t_lost.csv" "not an export")
run(12 --export t.csv SAMPLE.DB out)
expect_folders("out/Recovered SAMPLE.DB *" 2)

if(SQLITE)
  run(11 --export s.sqlite SAMPLE.DB out)
  if(SQLITE3)
    execute_process(COMMAND "${SQLITE3}" "${WORK}/s.sqlite"
                            "SELECT count(*) FROM SAMPLE; SELECT count(*) FROM SAMPLE_lost; PRAGMA integrity_check;"
                    OUTPUT_VARIABLE counts RESULT_VARIABLE status)
    string(REPLACE "\n" " " counts "${counts}")
    if(NOT status EQUAL 0 OR NOT counts STREQUAL "26 4 ok ")
      message(FATAL_ERROR "s.sqlite: rows and check ${counts}, expected 26 4 ok")
    endif()
  endif()
  run(11 --export both.db3 two --out out2)
  if(NOT EXISTS "${WORK}/both.db3")
    message(FATAL_ERROR "both.db3 was not written")
  endif()
else()
  run(12 --export s.sqlite SAMPLE.DB out)
  if(NOT err MATCHES "CSV only")
    message(FATAL_ERROR "a build without SQLite does not say so:\n${err}")
  endif()
endif()

# Several tables: a folder of CSV files; a CSV file is a usage error; a file is no folder.
run(11 --export folder two --out out2)
foreach(name A A_lost B B_lost)
  if(NOT EXISTS "${WORK}/folder/${name}.csv")
    message(FATAL_ERROR "folder/${name}.csv was not written")
  endif()
endforeach()
expect_lines(folder/B_lost.csv 5)
run(2 --export many.csv two --out out2)
file(WRITE "${WORK}/plain" "not a folder")
run(12 --export plain two --out out2)

# Nothing to export from a table that cannot be opened.
run(4 --export none.csv missing.DB out)
if(EXISTS "${WORK}/none.csv")
  message(FATAL_ERROR "an export was written for a table that was not repaired")
endif()

# A version 4 table names no code page: the one its text is in is said before its rows.
file(COPY_FILE "${OLD_TABLE}" "${WORK}/of.db")
set(RUN_OPTIONS)
run(0 --export of.csv of.db out3)
if(NOT out MATCHES "\n[^\n]*[/\\\\]of\\.db: text read in code page 866, told from the text \\(the header names none\\)\nExported: 2197 rows of ")
  message(FATAL_ERROR "the code page told from the text is not said before the rows:\n${out}")
endif()

file(GLOB_RECURSE left "${WORK}/*.part")
if(left)
  message(FATAL_ERROR "temporary files left: ${left}")
endif()
