# Runs a locale table generator into OUTPUT and compares each generated file
# with the committed one in COMMITTED. FILES lists the files (default: the
# time-zone and keyboard-layout tables); SOURCES_OF names the file whose
# "// Sources:" line gives the versions of the data packages read (default
# TimeZoneTables.cpp).
if(NOT FILES)
  set(FILES TimeZoneTables.cpp KeyboardLayoutTables.cpp)
endif()
if(NOT SOURCES_OF)
  set(SOURCES_OF TimeZoneTables.cpp)
endif()
file(REMOVE_RECURSE ${OUTPUT})
execute_process(COMMAND ${PYTHON} ${GENERATOR} --output-dir ${OUTPUT} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "generator failed: ${result}")
endif()
# The tables name the data versions they were made from. Another machine
# may carry newer data packages; there the comparison says nothing about the
# generator, so it is skipped rather than failed.
file(STRINGS ${OUTPUT}/${SOURCES_OF} now_sources REGEX "^// Sources:")
file(STRINGS ${COMMITTED}/${SOURCES_OF} committed_sources REGEX "^// Sources:")
if(NOT now_sources STREQUAL committed_sources)
  message("installed data versions differ from the committed tables: ${now_sources}")
  return()
endif()
get_filename_component(generator_name ${GENERATOR} NAME)
foreach(name ${FILES})
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUTPUT}/${name} ${COMMITTED}/${name}
    RESULT_VARIABLE differs)
  if(NOT differs EQUAL 0)
    message(FATAL_ERROR "${name} differs from what ${generator_name} makes now; "
      "run it and review the change")
  endif()
endforeach()
