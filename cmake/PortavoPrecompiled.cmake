# portavo_precompile_libraries(MIN_SOURCES n)
# Gives every library of the server under src/ with at least n C++ sources
# a precompiled header of the Qt and standard headers its sources share
# (PrecompiledLibraryHeaders.h beside this file). Parsing those headers is
# most of the compile time of a typical source, even with optimisation on;
# a library of one or two sources gains too little to pay for building its
# header. Called once, at the end of the top-level CMakeLists, when every
# library exists, so libraries added later are covered without a list here.
set(PORTAVO_LIBRARY_PCH ${CMAKE_CURRENT_LIST_DIR}/PrecompiledLibraryHeaders.h)

function(portavo_precompile_libraries)
  cmake_parse_arguments(P "" "MIN_SOURCES" "" ${ARGN})
  portavo_collect_targets(${PROJECT_SOURCE_DIR} targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(dir ${target} SOURCE_DIR)
    if(NOT type MATCHES "^(STATIC|SHARED|MODULE|OBJECT)_LIBRARY$" OR NOT dir MATCHES "^${PROJECT_SOURCE_DIR}/src/")
      continue()
    endif()
    # A source built with options of its own (an instruction set) cannot
    # use the library's header, which is built without them.
    get_target_property(sources ${target} SOURCES)
    list(FILTER sources INCLUDE REGEX "\\.(cpp|cc|cxx)$")
    set(shared "")
    set(own "")
    foreach(source IN LISTS sources)
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${dir})
      get_source_file_property(options ${source} TARGET_DIRECTORY ${target} COMPILE_OPTIONS)
      get_source_file_property(flags ${source} TARGET_DIRECTORY ${target} COMPILE_FLAGS)
      get_source_file_property(skip ${source} TARGET_DIRECTORY ${target} SKIP_PRECOMPILE_HEADERS)
      if(options OR flags OR skip)
        list(APPEND own ${source})
      else()
        list(APPEND shared ${source})
      endif()
    endforeach()
    list(LENGTH shared count)
    if(count LESS P_MIN_SOURCES)
      continue()
    endif()
    target_precompile_headers(${target} PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:${PORTAVO_LIBRARY_PCH}>")
    if(own)
      set_source_files_properties(${own} TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
  endforeach()
endfunction()
