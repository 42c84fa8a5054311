# Runs the command-line host as a user would: help, usage errors, each error that the host or the
# library names with its path and reason, a log file of the table's set, a log that cannot be
# written, a template table that is missing or a folder, the bundled sample, whose repair keeps
# 26 of its 30 records and sets the other 4 aside (exit status 11) and whose header is told as
# trusted (but not with --quiet, nor with a log level that hides it), an output folder made with
# its parents, and a run over a folder and more.
# A table whose name is Cyrillic is repaired under that name; on Windows also by the host built
# without its manifest (ANSI_PROGRAM), which hands the library the name's short form. An emptied
# table (EMPTIED, every block free) keeps its old records in deleted/ (exit status 0), told and
# exported, unless --no-deleted.
#   cmake -DPROGRAM=<pdxrecover> -DSAMPLE=<SAMPLE.DB> -DEMPTIED=<Pair.DB> -DWORK=<scratch folder>
#         [-DEMULATOR=wine] [-DANSI_PROGRAM=<pdxrecover-ansi>] -P check_cli.cmake
include(${CMAKE_CURRENT_LIST_DIR}/CliRun.cmake)
cli_start(PROGRAM SAMPLE EMPTIED WORK)

run(0 --help)
if(NOT out MATCHES "Usage: pdxrecover \\[options\\] TABLE \\[OUTPUT_FOLDER\\]")
  message(FATAL_ERROR "--help shows no usage:\n${out}")
endif()
if(NOT out MATCHES "\n  --template FILE\r?\n")
  message(FATAL_ERROR "--help does not give --template:\n${out}")
endif()
run(0 --version)
if(NOT out MATCHES "^pdxrecover [0-9]+\\.[0-9]+")
  message(FATAL_ERROR "--version: ${out}")
endif()
run(2)
run(2 --bogus T.DB)
run(2 --log)
run(2 --jobs 0 a.db b.db)
run(2 --jobs 99999 a.db b.db)
if(NOT err MATCHES "--jobs is at most 64")
  message(FATAL_ERROR "--jobs 99999 is not refused with its bound:\n${err}")
endif()
run(2 --out)
run(2 --template)
# A template table that is missing, or a folder: refused, naming it, before any repair.
file(MAKE_DIRECTORY "${WORK}/template-folder")
run(9 --template NO-TEMPLATE.DB SAMPLE.DB out)
if(NOT err MATCHES "the template table NO-TEMPLATE\\.DB does not exist")
  message(FATAL_ERROR "a missing template table is not named:\n${err}")
endif()
run(9 --template template-folder SAMPLE.DB out)
if(NOT err MATCHES "the template table template-folder is not a file")
  message(FATAL_ERROR "a template folder is not named:\n${err}")
endif()
if(EXISTS "${WORK}/out")
  message(FATAL_ERROR "a repair ran with a template table refused")
endif()
# Each error names the path at fault and why, on the error stream, with its exit status:
#   <status>|<arguments, "," between>|<what the error stream says>
# The system's reasons are checked in the words of Linux only; under Wine that a reason follows.
string(REPEAT "0123456789abcdef" 128 noise)
file(WRITE "${WORK}/NOISE.DB" "${noise}")
file(WRITE "${WORK}/EMPTY.DB" "")
file(WRITE "${WORK}/afile" "a file, not a folder")
file(COPY "${SAMPLE}" DESTINATION "${WORK}/self")
set(errors
    "4|MISSING.DB,out|cannot open the table MISSING\\.DB: (no such file or directory)"
    "4|self/SAMPLE.DB,typo.DB|cannot open the table typo\\.DB: (no such file or directory)"
    "4|self/SAMPLE.DB,typo.DB,other.db|cannot open the table typo\\.DB: (no such file or directory)"
    "3|EMPTY.DB,out|EMPTY\\.DB: the file is empty\n.*the block size of the table cannot be determined \\(result -3\\)"
    "3|NOISE.DB,out|NOISE\\.DB: not a Paradox table \\([^)\n]+\\)\n"
    "5|self/SAMPLE.DB,afile/out|cannot make the output folder afile/out: afile: not a folder"
    "5|--out,afile/x/y,self/SAMPLE.DB,EMPTY.DB|cannot make the output folder afile/x/y: afile: not a folder")
