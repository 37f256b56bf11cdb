# 32-bit Arm Linux (armhf), where size_t has 32 bits: Debian's
# g++-arm-linux-gnueabihf, run under qemu-arm.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(DADUZOZI_CROSS_TRIPLE arm-linux-gnueabihf)
set(DADUZOZI_CROSS_QEMU arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
