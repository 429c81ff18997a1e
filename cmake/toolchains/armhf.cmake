# Cross build for armhf (32-bit long and pointers, unsigned char,
# 32-bit time_t) with Debian's arm-linux-gnueabihf cross compiler; the tests run
# under qemu-user.
set(ZORVAMCL_CROSS_PROCESSOR arm)
set(ZORVAMCL_CROSS_TRIPLE arm-linux-gnueabihf)
set(ZORVAMCL_CROSS_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
