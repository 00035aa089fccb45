# One static library per source folder, built from every .cpp/.c below it; a folder with no
# sources yet is an interface library so that the folders above can already link it. EXCLUDE names
# sub-folders whose sources build something else (a shared library of their own).
function(curbwarden_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;EXTERNAL;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  foreach(folder ${ARG_EXCLUDE})
    list(FILTER sources EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${folder}/")
  endforeach()
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS} ${ARG_EXTERNAL})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS} ${ARG_EXTERNAL})
  endif()
endfunction()

# The process zone (TZ) the suites that read, write or answer local times run under: not UTC, and half an hour off
# the hour, so that a local time taken from the process instead of the device's own zone shows on any host.
set(CURBWARDEN_TEST_PROCESS_ZONE "Asia/Kolkata")

# One GoogleTest executable per test folder; CTest runs its suites in parallel, a process each (EACH_CASE: a process
# per case). COST (CTest's estimate before it has timed a run) starts a folder of long tests first, so that none of
# them ends the run alone; tests/TestCosts.txt gives the long tests' own. ZONED: a regular expression of the suites
# run under CURBWARDEN_TEST_PROCESS_ZONE (".*" for all of the folder's).
function(curbwarden_tests folder)
  cmake_parse_arguments(ARG "EACH_CASE" "COST;ZONED" "LIBS" ${ARGN})
  if(NOT ARG_COST)
    set(ARG_COST 0)
  endif()
  if(CURBWARDEN_TEST_FOLDERS AND NOT folder IN_LIST CURBWARDEN_TEST_FOLDERS)
    return()
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp)
  if(NOT sources)
    return()
  endif()
  set(exe ${folder}_tests)
  add_executable(${exe} ${sources})
  target_link_libraries(${exe} PRIVATE ${ARG_LIBS} test_support GTest::gmock GTest::gtest_main)
  # Parsing GoogleTest and the standard library is most of a test file's compile time: do it once per executable.
  target_precompile_headers(${exe} PRIVATE
    <gtest/gtest.h> <algorithm> <atomic> <chrono> <fstream> <functional> <map> <memory> <mutex> <set> <sstream>
    <string> <thread> <vector>)
  target_compile_definitions(${exe} PRIVATE
    CURBWARDEN_FIXTURES="${CMAKE_CURRENT_SOURCE_DIR}/fixtures")
  # CTest lists the cases when it starts (cmake/TestSuites.cmake), so that a rebuilt executable's new ones run.
  set(suites "${CMAKE_CURRENT_BINARY_DIR}/${exe}_suites.cmake")
  file(GENERATE OUTPUT "${suites}" CONTENT "include(\"${PROJECT_SOURCE_DIR}/cmake/TestSuites.cmake\")
curbwarden_add_tests(\"$<TARGET_FILE:${exe}>\" ${ARG_COST} ${ARG_EACH_CASE} \"ASAN_OPTIONS=detect_leaks=1:abort_on_error=1;\
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1;TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1\" \"${PROJECT_SOURCE_DIR}/tests/TestCosts.txt\" \"${ARG_ZONED}\" \"${CURBWARDEN_TEST_PROCESS_ZONE}\")
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${suites}")
endfunction()
