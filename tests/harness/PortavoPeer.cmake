# Peer tests: GoogleTest programs that talk to a real xrdp on loopback.
#
# portavo_add_xrdp_peer(NAME <peer> [ARGS <xrdp-peer.sh start options>...])
#   Declares one peer configuration, with the tests "xrdp.<peer>.start" and
#   "xrdp.<peer>.stop"; its folder is <build>/peers/xrdp/<peer>. Declaring
#   the same name again with the same ARGS is a no-op.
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
# peer runs at a time per machine. Every peer test and peer step holds the
# RESOURCE_LOCK "xrdp", and all of them form one chain of DEPENDS, in the
# order of declaration: the start of a peer, its cases, its stop, the next
# peer's start, and so on. A chain, not a fixture per peer: at -j1 CTest
# orders the tests by walking every dependency path, and a fixture per peer
# (the stop depending on each case, the next start on the stop) makes those
# paths the product of the peers' case counts. Along one chain they are few.
#
# A case run without its peer's start (`ctest -R <case>`) starts that peer
# itself: its command goes through `xrdp-peer.sh run`, which starts the peer
# of PORTAVO_XRDP_DIR with PORTAVO_XRDP_START_ARGS unless it already runs
# with them (ending another peer of this build tree first). Every case and
# step requires the fixture "xrdp", whose cleanup "xrdp.stop" stops every
# peer of this build tree once the last of them ended.
#
# The cases are known only when CTest lists them (gtest_discover_tests
# PRE_TEST), so the chain is made then: each program's include file adds its
# cases to its peers' lists, and the last include file (their number is
# written at the end of the configure step) makes the steps and the chain.

# The harness script and the chain file, from any directory's call.
macro(_portavo_xrdp_paths)
  set(_PORTAVO_XRDP_SCRIPT ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/xrdp-peer.sh)
  set(_PORTAVO_XRDP_CHAIN_FILE ${CMAKE_BINARY_DIR}/peers/xrdp-chain.cmake)
endmacro()

# Registers the writer of the chain file, once, for the end of the
# configure step.
function(_portavo_xrdp_defer_chain)
  get_property(done GLOBAL PROPERTY PORTAVO_XRDP_CHAIN_DEFERRED)
  if(NOT done)
    set_property(GLOBAL PROPERTY PORTAVO_XRDP_CHAIN_DEFERRED TRUE)
    cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _portavo_xrdp_write_chain)
  endif()
endfunction()

