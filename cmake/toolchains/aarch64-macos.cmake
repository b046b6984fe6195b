# macOS on Apple silicon, cross-built with the Zig toolchain (see macos-zig.cmake).
set(VOCORA_MACOS_ARCH arm64)
include(${CMAKE_CURRENT_LIST_DIR}/macos-zig.cmake)
