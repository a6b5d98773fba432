# Runs make_examples into a fresh folder and compares every file it writes
# with the committed one.
file(REMOVE_RECURSE ${OUTPUT})
file(MAKE_DIRECTORY ${OUTPUT})
execute_process(COMMAND ${MAKE_EXAMPLES} ${OUTPUT} RESULT_VARIABLE status
                OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "make_examples failed: ${status}")
endif()
foreach(name pattern.mlp pattern.tab attribute.mlp attribute.tab)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files
                          ${OUTPUT}/${name} ${EXPECTED}/${name}
                  RESULT_VARIABLE differs)
  if(NOT differs EQUAL 0)
    message(FATAL_ERROR "${name} differs from the committed example")
  endif()
endforeach()
