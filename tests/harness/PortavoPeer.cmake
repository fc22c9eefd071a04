# Peer tests: GoogleTest programs that talk to a real xrdp on loopback.
#
# portavo_add_xrdp_peer(NAME <peer> [ARGS <xrdp-peer.sh start options>...])
#   Declares one peer configuration: CTest fixture "xrdp.<peer>" made of the
#   tests "xrdp.<peer>.start" (FIXTURES_SETUP) and "xrdp.<peer>.stop"
#   (FIXTURES_CLEANUP); its folder is <build>/peers/xrdp/<peer>. Declaring the
#   same name again with the same ARGS is a no-op.
#
# portavo_add_peer_test(NAME <prog> SOURCES ... [LIBS ...]
#                       [CRYPT_LEVEL <level> | CRYPT_LEVELS <level>... | PEERS <peer>...]
#                       [ENV VAR=value...] [LABELS ...] [TIMEOUT seconds])
#   Builds one GoogleTest program and registers its cases once per peer, as
#   "<peer>/<Suite>.<Case>", labelled "peer". CRYPT_LEVEL(S) use the peers
#   "rdp-<level>" (security_layer=rdp with that crypt_level), declared on
#   first use; default CRYPT_LEVEL high. Each case runs with
#   PORTAVO_XRDP_DIR=<peer folder>; harness/PeerConnection.h reads the port and
#   the rest from there.
#
# xrdp-sesman always takes the port named in /etc/xrdp/sesman.ini, so one
# peer runs at a time per machine: every peer test and fixture step holds the
# RESOURCE_LOCK "xrdp", and each peer's start waits for the previous peer's
# stop, so several configurations run one after another in one ctest run.
# Run ctest with -j2 or more: at -j1 CTest orders tests by walking every
# dependency path, which through this chain grows as the product of the
# peers' test counts.

# Orders everything that runs an xrdp: `first` starts only after the
# previous link's `last` ended, so one ctest run never has two peers up.
function(_portavo_xrdp_chain first last)
  get_property(tail GLOBAL PROPERTY PORTAVO_XRDP_CHAIN_TAIL)
  if(tail)
    set_tests_properties(${first} PROPERTIES DEPENDS ${tail})
  endif()
  set_property(GLOBAL PROPERTY PORTAVO_XRDP_CHAIN_TAIL ${last})
endfunction()

# A test that starts and stops xrdp peers itself (no fixture), in the chain.
function(portavo_add_xrdp_serial_test)
  cmake_parse_arguments(S "" "NAME;TIMEOUT" "COMMAND" ${ARGN})
  if(NOT S_TIMEOUT)
    set(S_TIMEOUT 120)
  endif()
  add_test(NAME ${S_NAME} COMMAND ${S_COMMAND})
  set_tests_properties(${S_NAME} PROPERTIES RESOURCE_LOCK xrdp LABELS peer TIMEOUT ${S_TIMEOUT}
    ENVIRONMENT PORTAVO_XRDP_GROUP=${CMAKE_BINARY_DIR})
  _portavo_xrdp_chain(${S_NAME} ${S_NAME})
endfunction()

