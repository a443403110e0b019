#include "platform/filesink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/str.h"
#include "platform/fs.h"

namespace {

// Writes are gathered into pieces of this size (the PDF writer's large pages are written a
// few bytes at a time between their image streams).
constexpr size_t kBufferBytes = 256 * 1024;

std::atomic<uint64_t> g_testLimit{UINT64_MAX};

int OpenFlags(FileSink::Mode mode) {
  switch (mode) {
    case FileSink::Mode::Read: return O_RDONLY;
    case FileSink::Mode::Create: return O_WRONLY | O_CREAT | O_TRUNC;
    case FileSink::Mode::CreateRW: return O_RDWR | O_CREAT | O_TRUNC;
    case FileSink::Mode::Update: return O_RDWR;
  }
  return O_RDONLY;
}

}  // namespace

void FileSink::SetLimitForTests(uint64_t bytes) { g_testLimit = bytes; }

FileSink::~FileSink() {
  if (fd_ >= 0) Close();
}

void FileSink::Reset(std::u16string_view path, bool buffered) {
  if (fd_ >= 0) Close();
  buffered_ = buffered;
  name_ = str_ToUtf8(path);
  pos_ = bufAt_ = end_ = 0;
  bufLen_ = 0;
  failed_ = false;
  reason_.clear();
  removeError_.clear();
  limit_ = g_testLimit;
  staged_ = replacing_ = handOn_ = false;
  target_.clear();
  temp_.clear();
}

bool FileSink::Open(std::u16string_view path, Mode mode, bool buffered) {
  Reset(path, buffered);
  fd_ = ::open(name_.c_str(), OpenFlags(mode) | O_CLOEXEC, 0666);
  if (fd_ < 0) {
    FailWithError(errno);
    return false;
  }
  struct stat st;
  end_ = ::fstat(fd_, &st) == 0 ? uint64_t(st.st_size) : 0;
  return true;
}

// The sink's temporary file beside real, the path it takes at Finish(true); of a file there
// (open at target, -1 when none) the owner and permissions are kept to be handed on.
bool FileSink::OpenStaged(int target, const std::string& real, unsigned newMode) {
  staged_ = true;
  target_ = real;
  if (target >= 0) {
    struct stat st;
    if (::fstat(target, &st) != 0) {
      FailWithError(errno);
      return false;
    }
    mode_ = st.st_mode & 07777;
    uid_ = st.st_uid;
    gid_ = st.st_gid;
    handOn_ = true;
  }
  fd_ = fs_CreateTempBeside(target_, &temp_, newMode);
  if (fd_ >= 0) return true;
  FailWithError(errno);
  temp_.clear();
  return false;
}

bool FileSink::OpenReplacement(std::u16string_view path, uint64_t keep, bool buffered) {
  Reset(path, buffered);
  replacing_ = true;
  // opened for writing although only read: a file that could not be written in place is
  // not replaced either
  char* real = ::realpath(name_.c_str(), nullptr);
  const int src = real ? ::open(real, O_RDWR | O_CLOEXEC) : -1;
  if (src < 0) {
    FailWithError(errno);
    std::free(real);
    return false;
  }
  const std::string target = real;
  std::free(real);
  if (!OpenStaged(src, target, 0600)) {
    ::close(src);
    return false;
  }
  const bool copied = CopyFrom(src, keep);
  ::close(src);
  if (copied) return true;
  Drop();
  return false;
}

