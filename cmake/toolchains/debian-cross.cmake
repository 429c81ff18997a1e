# The common part of the cross builds with a Debian cross compiler: the
# including toolchain file sets ZORVAMCL_CROSS_PROCESSOR (CMake's name of
# the processor), ZORVAMCL_CROSS_TRIPLE (the compiler's prefix and the
# target's root under /usr) and ZORVAMCL_CROSS_QEMU (the qemu-user program
# that runs the target's programs).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${ZORVAMCL_CROSS_PROCESSOR})

# GoogleTest, built from its sources, enables C as well.
set(CMAKE_C_COMPILER ${ZORVAMCL_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${ZORVAMCL_CROSS_TRIPLE}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${ZORVAMCL_CROSS_TRIPLE})
# Programs come from the build machine; libraries, headers and packages from
# the target's root only, so the build machine's GoogleTest is never taken.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs (and GoogleTest's discovery) run through the emulator, with
# the target's C and C++ libraries.
set(CMAKE_CROSSCOMPILING_EMULATOR ${ZORVAMCL_CROSS_QEMU} -L
                                  /usr/${ZORVAMCL_CROSS_TRIPLE})
