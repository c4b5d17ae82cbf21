# Cross-building for 64-bit Windows on Debian with MinGW-w64 (posix threads, so that std::thread
# and std::mutex work). Use it through scripts/setup-windows, which installs the compiler and fills
# the dependency cache this file points at:
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DVARNIK_WINDOWS_DEPS=<cache> ...
# The cache holds the cross-built static libopus and libsodium with their pkg-config files, and
# include/ links to the header-only libraries of the Linux packages (Boost, nlohmann-json), so that
# no Linux header folder is ever on the Windows include path.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VARNIK_WINDOWS_HOST x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${VARNIK_WINDOWS_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VARNIK_WINDOWS_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${VARNIK_WINDOWS_HOST}-windres)

if(NOT VARNIK_WINDOWS_DEPS)
  if(DEFINED ENV{VARNIK_WINDOWS_DEPS})
    set(VARNIK_WINDOWS_DEPS $ENV{VARNIK_WINDOWS_DEPS})
  elseif(DEFINED ENV{XDG_CACHE_HOME})
    set(VARNIK_WINDOWS_DEPS $ENV{XDG_CACHE_HOME}/varnik/windows-x86_64)
  else()
    set(VARNIK_WINDOWS_DEPS $ENV{HOME}/.cache/varnik/windows-x86_64)
  endif()
endif()
if(NOT EXISTS ${VARNIK_WINDOWS_DEPS}/stamp)
  message(FATAL_ERROR "No Windows dependencies in ${VARNIK_WINDOWS_DEPS}: run scripts/setup-windows")
endif()
# try_compile projects see the toolchain file again: hand them the cache folder.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VARNIK_WINDOWS_DEPS)

# Libraries and headers from the cross compiler's own tree and the cache only; programs (the code
# generators of the build) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${VARNIK_WINDOWS_HOST} ${VARNIK_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads the cache's .pc files and nothing of the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} ${VARNIK_WINDOWS_DEPS}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Programs built here run under wine64 (tests and their discovery included), through a wrapper that
# starts a program once more when Wine itself failed to start it.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run)

# The runtime linked in: the plug-in and the programs need nothing beside them but Windows's DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
# Release builds ship without symbols.
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT "-s")
set(CMAKE_MODULE_LINKER_FLAGS_RELEASE_INIT "-s")