foreach(case IN LISTS errors)
  string(FIND "${case}" "|" first)
  string(SUBSTRING "${case}" 0 ${first} status)
  string(FIND "${case}" "|" last REVERSE)
  math(EXPR from "${first} + 1")
  math(EXPR length "${last} - ${from}")
  string(SUBSTRING "${case}" ${from} ${length} arguments)
  string(REPLACE "," ";" arguments "${arguments}")
  math(EXPR from "${last} + 1")
  string(SUBSTRING "${case}" ${from} -1 expected)
  if(EMULATOR)
    string(REPLACE "(no such file or directory)" "[^\n]+" expected "${expected}")
  endif()
  run(${status} ${arguments})
  if(NOT err MATCHES "pdxrecover: ${expected}")
    message(FATAL_ERROR "pdxrecover ${arguments}: the error stream does not say \"${expected}\":\n${err}")
  endif()
endforeach()
foreach(never typo.DB out/typo.DB afile/out)
  if(EXISTS "${WORK}/${never}")
    message(FATAL_ERROR "${never} was made by a refused run")
  endif()
endforeach()

# A log file of the table's set, in any case, through another spelling of its folder, or the
# table itself: refused before any repair, the table's files untouched.
configure_file("${SAMPLE}" "${WORK}/self/SAMPLE.VAL" COPYONLY)
file(SHA1 "${WORK}/self/SAMPLE.VAL" valBefore)
foreach(log self/SAMPLE.DB self/SAMPLE.VAL self/sample.px self/Sample.Mb self/SAMPLE.X02 self/SAMPLE.YG0
            self/SAMPLE.tv self/SAMPLE.FAM self/../self/sample.val ./self/SAMPLE.db)
  run(9 --log ${log} self/SAMPLE.DB refused-out)
  if(NOT err MATCHES "the log file [^\n]+ is a file of the table self/SAMPLE\\.DB")
    message(FATAL_ERROR "the log ${log} is not refused as a file of the table's set:\n${err}")
  endif()
endforeach()
if(NOT EMULATOR)
  # The same file through a link of another name.
  file(CREATE_LINK "${WORK}/self/SAMPLE.VAL" "${WORK}/linked.log" SYMBOLIC)
  run(9 --log linked.log self/SAMPLE.DB refused-out)
endif()
file(SHA1 "${SAMPLE}" before)
file(SHA1 "${WORK}/self/SAMPLE.DB" after)
file(SHA1 "${WORK}/self/SAMPLE.VAL" valAfter)
if(NOT before STREQUAL after OR NOT valBefore STREQUAL valAfter)
  message(FATAL_ERROR "a file of the table named as its log was changed")
endif()
file(GLOB made "${WORK}/self/*")
list(LENGTH made count)
if(EXISTS "${WORK}/refused-out" OR NOT count EQUAL 2)
  message(FATAL_ERROR "a repair ran, or a file was made beside the table, with its log refused: ${made}")
endif()
# A name of the set beside another table is no file of this one's set.
run(11 --log self/OTHER.VAL self/SAMPLE.DB other-out)

# A log that cannot be written: a warning naming it and why, and the repair goes on, telling how
# the structure was found from a log of the host's own.
run(11 --log no-folder/repair.log self/SAMPLE.DB out-nolog)
if(NOT err MATCHES "warning: the log file no-folder/repair\\.log cannot be written: [^\n]+; the repair goes on"
   OR NOT out MATCHES "\nHeader: trusted\r?\n")
  message(FATAL_ERROR "an unwritable log is not warned of, or the repair told nothing:\n${out}\n${err}")
endif()

file(COPY "${SAMPLE}" DESTINATION "${WORK}")
run(11 --log sample.log --template SAMPLE.DB SAMPLE.DB out)
# Not a terminal here: plain progress lines, then the path of the recovered table.
foreach(line "Pass 1: calculating block size..." "Progress: 25%" "Pass 4: writing recovered file..." "Progress: 100%")
  string(FIND "${out}" "${line}\n" at)
  if(at LESS 0)
    message(FATAL_ERROR "no line \"${line}\" in:\n${out}")
  endif()
