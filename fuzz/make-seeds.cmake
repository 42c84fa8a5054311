# Makes the fuzz targets' seeds afresh with make-corpus, and the folders their runs write into:
#   cmake -DMAKER=make-corpus -DSEEDS=dir -DWORK=dir -DFINDINGS=dir "-DTARGETS=a;b" [-DFIXTURES=dir] -P make-seeds.cmake
# With the folder of real tables, the witness readers' seeds come from it: each table's first
# 8 KiB (its header: no real one is longer than 4 KiB) for names/ and template/, each primary index
# for index/ (at most 64 KiB).
file(REMOVE_RECURSE ${SEEDS})
execute_process(COMMAND ${MAKER} --seeds ${SEEDS} RESULT_VARIABLE made)
if(NOT made EQUAL 0)
  message(FATAL_ERROR "make-corpus --seeds failed: ${made}")
endif()
file(MAKE_DIRECTORY ${FINDINGS})
foreach(target ${TARGETS})
  file(MAKE_DIRECTORY ${WORK}/${target})
endforeach()

if(FIXTURES AND EXISTS ${FIXTURES}/MANIFEST.tsv)
  file(MAKE_DIRECTORY ${SEEDS}/names ${SEEDS}/template ${SEEDS}/index)
  file(GLOB_RECURSE real RELATIVE ${FIXTURES} ${FIXTURES}/*)
  foreach(path ${real})
    string(TOLOWER ${path} lower)
    string(MAKE_C_IDENTIFIER ${path} seed)
    if(lower MATCHES "\\.db$")
      foreach(folder names template)
        execute_process(COMMAND head -c 8192 ${FIXTURES}/${path} OUTPUT_FILE ${SEEDS}/${folder}/${seed})
      endforeach()
    elseif(lower MATCHES "\\.px$")
      execute_process(COMMAND head -c 65536 ${FIXTURES}/${path} OUTPUT_FILE ${SEEDS}/index/${seed})
    endif()
  endforeach()
endif()
