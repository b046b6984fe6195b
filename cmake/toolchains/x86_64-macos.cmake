# macOS on Intel processors, cross-built with the Zig toolchain (see macos-zig.cmake).
set(VOCORA_MACOS_ARCH x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/macos-zig.cmake)
