# Cross-compiling for Linux with one of Debian's cross compilers, named by
# DADUZOZI_CROSS_TRIPLE; the programs, their tests included, run under
# qemu-user with the target's C library from /usr/<triple>. Included by the
# toolchain file of each target, which sets the triple and the processor.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${DADUZOZI_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${DADUZOZI_CROSS_TRIPLE}-g++)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${DADUZOZI_CROSS_QEMU} -L /usr/${DADUZOZI_CROSS_TRIPLE})

# Libraries, headers and packages come from the target's root (and from any
# root given on the command line, such as one holding a cross-built
# GoogleTest); programs that run during the build come from the host.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${DADUZOZI_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
