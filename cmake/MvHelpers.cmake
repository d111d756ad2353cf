# mv_add_gtest(<name> SOURCES ... LIBS ... [LABELS ...])
# One GoogleTest executable registered with CTest, each case its own test.
function(mv_add_gtest name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "${ARG_LABELS}"
               ENVIRONMENT "MV_BIN_DIR=${CMAKE_BINARY_DIR}/bin;MV_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endfunction()
