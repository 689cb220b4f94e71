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

# quvar_fuzz_target(<name> SOURCE <file> CORPUS <dir> DEPS ...): a libFuzzer target fuzz_<name>
# (with -DQUVAR_FUZZ=ON and clang), and, with the tests, fuzz_replay_<name>: the same
# LLVMFuzzerTestOneInput run over the committed corpus by any compiler, registered with CTest.
set(QUVAR_FUZZ_SANITIZERS -fsanitize=address,undefined -fno-sanitize-recover=undefined)
function(quvar_fuzz_target name)
  cmake_parse_arguments(ARG "" "SOURCE;CORPUS" "DEPS" ${ARGN})
  set(libfuzzer OFF)
  if(QUVAR_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    set(libfuzzer ON)
    add_executable(fuzz_${name} ${ARG_SOURCE})
    target_link_libraries(fuzz_${name} PRIVATE ${ARG_DEPS})
    target_compile_options(fuzz_${name} PRIVATE -fsanitize=fuzzer ${QUVAR_FUZZ_SANITIZERS})
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer ${QUVAR_FUZZ_SANITIZERS})
  endif()
  if(QUVAR_BUILD_TESTS)
    add_executable(fuzz_replay_${name} ${ARG_SOURCE}
                   ${PROJECT_SOURCE_DIR}/tests/support/fuzz_replay_main.cpp)
    target_link_libraries(fuzz_replay_${name} PRIVATE ${ARG_DEPS})
    if(libfuzzer)
      target_compile_options(fuzz_replay_${name} PRIVATE ${QUVAR_FUZZ_SANITIZERS})
      target_link_options(fuzz_replay_${name} PRIVATE ${QUVAR_FUZZ_SANITIZERS})
    endif()
    add_test(NAME FuzzCorpus.${name}
             COMMAND fuzz_replay_${name} ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_CORPUS})
  endif()
endfunction()

# With libFuzzer every library carries the coverage instrumentation and the sanitizers.
function(quvar_instrument_for_fuzzing)
  if(NOT (QUVAR_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang"))
    return()
  endif()
  foreach(lib common pq crypto provider format config)
    if(TARGET quvar_${lib})
      target_compile_options(quvar_${lib} PRIVATE -fsanitize=fuzzer-no-link
                                                  ${QUVAR_FUZZ_SANITIZERS})
      target_link_options(quvar_${lib} INTERFACE ${QUVAR_FUZZ_SANITIZERS})
    endif()
  endforeach()
endfunction()
