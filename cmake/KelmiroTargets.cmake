# The area libraries compile their sources in batches (unity build) too: the
# standard library and the headers of the dependencies are then parsed once per
# batch instead of once per file. As for the tests, names at namespace scope,
# anonymous namespaces included, must differ between the sources of one area.
# A source that must stay alone sets SKIP_UNITY_BUILD_INCLUSION.
set(KELMIRO_UNITY_BATCH_SIZE 32 CACHE STRING
  "Library sources compiled as one translation unit (0: all of a target, 1: no batching)")

# kelmiro_add_area(<name> SOURCES ... [LINKS ...])
# One static library per area; includes are written from the src/ root.
function(kelmiro_add_area name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINKS" ${ARGN})
  if(NOT ARG_SOURCES)
    return()
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_LINKS})
  if(NOT KELMIRO_UNITY_BATCH_SIZE EQUAL 1)
    set_target_properties(${name} PROPERTIES
      UNITY_BUILD ON
      UNITY_BUILD_BATCH_SIZE ${KELMIRO_UNITY_BATCH_SIZE})
    # GCC takes a source included by a batch for a header and warns about
    # an Impl that holds a type of the source's anonymous namespace; each
    # source still enters exactly one translation unit.
    target_compile_options(${name} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endif()
endfunction()

# Most of a test file's compile time goes into GoogleTest, the standard
# library and the inline code and templates they instantiate, once per file.
# Test executables therefore compile their sources in batches (unity build)
# and with less optimization than the libraries they test, which keep the
# flags of their build type: -Og compiles the tests in about 60 % of the time
# -O1 takes, and their run time stays the same (the heavy work runs in the
# libraries).
# A batch is one translation unit, so names at namespace scope of the files in
# it, anonymous namespaces included, must not collide.
set(KELMIRO_TEST_UNITY_BATCH_SIZE 32 CACHE STRING
  "Test sources compiled as one translation unit (0: all of a target, 1: no batching)")
option(KELMIRO_TEST_PRECOMPILED_HEADERS "Precompile GoogleTest and the standard library for the tests" ON)
set(KELMIRO_TEST_OPTIMIZATION -Og CACHE STRING
  "Optimization of the test sources in optimized build types (empty: that of the build type)")

# Every batch begins with these, so GoogleTest's `testing` namespace is
# declared before any of the project's test-support namespaces of that name.
set(KELMIRO_TEST_PRECOMPILED_HEADERS_LIST
  <gmock/gmock.h>
  <gtest/gtest.h>
  <algorithm>
  <array>
  <atomic>
  <chrono>
  <cmath>
  <cstdint>
  <cstring>
  <filesystem>
  <fstream>
  <functional>
  <future>
  <limits>
  <map>
  <memory>
  <mutex>
  <optional>
  <set>
  <sstream>
  <stdexcept>
  <string>
  <string_view>
  <thread>
  <tuple>
  <utility>
  <variant>
  <vector>
)

# The flags every test source is compiled with. Qt's targets ask for -fPIC
# and most areas for OpenMP, so all test sources take both: then one
# precompiled header serves every test executable (building one per
# executable cost more than it saved).
if(KELMIRO_BUILD_TESTS)
  find_package(OpenMP REQUIRED)
endif()
function(kelmiro_test_compile_flags target)
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_compile_options(${target} PRIVATE -fPIC)
  target_link_libraries(${target} PRIVATE OpenMP::OpenMP_CXX)
  if(KELMIRO_TEST_OPTIMIZATION)
    target_compile_options(${target} PRIVATE
      $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:${KELMIRO_TEST_OPTIMIZATION}>)
  endif()
endfunction()

if(KELMIRO_BUILD_TESTS AND KELMIRO_TEST_PRECOMPILED_HEADERS)
  add_library(kelmiro_test_pch OBJECT ${PROJECT_SOURCE_DIR}/cmake/TestPrecompiledHeader.cpp)
  target_link_libraries(kelmiro_test_pch PRIVATE GTest::gmock GTest::gtest)
  target_precompile_headers(kelmiro_test_pch PRIVATE ${KELMIRO_TEST_PRECOMPILED_HEADERS_LIST})
  kelmiro_test_compile_flags(kelmiro_test_pch)
endif()

# The main of every test program: GoogleTest's, and a root for the scratch
# folders of the program's children, which it removes.
if(KELMIRO_BUILD_TESTS)
  add_library(kelmiro_test_main STATIC ${PROJECT_SOURCE_DIR}/src/vk/base/testing/TestMain.cpp)
  target_include_directories(kelmiro_test_main PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(kelmiro_test_main PUBLIC GTest::gtest vk_base_testing)
  kelmiro_test_compile_flags(kelmiro_test_main)
endif()

# kelmiro_add_tests(<name> SOURCES ... [LINKS ...])
# One GoogleTest executable per area, registered with CTest.
function(kelmiro_add_tests name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINKS" ${ARGN})
  if(NOT KELMIRO_BUILD_TESTS OR NOT ARG_SOURCES)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LINKS} GTest::gmock kelmiro_test_main)
  if(NOT KELMIRO_TEST_UNITY_BATCH_SIZE EQUAL 1)
    set_target_properties(${name} PROPERTIES
      UNITY_BUILD ON
      UNITY_BUILD_BATCH_SIZE ${KELMIRO_TEST_UNITY_BATCH_SIZE})
  endif()
  if(KELMIRO_TEST_PRECOMPILED_HEADERS)
    target_precompile_headers(${name} REUSE_FROM kelmiro_test_pch)
  endif()
  kelmiro_test_compile_flags(${name})
  # One CTest entry per test suite, listed when CTest runs (see RegisterTestSuites.cmake).
  set(register_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_register_suites.cmake")
  file(GENERATE OUTPUT "${register_file}" CONTENT
"set(EXECUTABLE [=[$<TARGET_FILE:${name}>]=])
set(WORKING_DIRECTORY [=[${CMAKE_CURRENT_BINARY_DIR}]=])
set(LIST_FILE [=[${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake]=])
include([=[${PROJECT_SOURCE_DIR}/cmake/RegisterTestSuites.cmake]=])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${register_file}")
endfunction()

# kelmiro_embed_texts(<out-var> NAMESPACE <ns> FILES <file>...)
# Each file becomes a generated source defining `const char* const` named
# after the file (non-alphanumerics replaced by '_') in <ns>; <out-var>
# receives the generated sources to add to a target.
function(kelmiro_embed_texts out_var)
  cmake_parse_arguments(ARG "" "NAMESPACE" "FILES" ${ARGN})
  set(generated)
  foreach(file IN LISTS ARG_FILES)
    get_filename_component(input "${file}" ABSOLUTE)
    get_filename_component(name "${file}" NAME)
    string(MAKE_C_IDENTIFIER "${name}" symbol)
    set(output "${CMAKE_CURRENT_BINARY_DIR}/embedded/${symbol}.cpp")
    add_custom_command(
      OUTPUT "${output}"
      COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${output} -DSYMBOL=${symbol}
              -DNAMESPACE=${ARG_NAMESPACE} -P ${PROJECT_SOURCE_DIR}/cmake/EmbedText.cmake
      DEPENDS "${input}" "${PROJECT_SOURCE_DIR}/cmake/EmbedText.cmake"
      COMMENT "Embedding ${name}"
      VERBATIM)
    list(APPEND generated "${output}")
  endforeach()
  set(${out_var} ${generated} PARENT_SCOPE)
endfunction()
