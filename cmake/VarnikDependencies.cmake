# Third-party libraries, all from Debian packages. Their headers are SYSTEM includes so that our
# warning flags do not judge their code.
find_package(PkgConfig REQUIRED)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(OPUS REQUIRED IMPORTED_TARGET opus)
find_package(Threads REQUIRED)

if(VARNIK_TESTS)
  find_package(GTest REQUIRED)
endif()
if(VARNIK_BENCH)
  find_package(benchmark REQUIRED)
endif()
