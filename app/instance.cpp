#include "app/instance.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// The user's runtime folder is private to the user, so nobody else can take
// or plant the lock there; /tmp is the fallback, with the user's id in the
// name and links refused.
std::string lockPath(const char* name) {
  const char* dir = std::getenv("XDG_RUNTIME_DIR");
  if (dir && *dir) return std::string(dir) + "/" + name + ".lock";
  return "/tmp/" + std::string(name) + "-" + std::to_string(getuid()) + ".lock";
}

}  // namespace

int instanceAcquire(const char* name) {
  std::string path = lockPath(name);
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return kInstanceNoLock;
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
  int err = errno;
  close(fd);
  return err == EWOULDBLOCK ? kInstanceTaken : kInstanceNoLock;
}

void instanceRelease(int handle) {
  if (handle < 0) return;
  flock(handle, LOCK_UN);
  close(handle);
}
