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

# zor_gtk_program(<target> PAGE <folder>)
# Places the GTK program <target> where the installed layout has it,
# <build>/bin, and stages <folder> as its page folder,
# <build>/share/<target>/frontend. The program takes the page folder, like
# the media plug-in folder, relative to its own file, so the build tree
# works as installed and no path into the source or build tree is compiled in.
function(zor_gtk_program target)
  cmake_parse_arguments(ARG "" "PAGE" "" ${ARGN})
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/${ZOR_BIN_DIR})
  set(page ${CMAKE_BINARY_DIR}/${ZOR_DATA_DIR}/${target}/frontend)
  # The file list is a dependency of its own, so that a removed file leaves
  # the staged copy too; configure_file touches it only when it changes.
  file(GLOB_RECURSE files CONFIGURE_DEPENDS ${ARG_PAGE}/*)
  set(list ${CMAKE_CURRENT_BINARY_DIR}/${target}_page.list)
  file(WRITE ${list}.new "${files}")
  configure_file(${list}.new ${list} COPYONLY)
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${target}_page.stamp)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${page}
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${ARG_PAGE} ${page}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${files} ${list}
    COMMENT "Staging the page folder of ${target}"
    VERBATIM)
  add_custom_target(${target}_page DEPENDS ${stamp})
  add_dependencies(${target} ${target}_page)
  file(RELATIVE_PATH relative ${CMAKE_BINARY_DIR}/${ZOR_BIN_DIR} ${page})
  target_compile_definitions(${target} PRIVATE ZOR_FRONTEND_DIR="${relative}")
endfunction()
