# Cross-builds tabulor.exe for Windows with Debian's mingw-w64 (package
# g++-mingw-w64-ARCH-posix); tests run under wine. TABULOR_TARGET_ARCH
# names the machine: x86_64 (the default) or i686. The project links the
# result statically, with any MinGW.
if(NOT TABULOR_TARGET_ARCH)
  set(TABULOR_TARGET_ARCH x86_64)
endif()
# Also for CMake's compiler checks, which read this file anew.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TABULOR_TARGET_ARCH)
set(triplet ${TABULOR_TARGET_ARCH}-w64-mingw32)
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${TABULOR_TARGET_ARCH})
set(CMAKE_C_COMPILER ${triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${triplet}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run)