endforeach()
# Every record accounted for: the four refused records set aside, each with its field and test,
# and the last line the recovered table.
set(sep "[/\\\\]")
set(folder "out${sep}Recovered SAMPLE\\.DB [^\n]*")
set(records "Records announced by the header: 30\r?\nRecords written: 26\r?\n"
            "Records set aside: 4 in ${folder}${sep}lost${sep}SAMPLE\\.DB\r?\n"
            "  block 1, record 4, field 2 Joined: invalid date\r?\n(  block [^\n]+\r?\n)(  block [^\n]+\r?\n)"
            "(  block [^\n]+\r?\n)")
string(CONCAT records ${records})
if(NOT out MATCHES "\n${records}Report: ${folder}${sep}repair-report\\.html\r?\nRecovered table: (${folder}${sep}SAMPLE\\.DB)\r?\n$")
  message(FATAL_ERROR "the records are not accounted for, or the recovered table is not last:\n${out}")
endif()
string(REPLACE "\\" "/" table "${WORK}/${CMAKE_MATCH_4}")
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
# Its header is sound: trusted, and its fields not listed.
if(NOT out MATCHES "\nHeader: trusted\r?\nRecords announced" OR out MATCHES "Fields of")
  message(FATAL_ERROR "the sample's header is not told as trusted, alone, before the table:\n${out}")
endif()

# A log level that hides the INFO records leaves nothing to tell.
run(11 SAMPLE.DB hidden ENVIRONMENT QLCMN_LOGLEVEL=error)
if(out MATCHES "Header" OR NOT out MATCHES "Recovered table: ")
  message(FATAL_ERROR "with LogLevel error the header is still told, or no table:\n${out}")
endif()
run(11 --quiet SAMPLE.DB quiet/made/with/parents)
if(NOT out MATCHES "^quiet[/\\\\]made[/\\\\]with[/\\\\]parents[/\\\\]Recovered SAMPLE\\.DB [^\n]*[/\\\\]SAMPLE\\.DB\r?\n$")
  message(FATAL_ERROR "--quiet prints more than the path, or the output folder was not made:\n${out}")
endif()

# Several tables: a folder (its .DB files in any case, nothing else) and a second folder with a
# table of the same name. Each is repaired in a process of its own; a line for each as it ends and
# the summary give where it went, or why it did not; the exit status is that of the worst result
# (3: block size not found, worse than 11: records set aside).
file(MAKE_DIRECTORY "${WORK}/db" "${WORK}/db2")
file(COPY "${SAMPLE}" DESTINATION "${WORK}/db")
file(COPY "${SAMPLE}" DESTINATION "${WORK}/db2")
configure_file("${SAMPLE}" "${WORK}/db/second.db" COPYONLY)
file(WRITE "${WORK}/db/NOISE.DB" "${noise}")
file(WRITE "${WORK}/db/notes.txt" "not a table")
run(3 --jobs 2 --log batch.log --out batch db db2)
set(sep "[/\\\\]")
set(partial "repaired, but records missing or set aside")
set(output "batch${sep}db${sep}Recovered SAMPLE\\.DB [^\n]+${sep}SAMPLE\\.DB")
foreach(row "Table +Result +Records +Lost and found +Deleted +Seconds +Output"
            "db${sep}NOISE\\.DB +not a table: text +- +- +- +[0-9.]+  -"
            "db${sep}SAMPLE\\.DB +${partial} +26 +4 +0 +[0-9.]+  ${output}"
            "db${sep}second\\.db +${partial} +26 +4 +0 +[0-9.]+  batch${sep}Recovered second\\.db [^\n]+${sep}second\\.db"
            "db2${sep}SAMPLE\\.DB +${partial} +26 +4 +0 +[0-9.]+  batch${sep}db2${sep}Recovered SAMPLE\\.DB [^\n]+"
            "\\[[1-4]/4\\] db${sep}SAMPLE\\.DB: ${partial} \\([0-9.]+ s\\): ${output}"
            "\\[[1-4]/4\\] db${sep}NOISE\\.DB: [^\n]+ \\([0-9.]+ s\\): db${sep}NOISE\\.DB: not a Paradox table \\([^\n]+\\)")
  if(NOT out MATCHES "(^|\n)${row}\r?\n")
    message(FATAL_ERROR "no line \"${row}\" in:\n${out}")
  endif()
