# zl_add_gtest(NAME name SOURCES ... [LINK ...] [LABELS ...] [TIMEOUT s])
# One test binary, one ctest entry (a Wine process start costs a fraction of a second, so we do
# not register each case). Under a Windows cross-build ctest runs it through the Wine wrapper.
if(WIN32)
  find_package(GTest CONFIG REQUIRED PATHS ${ZL_DEPS_PREFIX}/mingw64 NO_DEFAULT_PATH)
else()
  find_package(GTest REQUIRED)
endif()

function(zl_add_gtest)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LINK;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE GTest::gmock zl_test_support zl_warnings ${T_LINK})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  add_test(NAME ${T_NAME} COMMAND ${T_NAME} --gtest_color=no)
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}"
                       ENVIRONMENT "ZL_TEST_BIN_DIR=${CMAKE_BINARY_DIR}/bin;ZL_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endfunction()

# zl_add_portable_crypto_run(name): a second ctest entry, <name>_portable, runs the same test
# binary on the portable crypto code (AES tables, portable SHA-256) instead of the CPU's AES and
# SHA instructions, so every vector passes through both paths.
function(zl_add_portable_crypto_run name)
  target_sources(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/crypto/portable_crypto_env.cc)
  get_test_property(${name} TIMEOUT timeout)
  get_test_property(${name} LABELS labels)
  add_test(NAME ${name}_portable COMMAND ${name} --gtest_color=no)
  set_tests_properties(${name}_portable PROPERTIES TIMEOUT ${timeout} LABELS "${labels}"
                       ENVIRONMENT "ZL_TEST_BIN_DIR=${CMAKE_BINARY_DIR}/bin;ZL_SOURCE_DIR=${CMAKE_SOURCE_DIR};ZL_TEST_PORTABLE_CRYPTO=1")
endfunction()
