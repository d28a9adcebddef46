# arbi_plugin_library(NAME SOURCES src... LINKS target...)
# One folder of the plug-in: a static library with GBK literals and hidden symbols, linking (publicly)
# only the layers below it.
function(arbi_plugin_library name)
  cmake_parse_arguments(L "" "" "SOURCES;LINKS" ${ARGN})
  add_library(${name} STATIC ${L_SOURCES})
  target_link_libraries(${name} PUBLIC arbi_plugin_options ${L_LINKS})
  set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
endfunction()

# arbi_add_test(NAME SOURCES src... [LIBS lib...])
# One GoogleTest executable; every test case runs in its own process (gtest_discover_tests),
# with ARBI_LIB_DIR pointing at the freshly built platform libraries.
function(arbi_add_test name)
  if(NOT ARBI_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  # A test property takes one ENVIRONMENT entry through gtest_discover_tests (the list is split into
  # separate arguments), so the three variables reach the test through env as its launcher.
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR
    "/usr/bin/env;ARBI_LIB_DIR=${CMAKE_LIBRARY_OUTPUT_DIRECTORY};ARBI_SOURCE_DIR=${CMAKE_SOURCE_DIR};ARBI_BIN_DIR=${CMAKE_RUNTIME_OUTPUT_DIRECTORY}")
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
    PROPERTIES ENVIRONMENT "ARBI_LIB_DIR=${CMAKE_LIBRARY_OUTPUT_DIRECTORY};ARBI_SOURCE_DIR=${CMAKE_SOURCE_DIR};ARBI_BIN_DIR=${CMAKE_RUNTIME_OUTPUT_DIRECTORY}"
    TIMEOUT 300)
endfunction()

# arbi_add_bench(NAME SOURCES src... [LIBS lib...])
function(arbi_add_bench name)
  if(NOT ARBI_BUILD_BENCH)
    return()
  endif()
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
endfunction()
