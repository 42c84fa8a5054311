# Runs the command-line host where the tables lie beside lock files and where the repaired set goes
# elsewhere than a dated subfolder: a table beside a lock file that a program holds is refused
# (status 6, the file named), --ignore-locks repairs it anyway, a lock file nobody holds is told
# as stale; --in-place puts the repaired set in the source's place, its files in a dated backup
# folder beside it, refuses a table in use, and --undo brings the source's files back byte for
# byte; --database gathers a folder's tables into one dated folder of the folder's layout.
# The lock is held by this script (file(LOCK), a lock of a range of the file as engines take),
# which the host sees on Linux and under Wine alike.
#   cmake -DPROGRAM=<pdxrecover> -DSAMPLE=<SAMPLE.DB> -DWORK=<scratch folder> [-DEMULATOR=wine]
#         -P check_cli_places.cmake
include(${CMAKE_CURRENT_LIST_DIR}/CliRun.cmake)
cli_start(PROGRAM SAMPLE WORK)
set(sep "[/\\\\]")

# The files of a folder, by name, with their SHA-1, one "name sha1" a line; lock files left out:
# reading one here would let go of this process's lock on it (a lock belongs to the process and
# ends when it closes any handle of the file).
function(digest folder var)
  file(GLOB names RELATIVE "${folder}" "${folder}/*")
  list(SORT names)
  set(lines)
  foreach(name IN LISTS names)
    if(NOT IS_DIRECTORY "${folder}/${name}" AND NOT name MATCHES "\\.(LCK|lck)$")
      file(SHA1 "${folder}/${name}" sha)
      list(APPEND lines "${name} ${sha}")
    endif()
  endforeach()
  set(${var} "${lines}" PARENT_SCOPE)
endfunction()

file(MAKE_DIRECTORY "${WORK}/shop")
configure_file("${SAMPLE}" "${WORK}/shop/SAMPLE.DB" COPYONLY)
configure_file("${SAMPLE}" "${WORK}/shop/ORDERS.DB" COPYONLY)
file(WRITE "${WORK}/shop/notes.txt" "not a table")
file(WRITE "${WORK}/shop/PARADOX.LCK" "")
file(WRITE "${WORK}/shop/sample.lck" "")
digest("${WORK}/shop" before)

# Held: refused, naming the file, nothing made; in place too, even with --ignore-locks.
file(LOCK "${WORK}/shop/PARADOX.LCK" GUARD PROCESS RESULT_VARIABLE locked)
if(NOT locked EQUAL 0)
  message(FATAL_ERROR "the lock cannot be taken: ${locked}")
endif()
run(6 shop/SAMPLE.DB refused)
if(NOT err MATCHES "the table shop${sep}SAMPLE\\.DB is in use, or may be: shop${sep}PARADOX\\.LCK \\([^)]+\\)"
   OR NOT err MATCHES "--ignore-locks" OR EXISTS "${WORK}/refused")
  message(FATAL_ERROR "a table beside a held lock file is not refused, naming it, before anything is made:\n${err}")
endif()
run(6 --in-place --ignore-locks shop/SAMPLE.DB)
run(6 --database --out refused shop)
if(NOT out MATCHES "shop${sep}SAMPLE\\.DB +the table is in use \\(lock files beside it\\)")
  message(FATAL_ERROR "the folder's summary does not say that the table is in use:\n${out}")
endif()
digest("${WORK}/shop" during)
if(NOT during STREQUAL before)
  message(FATAL_ERROR "a refused run changed the source folder:\n${before}\n${during}")
endif()
# Overridden: repaired, and the lock file named in a warning.
run(11 --ignore-locks shop/SAMPLE.DB overridden)
if(NOT err MATCHES "warning: the lock file shop${sep}PARADOX\\.LCK \\([^)]+\\) is ignored")
  message(FATAL_ERROR "--ignore-locks does not warn of the lock file it ignores:\n${err}")
endif()
file(GLOB repaired "${WORK}/overridden/Recovered SAMPLE.DB */SAMPLE.DB")
if(NOT repaired)
  message(FATAL_ERROR "--ignore-locks did not repair the table")
endif()
file(LOCK "${WORK}/shop/PARADOX.LCK" RELEASE)

# Nobody holds them: stale, told, and the table repaired.
run(11 shop/SAMPLE.DB stale)
foreach(lock PARADOX\\.LCK sample\\.lck)
  if(NOT err MATCHES "the lock file shop${sep}${lock} is stale: no program holds it")
    message(FATAL_ERROR "the stale lock file ${lock} is not told:\n${err}")
  endif()
