# Runs the command-line host as a user would: help, usage errors, a missing table, a table
# without a findable block size, a log file that is the table, the bundled sample, whose
# repair keeps 26 of its 30 records and the other 4 aside, and a run over a folder and more.
#   cmake -DPROGRAM=<pdxrecover> -DSAMPLE=<SAMPLE.DB> -DWORK=<scratch folder> [-DEMULATOR=wine] -P check_cli.cmake
foreach(var PROGRAM SAMPLE WORK)
  if(NOT ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")

function(run expected_status)
  execute_process(COMMAND ${EMULATOR} "${PROGRAM}" ${ARGN} WORKING_DIRECTORY "${WORK}"
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status STREQUAL "${expected_status}")
    message(FATAL_ERROR "pdxrecover ${ARGN}: exit status ${status}, expected ${expected_status}\n${out}\n${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
endfunction()

run(0 --help)
if(NOT out MATCHES "Usage: pdxrecover \\[options\\] TABLE \\[OUTPUT_FOLDER\\]")
  message(FATAL_ERROR "--help shows no usage:\n${out}")
endif()
run(0 --version)
if(NOT out MATCHES "^pdxrecover [0-9]+\\.[0-9]+")
  message(FATAL_ERROR "--version: ${out}")
endif()
run(2)
run(2 --bogus T.DB)
run(2 --log)
run(2 --jobs 0 a.db b.db)
run(2 --out)
run(4 MISSING.DB out)
# A 2048-byte table of noise: no block size can be found.
string(REPEAT "0123456789abcdef" 128 noise)
file(WRITE "${WORK}/NOISE.DB" "${noise}")
run(3 NOISE.DB out)
# The log file is the table itself: refused, the table untouched.
file(COPY "${SAMPLE}" DESTINATION "${WORK}/self")
run(9 --log self/SAMPLE.DB self/SAMPLE.DB out)
file(SHA1 "${SAMPLE}" before)
file(SHA1 "${WORK}/self/SAMPLE.DB" after)
if(NOT before STREQUAL after)
  message(FATAL_ERROR "the table named as its own log was changed")
endif()

file(COPY "${SAMPLE}" DESTINATION "${WORK}")
run(0 --log sample.log SAMPLE.DB out)
# Not a terminal here: plain progress lines, then the path of the recovered table.
foreach(line "Pass 1: calculating block size..." "Progress: 25%" "Pass 4: writing recovered file..." "Progress: 100%")
  string(FIND "${out}" "${line}\n" at)
  if(at LESS 0)
    message(FATAL_ERROR "no line \"${line}\" in:\n${out}")
  endif()
endforeach()
# The four refused records are kept aside, and the last line says where.
if(NOT out MATCHES "Recovered table: (out[/\\\\]Recovered SAMPLE\\.DB [^\n]*[/\\\\]SAMPLE\\.DB)\r?\nRecords kept aside: 4 in out[/\\\\]Recovered SAMPLE\\.DB [^\n]*[/\\\\]lost[/\\\\]SAMPLE\\.DB\r?\n$")
  message(FATAL_ERROR "no path of the recovered table and of the records kept aside at the end:\n${out}")
endif()
string(REPLACE "\\" "/" table "${WORK}/${CMAKE_MATCH_1}")
if(NOT EXISTS "${table}")
  message(FATAL_ERROR "the printed table ${table} does not exist")
endif()
file(READ "${table}" count OFFSET 6 LIMIT 4 HEX)
if(NOT count STREQUAL "1a000000")
  message(FATAL_ERROR "the recovered sample holds 0x${count} (little-endian) records, expected 26")
endif()
if(NOT EXISTS "${WORK}/sample.log")
  message(FATAL_ERROR "no log written")
endif()

run(0 --quiet SAMPLE.DB quiet)
if(NOT out MATCHES "^quiet[/\\\\]Recovered SAMPLE\\.DB [^\n]*[/\\\\]SAMPLE\\.DB\r?\n$")
  message(FATAL_ERROR "--quiet prints more than the path:\n${out}")
endif()

# Several tables: a folder (its .DB files in any case, nothing else), a second folder with a table
# of the same name, and a table that is missing. Each is repaired in a process of its own; the
# summary has one row per table, the exit status is that of the worst result (4: cannot open).
file(MAKE_DIRECTORY "${WORK}/db" "${WORK}/db2")
file(COPY "${SAMPLE}" DESTINATION "${WORK}/db")
file(COPY "${SAMPLE}" DESTINATION "${WORK}/db2")
configure_file("${SAMPLE}" "${WORK}/db/second.db" COPYONLY)
file(WRITE "${WORK}/db/NOISE.DB" "${noise}")
file(WRITE "${WORK}/db/notes.txt" "not a table")
run(4 --jobs 2 --log batch.log --out batch db db2 MISSING.DB)
set(sep "[/\\\\]")
foreach(row "Table +Result +Records +Lost and found +Seconds"
            "db${sep}NOISE\\.DB +the block size of the table cannot be determined +- +- +[0-9.]+"
            "db${sep}SAMPLE\\.DB +repaired +26 +4 +[0-9.]+"
            "db${sep}second\\.db +repaired +26 +4 +[0-9.]+"
            "db2${sep}SAMPLE\\.DB +repaired +26 +4 +[0-9.]+"
            "MISSING\\.DB +the table cannot be opened +- +- +[0-9.]+")
  if(NOT out MATCHES "\n${row}\r?\n")
    message(FATAL_ERROR "no summary row \"${row}\" in:\n${out}")
  endif()
endforeach()
if(out MATCHES "notes")
  message(FATAL_ERROR "a file that is not a table was repaired:\n${out}")
endif()
# The two tables named SAMPLE.DB went to dated subfolders of their own.
file(GLOB samples "${WORK}/batch/Recovered SAMPLE.DB *")
list(LENGTH samples count)
if(NOT count EQUAL 2)
  message(FATAL_ERROR "tables of one name share their subfolder: ${samples}")
endif()
# One log of each repair, one after the other, and no part left.
file(READ "${WORK}/batch.log" log)
string(REGEX MATCHALL "VERSION INFO" banners "${log}")
list(LENGTH banners count)
if(NOT count EQUAL 5)
  message(FATAL_ERROR "${count} repairs in the log, expected 5")
endif()
file(GLOB parts "${WORK}/batch.log.*")
if(parts)
  message(FATAL_ERROR "parts of the log left: ${parts}")
endif()
# Two tables are several tables; --quiet keeps only the summary.
run(0 --quiet --out two db/SAMPLE.DB db/second.db)
if(NOT out MATCHES "^Table [^\n]*\r?\ndb${sep}SAMPLE\\.DB +repaired[^\n]*\r?\ndb${sep}second\\.db +repaired[^\n]*\r?\n$")
  message(FATAL_ERROR "--quiet over several tables prints more than the summary:\n${out}")
endif()
file(REMOVE_RECURSE "${WORK}")
