# Cross toolchain for the kernel image: clang and lld, freestanding AArch64.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

find_program(CORVANE_CLANG NAMES clang-16 clang REQUIRED)
find_program(CORVANE_CLANGXX NAMES clang++-16 clang++ REQUIRED)
find_program(CORVANE_LLD NAMES ld.lld-16 ld.lld REQUIRED)

set(CMAKE_C_COMPILER ${CORVANE_CLANG})
set(CMAKE_CXX_COMPILER ${CORVANE_CLANGXX})
set(CMAKE_ASM_COMPILER ${CORVANE_CLANG})
set(CMAKE_C_COMPILER_TARGET aarch64-none-elf)
set(CMAKE_CXX_COMPILER_TARGET aarch64-none-elf)
set(CMAKE_ASM_COMPILER_TARGET aarch64-none-elf)
set(CMAKE_LINKER ${CORVANE_LLD})
