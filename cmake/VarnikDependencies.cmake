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

  # The WebView2 SDK (headers and loader DLL), restored by scripts/setup-windows from the NuGet
  # package whose version cmake/webview2_sdk.csproj pins, into the dependency cache.
  file(READ ${PROJECT_SOURCE_DIR}/cmake/webview2_sdk.csproj _webview2_project)
  if(NOT _webview2_project MATCHES "Include=\"Microsoft\\.Web\\.WebView2\" Version=\"([0-9.]+)\"")
    message(FATAL_ERROR "cmake/webview2_sdk.csproj names no version of Microsoft.Web.WebView2")
  endif()
  set(VARNIK_WEBVIEW2_VERSION ${CMAKE_MATCH_1})
  set(_webview2 ${VARNIK_WINDOWS_DEPS}/nuget/microsoft.web.webview2/${VARNIK_WEBVIEW2_VERSION})
  set(VARNIK_WEBVIEW2_LOADER ${_webview2}/build/native/x64/WebView2Loader.dll)
  set(VARNIK_WEBVIEW2_LICENSE ${_webview2}/LICENSE.txt)
  if(NOT EXISTS ${_webview2}/build/native/include/WebView2.h OR NOT EXISTS ${VARNIK_WEBVIEW2_LOADER})
    message(FATAL_ERROR "No WebView2 SDK ${VARNIK_WEBVIEW2_VERSION} in ${_webview2}: run scripts/setup-windows")
  endif()
  # The runtime version these headers were made for, which the editor asks the loader for.
  file(STRINGS ${_webview2}/build/native/include/WebView2EnvironmentOptions.h _webview2_target
    REGEX "define CORE_WEBVIEW_TARGET_PRODUCT_VERSION")
  if(NOT _webview2_target MATCHES "L\"([0-9.]+)\"")
    message(FATAL_ERROR "The WebView2 SDK in ${_webview2} names no target runtime version")
  endif()
  set(_webview2_generated ${PROJECT_BINARY_DIR}/generated/webview2)
  file(CONFIGURE OUTPUT ${_webview2_generated}/webview2_target.hpp CONTENT
    "#pragma once\n#define VARNIK_WEBVIEW2_TARGET_VERSION L\"${CMAKE_MATCH_1}\"\n")
  # WebView2.h names this compiler's eventtoken.h with other letter cases.
  file(CONFIGURE OUTPUT ${_webview2_generated}/EventToken.h CONTENT "#include <eventtoken.h>\n")
  add_library(varnik_webview2_sdk INTERFACE)
  target_include_directories(varnik_webview2_sdk SYSTEM INTERFACE ${_webview2}/build/native/include
    ${_webview2_generated})
  target_link_libraries(varnik_webview2_sdk INTERFACE ole32 shlwapi uuid)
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
