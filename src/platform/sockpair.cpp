/*
 * Wraps a Unix stream socket pair. Writes loop until every byte is sent, and reads wait with poll,
 * then take whatever is queued without blocking.
 */
#include "platform/sockpair.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

bool sockpair_Create(int fds[2]) { return ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0; }

namespace {

bool WriteAll(int fd, const void* data, size_t len, int flags) {
  const char* p = static_cast<const char*>(data);
  while (len > 0) {
    // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE. A send that returns 0
    // also counts as failure.
    const ssize_t n = ::send(fd, p, len, flags | MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    len -= size_t(n);
  }
  return true;
}

}  // namespace

bool sockpair_Post(int fd, const void* data, size_t len) { return WriteAll(fd, data, len, MSG_DONTWAIT); }

bool sockpair_Send(int fd, const void* data, size_t len) { return WriteAll(fd, data, len, 0); }

int64_t sockpair_Read(int fd, void* buf, size_t cap, int64_t timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  for (;;) {
    const int r = ::poll(&p, 1, timeoutMs < 0 ? -1 : int(timeoutMs));
    if (r < 0 && errno == EINTR) continue;
    // r == 0 is a time-out. A negative timeout becomes -1, which tells poll to wait without limit.
    if (r <= 0) return -1;
    break;
  }
  for (;;) {
    const ssize_t n = ::recv(fd, buf, cap, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    // EAGAIN after poll said the socket was readable gives -1. Any other error gives 0, the same
    // as end of stream.
    if (n < 0) return errno == EAGAIN ? -1 : 0;
    return n;
  }
}

void sockpair_Shutdown(int fd) { ::shutdown(fd, SHUT_RDWR); }

void sockpair_Close(int fd) {
  if (fd >= 0) ::close(fd);
}
