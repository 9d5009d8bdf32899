# Helpers shared by every module's CMakeLists.txt.

set(ZOR_WARNINGS -Wall -Wextra -Werror)

# zor_library(<name> DEPS <targets...>)
# Builds every .cc file of the calling folder into the static library
# zor_<name>; headers are included as "<folder>/<file>.h" from src/.
function(zor_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  if(NOT sources)
    # Headers only, so far.
    add_library(zor_${name} INTERFACE)
    target_include_directories(zor_${name} INTERFACE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(zor_${name} INTERFACE ${ARG_DEPS})
    return()
  endif()
  add_library(zor_${name} STATIC ${sources})
  target_include_directories(zor_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_compile_options(zor_${name} PRIVATE ${ZOR_WARNINGS})
  target_link_libraries(zor_${name} PUBLIC ${ARG_DEPS})
endfunction()

# zor_tests(<name> DEPS <targets...>)
# Builds every *_test.cc file of the calling folder into the test program
# <name>_tests and registers each test case with CTest.
function(zor_tests name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  add_executable(${name}_tests ${sources})
  target_include_directories(${name}_tests PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_compile_options(${name}_tests PRIVATE ${ZOR_WARNINGS})
  target_compile_definitions(${name}_tests PRIVATE
    ZOR_TESTDATA_DIR="${CMAKE_SOURCE_DIR}/tests/base/data"
    ZOR_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  target_link_libraries(${name}_tests PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  include(GoogleTest)
  gtest_discover_tests(${name}_tests DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1")
endfunction()
