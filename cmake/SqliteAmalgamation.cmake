# SQLite compiled from its amalgamation with the build's own toolchain, for builds without a
# system SQLite (the Windows cross-build). scripts/fetch-sqlite.sh puts the two files that
# sqlite-amalgamation.txt pins into build/deps/sqlite-<version>/; they are compiled only when
# both have their pinned sha256.
#   pdx_sqlite_amalgamation(<result variable> <what happens without it>)
# defines the static library pdx_sqlite3 and sets the variable to TRUE, or leaves the variable
# FALSE with a warning that says why and what happens then.

function(pdx_sqlite_pinned pin key out)
  file(STRINGS ${pin} lines REGEX "^${key} ")
  list(GET lines 0 line)
  string(REGEX REPLACE "^[^ ]+ +" "" value "${line}")
  set(${out} ${value} PARENT_SCOPE)
endfunction()

function(pdx_sqlite_amalgamation result otherwise)
  set(${result} FALSE PARENT_SCOPE)
  set(pin ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/sqlite-amalgamation.txt)
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${pin})
  pdx_sqlite_pinned(${pin} sqlite version)
  pdx_sqlite_pinned(${pin} package package)
  pdx_sqlite_pinned(${pin} version package_version)
  set(PDX_SQLITE_AMALGAMATION_DIR ${CMAKE_SOURCE_DIR}/build/deps/sqlite-${version} CACHE PATH
      "Folder of SQLite's amalgamation (sqlite3.c, sqlite3.h) for builds without a system SQLite")
  set(dir ${PDX_SQLITE_AMALGAMATION_DIR})
  foreach(file sqlite3.c sqlite3.h)
    if(NOT EXISTS ${dir}/${file})
      message(WARNING "No ${dir}/${file} (scripts/fetch-sqlite.sh fetches it): ${otherwise}")
      return()
    endif()
    pdx_sqlite_pinned(${pin} sha256:${file} expected)
    file(SHA256 ${dir}/${file} actual)
    if(NOT actual STREQUAL expected)
      message(WARNING "${dir}/${file} refused, its sha256 is not the pinned one: ${otherwise}")
      return()
    endif()
  endforeach()

  add_library(pdx_sqlite3 STATIC ${dir}/sqlite3.c)
  target_include_directories(pdx_sqlite3 SYSTEM PUBLIC ${dir})
  # The export's needs: serialized threading, no extensions loaded, no double-quoted strings
  # taken for literals, no memory statistics. SQLite's own warnings are not ours to fix. -O2, as
  # SQLite's own builds use, compiles its 9 MB in 27 s where -O3 takes 37 s.
  target_compile_definitions(pdx_sqlite3 PRIVATE SQLITE_THREADSAFE=1 SQLITE_OMIT_LOAD_EXTENSION SQLITE_DQS=0
                             SQLITE_DEFAULT_MEMSTATUS=0 SQLITE_OMIT_DEPRECATED SQLITE_OMIT_SHARED_CACHE)
  target_compile_options(pdx_sqlite3 PRIVATE -w $<$<NOT:$<CONFIG:Debug>>:-O2>)
  if(UNIX)
    find_package(Threads REQUIRED)
    target_link_libraries(pdx_sqlite3 PUBLIC Threads::Threads m)
  endif()
  message(STATUS "SQLite ${version} from ${package} ${package_version}, compiled from ${dir}")
  set(${result} TRUE PARENT_SCOPE)
endfunction()