bool FileSink::OpenNew(std::u16string_view path, bool buffered) {
  Reset(path, buffered);
  // a file there must take writing, as Create would find it; a link leads to its file
  const int there = ::open(name_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (there < 0 && errno != ENOENT) {
    FailWithError(errno);
    return false;
  }
  std::string target = name_;
  if (there >= 0) {
    if (char* real = ::realpath(name_.c_str(), nullptr)) {
      target = real;
      std::free(real);
    }
  }
  // a new file gets the permissions Create gives it
  const bool opened = OpenStaged(there, target, 0666);
  if (there >= 0) ::close(there);
  return opened;
}

// The first keep bytes of the file open at fd become the sink's first bytes, written as
// every write is (the test limit counts them).
bool FileSink::CopyFrom(int fd, uint64_t keep) {
  uint8_t chunk[65536];
  while (end_ < keep) {
    const size_t want = size_t(std::min<uint64_t>(sizeof chunk, keep - end_));
    const ssize_t r = ::pread(fd, chunk, want, off_t(end_));
    if (r < 0) {
      if (errno == EINTR) continue;
      FailWithError(errno);
      return false;
    }
    if (r == 0) break;
    if (!WriteAt(end_, chunk, size_t(r))) return false;
    end_ += uint64_t(r);
  }
  return true;
}

// The temporary file takes its name: the owner and permissions of the file it replaces, the
// bytes on the disk, the rename, then the folder's new entry on the disk. A new file that
// replaces none skips both waits for the disk: a process killed at any point leaves no broken
// file under the name either way, and only a file that held data before needs its
// replacement on the disk before the rename (a power cut must not lose both).
bool FileSink::Commit() {
  if (handOn_ && (uid_ != ::geteuid() || gid_ != ::getegid()) && ::fchown(fd_, uid_t(uid_), gid_t(gid_)) != 0) {
    // another user's file written by one who may not give files away: it becomes ours
  }
  if (handOn_ && (::fchmod(fd_, mode_t(mode_)) != 0 || ::fsync(fd_) != 0)) {
    FailWithError(errno);
    return false;
  }
  const int fd = fd_;
  fd_ = -1;
  buf_.reset();
  if (::close(fd) != 0 && errno != EINTR) {
    FailWithError(errno);
    return false;
  }
  if (::rename(temp_.c_str(), target_.c_str()) != 0) {
    FailWithError(errno);
    return false;
  }
  temp_.clear();
  if (!handOn_) return true;
  const size_t slash = target_.rfind('/');
  const std::string folder = slash == 0 ? "/" : target_.substr(0, slash);
  // the new file is complete either way; this only hastens its entry to the disk
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

// A temporary file that is not kept goes; the file at its path stays as it was.
void FileSink::Drop() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  buf_.reset();
  bufLen_ = 0;
  if (temp_.empty()) return;
  if (::unlink(temp_.c_str()) != 0) removeError_ = std::strerror(errno ? errno : EIO);
  temp_.clear();
}

void FileSink::FailWithError(int err) { Fail(std::strerror(err ? err : EIO)); }

void FileSink::Fail(const std::string& reason) {
  if (failed_) return;
  failed_ = true;
  reason_ = reason;
}

// Writes n bytes at offset, all of them or none counted as written. A test limit acts as the
// system's file size limit would.
bool FileSink::WriteAt(uint64_t offset, const uint8_t* data, size_t n) {
  while (n) {
    size_t piece = n;
    if (limit_ != UINT64_MAX) {
      if (offset >= limit_) {
        FailWithError(EFBIG);
        return false;
      }
      if (piece > limit_ - offset) piece = size_t(limit_ - offset);
    }
    const ssize_t w = ::pwrite(fd_, data, piece, off_t(offset));
    if (w < 0) {
      if (errno == EINTR) continue;
      FailWithError(errno);
      return false;
    }
    data += w;
    offset += uint64_t(w);
    n -= size_t(w);
  }
  return true;
}

bool FileSink::Flush() {
  if (failed_) {
    bufLen_ = 0;
    return false;
  }
  if (!bufLen_) return true;
  const bool ok = WriteAt(bufAt_, buf_.get(), bufLen_);
  bufLen_ = 0;
  return ok;
}

bool FileSink::Write(const void* data, size_t n) {
  if (fd_ < 0 || failed_) return false;
  if (!n) return true;
  if (!buf_ && buffered_) buf_.reset(new (std::nothrow) uint8_t[kBufferBytes]);
  if (bufLen_ + n > kBufferBytes && !Flush()) return false;
  if (!buf_ || n >= kBufferBytes) {  // large pieces go straight to the file
    if (!WriteAt(pos_, static_cast<const uint8_t*>(data), n)) return false;
  } else {
    if (!bufLen_) bufAt_ = pos_;
    std::memcpy(buf_.get() + bufLen_, data, n);
    bufLen_ += n;
  }
  pos_ += n;
  if (pos_ > end_) end_ = pos_;
  return true;
}

size_t FileSink::Read(void* data, size_t n) {
  if (fd_ < 0 || !Flush()) return 0;
  for (;;) {
    const ssize_t r = ::pread(fd_, data, n, off_t(pos_));
    if (r >= 0) {
      pos_ += uint64_t(r);
      return size_t(r);
    }
    if (errno != EINTR) {
      FailWithError(errno);
      return 0;
    }
  }
}

// A seek to the position itself keeps the buffer: libtiff seeks to the end before every strip.
bool FileSink::Seek(uint64_t offset) {
  if (fd_ < 0 || failed_ || offset > uint64_t(INT64_MAX)) return false;
  if (offset == pos_) return true;
  if (!Flush()) return false;
  pos_ = offset;
  return true;
}

// Only this sink writes the file, so its size is known without asking the system.
uint64_t FileSink::Size() { return end_; }

bool FileSink::Close() {
  if (staged_) {
    Drop();
    return !failed_;
  }
  if (fd_ < 0) return !failed_;
  Flush();
  if (::close(fd_) != 0 && errno != EINTR) FailWithError(errno);
  fd_ = -1;
  buf_.reset();
  return !failed_;
}

bool FileSink::Finish(bool good) {
  if (staged_) {
    removeError_.clear();
    if (fd_ >= 0 && good && Flush() && Commit()) return true;
    Drop();
    return false;
  }
  const bool whole = Close();
  if (whole && good) return true;
  removeError_.clear();
  if (::unlink(name_.c_str()) != 0) removeError_ = std::strerror(errno ? errno : EIO);
  return false;
}
