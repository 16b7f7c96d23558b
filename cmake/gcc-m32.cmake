# g++ building 32-bit x86 programs on an x86_64 host (Debian's g++-multilib,
# and lib32asan8 for the animal library's AddressSanitizer). The programs still
# run here, so nothing is cross-compiled: only the code model changes, for the
# compiler and for every link. The GoogleTest these builds use is built with
# this same file by .ci/build-googletest-m32.
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT -m32)
set(CMAKE_CXX_FLAGS_INIT -m32)
set(CMAKE_EXE_LINKER_FLAGS_INIT -m32)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -m32)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -m32)