# The CTest code that makes the peer steps and the chain, run by the last
# include file of the peer tests.
function(_portavo_xrdp_write_chain)
  _portavo_xrdp_paths()
  get_property(chain GLOBAL PROPERTY PORTAVO_XRDP_CHAIN)
  get_property(includes GLOBAL PROPERTY PORTAVO_XRDP_INCLUDES)
  get_property(peers GLOBAL PROPERTY PORTAVO_XRDP_PEERS)
  if(NOT includes)
    # no peer test programs: the chain file makes the steps on its own
    set(includes 1)
    set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY TEST_INCLUDE_FILES ${_PORTAVO_XRDP_CHAIN_FILE})
  endif()
  set(group ${CMAKE_BINARY_DIR})
  set(code "# Written by PortavoPeer.cmake: the peer steps and the chain of every\n")
  string(APPEND code "# peer test, made once every include file of the peer tests has run.\n")
  string(APPEND code "if(NOT DEFINED _portavo_xrdp_seen)\n  set(_portavo_xrdp_seen 0)\nendif()\n")
  string(APPEND code "math(EXPR _portavo_xrdp_seen \"\${_portavo_xrdp_seen} + 1\")\n")
  string(APPEND code "if(_portavo_xrdp_seen EQUAL ${includes})\n")
  string(APPEND code "  set(_portavo_xrdp_prev)\n")
  set(dirs)
  foreach(link IN LISTS chain)
    if(link MATCHES "^peer:(.*)$")
      set(peer ${CMAKE_MATCH_1})
      get_property(dir GLOBAL PROPERTY PORTAVO_XRDP_PEER_DIR_${peer})
      get_property(args GLOBAL PROPERTY PORTAVO_XRDP_PEER_ARGS_${peer})
      list(JOIN args " " args)
      list(APPEND dirs ${dir})
      string(MAKE_C_IDENTIFIER "${peer}" id)
      set(start xrdp.${peer}.start)
      set(stop xrdp.${peer}.stop)
      string(APPEND code
        "  add_test([==[${start}]==] bash [==[${_PORTAVO_XRDP_SCRIPT}]==] start --dir [==[${dir}]==] ${args})\n"
        "  set_tests_properties([==[${start}]==] PROPERTIES RESOURCE_LOCK xrdp LABELS peer TIMEOUT 300\n"
        "    FIXTURES_REQUIRED xrdp ENVIRONMENT [==[PORTAVO_XRDP_GROUP=${group}]==])\n"
        "  add_test([==[${stop}]==] bash [==[${_PORTAVO_XRDP_SCRIPT}]==] stop --dir [==[${dir}]==])\n"
        "  set_tests_properties([==[${stop}]==] PROPERTIES RESOURCE_LOCK xrdp LABELS peer TIMEOUT 60\n"
        "    FIXTURES_REQUIRED xrdp)\n"
        "  foreach(_portavo_xrdp_test [==[${start}]==] \${_portavo_xrdp_cases_${id}} [==[${stop}]==])\n"
        "    if(_portavo_xrdp_prev)\n"
        "      set_tests_properties(\"\${_portavo_xrdp_test}\" PROPERTIES DEPENDS \"\${_portavo_xrdp_prev}\")\n"
        "    endif()\n"
        "    set(_portavo_xrdp_prev \"\${_portavo_xrdp_test}\")\n"
        "  endforeach()\n")
    elseif(link MATCHES "^test:(.*)$")
      set(name ${CMAKE_MATCH_1})
      get_property(command GLOBAL PROPERTY PORTAVO_XRDP_SERIAL_COMMAND_${name})
      get_property(timeout GLOBAL PROPERTY PORTAVO_XRDP_SERIAL_TIMEOUT_${name})
      set(words)
      foreach(word IN LISTS command)
        string(APPEND words " [==[${word}]==]")
      endforeach()
      string(APPEND code
        "  add_test([==[${name}]==]${words})\n"
        "  set_tests_properties([==[${name}]==] PROPERTIES RESOURCE_LOCK xrdp LABELS peer TIMEOUT ${timeout}\n"
        "    FIXTURES_REQUIRED xrdp ENVIRONMENT [==[PORTAVO_XRDP_GROUP=${group}]==])\n"
        "  if(_portavo_xrdp_prev)\n"
        "    set_tests_properties([==[${name}]==] PROPERTIES DEPENDS \"\${_portavo_xrdp_prev}\")\n"
        "  endif()\n"
        "  set(_portavo_xrdp_prev [==[${name}]==])\n")
    endif()
  endforeach()
  # After the last test of the chain: every peer of this tree stopped, also
  # one a case started for itself.
  set(words)
  foreach(dir IN LISTS dirs)
    string(APPEND words " [==[${dir}]==]")
  endforeach()
  string(APPEND code
    "  add_test(xrdp.stop bash -c [==[rc=0; for d; do bash \"\$0\" stop --dir \"\$d\" || rc=1; done; exit \$rc]==]"
    " [==[${_PORTAVO_XRDP_SCRIPT}]==]${words})\n"
    "  set_tests_properties(xrdp.stop PROPERTIES FIXTURES_CLEANUP xrdp RESOURCE_LOCK xrdp LABELS peer TIMEOUT 120)\n"
    "endif()\n")
  file(WRITE ${_PORTAVO_XRDP_CHAIN_FILE} "${code}")
endfunction()

# A test that starts and stops xrdp peers itself (no peer of its own), in
# the chain.
function(portavo_add_xrdp_serial_test)
  cmake_parse_arguments(S "" "NAME;TIMEOUT" "COMMAND" ${ARGN})
  if(NOT S_TIMEOUT)
    set(S_TIMEOUT 120)
  endif()
  set_property(GLOBAL PROPERTY PORTAVO_XRDP_SERIAL_COMMAND_${S_NAME} "${S_COMMAND}")
  set_property(GLOBAL PROPERTY PORTAVO_XRDP_SERIAL_TIMEOUT_${S_NAME} ${S_TIMEOUT})
  set_property(GLOBAL APPEND PROPERTY PORTAVO_XRDP_CHAIN "test:${S_NAME}")
  _portavo_xrdp_defer_chain()
endfunction()

