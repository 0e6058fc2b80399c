# Shared build settings and helpers for every component, test and tool.

set(PEXLIN_WARNINGS -Wall -Wextra -Wshadow=local -Wno-psabi)
if(PEXLIN_WERROR)
  list(APPEND PEXLIN_WARNINGS -Werror)
endif()

# Results are bit-exact on both ABIs: no contraction into fused multiply-adds.
add_compile_options(-ffp-contract=off -fno-fast-math -fvisibility=hidden -fvisibility-inlines-hidden)

if(PEXLIN_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# Coverage for libFuzzer over the whole library (clang); the fuzz programs link the fuzzer itself.
if(PEXLIN_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# Undefined-behaviour sanitizer alone (alignment included), for the ARM build under the emulator,
# where the address sanitizer is not available. Any report stops the program.
if(PEXLIN_UBSAN)
  add_compile_options(-fsanitize=undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=undefined)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^arm")
    # ARM rather than Thumb code: the alignment check takes the Thumb bit of a function's address
    # for a misaligned reference.
    add_compile_options(-marm)
  endif()
endif()

# Thread sanitizer, for the tests of code that runs on worker threads.
if(PEXLIN_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

if(CMAKE_SYSTEM_PROCESSOR MATCHES "^arm")
  set(PEXLIN_ARM ON)
else()
  set(PEXLIN_ARM OFF)
endif()

# pexlin_component(<name> SOURCES ... [DEPS ...] [INCLUDE <dir>])
# A static library whose public header lives in <component>/include.
function(pexlin_component name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name}
    PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
    PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${PEXLIN_WARNINGS})
  target_link_libraries(${name} PUBLIC pexlin_types ${ARG_DEPS})
  set_property(GLOBAL APPEND PROPERTY PEXLIN_COMPONENTS ${name})
  # Header-only view of the component, for callers whose tests substitute fakes of it.
  add_library(${name}_headers INTERFACE)
  target_include_directories(${name}_headers INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_link_libraries(${name}_headers INTERFACE pexlin_types)
endfunction()

# pexlin_test(<name> SOURCES ... [LIBS ...])
# One GoogleTest binary, registered as one CTest test (run under the emulator when cross-compiling).
function(pexlin_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT PEXLIN_BUILD_TESTS)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${PEXLIN_WARNINGS})
  target_link_libraries(${name} PRIVATE pexlin_types ${ARG_LIBS} GTest::gtest GTest::gtest_main)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT 900)
endfunction()
