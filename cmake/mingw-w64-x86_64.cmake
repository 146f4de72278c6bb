# Cross-compiles for 64-bit Windows with Debian's mingw-w64 (package
# g++-mingw-w64-x86-64). The posix thread model gives std::thread and
# std::mutex. Programs use the compiler's runtime DLLs (libstdc++, libgcc,
# winpthreads), as Qt's DLLs do: one runtime in the process.
#
# VANTREL_WINDOWS_QT (a cache variable or the environment) names the prefix
# of a Qt built for Windows, such as the one tools/windows-qt.sh installs; the
# host tools (moc, rcc, uic) then come from Debian's qt6-base-dev-tools.
# VANTREL_WINDOWS_SODIUM and VANTREL_WINDOWS_CURL name, the same way, the
# prefixes of the static libsodium and libcurl that tools/windows-sodium.sh
# and tools/windows-curl.sh install.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLET})
if(NOT VANTREL_WINDOWS_QT AND DEFINED ENV{VANTREL_WINDOWS_QT})
    set(VANTREL_WINDOWS_QT "$ENV{VANTREL_WINDOWS_QT}")
endif()
if(VANTREL_WINDOWS_QT)
    list(APPEND CMAKE_FIND_ROOT_PATH "${VANTREL_WINDOWS_QT}")
    set(QT_HOST_PATH /usr CACHE PATH "Prefix of the Qt host tools")
    set(QT_HOST_PATH_CMAKE_DIR /usr/lib/${CMAKE_HOST_SYSTEM_PROCESSOR}-linux-gnu/cmake CACHE PATH
        "CMake packages of the Qt host tools")
endif()
foreach(library IN ITEMS SODIUM CURL)
    if(NOT VANTREL_WINDOWS_${library} AND DEFINED ENV{VANTREL_WINDOWS_${library}})
        set(VANTREL_WINDOWS_${library} "$ENV{VANTREL_WINDOWS_${library}}")
    endif()
    if(VANTREL_WINDOWS_${library})
        list(APPEND CMAKE_FIND_ROOT_PATH "${VANTREL_WINDOWS_${library}}")
    endif()
endforeach()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The static zlib: its import library would need zlib1.dll beside the program.
set(ZLIB_USE_STATIC_LIBS ON)

# Tests built with this toolchain run under Wine on the build machine.
find_program(CMAKE_CROSSCOMPILING_EMULATOR NAMES wine)
