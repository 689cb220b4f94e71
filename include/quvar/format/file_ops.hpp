#pragma once
// The system calls the atomic writer makes that can fail late (a full disk, a failing device,
// a kill between steps), behind a seam so tests can make them fail or stop the process at an
// exact point. Production code never changes them.
#include <sys/types.h>

#include <functional>

namespace quvar::format {

struct FileOps {
  // Opens an unnamed file in a directory, as open(dir, O_TMPFILE | flags, mode); -1 with
  // errno EOPNOTSUPP makes the writer use a named temporary instead.
  std::function<int(const char* dir, int flags, mode_t mode)> open_unnamed;
  // Gives the unnamed file open as `fd` the new name `name`, as linkat(2) does; when it fails
  // the writer copies the data into a named temporary instead.
  std::function<int(int fd, const char* name)> link_unnamed;
  // As write(2): returns the bytes written or -1 with errno set.
  std::function<ssize_t(int fd, const void* data, size_t size)> write;
  // As fsync(2).
  std::function<int(int fd)> fsync;
  // As rename(2).
  std::function<int(const char* from, const char* to)> rename;
};

// The operations in force (the real system calls unless a test replaced them).
FileOps& file_ops();

// Replaces the operations for its lifetime; an empty member keeps the one in force.
class ScopedFileOps {
 public:
  explicit ScopedFileOps(FileOps ops);
  ~ScopedFileOps();
  ScopedFileOps(const ScopedFileOps&) = delete;
  ScopedFileOps& operator=(const ScopedFileOps&) = delete;

 private:
  FileOps saved_;
};

}  // namespace quvar::format
