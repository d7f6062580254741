# Cross-builds tabulor for another Linux machine with Debian's cross
# compiler for it (package g++-TRIPLET). TABULOR_TARGET_ARCH names the
# machine: s390x (big-endian), aarch64, armhf, i686, ... Tests run under
# qemu-user, but for i686, which runs as a real 32-bit process through its
# own dynamic loader: qemu would hide what the kernel tells a 32-bit
# process (EOVERFLOW for files past 2 GiB, dates past 2038).
if(NOT TABULOR_TARGET_ARCH)
  message(FATAL_ERROR "Set TABULOR_TARGET_ARCH (s390x, aarch64, ...)")
endif()
# Also for CMake's compiler checks, which read this file anew.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TABULOR_TARGET_ARCH)
if(TABULOR_TARGET_ARCH STREQUAL "armhf")
  set(triplet arm-linux-gnueabihf)
  set(processor arm)
else()
  set(triplet ${TABULOR_TARGET_ARCH}-linux-gnu)
  set(processor ${TABULOR_TARGET_ARCH})
endif()
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${processor})
set(CMAKE_C_COMPILER ${triplet}-gcc)
set(CMAKE_CXX_COMPILER ${triplet}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
if(TABULOR_TARGET_ARCH STREQUAL "i686")
  set(CMAKE_CROSSCOMPILING_EMULATOR /usr/${triplet}/lib/ld-linux.so.2
      --library-path /usr/${triplet}/lib)
else()
  set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${processor} -L /usr/${triplet})
endif()
