/*
 * Passes each file operation straight to the system call of the same name, so results and errno
 * reach the caller unchanged. Nothing is retried here: a call interrupted with EINTR is the
 * caller's to repeat.
 */
#include "notes_core/store/sys.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace notes_core::store {

int Sys::open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
ssize_t Sys::read(int fd, void* buf, std::size_t n) { return ::read(fd, buf, n); }
ssize_t Sys::write(int fd, const void* buf, std::size_t n) { return ::write(fd, buf, n); }
int Sys::fstat(int fd, struct stat* st) { return ::fstat(fd, st); }
int Sys::stat(const char* path, struct stat* st) { return ::stat(path, st); }
int Sys::fsync(int fd) { return ::fsync(fd); }
int Sys::fdatasync(int fd) { return ::fdatasync(fd); }
int Sys::ftruncate(int fd, off_t len) { return ::ftruncate(fd, len); }
int Sys::rename(const char* from, const char* to) { return ::rename(from, to); }
int Sys::unlink(const char* path) { return ::unlink(path); }
int Sys::mkdir(const char* path, mode_t mode) { return ::mkdir(path, mode); }
int Sys::close(int fd) { return ::close(fd); }

// One shared instance, built on the first call; callers get a reference and must not destroy it.
Sys& real_sys() {
  static Sys sys;
  return sys;
}

}  // namespace notes_core::store
