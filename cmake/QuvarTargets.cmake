# Corpus replays run a second time against copies of the libraries they reach that are built
# with UndefinedBehaviorSanitizer (FuzzCorpusUbsan.<name>), so undefined behaviour on a hostile
# input fails every test run, not only a fuzzing session. A libFuzzer build needs no copies:
# its replays carry the sanitizers already.
option(QUVAR_UBSAN_REPLAYS "Replay the fuzz corpora also under UndefinedBehaviorSanitizer" ON)
set(QUVAR_UBSAN_FLAGS -fsanitize=undefined -fno-sanitize-recover=undefined)
set(QUVAR_UBSAN_LIBRARIES common pq crypto provider format config)
if(QUVAR_UBSAN_REPLAYS AND QUVAR_BUILD_TESTS AND NOT (QUVAR_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang"))
  set(QUVAR_UBSAN_COPIES ON)
else()
  set(QUVAR_UBSAN_COPIES OFF)
endif()

# The UBSan copies' names for quvar::<lib> dependencies; other dependencies unchanged.
function(quvar_ubsan_deps out)
  set(deps)
  foreach(dep ${ARGN})
    if(dep MATCHES "^quvar::(.+)$")
      list(APPEND deps quvar_${CMAKE_MATCH_1}_ubsan)
    else()
      list(APPEND deps ${dep})
    endif()
  endforeach()
  set(${out} ${deps} PARENT_SCOPE)
endfunction()

# quvar_library(<name> SOURCES ... DEPS ...): one static library per subsystem,
# public headers under include/quvar/<component>/.
function(quvar_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(quvar_${name} STATIC ${ARG_SOURCES})
  target_include_directories(quvar_${name} PUBLIC ${PROJECT_SOURCE_DIR}/include
                                           PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(quvar_${name} PUBLIC ${ARG_DEPS})
  add_library(quvar::${name} ALIAS quvar_${name})
  # Made here, in the library's own directory, so per-source flags (pq's vector units) hold.
  if(QUVAR_UBSAN_COPIES AND name IN_LIST QUVAR_UBSAN_LIBRARIES)
    add_library(quvar_${name}_ubsan STATIC EXCLUDE_FROM_ALL ${ARG_SOURCES})
    target_include_directories(quvar_${name}_ubsan PUBLIC ${PROJECT_SOURCE_DIR}/include
                                                   PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_compile_options(quvar_${name}_ubsan PRIVATE ${QUVAR_UBSAN_FLAGS})
    target_link_options(quvar_${name}_ubsan INTERFACE ${QUVAR_UBSAN_FLAGS})
    quvar_ubsan_deps(deps ${ARG_DEPS})
    target_link_libraries(quvar_${name}_ubsan PUBLIC ${deps})
  endif()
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
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} quvar_test_main GTest::gmock)
  target_compile_definitions(${name} PRIVATE
    QUVAR_TEST_DATA="${PROJECT_SOURCE_DIR}/tests/data"
    QUVAR_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
  gtest_discover_tests(${name} WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} DISCOVERY_TIMEOUT 60)
endfunction()

# quvar_fuzz_target(<name> SOURCE <file> CORPUS <dir> DEPS ...): a libFuzzer target fuzz_<name>
# (with -DQUVAR_FUZZ=ON and clang), and, with the tests, fuzz_replay_<name>: the same
# LLVMFuzzerTestOneInput run over the committed corpus by any compiler, registered with CTest;
# outside libFuzzer builds also fuzz_replay_ubsan_<name> over the libraries' UBSan copies.
set(QUVAR_FUZZ_SANITIZERS -fsanitize=address,undefined -fno-sanitize-recover=undefined)
function(quvar_fuzz_target name)
  cmake_parse_arguments(ARG "" "SOURCE;CORPUS" "DEPS" ${ARGN})
  set(libfuzzer OFF)
  if(QUVAR_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    set(libfuzzer ON)
    add_executable(fuzz_${name} ${ARG_SOURCE})
    target_include_directories(fuzz_${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(fuzz_${name} PRIVATE ${ARG_DEPS})
    target_compile_options(fuzz_${name} PRIVATE -fsanitize=fuzzer ${QUVAR_FUZZ_SANITIZERS})
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer ${QUVAR_FUZZ_SANITIZERS})
  endif()
  if(QUVAR_BUILD_TESTS)
    add_executable(fuzz_replay_${name} ${ARG_SOURCE}
                   ${PROJECT_SOURCE_DIR}/tests/support/fuzz_replay_main.cpp)
    target_include_directories(fuzz_replay_${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(fuzz_replay_${name} PRIVATE ${ARG_DEPS})
    if(libfuzzer)
      target_compile_options(fuzz_replay_${name} PRIVATE ${QUVAR_FUZZ_SANITIZERS})
      target_link_options(fuzz_replay_${name} PRIVATE ${QUVAR_FUZZ_SANITIZERS})
    endif()
    add_test(NAME FuzzCorpus.${name}
             COMMAND fuzz_replay_${name} ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_CORPUS})
  endif()
  if(QUVAR_UBSAN_COPIES)
    add_executable(fuzz_replay_ubsan_${name} ${ARG_SOURCE}
                   ${PROJECT_SOURCE_DIR}/tests/support/fuzz_replay_main.cpp)
    quvar_ubsan_deps(deps ${ARG_DEPS})
    target_include_directories(fuzz_replay_ubsan_${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(fuzz_replay_ubsan_${name} PRIVATE ${deps})
    target_compile_options(fuzz_replay_ubsan_${name} PRIVATE ${QUVAR_UBSAN_FLAGS})
    target_link_options(fuzz_replay_ubsan_${name} PRIVATE ${QUVAR_UBSAN_FLAGS})
    add_test(NAME FuzzCorpusUbsan.${name}
             COMMAND fuzz_replay_ubsan_${name} ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_CORPUS})
    set_tests_properties(FuzzCorpusUbsan.${name} PROPERTIES
                         ENVIRONMENT "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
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
