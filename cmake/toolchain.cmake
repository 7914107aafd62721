# Compiler cache, warnings and the sanitizer switch.

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  # Precompiled headers need these sloppiness settings to hit the cache; the base
  # folder lets clones in other folders share it.
  set(_launcher ${CMAKE_COMMAND} -E env
      "CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime"
      "CCACHE_BASEDIR=${PROJECT_SOURCE_DIR}" CCACHE_NOHASHDIR=1
      ${CCACHE_PROGRAM})
  set(CMAKE_C_COMPILER_LAUNCHER ${_launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${_launcher})
endif()

set(NIMBREL_SANITIZE "" CACHE STRING "Sanitizers to build with: address,undefined or thread")
if(NIMBREL_SANITIZE)
  add_compile_options(-fsanitize=${NIMBREL_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${NIMBREL_SANITIZE})
  # Asio's reference counts pair relaxed atomics with std::atomic_thread_fence,
  # which ThreadSanitizer cannot follow; every user of Asio must agree on this.
  if(NIMBREL_SANITIZE MATCHES "thread")
    add_compile_definitions(BOOST_ASIO_DISABLE_STD_ATOMIC)
  endif()
endif()

# Our own code builds without warnings; third-party sources get their own flags.
set(NIMBREL_WARNINGS -Wall -Wextra)
