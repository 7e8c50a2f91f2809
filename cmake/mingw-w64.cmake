# Cross-builds the core, the window, their tests and vexto-term.exe for 64-bit Windows with Debian's
# mingw-w64 (posix threads, for std::thread). Use: cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The programs carry their C++ runtime, so wine and a bare Windows need no mingw DLLs beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Qt for Windows, built by scripts/build-qt-windows outside the mingw root: searched as a root of
# its own, with Debian's Qt on this machine for the tools that run at build time (moc, rcc).
if(VEXTO_QT_WINDOWS)
    list(APPEND CMAKE_FIND_ROOT_PATH "${VEXTO_QT_WINDOWS}")
    set(QT_HOST_PATH /usr CACHE PATH "")
    file(GLOB _vexto_host_info /usr/lib/*/cmake/Qt6HostInfo)
    if(_vexto_host_info)
        list(GET _vexto_host_info 0 _vexto_host_info)
        set(Qt6HostInfo_DIR "${_vexto_host_info}" CACHE PATH "")
    endif()
    list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VEXTO_QT_WINDOWS)
endif()
