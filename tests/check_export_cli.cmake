# Runs pdxexport as a user would: usage errors, a missing table, one table to a CSV file, an
# existing output refused and replaced with --force, several tables to a folder of CSV files (and
# again into it; a file is no folder), and several tables to one SQLite database, read back by
# the host's sqlite3 program when one is given (or, in a build without SQLite, its refusal). No
# temporary file is left behind.
#   cmake -DPROGRAM=<pdxexport> -DSAMPLE=<SAMPLE.DB> -DWORK=<scratch folder> -DSQLITE=ON|OFF
#         [-DEMULATOR=wine] [-DSQLITE3=<sqlite3>] -P check_export_cli.cmake
include(${CMAKE_CURRENT_LIST_DIR}/CliRun.cmake)
cli_start(PROGRAM SAMPLE WORK)
file(COPY_FILE "${SAMPLE}" "${WORK}/A.DB")
file(COPY_FILE "${SAMPLE}" "${WORK}/B.DB")


run(2)
run(2 A.DB)
run(2 --bogus A.DB a.csv)
run(2 --codepage x A.DB a.csv)
run(1 missing.db a.csv)
if(NOT err MATCHES "missing.db")
  message(FATAL_ERROR "a missing table is not named:\n${err}")
endif()

run(0 A.DB a.csv)
# Compared as hexadecimal, since a text read by CMake loses its CRs.
file(READ "${WORK}/a.csv" csv HEX)
string(FIND "${csv}" "4d656d626572204e616d652c4a6f696e65642c447565732f506169642c4163746976652c436865636b20496e2c5669736974730d0a41646120312c313939312d30322d30322c34302e32352c302c30393a30313a30302c2d33330d0a" at)
if(NOT at EQUAL 0)
  message(FATAL_ERROR "a.csv does not begin with its header row and first record, CR LF ended:\n${csv}")
endif()
run(1 A.DB a.csv)
if(NOT err MATCHES "exists")
  message(FATAL_ERROR "an existing output is not refused:\n${err}")
endif()
run(0 --force A.DB a.csv)

run(0 A.DB B.DB folder)
foreach(name A B)
  if(NOT EXISTS "${WORK}/folder/${name}.csv")
    message(FATAL_ERROR "folder/${name}.csv was not written")
  endif()
endforeach()

# Into the folder again: its files are refused, then replaced.
run(1 A.DB B.DB folder)
run(0 --force A.DB B.DB folder)
file(WRITE "${WORK}/plain" "not a folder")
run(1 A.DB B.DB plain)

# A database read back by the host's sqlite3: sound, both tables with every row of the CSV, the
# first record's values of the same types as the columns.
function(check_database file tables)
  if(NOT SQLITE3)
    return()
  endif()
  file(STRINGS "${WORK}/a.csv" csv_lines)
  list(LENGTH csv_lines rows)
  math(EXPR rows "${rows} - 1")
  set(query "PRAGMA integrity_check;")
  set(expected "ok\n")
  foreach(table IN LISTS tables)
    string(APPEND query "SELECT count(*) FROM \"${table}\";")
    string(APPEND expected "${rows}\n")
  endforeach()
  string(APPEND query "SELECT *, typeof(\"Member Name\"), typeof(Joined), typeof(\"Dues/Paid\"), typeof(Active),"
                      " typeof(\"Check In\"), typeof(Visits) FROM \"A\" LIMIT 1;")
  string(APPEND expected "Ada 1,1991-02-02,40.25,0,09:01:00,-33,text,text,real,integer,text,integer\n")
  execute_process(COMMAND "${SQLITE3}" -batch -separator , "${WORK}/${file}" "${query}"
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0 OR NOT out STREQUAL expected)
    message(FATAL_ERROR "${file} read back by ${SQLITE3} (status ${status}):\n${out}${err}\nexpected:\n${expected}")
  endif()
endfunction()

if(SQLITE)
  run(0 A.DB B.DB both.sqlite)
  if(NOT EXISTS "${WORK}/both.sqlite")
    message(FATAL_ERROR "both.sqlite was not written")
  endif()
  check_database(both.sqlite "A;B")
  run(1 A.DB both.sqlite)
  run(0 --force A.DB both.db3)
  check_database(both.db3 A)
  # A name outside ASCII: the database itself lands under it, not an empty file beside it.
  run(0 A.DB "Zähler.sqlite")
  check_database("Zähler.sqlite" A)
else()
  run(1 A.DB both.sqlite)
  if(NOT err MATCHES "CSV only")
    message(FATAL_ERROR "a build without SQLite does not say so:\n${err}")
  endif()
endif()

file(GLOB_RECURSE left "${WORK}/*.part")
if(left)
  message(FATAL_ERROR "temporary files left: ${left}")
endif()
