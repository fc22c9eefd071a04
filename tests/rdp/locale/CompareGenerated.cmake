# Runs the locale table generator into OUTPUT and compares each generated
# file with the committed one in COMMITTED.
file(REMOVE_RECURSE ${OUTPUT})
execute_process(COMMAND ${PYTHON} ${GENERATOR} --output-dir ${OUTPUT} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "generator failed: ${result}")
endif()
# The tables name the tzdata and CLDR versions they were made from. Another
# machine may carry newer data packages; there the comparison says nothing
# about the generator, so it is skipped rather than failed.
file(STRINGS ${OUTPUT}/TimeZoneTables.cpp now_sources REGEX "^// Sources:")
file(STRINGS ${COMMITTED}/TimeZoneTables.cpp committed_sources REGEX "^// Sources:")
if(NOT now_sources STREQUAL committed_sources)
  message("installed data versions differ from the committed tables: ${now_sources}")
  return()
endif()
foreach(name TimeZoneTables.cpp KeyboardLayoutTables.cpp)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUTPUT}/${name} ${COMMITTED}/${name}
    RESULT_VARIABLE differs)
  if(NOT differs EQUAL 0)
    message(FATAL_ERROR "${name} differs from what generate_locale_tables.py makes now; "
      "run it and review the change")
  endif()
endforeach()