endforeach()

# In place: the repaired table where the source was, the source's files in the backup folder
# beside it, and how to undo it; the other table and files of the folder untouched.
file(SHA1 "${WORK}/shop/ORDERS.DB" ordersBefore)
run(11 --in-place shop/SAMPLE.DB)
if(NOT out MATCHES "The source's files: (shop${sep}Backup SAMPLE\\.DB [^\n]+)\r?\nTo undo: pdxrecover --undo \"([^\"]+)\"\r?\nRecovered table: shop${sep}SAMPLE\\.DB\r?\n$")
  message(FATAL_ERROR "--in-place does not say where the source went and how to undo:\n${out}")
endif()
set(backup "${CMAKE_MATCH_1}")
string(REPLACE "\\" "/" backupPath "${WORK}/${backup}")
file(SHA1 "${backupPath}/SAMPLE.DB" kept)
file(SHA1 "${SAMPLE}" original)
file(SHA1 "${WORK}/shop/SAMPLE.DB" placed)
file(SHA1 "${WORK}/shop/ORDERS.DB" ordersAfter)
if(NOT kept STREQUAL original OR placed STREQUAL original OR NOT ordersAfter STREQUAL ordersBefore
   OR NOT EXISTS "${backupPath}/lost/SAMPLE.DB")
  message(FATAL_ERROR "--in-place did not swap the sets, or touched another table")
endif()
file(READ "${WORK}/shop/SAMPLE.DB" count OFFSET 6 LIMIT 4 HEX)
if(NOT count STREQUAL "1a000000")
  message(FATAL_ERROR "the table put in place holds 0x${count} records, expected 26")
endif()
file(GLOB staging "${WORK}/shop/.pdxrecover-*")
if(staging)
  message(FATAL_ERROR "the staging folder is left: ${staging}")
endif()
# Undone, never while a program holds the lock files: the folder as it was, the repaired files
# kept in the backup folder.
file(LOCK "${WORK}/shop/PARADOX.LCK" GUARD PROCESS)
run(6 --undo "${backup}")
file(LOCK "${WORK}/shop/PARADOX.LCK" RELEASE)
run(0 --undo "${backup}")
digest("${WORK}/shop" undone)
if(NOT undone STREQUAL before OR NOT EXISTS "${backupPath}/repaired/SAMPLE.DB")
  message(FATAL_ERROR "--undo did not bring the source's files back:\n${before}\n${undone}")
endif()
run(9 --undo shop)

# A database: every table of the folder and of the folders inside it in one dated folder of the
# same layout, side by side, lost/ and the pages with them; nothing else of the folder, and no
# work folder left. In place, the folder's own tables (archive/ is left as it is).
file(REMOVE "${WORK}/shop/PARADOX.LCK" "${WORK}/shop/sample.lck")
file(MAKE_DIRECTORY "${WORK}/shop/archive/2026")
configure_file("${SAMPLE}" "${WORK}/shop/archive/2026/ORDERS.DB" COPYONLY)
run(11 --quiet --database --out out shop)
file(GLOB databases "${WORK}/out/Recovered shop *")
list(LENGTH databases count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "not one dated folder for the database: ${databases}")
endif()
file(GLOB_RECURSE made RELATIVE "${databases}" "${databases}/*")
list(SORT made)
set(expected ORDERS.DB ORDERS.DB.repair-report.html SAMPLE.DB SAMPLE.DB.repair-report.html archive/2026/ORDERS.DB
             archive/2026/ORDERS.DB.repair-report.html archive/2026/lost/ORDERS.DB lost/ORDERS.DB lost/SAMPLE.DB)
if(NOT made STREQUAL expected)
  message(FATAL_ERROR "the database folder holds ${made}, expected ${expected}")
endif()
# In place, the whole folder, and undone.
run(11 --quiet --database --in-place shop)
file(GLOB backups "${WORK}/shop/Backup shop *")
file(SHA1 "${WORK}/shop/ORDERS.DB" placed)
if(NOT backups OR placed STREQUAL original)
  message(FATAL_ERROR "--database --in-place did not put the tables in place:\n${out}")
endif()
file(RELATIVE_PATH backup "${WORK}" "${backups}")
run(0 --undo "${backup}")
digest("${WORK}/shop" undone)
if(NOT undone STREQUAL before)
  message(FATAL_ERROR "--undo of a database did not bring the folder back:\n${before}\n${undone}")
endif()
file(REMOVE_RECURSE "${WORK}")