endforeach()
if(out MATCHES "notes")
  message(FATAL_ERROR "a file that is not a table was repaired:\n${out}")
endif()
# A log of the set of a table found in a folder: refused before anything is made.
run(9 --log db/second.val --out batch-refused db db2)
if(NOT err MATCHES "the log file db/second\\.val is a file of the table db[/\\\\]second\\.db" OR
   EXISTS "${WORK}/batch-refused")
  message(FATAL_ERROR "a log of a folder table's set is not refused before the run:\n${err}")
endif()
# A table named that does not exist: refused, naming it, before any repair starts.
run(4 --out batch-refused db MISSING.DB)
if(NOT err MATCHES "cannot open the table MISSING\\.DB: " OR EXISTS "${WORK}/batch-refused")
  message(FATAL_ERROR "a missing table of several did not stop the run before it started:\n${out}\n${err}")
endif()
# The two tables named SAMPLE.DB went to dated subfolders of their own, each in a folder named
# after the folder that holds it, and the second of the name waited for no clock second.
file(GLOB samples "${WORK}/batch/db/Recovered SAMPLE.DB *" "${WORK}/batch/db2/Recovered SAMPLE.DB *")
list(LENGTH samples count)
if(NOT count EQUAL 2)
  message(FATAL_ERROR "tables of one name share their subfolder: ${samples}")
endif()
# One log of each repair, one after the other, and no part left.
file(READ "${WORK}/batch.log" log)
string(REGEX MATCHALL "VERSION INFO" banners "${log}")
list(LENGTH banners count)
if(NOT count EQUAL 4)
  message(FATAL_ERROR "${count} repairs in the log, expected 4")
endif()
file(GLOB parts "${WORK}/batch.log.*")
if(parts)
  message(FATAL_ERROR "parts of the log left: ${parts}")
endif()
# Two tables are several tables; --quiet keeps only the summary.
run(11 --quiet --out two db/SAMPLE.DB db/second.db)
if(NOT out MATCHES "^Table [^\n]*\r?\ndb${sep}SAMPLE\\.DB +repaired[^\n]*\r?\ndb${sep}second\\.db +repaired[^\n]*\r?\n$")
  message(FATAL_ERROR "--quiet over several tables prints more than the summary:\n${out}")
endif()
# Long paths: an output folder of some 600 characters is made and used, and a table in it is
# repaired (on Windows through the short names of the paths, past MAX_PATH); one too long for
# the library's paths is refused (status 7) before anything is made (Linux: past 4,095).
string(REPEAT "d" 200 part)
set(long "${part}/${part}/${part}")
run(11 --quiet SAMPLE.DB ${long})
file(GLOB made "${WORK}/${long}/Recovered SAMPLE.DB */SAMPLE.DB")
if(NOT made)
  message(FATAL_ERROR "no table repaired into an output folder of 600 characters:\n${out}\n${err}")
endif()
configure_file("${SAMPLE}" "${WORK}/${long}/DEEP.DB" COPYONLY)
run(11 --quiet ${long}/DEEP.DB deep-out)
run(11 --quiet --out deep-many ${long})
if(NOT out MATCHES "DEEP\\.DB +repaired, but[^\n]+deep-many[/\\\\]Recovered DEEP\\.DB ")
  message(FATAL_ERROR "the folder of 600 characters is not repaired:\n${out}\n${err}")
endif()
if(NOT EMULATOR)
  string(REPEAT "${part}/" 20 tooLong)
  run(7 SAMPLE.DB ${tooLong}out)
  if(NOT err MATCHES "is too long: the repair of SAMPLE\\.DB would make paths of [0-9]+ characters in it, past the 4095"
     OR EXISTS "${WORK}/${part}/${part}/${part}/${part}")
    message(FATAL_ERROR "an output folder too long is not refused before anything is made:\n${err}")
  endif()
