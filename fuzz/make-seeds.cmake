# Makes the fuzz targets' seeds afresh with make-corpus, and the folders their runs write into:
#   cmake -DMAKER=make-corpus -DSEEDS=dir -DWORK=dir -DFINDINGS=dir "-DTARGETS=a;b" -P make-seeds.cmake
file(REMOVE_RECURSE ${SEEDS})
execute_process(COMMAND ${MAKER} --seeds ${SEEDS} RESULT_VARIABLE made)
if(NOT made EQUAL 0)
  message(FATAL_ERROR "make-corpus --seeds failed: ${made}")
endif()
file(MAKE_DIRECTORY ${FINDINGS})
foreach(target ${TARGETS})
  file(MAKE_DIRECTORY ${WORK}/${target})
endforeach()
