# Every outside library is found once, here; pieces link the imported targets.
set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)

find_package(Boost 1.81 CONFIG REQUIRED COMPONENTS headers)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(yaml-cpp REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n data)
find_package(fmt REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
# Time zones over the system tzdata (Debian builds it with USE_OS_TZDB=1).
find_package(date CONFIG REQUIRED)

# The folder where scripts/install-deps unpacks the reference files of the format tests.
if(DEFINED ENV{NIMBREL_REFERENCE_CACHE})
  set(_reference "$ENV{NIMBREL_REFERENCE_CACHE}")
elseif(DEFINED ENV{XDG_CACHE_HOME})
  set(_reference "$ENV{XDG_CACHE_HOME}/nimbrel/reference")
else()
  set(_reference "$ENV{HOME}/.cache/nimbrel/reference")
endif()
set(NIMBREL_REFERENCE_CACHE "${_reference}" CACHE PATH "Reference files unpacked by scripts/install-deps")
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
# The desktop shell and its neighbours.
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKITGTK REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(APPINDICATOR REQUIRED IMPORTED_TARGET ayatana-appindicator3-0.1)
pkg_check_modules(LIBNOTIFY REQUIRED IMPORTED_TARGET libnotify)
pkg_check_modules(QRENCODE REQUIRED IMPORTED_TARGET libqrencode)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
pkg_check_modules(GUMBO REQUIRED IMPORTED_TARGET gumbo)
find_program(BROTLI_PROGRAM brotli REQUIRED)
# Their pkg-config flags carry -pthread, which only defines _REENTRANT (a no-op for g++'s
# C++, whose _GNU_SOURCE already selects it) and would make the tests' precompiled header
# unusable for the programs that link them; glibc needs no flag to link threads.
foreach(pkg LIBSECRET GTK3 WEBKITGTK APPINDICATOR LIBNOTIFY QRENCODE BROTLI SODIUM)
  get_target_property(_options PkgConfig::${pkg} INTERFACE_COMPILE_OPTIONS)
  if(_options)
    list(REMOVE_ITEM _options -pthread)
    set_target_properties(PkgConfig::${pkg} PROPERTIES INTERFACE_COMPILE_OPTIONS "${_options}")
  endif()
endforeach()

# cpp-httplib: Debian ships the header with a compiled library.
find_path(HTTPLIB_INCLUDE_DIR httplib.h REQUIRED)
find_library(HTTPLIB_LIBRARY cpp-httplib REQUIRED)
add_library(nimbrel_httplib INTERFACE)
target_include_directories(nimbrel_httplib SYSTEM INTERFACE ${HTTPLIB_INCLUDE_DIR})
# The library is built with TLS support: its class layouts need the same switch.
target_compile_definitions(nimbrel_httplib INTERFACE CPPHTTPLIB_OPENSSL_SUPPORT)
target_link_libraries(nimbrel_httplib INTERFACE ${HTTPLIB_LIBRARY} OpenSSL::SSL OpenSSL::Crypto Threads::Threads)

# The reference C sources of BLAKE3, with their x86-64 assembly.
set(BLAKE3_SOURCE_DIR /usr/share/cargo/registry/blake3-1.3.1/c CACHE PATH "BLAKE3 reference C sources")
