# Third-party libraries, all from Debian packages. Their headers are SYSTEM includes so that our
# warning flags do not judge their code.
find_package(PkgConfig REQUIRED)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(OPUS REQUIRED IMPORTED_TARGET opus)
find_package(Threads REQUIRED)
if(WIN32)
  # The cross-built static libraries: libopus is built fortified (its checks live in libssp), and
  # libsodium takes its randomness from advapi32 and must be told it is linked statically.
  set_property(TARGET PkgConfig::OPUS APPEND PROPERTY INTERFACE_LINK_LIBRARIES ssp)
  set_property(TARGET PkgConfig::SODIUM APPEND PROPERTY INTERFACE_LINK_LIBRARIES advapi32)
  set_property(TARGET PkgConfig::SODIUM APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS SODIUM_STATIC)
  # Windows headers without their rarely used parts (which include the old winsock.h that Asio
  # refuses), no min and max macros, and Windows 10's interfaces.
  add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
endif()

if(CMAKE_CROSSCOMPILING)
  # The header-only libraries come from the build machine's packages through the dependency cache;
  # their packaged CMake files name the build machine's folders, so ours stand in for them.
  set(Boost_DIR ${PROJECT_SOURCE_DIR}/cmake/cross CACHE PATH "" FORCE)
  set(nlohmann_json_DIR ${PROJECT_SOURCE_DIR}/cmake/cross CACHE PATH "" FORCE)
endif()

if(VARNIK_TESTS)
  if(CMAKE_CROSSCOMPILING)
    # No GoogleTest library for the target system comes packaged: Debian ships its sources
    # (googletest), which are built here with the cross compiler.
    set(VARNIK_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources, for cross builds")
    if(NOT EXISTS ${VARNIK_GTEST_SOURCE}/CMakeLists.txt)
      message(FATAL_ERROR "GoogleTest sources not found in ${VARNIK_GTEST_SOURCE}; run scripts/setup")
    endif()
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    add_subdirectory(${VARNIK_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
    foreach(_gtest gtest gtest_main)
      if(NOT TARGET GTest::${_gtest})
        add_library(GTest::${_gtest} ALIAS ${_gtest})
      endif()
    endforeach()
  else()
    find_package(GTest REQUIRED)
  endif()
endif()
if(VARNIK_BENCH)
  find_package(benchmark REQUIRED)
endif()
