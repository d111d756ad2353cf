# mv_add_gtest(<name> SOURCES ... LIBS ... [LABELS <label>] [TIMEOUT <s>])
# One GoogleTest executable registered with CTest, each case its own test.
# The discovery script splits list-valued properties, so a suite carries one
# label, and the test environment (MV_BIN_DIR, MV_SOURCE_DIR) is compiled in
# as defaults that the real environment may override.
function(mv_add_gtest name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/cmake/test_env.cpp)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    MV_TEST_BIN_DIR="${CMAKE_BINARY_DIR}/bin" MV_TEST_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  list(GET ARG_LABELS 0 label)
  if(NOT label)
    set(label ${name})
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS ${label})
endfunction()
