# How this tree is compiled and linked: the compiler cache, the linker, warnings and sanitizers.

# The compiler cache, configured here so that every way of building shares it and clones in other
# folders hit the same entries.
find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  find_program(ENV_PROGRAM env REQUIRED)
  set(launcher ${ENV_PROGRAM} CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=true ${CCACHE_PROGRAM})
  set(CMAKE_C_COMPILER_LAUNCHER ${launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${launcher})
endif()

# lld links the engine's large objects several times faster than the default linker.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld ZERRAN_HAVE_LLD)
if(ZERRAN_HAVE_LLD)
  add_link_options(-fuse-ld=lld)
endif()

option(ZERRAN_WERROR "Treat warnings as errors" OFF)
add_compile_options(-Wall -Wextra
  # Designated initializers leave out members that have defaults, on purpose.
  -Wno-missing-field-initializers)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  # GCC 12 reports these for code that is right: standard library copies inlined at -O2, and
  # Asio's coroutine frames with their own allocator. The address sanitizer checks the real thing.
  add_compile_options(-Wno-array-bounds -Wno-mismatched-new-delete)
endif()
if(ZERRAN_WERROR)
  add_compile_options(-Werror)
endif()

# Most of a unit's time goes to the same Asio, Beast and Protocol Buffers templates, parsed and
# instantiated again in every unit; compiled in batches they are done once per batch. Measured on
# the engine at -O2: one batch of 16 files took two thirds of the time of two batches of 8, one of
# 32 four fifths of two of 16. A change to one file recompiles its batch, well under a minute.
# File-local names must therefore be unique within a package (see docs/architecture.md).
# Precompiled headers were measured too and left out: loading them cost more than they saved.
option(ZERRAN_UNITY "Compile the engine's and the tests' sources in batches" ON)
set(ZERRAN_UNITY_BATCH 32)
# Our own batches rather than CMake's: they include their files by paths relative to the source
# tree, so a clone in another folder still hits the compiler cache (CMake's use absolute paths).
function(zerran_unity_build target)
  if(NOT ZERRAN_UNITY)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  set(batch "")
  set(count 0)
  set(index 0)
  foreach(src IN LISTS sources)
    if(NOT src MATCHES "\\.cpp$")
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY ${source_dir} OUTPUT_VARIABLE abs)
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${abs})
    set_source_files_properties(${abs} TARGET_DIRECTORY ${target} PROPERTIES HEADER_FILE_ONLY ON)
    string(APPEND batch "#include \"${rel}\"\n")
    math(EXPR count "${count} + 1")
    if(count EQUAL ZERRAN_UNITY_BATCH)
      zerran_write_batch(${target} ${index} "${batch}")
      math(EXPR index "${index} + 1")
      set(batch "")
      set(count 0)
    endif()
  endforeach()
  if(count GREATER 0)
    zerran_write_batch(${target} ${index} "${batch}")
  endif()
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # A batch includes its units, so GCC takes their anonymous namespaces for a header's.
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

function(zerran_write_batch target index content)
  set(unit ${CMAKE_CURRENT_BINARY_DIR}/${target}.batch/batch_${index}.cpp)
  # Rewritten only when its list changes, so a reconfiguration rebuilds nothing.
  file(CONFIGURE OUTPUT ${unit} CONTENT "// Generated: one batch of ${target}.\n${content}")
  target_sources(${target} PRIVATE ${unit})
endfunction()

set(ZERRAN_SANITIZE "" CACHE STRING "Sanitizers to build with: address,undefined or thread")
if(ZERRAN_SANITIZE)
  add_compile_options(-fsanitize=${ZERRAN_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=${ZERRAN_SANITIZE})
  if(ZERRAN_SANITIZE MATCHES "thread")
    # Asio orders its handler hand-offs with fences, which the thread sanitizer does not model;
    # it sees the locks around them instead, so GCC's note about each fence is only noise.
    add_compile_options(-Wno-tsan)
  endif()
endif()

# libFuzzer targets (clang only): every unit gets coverage and the address and undefined-behaviour
# checks, and fuzz/ adds one program per target. The function-type check is left out: clang 14
# cannot emit it together with coverage ("Cannot represent a difference across sections").
option(ZERRAN_FUZZ "Build the fuzz targets in fuzz/ (needs clang)" OFF)
if(ZERRAN_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=function -fno-omit-frame-pointer
    -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
