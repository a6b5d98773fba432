// Descriptors 0 to 2 are examined in order, and open() takes the lowest
// free descriptor, so the /dev/null opened for a closed one lands on it;
// descriptors that are open are left as they are.
#include "tool/startup.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tool/errexit.h"

namespace {

// Opens /dev/null on the closed descriptor `fd`; false if it cannot.
bool hold(int fd) {
  const int got = open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
  if (got < 0) return false;
  if (got == fd) return true;
  const bool moved = dup2(got, fd) == fd;
  const int error = errno;
  close(got);
  errno = error;
  return moved;
}

}  // namespace

int startup_standard_fds(const char* program) {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    if (hold(fd)) continue;
    const int error = errno;
    try {
      exit_start(program);
      exit_with_note(std::strerror(error), ERR_FILE_OPEN, "/dev/null");
    } catch (const RunExit& exit) {
      return exit.status;
    }
  }
  return 0;
}
