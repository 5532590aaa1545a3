# Cross build for 64-bit Windows from Debian with mingw-w64 (the posix thread model, which
# std::thread and std::mutex need):
#   cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
# The test programs run under Wine through scripts/wine-run.sh, so ctest works in that folder.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(korvath_mingw_prefix x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${korvath_mingw_prefix}-gcc-posix)
set(CMAKE_CXX_COMPILER ${korvath_mingw_prefix}-g++-posix)
set(CMAKE_RC_COMPILER ${korvath_mingw_prefix}-windres)

# Headers and libraries come from the target's tree only; programs (the build tools) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${korvath_mingw_prefix})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The compiler's runtime (libstdc++, libgcc, winpthread) is linked in, so an .exe runs on its
# own, under Wine or on a machine without mingw.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh")
