# Helpers shared by every folder's CMakeLists.txt.

# tovira_test(NAME name SOURCES ... LIBS ... [TIMEOUT s] [LABELS ...] [ENV VAR=value ...] [SERIAL])
# One GoogleTest binary; every test case becomes a CTest test with its own
# time limit. SERIAL keeps tests that bind fixed ports or start peers apart.
# ENV adds variables to the test's environment from its very start (before
# any library's static objects are made).
function(tovira_test)
  if(NOT TOVIRA_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "SERIAL" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 60)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  # The test home and paths reach every test through a `cmake -E env`
  # launcher: test discovery (CMake 3.25) splits a list-valued ENVIRONMENT
  # property into stray properties, so only its first variable would arrive.
  set_property(TARGET ${T_NAME} PROPERTY CROSSCOMPILING_EMULATOR
    ${CMAKE_COMMAND} -E env
    "XDG_CONFIG_HOME=${CMAKE_BINARY_DIR}/testhome/config"
    "XDG_DATA_HOME=${CMAKE_BINARY_DIR}/testhome/data"
    "TOVIRA_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
    "TOVIRA_BINARY_DIR=${CMAKE_BINARY_DIR}"
    "TSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/cmake/tsan.supp"
    ${T_ENV})
  set(props TIMEOUT ${T_TIMEOUT})
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  if(T_SERIAL)
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  gtest_discover_tests(${T_NAME}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${props})
endfunction()

# tovira_fuzzer(NAME name SOURCES ... LIBS ... CORPUS dir)
# A libFuzzer target when built with clang and TOVIRA_BUILD_FUZZ; otherwise
# the same entry point linked to a replay driver, so CI replays the kept
# corpus once with any compiler.
function(tovira_fuzzer)
  cmake_parse_arguments(F "" "NAME;CORPUS" "SOURCES;LIBS" ${ARGN})
  add_executable(${F_NAME} ${F_SOURCES})
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
  if(TOVIRA_BUILD_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
    target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  else()
    target_sources(${F_NAME} PRIVATE ${CMAKE_SOURCE_DIR}/cmake/FuzzReplayMain.cpp)
  endif()
  if(TOVIRA_BUILD_TESTS AND F_CORPUS)
    set(replay_args ${F_CORPUS})
    if(TOVIRA_BUILD_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
      # Given a folder, libFuzzer fuzzes on and adds to it; the test only replays.
      set(replay_args -runs=0 ${F_CORPUS})
    endif()
    add_test(NAME ${F_NAME}.replay COMMAND ${F_NAME} ${replay_args})
    set_tests_properties(${F_NAME}.replay PROPERTIES TIMEOUT 300 LABELS fuzz)
  endif()
endfunction()
