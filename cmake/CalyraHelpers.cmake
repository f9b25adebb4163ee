# Shared compile settings and helpers for every Calyra target.

add_library(calyra_warnings INTERFACE)
target_compile_options(calyra_warnings INTERFACE
  -Wall -Wextra -Wshadow -Wold-style-cast -Wnon-virtual-dtor -Wpedantic)

add_library(calyra_sanitizers INTERFACE)
if(CALYRA_SANITIZE STREQUAL "address")
  target_compile_options(calyra_sanitizers INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(calyra_sanitizers INTERFACE -fsanitize=address,undefined)
elseif(CALYRA_SANITIZE STREQUAL "thread")
  target_compile_options(calyra_sanitizers INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(calyra_sanitizers INTERFACE -fsanitize=thread)
elseif(NOT CALYRA_SANITIZE STREQUAL "")
  message(FATAL_ERROR "CALYRA_SANITIZE must be empty, 'address' or 'thread'")
endif()

# calyra_library(<name> SOURCES ... [DEPS ...]): one static library per subsystem,
# includes rooted at the source tree ("platform/clock.h").
function(calyra_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} calyra_sanitizers PRIVATE calyra_warnings)
endfunction()

# calyra_executable(<name> SOURCES ... [DEPS ...])
function(calyra_executable name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} calyra_sanitizers calyra_warnings)
endfunction()

# calyra_test(<name> SOURCES ... [DEPS ...] [LABELS ...]): one GoogleTest executable,
# each test case registered with ctest.
function(calyra_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main
                        calyra_sanitizers calyra_warnings)
  target_compile_definitions(${name} PRIVATE
    CALYRA_SOURCE_DIR="${CMAKE_SOURCE_DIR}" CALYRA_BINARY_DIR="${CMAKE_BINARY_DIR}")
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES LABELS "${name};${ARG_LABELS}")
endfunction()

# calyra_benchmark(<name> SOURCES ... [DEPS ...])
function(calyra_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark calyra_warnings)
endfunction()
