# Settings shared by every target of the suite.
# -Wshadow: a local that hides a parameter or member reads the wrong value silently;
# -Wconversion: an implicit narrowing of a length or a record field loses bits silently.
add_compile_options(-Wall -Wextra -Wshadow -Wconversion -Wno-missing-field-initializers)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # Clang's -Wconversion also takes in -Wsign-conversion, which GCC's leaves out for
  # C++: the same warnings with either compiler (the fuzzing build is clang's).
  add_compile_options(-Wno-sign-conversion)
  # Which lock guards what (hx/platform/thread_annotations.hpp); scripts/lint makes
  # these errors for every product file.
  add_compile_options(-Wthread-safety -Wthread-safety-beta)
endif()
if(HX_WERROR)
  add_compile_options(-Werror)
endif()

if(HX_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

if(HX_FUZZ)
  # Coverage for libFuzzer everywhere; the fuzz targets link the fuzzer's main.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

set(HX_VERSION_STRING "${PROJECT_VERSION}")
# What every test finds in its environment (one entry: test discovery passes a single
# value through). The source tree is compiled into the tests as HX_SOURCE_DIR.
set(HX_TEST_ENV "HX_BUILD_DIR=${CMAKE_BINARY_DIR}")

# hx_add_test(NAME SOURCES... LIBS ...): a GoogleTest executable registered with CTest.
# Tests labelled "unit" also run in the sanitizer build; "integration" ones start daemons.
function(hx_add_test name)
  cmake_parse_arguments(T "" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT T_LABEL)
    set(T_LABEL unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE HX_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  gtest_discover_tests(${name}
    PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${HX_TEST_ENV}"
    DISCOVERY_TIMEOUT 60)
endfunction()