endif()

# A name outside any single-byte code page: the table is found, and its output bears the name
# (from the host without its manifest, its short form).
string(ASCII 208 154 208 187 208 184 208 181 208 189 209 130 209 139 cyrillic)
string(APPEND cyrillic ".DB")
configure_file("${SAMPLE}" "${WORK}/${cyrillic}" COPYONLY)
run(11 --quiet ${cyrillic} cyrillic)
if(NOT out MATCHES "^cyrillic${sep}Recovered ${cyrillic} [^\n]*${sep}${cyrillic}\r?\n$")
  message(FATAL_ERROR "the table named ${cyrillic} is not repaired under its name:\n${out}")
endif()
# A folder holding it: listed, and repaired by a child of the host.
file(MAKE_DIRECTORY "${WORK}/cyrillic-db")
configure_file("${SAMPLE}" "${WORK}/cyrillic-db/${cyrillic}" COPYONLY)
run(11 --quiet --out cyrillic-many cyrillic-db)
if(NOT out MATCHES "\ncyrillic-db${sep}${cyrillic} +repaired, but[^\n]+  cyrillic-many${sep}Recovered ${cyrillic} ")
  message(FATAL_ERROR "the folder holding ${cyrillic} is not repaired under its name:\n${out}")
endif()
configure_file("${EMPTIED}" "${WORK}/emptied/PAIR.DB" COPYONLY)
run(0 --export pair.csv emptied/PAIR.DB emptied-out)
if(NOT out MATCHES "\nRecords written: 0\r?\nDeleted records found: 171 in [^\n]+deleted[/\\]PAIR\\.DB\r?\n")
  message(FATAL_ERROR "the deleted records of an emptied table are not told:\n${out}")
endif()
file(GLOB deleted "${WORK}/emptied-out/*/deleted/PAIR.DB")
file(STRINGS "${WORK}/pair_deleted.csv" rows)
list(LENGTH rows rowCount)
if(NOT deleted OR NOT rowCount EQUAL 172)
  message(FATAL_ERROR "no deleted/PAIR.DB (${deleted}) or pair_deleted.csv of 171 rows (${rowCount} lines)")
endif()
run(0 --no-deleted emptied/PAIR.DB emptied-none)
file(GLOB deleted "${WORK}/emptied-none/*/deleted")
if(deleted OR out MATCHES "Deleted")
  message(FATAL_ERROR "--no-deleted wrote or told deleted records:\n${out}")
endif()
if(ANSI_PROGRAM)
  set(PROGRAM "${ANSI_PROGRAM}")
  run(11 --quiet ${cyrillic} cyrillic-ansi)
  string(REGEX REPLACE "\r?\n$" "" table "${out}")
  string(REPLACE "\\" "/" table "${table}")
  if(NOT EXISTS "${WORK}/${table}")
    message(FATAL_ERROR "the host without its manifest did not repair ${cyrillic}:\n${out}")
  endif()
  run(11 --quiet --out cyrillic-many-ansi cyrillic-db)
  if(NOT out MATCHES "\ncyrillic-db${sep}[^\n]+ +repaired, but[^\n]+  cyrillic-many-ansi${sep}Recovered ")
    message(FATAL_ERROR "the host without its manifest did not repair the folder holding ${cyrillic}:\n${out}")
  endif()
  # SQLite takes names in UTF-8, the host without its manifest in the ANSI code page: its export
  # to a database named outside ASCII lands under that name all the same.
  if(SQLITE)
    string(ASCII 90 195 164 104 108 101 114 counter)
    run(11 --quiet --export ${counter}.sqlite SAMPLE.DB ansi-export)
    if(NOT EXISTS "${WORK}/${counter}.sqlite")
      message(FATAL_ERROR "the host without its manifest did not export to ${counter}.sqlite:\n${out}")
    endif()
    file(GLOB strays "${WORK}/Z*.part")
    if(strays)
      message(FATAL_ERROR "files left beside ${counter}.sqlite: ${strays}")
    endif()
  endif()
endif()
file(REMOVE_RECURSE "${WORK}")
