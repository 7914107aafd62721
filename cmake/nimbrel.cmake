# Build cost: a cold build of everything must stay cheap (scripts/build-cost measures it).
# Test programs and libraries compile as unity builds, a few sources per translation unit,
# so that the headers and the templates their files share are compiled once per batch
# rather than once per file: sixteen to a batch cost a fifth less than eight did, at up to
# 2.5 GB of memory for the largest. A unity build joins files: a file's anonymous namespace,
# using-declarations and macros reach the files after it in its batch.
set(NIMBREL_UNITY_BATCH 16 CACHE STRING "Source files per translation unit of a unity build (0: one per target)")

# nimbrel_shared_pch(<target> LINK <libraries...> OPTIONS <options...> HEADERS <headers...>)
#   The target, made once, whose precompiled header others reuse (REUSE_FROM): it compiles
#   only an empty anchor file.
function(nimbrel_shared_pch target)
  if(TARGET ${target})
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "LINK;OPTIONS;HEADERS" ${ARGN})
  add_library(${target} OBJECT ${PROJECT_SOURCE_DIR}/cmake/pch_anchor.cpp)
  target_link_libraries(${target} PRIVATE ${ARG_LINK})
  target_compile_options(${target} PRIVATE ${ARG_OPTIONS})
  target_precompile_headers(${target} PRIVATE ${ARG_HEADERS})
endfunction()

# The precompiled header every test program reuses: GoogleTest is what each of their
# translation units parses. Heavier headers that only some tests use (Asio, nlohmann)
# load too slowly from a precompiled header to pay off for the tests that don't.
function(nimbrel_test_pch)
  nimbrel_shared_pch(nimbrel_test_pch LINK GTest::gtest
    OPTIONS ${NIMBREL_WARNINGS} "$<$<CONFIG:Release,RelWithDebInfo>:-Og;-Wno-maybe-uninitialized>"
    HEADERS <gtest/gtest.h> <string> <string_view> <vector> <optional> <memory> <filesystem> <functional>)
endfunction()

# The precompiled nlohmann/json.hpp of every library whose PCH is that header alone, and of
# their tests: one compile of it instead of one per library.
function(nimbrel_json_pch)
  nimbrel_shared_pch(nimbrel_json_pch LINK nlohmann_json::nlohmann_json
    OPTIONS ${NIMBREL_WARNINGS} -Wno-subobject-linkage HEADERS <nlohmann/json.hpp>)
endfunction()

# nimbrel_cheap_build(<target> [PCH_FROM <target>])
#   A unity build of <target>; with PCH_FROM, the precompiled header of that target, whose
#   compile flags must match (a header that does not fit is reported by -Winvalid-pch).
function(nimbrel_cheap_build target)
  cmake_parse_arguments(ARG "" "PCH_FROM" "" ${ARGN})
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${NIMBREL_UNITY_BATCH})
  # Joined, a source file counts as a header to g++, which then reports the types of its
  # anonymous namespace that a header's template holds: true of every unity build, and no fault.
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
  if(ARG_PCH_FROM)
    target_precompile_headers(${target} REUSE_FROM ${ARG_PCH_FROM})
  endif()
endfunction()

# nimbrel_test_program(<target> [PCH_FROM <target>]) — the settings every test program shares:
# warnings, a unity build, and the library's precompiled header or else the tests' own.
# The tests' own code is optimised less than the libraries it tests: -O2 on GoogleTest's
# assertion macros costs a fifth of a test program's build and buys nothing. -Og keeps
# __OPTIMIZE__ defined, so the libraries' precompiled headers still fit. At -Og g++ 12 warns of
# maybe-uninitialized values inside <regex> and std::function that are not: that check is off there.
function(nimbrel_test_program target)
  cmake_parse_arguments(ARG "" "PCH_FROM" "" ${ARGN})
  target_compile_options(${target} PRIVATE ${NIMBREL_WARNINGS} "$<$<CONFIG:Release,RelWithDebInfo>:-Og;-Wno-maybe-uninitialized>")
  target_compile_definitions(${target} PRIVATE
    NIMBREL_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    NIMBREL_TESTDATA_DIR="${PROJECT_SOURCE_DIR}/testing/vectors")
  if(NOT ARG_PCH_FROM)
    nimbrel_test_pch()
    set(ARG_PCH_FROM nimbrel_test_pch)
  endif()
  nimbrel_cheap_build(${target} PCH_FROM ${ARG_PCH_FROM})
endfunction()

