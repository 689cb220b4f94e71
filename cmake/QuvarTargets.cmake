# quvar_library(<name> SOURCES ... DEPS ...): one static library per subsystem,
# public headers under include/quvar/<component>/.
function(quvar_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(quvar_${name} STATIC ${ARG_SOURCES})
  target_include_directories(quvar_${name} PUBLIC ${PROJECT_SOURCE_DIR}/include
                                           PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(quvar_${name} PUBLIC ${ARG_DEPS})
  add_library(quvar::${name} ALIAS quvar_${name})
endfunction()

# quvar_test(<name> SOURCES ... DEPS ...): a GoogleTest binary registered with CTest.
# Tests run from the source folder of the test so fixtures can be found by relative path;
# QUVAR_TEST_DATA points at the shared fixtures under tests/data.
function(quvar_test name)
  if(NOT QUVAR_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name} PRIVATE
    QUVAR_TEST_DATA="${PROJECT_SOURCE_DIR}/tests/data"
    QUVAR_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
  gtest_discover_tests(${name} WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} DISCOVERY_TIMEOUT 60)
endfunction()
