# 64-bit Arm Linux: Debian's g++-aarch64-linux-gnu, run under qemu-aarch64.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(DADUZOZI_CROSS_TRIPLE aarch64-linux-gnu)
set(DADUZOZI_CROSS_QEMU aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
