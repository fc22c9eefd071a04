# portavo_add_contract(NAME name HEADERS header... [LIBS target...])
# One contract: the header a lower layer declares for the layer above that
# implements it, as a header-only (INTERFACE) target. The layer that calls
# the contract and the layer that implements it both link it by name; LIBS
# are what the header itself includes.
function(portavo_add_contract)
  cmake_parse_arguments(C "" "NAME" "HEADERS;LIBS" ${ARGN})
  add_library(${C_NAME} INTERFACE ${C_HEADERS})
  target_include_directories(${C_NAME} INTERFACE ${PROJECT_SOURCE_DIR}/src)
  if(C_LIBS)
    target_link_libraries(${C_NAME} INTERFACE ${C_LIBS})
  endif()
endfunction()