function(portavo_add_xrdp_peer)
  cmake_parse_arguments(P "" "NAME" "ARGS" ${ARGN})
  if(NOT P_NAME MATCHES "^[A-Za-z0-9_-]+$")
    message(FATAL_ERROR "portavo_add_xrdp_peer: bad NAME '${P_NAME}'")
  endif()
  foreach(arg IN LISTS P_ARGS)
    if(NOT arg MATCHES "^[A-Za-z0-9_.,:/+=-]+$")
      message(FATAL_ERROR "portavo_add_xrdp_peer(${P_NAME}): ARGS word '${arg}' has a character the steps cannot carry")
    endif()
  endforeach()
  get_property(peers GLOBAL PROPERTY PORTAVO_XRDP_PEERS)
  if(P_NAME IN_LIST peers)
    get_property(old_args GLOBAL PROPERTY PORTAVO_XRDP_PEER_ARGS_${P_NAME})
    if(NOT "${old_args}" STREQUAL "${P_ARGS}")
      message(FATAL_ERROR "portavo_add_xrdp_peer: peer '${P_NAME}' declared twice with different ARGS")
    endif()
    return()
  endif()
  set_property(GLOBAL APPEND PROPERTY PORTAVO_XRDP_PEERS ${P_NAME})
  set_property(GLOBAL PROPERTY PORTAVO_XRDP_PEER_ARGS_${P_NAME} "${P_ARGS}")
  set_property(GLOBAL PROPERTY PORTAVO_XRDP_PEER_DIR_${P_NAME} ${CMAKE_BINARY_DIR}/peers/xrdp/${P_NAME})
  set_property(GLOBAL APPEND PROPERTY PORTAVO_XRDP_CHAIN "peer:${P_NAME}")
  _portavo_xrdp_defer_chain()
endfunction()

function(portavo_add_peer_test)
  _portavo_xrdp_paths()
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
  # The program's own code is built as a unit test's is (portavo_add_test):
  # as one unit, without optimisation or coverage instrumentation, on the
  # shared precompiled test headers, with the Qt modules they come from.
  portavo_test_code(${T_NAME})
  target_link_libraries(${T_NAME} PRIVATE Qt5::Core Qt5::Gui Qt5::Network)
  target_precompile_headers(${T_NAME} REUSE_FROM portavo_test_pch)
  # gtest_discover_tests runs the program, for the listing and for each
  # case, behind the target's CROSSCOMPILING_EMULATOR: here the step that
  # starts the case's peer when it is not running (it only runs the program
  # when PORTAVO_XRDP_START_ARGS is not set, as for the listing).
  set_target_properties(${T_NAME} PROPERTIES CROSSCOMPILING_EMULATOR "bash;${_PORTAVO_XRDP_SCRIPT};run;--")

  foreach(peer IN LISTS peers)
    get_property(dir GLOBAL PROPERTY PORTAVO_XRDP_PEER_DIR_${peer})
    if(NOT dir)
      message(FATAL_ERROR "portavo_add_peer_test(${T_NAME}): no peer '${peer}' (portavo_add_xrdp_peer first)")
    endif()
    get_property(args GLOBAL PROPERTY PORTAVO_XRDP_PEER_ARGS_${peer})
    list(JOIN args " " args)
    string(MAKE_C_IDENTIFIER "${T_NAME}_${peer}" list_name)
    string(MAKE_C_IDENTIFIER "${peer}" id)
    gtest_discover_tests(${T_NAME}
      TEST_PREFIX "${peer}/"
      TEST_LIST ${list_name}_TESTS
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      PROPERTIES
        TIMEOUT ${T_TIMEOUT}
        FIXTURES_REQUIRED xrdp
        RESOURCE_LOCK xrdp)
    # gtest_discover_tests flattens list-valued PROPERTIES into separate
    # arguments, so labels and the environment are set by a CTest include
    # that runs after discovery, on the names discovery listed; it also adds
    # them to their peer's part of the chain.
    set(env PORTAVO_XRDP_DIR=${dir} "PORTAVO_XRDP_START_ARGS=${args}" PORTAVO_XRDP_GROUP=${CMAKE_BINARY_DIR} ${T_ENV})
    set(labels peer ${T_LABELS})
    set(props ${CMAKE_CURRENT_BINARY_DIR}/${list_name}_peer_props.cmake)
    file(WRITE ${props}
      "if(${list_name}_TESTS)\n"
      "  set_tests_properties(\${${list_name}_TESTS} PROPERTIES\n"
      "    LABELS [==[${labels}]==]\n"
      "    ENVIRONMENT [==[${env}]==])\n"
      "  list(APPEND _portavo_xrdp_cases_${id} \${${list_name}_TESTS})\n"
      "endif()\n"
      "include([==[${_PORTAVO_XRDP_CHAIN_FILE}]==])\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${props})
    get_property(includes GLOBAL PROPERTY PORTAVO_XRDP_INCLUDES)
    if(NOT includes)
      set(includes 0)
    endif()
    math(EXPR includes "${includes} + 1")
    set_property(GLOBAL PROPERTY PORTAVO_XRDP_INCLUDES ${includes})
  endforeach()
  _portavo_xrdp_defer_chain()
endfunction()