function(portavo_add_xrdp_peer)
  cmake_parse_arguments(P "" "NAME" "ARGS" ${ARGN})
  if(NOT P_NAME MATCHES "^[A-Za-z0-9_-]+$")
    message(FATAL_ERROR "portavo_add_xrdp_peer: bad NAME '${P_NAME}'")
  endif()
  get_property(peers GLOBAL PROPERTY PORTAVO_XRDP_PEERS)
  if(P_NAME IN_LIST peers)
    get_property(old_args GLOBAL PROPERTY PORTAVO_XRDP_PEER_ARGS_${P_NAME})
    if(NOT "${old_args}" STREQUAL "${P_ARGS}")
      message(FATAL_ERROR "portavo_add_xrdp_peer: peer '${P_NAME}' declared twice with different ARGS")
    endif()
    return()
  endif()

  set(script ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/xrdp-peer.sh)
  set(dir ${CMAKE_BINARY_DIR}/peers/xrdp/${P_NAME})
  set(start xrdp.${P_NAME}.start)
  set(stop xrdp.${P_NAME}.stop)
  add_test(NAME ${start} COMMAND bash ${script} start --dir ${dir} ${P_ARGS})
  add_test(NAME ${stop} COMMAND bash ${script} stop --dir ${dir})
  # The start may install packages or wait for another build tree's peer.
  # One group per build tree: a live peer of the same tree is a leftover.
  set_tests_properties(${start} PROPERTIES
    FIXTURES_SETUP xrdp.${P_NAME} RESOURCE_LOCK xrdp LABELS peer TIMEOUT 300
    ENVIRONMENT PORTAVO_XRDP_GROUP=${CMAKE_BINARY_DIR})
  set_tests_properties(${stop} PROPERTIES
    FIXTURES_CLEANUP xrdp.${P_NAME} RESOURCE_LOCK xrdp LABELS peer TIMEOUT 60)
  _portavo_xrdp_chain(${start} ${stop})
  set_property(GLOBAL APPEND PROPERTY PORTAVO_XRDP_PEERS ${P_NAME})
  set_property(GLOBAL PROPERTY PORTAVO_XRDP_PEER_ARGS_${P_NAME} "${P_ARGS}")
  set_property(GLOBAL PROPERTY PORTAVO_XRDP_PEER_DIR_${P_NAME} ${dir})
endfunction()

function(portavo_add_peer_test)
  cmake_parse_arguments(T "" "NAME;CRYPT_LEVEL;TIMEOUT"
                        "SOURCES;LIBS;CRYPT_LEVELS;PEERS;ENV;LABELS" ${ARGN})
  set(levels ${T_CRYPT_LEVEL} ${T_CRYPT_LEVELS})
  if(levels AND T_PEERS)
    message(FATAL_ERROR "portavo_add_peer_test(${T_NAME}): give CRYPT_LEVEL(S) or PEERS, not both")
  endif()
  if(NOT levels AND NOT T_PEERS)
    set(levels high)
  endif()
  set(peers ${T_PEERS})
  foreach(level IN LISTS levels)
    if(NOT level MATCHES "^(none|low|medium|high|fips)$")
      message(FATAL_ERROR "portavo_add_peer_test(${T_NAME}): unknown crypt level '${level}'")
    endif()
    portavo_add_xrdp_peer(NAME rdp-${level} ARGS --security-layer rdp --crypt-level ${level})
    list(APPEND peers rdp-${level})
  endforeach()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()

  add_executable(${T_NAME} ${T_SOURCES})
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} portavo_test_harness
                        GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/src)

  foreach(peer IN LISTS peers)
    get_property(dir GLOBAL PROPERTY PORTAVO_XRDP_PEER_DIR_${peer})
    if(NOT dir)
      message(FATAL_ERROR "portavo_add_peer_test(${T_NAME}): no peer '${peer}' (portavo_add_xrdp_peer first)")
    endif()
    string(MAKE_C_IDENTIFIER "${T_NAME}_${peer}" list_name)
    gtest_discover_tests(${T_NAME}
      TEST_PREFIX "${peer}/"
      TEST_LIST ${list_name}_TESTS
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      PROPERTIES
        TIMEOUT ${T_TIMEOUT}
        FIXTURES_REQUIRED xrdp.${peer}
        RESOURCE_LOCK xrdp)
    # gtest_discover_tests flattens list-valued PROPERTIES into separate
    # arguments, so labels and the environment are set by a CTest include
    # that runs after discovery, on the names discovery listed.
    set(env PORTAVO_XRDP_DIR=${dir} ${T_ENV})
    set(labels peer ${T_LABELS})
    set(props ${CMAKE_CURRENT_BINARY_DIR}/${list_name}_peer_props.cmake)
    file(WRITE ${props}
      "if(${list_name}_TESTS)\n"
      "  set_tests_properties(\${${list_name}_TESTS} PROPERTIES\n"
      "    LABELS [==[${labels}]==]\n"
      "    ENVIRONMENT [==[${env}]==])\n"
      "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${props})
  endforeach()
endfunction()
