# Helpers shared by every folder of the suite.

# The tests' precompiled header: the standard library, GoogleTest and GoogleMock, made once
# (pel_test_pch) and reused by every test program. They are all compiled with the same
# flags for it (each links Qt's core, whose definitions and position-independent code
# they then share). Qt's own headers stay out: with the parts of Qt's core most tests use
# the header grows by half, each test file that uses Qt compiles a few percent faster and
# the others a little slower, and a cold build of the tests is no faster; and
# QtGui/QtWidgets would need every test to link them (fewer than a third include them).
set(PELORIN_TEST_PCH
  <algorithm> <atomic> <chrono> <condition_variable> <cstdint> <cstdio> <cstdlib> <cstring> <filesystem>
  <fstream> <functional> <map> <memory> <mutex> <optional> <set> <sstream> <string> <string_view> <thread>
  <vector> <gtest/gtest.h> <gmock/gmock.h>)
set(PELORIN_TEST_LINK GTest::gtest GTest::gtest_main GTest::gmock Qt6::Core)
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/test-pch/pch_main.cpp CONTENT "// Makes the tests' precompiled header.\n")
add_executable(pel_test_pch ${CMAKE_BINARY_DIR}/test-pch/pch_main.cpp)
target_link_libraries(pel_test_pch PRIVATE ${PELORIN_TEST_LINK})
target_precompile_headers(pel_test_pch PRIVATE ${PELORIN_TEST_PCH})

# pel_add_tests(LABEL <label> LIBS <libs...> [DIR <dir>])
# Every tests/*_test.cpp of the folder becomes one test program; each runs in an
# instance root of its own (scripts/test-root), carries the folder's label and links the
# shared test kit (testkit/testkit.h).
function(pel_add_tests)
  cmake_parse_arguments(T "" "LABEL;DIR" "LIBS" ${ARGN})
  if(NOT T_DIR)
    set(T_DIR "${CMAKE_CURRENT_SOURCE_DIR}/tests")
  endif()
  # tests/helpers/*.cpp are programs the tests start (a second process, a server...);
  # the tests find them in PEL_HELPER_DIR.
  file(GLOB helpers CONFIGURE_DEPENDS "${T_DIR}/helpers/*.cpp")
  set(helper_dir "${CMAKE_CURRENT_BINARY_DIR}/test-helpers")
  foreach(src IN LISTS helpers)
    get_filename_component(stem ${src} NAME_WE)
    string(REPLACE "-" "_" htarget "helper_${T_LABEL}_${stem}")
    add_executable(${htarget} ${src})
    target_link_libraries(${htarget} PRIVATE ${T_LIBS})
    set_target_properties(${htarget} PROPERTIES OUTPUT_NAME ${stem} RUNTIME_OUTPUT_DIRECTORY ${helper_dir})
  endforeach()
  file(GLOB sources CONFIGURE_DEPENDS "${T_DIR}/*_test.cpp")
  foreach(src IN LISTS sources)
    get_filename_component(stem ${src} NAME_WE)
    set(target "test_${T_LABEL}_${stem}")
    string(REPLACE "-" "_" target "${target}")
    add_executable(${target} ${src})
    target_link_libraries(${target} PRIVATE ${T_LIBS} pel_testkit ${PELORIN_TEST_LINK})
    target_precompile_headers(${target} REUSE_FROM pel_test_pch)
    # Says so when a test's flags drifted from the precompiled header's and it is not used.
    target_compile_options(${target} PRIVATE -Winvalid-pch)
    if(CCACHE_PROGRAM)
      # ccache takes a precompiled header only when told that its checks may be loose.
      set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER
        "env;CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime;${CCACHE_PROGRAM}")
    endif()
    target_compile_definitions(${target} PRIVATE
      PEL_TEST_DATA_DIR="${T_DIR}/data"
      PEL_BINARY_DIR="${CMAKE_BINARY_DIR}"
      PEL_HELPER_DIR="${helper_dir}")
    add_test(NAME ${T_LABEL}.${stem}
             COMMAND ${PROJECT_SOURCE_DIR}/scripts/test-root $<TARGET_FILE:${target}>)
    set_tests_properties(${T_LABEL}.${stem} PROPERTIES LABELS ${T_LABEL} TIMEOUT 300)
    foreach(h IN LISTS helpers)
      get_filename_component(hstem ${h} NAME_WE)
      string(REPLACE "-" "_" htarget "helper_${T_LABEL}_${hstem}")
      add_dependencies(${target} ${htarget})
    endforeach()
  endforeach()
endfunction()

# pel_register_library(<name>) records a library so that the benchmarks can link it.
function(pel_register_library name)
  set_property(GLOBAL APPEND PROPERTY PELORIN_LIBRARIES ${name})
endfunction()

# pel_add_fuzzer(<name> SOURCES <files...> [LIBS <libs...>] [INSTRUMENT <libs...>])
# A libFuzzer target fuzz_<name> with AddressSanitizer and UndefinedBehaviorSanitizer;
# only built with clang and -DPELORIN_FUZZ=ON. INSTRUMENT names static libraries of the
# suite whose own code the fuzzer should see branches of.
function(pel_add_fuzzer name)
  if(NOT PELORIN_FUZZ OR NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    return()
  endif()
  cmake_parse_arguments(F "" "" "SOURCES;LIBS;INSTRUMENT" ${ARGN})
  set(flags -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_executable(fuzz_${name} ${F_SOURCES})
  target_link_libraries(fuzz_${name} PRIVATE ${F_LIBS})
  target_compile_options(fuzz_${name} PRIVATE ${flags})
  target_link_options(fuzz_${name} PRIVATE ${flags})
  foreach(lib IN LISTS F_INSTRUMENT)
    target_compile_options(${lib} PRIVATE -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined)
  endforeach()
endfunction()
