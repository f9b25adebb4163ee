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

# calyra_expose_headers(<target> <PUBLIC|PRIVATE|INTERFACE>): the headers of the
# calling folder (not of its sub-folders) become includable as "<folder>/x.h"
# by the target and, through the scope, by what links it. Each target sees only
# the headers of the targets it links, so an include against the dependency
# order fails to build.
function(calyra_expose_headers target scope)
  file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set(root ${CMAKE_BINARY_DIR}/include/${target})
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${root}/${folder})
  file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  foreach(header IN LISTS headers)
    get_filename_component(name ${header} NAME)
    file(CREATE_LINK ${header} ${root}/${folder}/${name} SYMBOLIC)
  endforeach()
  target_include_directories(${target} ${scope} ${root})
endfunction()

# calyra_library(<name> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...]): one static
# library per folder; its headers are included as "<folder>/x.h". DEPS are part
# of its interface; PRIVATE_DEPS are linked but their headers stay hidden from
# what links it.
function(calyra_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  calyra_expose_headers(${name} PUBLIC)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} calyra_sanitizers PRIVATE ${ARG_PRIVATE_DEPS} calyra_warnings)
endfunction()

# calyra_header_library(<name> [DEPS ...]): a folder of headers only.
function(calyra_header_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  add_library(${name} INTERFACE)
  calyra_expose_headers(${name} INTERFACE)
  target_link_libraries(${name} INTERFACE ${ARG_DEPS})
endfunction()

# calyra_executable(<name> SOURCES ... [DEPS ...])
function(calyra_executable name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} calyra_sanitizers calyra_warnings)
endfunction()

# calyra_test(<name> SOURCES ... [DEPS ...] [LABELS ...] [ENVIRONMENT ...]
# [RESOURCE_LOCK ...]): one GoogleTest executable, each test case registered
# with ctest (with the given environment variables, NAME=VALUE, and never run
# beside another test that holds one of the same resource locks).
function(calyra_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS;ENVIRONMENT;RESOURCE_LOCK" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  calyra_expose_headers(${name} PRIVATE)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main
                        calyra_sanitizers calyra_warnings)
  target_compile_definitions(${name} PRIVATE
    CALYRA_SOURCE_DIR="${CMAKE_SOURCE_DIR}" CALYRA_BINARY_DIR="${CMAKE_BINARY_DIR}")
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES LABELS "${name};${ARG_LABELS}" ENVIRONMENT "${ARG_ENVIRONMENT}"
                                  RESOURCE_LOCK "${ARG_RESOURCE_LOCK}")
endfunction()

# calyra_benchmark(<name> SOURCES ... [DEPS ...])
function(calyra_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  calyra_expose_headers(${name} PRIVATE)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark calyra_warnings)
endfunction()
