# Compiler cache, warnings and the sanitizer switch.

option(NIMBREL_CCACHE "Compile through ccache when it is installed" ON)
find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM AND NIMBREL_CCACHE)
  # Precompiled headers need these sloppiness settings to hit the cache; the base
  # folder lets clones in other folders share it.
  set(_launcher ${CMAKE_COMMAND} -E env
      "CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime"
      "CCACHE_BASEDIR=${PROJECT_SOURCE_DIR}" CCACHE_NOHASHDIR=1
      ${CCACHE_PROGRAM})
  set(CMAKE_C_COMPILER_LAUNCHER ${_launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${_launcher})
endif()

# Line tables are what backtraces and sanitizer reports read; full debug information
# (variables, types) costs a quarter of every compile. BUILD_TYPE=Debug has it.
set(CMAKE_C_FLAGS_RELWITHDEBINFO "-O2 -g1 -DNDEBUG")
set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O2 -g1 -DNDEBUG")
# Every test program carries the line tables of all it links: compressed, a build folder
# takes about half the disk it would.
add_link_options(-Wl,--compress-debug-sections=zlib)
# About a hundred programs link the same libraries: lld links (and compresses) one in a
# quarter of the CPU time GNU ld takes. Without lld, GNU ld links the same programs.
find_program(NIMBREL_LLD ld.lld)
option(NIMBREL_USE_LLD "Link with lld when it is installed" ON)
if(NIMBREL_LLD AND NIMBREL_USE_LLD AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  add_link_options(-fuse-ld=lld)
endif()
# g++ collects garbage from a heap of 128 MB on, which costs about a tenth of a compile here;
# from 1 GB on, most translation units never collect (the largest peak near 2.5 GB). The code
# it generates is the same.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:--param=ggc-min-expand=100;--param=ggc-min-heapsize=1048576>")
endif()

set(NIMBREL_SANITIZE "" CACHE STRING "Sanitizers to build with: address,undefined or thread")
# Ninja runs no more compiles (and links) at once than the memory free now holds, at
# NIMBREL_COMPILE_MEMORY_MB each: a unit of the address+undefined build takes up to 3.1 GB,
# the largest of a plain build near 1.5 GB (ggc-min-heapsize above keeps g++ from collecting
# below 1 GB), and a link of a sanitized test program about as much; compiles and links share
# the one pool. One job a core would otherwise exhaust the memory of a machine with many
# cores and swap it to a standstill.
if(NIMBREL_SANITIZE)
  set(_nimbrel_unit_memory 3200)
else()
  set(_nimbrel_unit_memory 1600)
endif()
set(NIMBREL_COMPILE_MEMORY_MB ${_nimbrel_unit_memory} CACHE STRING "Memory one compile may take, in MB, for the job pools")
cmake_host_system_information(RESULT _nimbrel_free QUERY AVAILABLE_PHYSICAL_MEMORY)
cmake_host_system_information(RESULT _nimbrel_cores QUERY NUMBER_OF_LOGICAL_CORES)
math(EXPR _nimbrel_compiles "${_nimbrel_free} / ${NIMBREL_COMPILE_MEMORY_MB}")
if(_nimbrel_compiles GREATER _nimbrel_cores)
  set(_nimbrel_compiles ${_nimbrel_cores})
elseif(_nimbrel_compiles LESS 1)
  set(_nimbrel_compiles 1)
endif()
set_property(GLOBAL PROPERTY JOB_POOLS nimbrel_compile=${_nimbrel_compiles})
set(CMAKE_JOB_POOL_COMPILE nimbrel_compile)
set(CMAKE_JOB_POOL_PRECOMPILE_HEADER nimbrel_compile)
set(CMAKE_JOB_POOL_LINK nimbrel_compile)
message(STATUS "Job pools: ${_nimbrel_compiles} compiles or links at once (${_nimbrel_free} MB free, ${NIMBREL_COMPILE_MEMORY_MB} MB each)")

# The longest test programs (crash sweeps, end-to-end runs) take several times longer under a
# sanitizer.
if(NIMBREL_SANITIZE)
  set(NIMBREL_LONG_TEST_TIMEOUT 2400)
else()
  set(NIMBREL_LONG_TEST_TIMEOUT 600)
endif()
if(NIMBREL_SANITIZE)
  add_compile_options(-fsanitize=${NIMBREL_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${NIMBREL_SANITIZE})
  # The type check of a polymorphic call is the one report a suppression may silence (a
  # library built without type information, testing/undefined_sanitizer.supp): only a
  # recoverable report can be suppressed, and the tests' halt_on_error still stops at any other.
  if(NIMBREL_SANITIZE MATCHES "undefined")
    add_compile_options(-fsanitize-recover=vptr)
  endif()
  # Asio hands freed handler, frame and parallel-group blocks back to the next allocation
  # of the same thread without telling the sanitizer: a block used after its release then
  # reads as another object's, and the report names the wrong cause. Without the cache
  # every block comes from malloc and goes back to free.
  add_compile_definitions(BOOST_ASIO_RECYCLING_ALLOCATOR_CACHE_SIZE=0)
  # Asio's reference counts pair relaxed atomics with std::atomic_thread_fence,
  # which ThreadSanitizer cannot follow; every user of Asio must agree on this.
  if(NIMBREL_SANITIZE MATCHES "thread")
    add_compile_definitions(BOOST_ASIO_DISABLE_STD_ATOMIC)
  endif()
endif()

# Our own code builds without warnings, and a warning fails its build; third-party sources
# get their own flags. NIMBREL_WERROR=OFF keeps them warnings (a newer compiler's new checks).
# The plain build is the one that holds that line: the sanitizers' instrumentation makes g++
# warn inside the standard library (maybe-uninitialized, format-truncation) where nothing is
# wrong, so sanitizer builds keep warnings as warnings.
option(NIMBREL_WERROR "Fail the build of our own code on a warning" ON)
set(NIMBREL_WARNINGS -Wall -Wextra)
if(NIMBREL_WERROR AND NOT NIMBREL_SANITIZE)
  list(APPEND NIMBREL_WARNINGS -Werror)
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # g++ reports every field a designated initializer leaves out, which is how records with
  # default members are built here (`{.path = p}`); the fields left out keep their defaults.
  list(APPEND NIMBREL_WARNINGS -Wno-missing-field-initializers)
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  # g++ 12 pairs the inlined allocation of Asio's coroutine frames (aligned_alloc) with the
  # frames' own operator delete, which frees them correctly, and warns where it should not.
  list(APPEND NIMBREL_WARNINGS -Wno-mismatched-new-delete)
endif()
