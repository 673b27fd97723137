#pragma once
// The system calls of the folder store, behind one seam so that tests can
// fail any of them and record their order.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

namespace notes_core::store {

class Sys {
 public:
  virtual ~Sys() = default;
  // Each returns what the system call returns and leaves errno set.
  virtual int open(const char* path, int flags, mode_t mode);
  virtual ssize_t read(int fd, void* buf, std::size_t n);
  virtual ssize_t write(int fd, const void* buf, std::size_t n);
  virtual int fstat(int fd, struct stat* st);
  virtual int stat(const char* path, struct stat* st);
  virtual int fsync(int fd);
  virtual int fdatasync(int fd);
  virtual int ftruncate(int fd, off_t len);
  virtual int rename(const char* from, const char* to);
  virtual int unlink(const char* path);
  virtual int mkdir(const char* path, mode_t mode);
  virtual int close(int fd);
};

// The process's real system calls.
Sys& real_sys();

}  // namespace notes_core::store
