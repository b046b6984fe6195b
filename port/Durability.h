// Making a file's written bytes survive a power cut.
//
// Safe to call from any thread.
#pragma once

namespace vocora::port {

// Flushes `fd`'s data and metadata to stable storage, as fsync promises. On Apple platforms fsync
// only hands the data to the drive, which may keep it in its cache; fcntl(F_FULLFSYNC) asks the
// drive to write it out, and where the file system refuses that, fsync is used instead. Answers 0,
// or -1 with errno set by the failing call.
int syncToStableStorage(int fd) noexcept;

}  // namespace vocora::port
