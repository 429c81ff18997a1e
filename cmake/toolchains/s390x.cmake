# Cross build for s390x (big-endian, 64-bit long and pointers,
# unsigned char) with Debian's s390x-linux-gnu cross compiler; the tests run
# under qemu-user.
set(ZORVAMCL_CROSS_PROCESSOR s390x)
set(ZORVAMCL_CROSS_TRIPLE s390x-linux-gnu)
set(ZORVAMCL_CROSS_QEMU qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