# nimbrel_library(<piece> [DEPS targets...] [TEST_DEPS targets...] [PCH headers...]
#                 [SOURCES files...] [SEPARATE files...])
#   The static library nimbrel_<piece> from the *.cpp files of the current folder,
#   and, when <folder>/tests/*.cpp exist, the test program nimbrel_<piece>_tests
#   registered with ctest. Include paths start at the repository root:
#   #include "platform/json/record_reader.h". PCH names headers that nearly every file of
#   the library and of its tests includes; the tests reuse the library's precompiled header.
#   SEPARATE names files (relative to the folder, tests/ included) that keep a translation
#   unit of their own because a file-local name of theirs clashes with another file's.
function(nimbrel_library piece)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS;PCH;SOURCES;SEPARATE" ${ARGN})
  if(ARG_SEPARATE)
    list(TRANSFORM ARG_SEPARATE PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
    set_source_files_properties(${ARG_SEPARATE} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
  set(target nimbrel_${piece})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(APPEND sources ${ARG_SOURCES})
  set(pch_from "")
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${NIMBREL_WARNINGS}>)
    nimbrel_cheap_build(${target})
    if(ARG_PCH STREQUAL "<nlohmann/json.hpp>")
      nimbrel_json_pch()
      target_precompile_headers(${target} REUSE_FROM nimbrel_json_pch)
      set(pch_from nimbrel_json_pch)
    elseif(ARG_PCH)
      target_precompile_headers(${target} PRIVATE ${ARG_PCH})
      set(pch_from ${target})
    endif()
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()

  # The app's folders are known by one name each: nimbrel_app_<folder>, alias nimbrel::app::<folder>.
  if(piece MATCHES "^app_(.+)$")
    add_library(nimbrel::app::${CMAKE_MATCH_1} ALIAS ${target})
  endif()

  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(tests)
    set(test_target ${target}_tests)
    add_executable(${test_target} ${tests})
    target_link_libraries(${test_target} PRIVATE ${target} ${ARG_TEST_DEPS} nimbrel_testing GTest::gtest GTest::gmock GTest::gtest_main)
    nimbrel_test_program(${test_target} PCH_FROM ${pch_from})
    add_test(NAME ${piece} COMMAND ${test_target})
    set_tests_properties(${piece} PROPERTIES TIMEOUT ${NIMBREL_LONG_TEST_TIMEOUT})
  endif()
endfunction()

# nimbrel_test_home() — every test of the build runs with a home and XDG folders of its own
# (testing/test_home/env.cmake.in, read by ctest before the first test), and one test that runs
# after all others, test_home_untouched, checks what the watch of the run's programs found
# (testing/test_home/watch.py: none may reach the account's folders) and that no process a
# test started is left running.
function(nimbrel_test_home)
  set(NIMBREL_TEST_HOME_ROOT ${CMAKE_BINARY_DIR}/test-home)
  set(NIMBREL_TEST_HOME_CHECK ${PROJECT_SOURCE_DIR}/testing/test_home/check.sh)
  if(NIMBREL_SANITIZE)
    set(NIMBREL_TEST_SANITIZED TRUE)
  else()
    set(NIMBREL_TEST_SANITIZED FALSE)
  endif()
  add_test(NAME test_home_check COMMAND bash ${PROJECT_SOURCE_DIR}/testing/test_home/check_test.sh)
  set_tests_properties(test_home_check PROPERTIES TIMEOUT 120)
  configure_file(${PROJECT_SOURCE_DIR}/testing/test_home/env.cmake.in ${CMAKE_BINARY_DIR}/test_home_env.cmake @ONLY)
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_BINARY_DIR}/test_home_env.cmake)
  # Deferred twice: to the end of the configuration, and there behind the other deferred
  # registrations (the window tests').
  cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL cmake_language DEFER DIRECTORY ${PROJECT_SOURCE_DIR}
                 CALL _nimbrel_test_home_check)
endfunction()

function(_nimbrel_tests_below dir out)
  get_property(tests DIRECTORY ${dir} PROPERTY TESTS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _nimbrel_tests_below(${sub} below)
    list(APPEND tests ${below})
  endforeach()
  set(${out} ${tests} PARENT_SCOPE)
endfunction()

function(_nimbrel_test_home_check)
  _nimbrel_tests_below(${PROJECT_SOURCE_DIR} every_test)
  add_test(NAME test_home_untouched COMMAND bash ${PROJECT_SOURCE_DIR}/testing/test_home/check.sh check)
  set_tests_properties(test_home_untouched PROPERTIES DEPENDS "${every_test}" ENVIRONMENT "NIMBREL_TEST_HOME_CHECK=1"
                       TIMEOUT 60)
endfunction()
