/*
 * Wraps POSIX file calls behind UTF-16 paths, converting each path to UTF-8 with U8 or str_ToUtf8
 * just before the system call. Whole-file reads are bounded by maxBytes. MappedFile and
 * ReadableFile hand a mapped range or an open descriptor to the caller, who releases it with
 * fs_UnmapFile or fs_CloseReadable. fs_WriteFileAtomic writes through fs_CreateTempBeside and a
 * rename, so readers of the target see either the old or the new contents, and fs_CopyFile chains
 * fs_ReadFile into it. fs_AppendLocked serialises appends with an flock held until close.
 */
#include "platform/fs.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "common/str.h"

namespace {

std::string U8(std::u16string_view p) { return str_ToUtf8(p); }

// Loops because write may accept only part of the buffer. A call interrupted by a signal is
// retried, and any other error returns false with errno left by write. A len of 0 returns true at
// once.
bool WriteAll(int fd, const void* data, size_t len) {
  const char* p = static_cast<const char*>(data);
  while (len) {
    ssize_t n = ::write(fd, p, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    len -= size_t(n);
  }
  return true;
}

}  // namespace

bool fs_FileExists(std::u16string_view path) {
  struct stat st;
  // The empty check keeps an empty name away from stat. S_ISREG rejects folders and devices, and
  // stat follows links, so a link to a regular file counts.
  return !path.empty() && ::stat(U8(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool fs_DirExists(std::u16string_view path) {
  struct stat st;
  return !path.empty() && ::stat(U8(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool fs_CreateDirs(std::u16string_view path, unsigned mode) {
  std::string p = U8(path);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  // Trailing slashes were stripped, but the size check keeps a lone "/". An empty path fails here.
  if (p.empty()) return false;
  struct stat st;
  // An existing path returns whether it is a folder and leaves its mode alone, so a file at that
  // path gives false.
  if (::stat(p.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  // Visits each prefix that ends before a slash, then the full path: "a/b/c" makes "a", "a/b" and
  // "a/b/c". Starting at 1 skips the leading slash of an absolute path, so "/" itself is never
  // passed to mkdir.
  for (size_t i = 1; i <= p.size(); ++i) {
    if (i == p.size() || p[i] == '/') {
      std::string part = p.substr(0, i);
      // EEXIST is accepted so that prefixes that already exist, or that another process makes
      // meanwhile, do not stop the walk. A prefix that is a file also yields EEXIST, so the final
      // stat decides the result.
      if (::mkdir(part.c_str(), mode_t(mode)) != 0 && errno != EEXIST) return false;
    }
  }
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool fs_ReadFile(std::u16string_view path, std::vector<uint8_t>& out, size_t maxBytes, bool* tooLarge) {
  out.clear();
  if (tooLarge) *tooLarge = false;
  int fd = ::open(U8(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  // A size over maxBytes skips the read loop entirely and reports tooLarge below. The stat size
  // serves only as a reserve hint.
  bool ok = uint64_t(st.st_size) <= maxBytes;
  if (ok) out.reserve(size_t(st.st_size));
  uint8_t buf[65536];
  while (ok) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      out.clear();
      return false;
    }
    if (n == 0) break;
    // This cannot underflow because out never grows past maxBytes. With maxBytes 100 and 90 bytes
    // already read, a further 20-byte chunk makes ok false.
    ok = size_t(n) <= maxBytes - out.size();  // a file that grows while it is read
    if (ok) out.insert(out.end(), buf, buf + n);
  }
  ::close(fd);
  if (!ok) {
    out.clear();
    if (tooLarge) *tooLarge = true;
  }
  return ok;
}

MappedFile fs_MapFile(std::u16string_view path) {
  MappedFile m;
  int fd = ::open(U8(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return m;
  struct stat st;
  // An empty file is not mapped. The result then stays null with size 0, the same as for any
  // failure.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    void* p = ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    // Closing fd below leaves the mapping usable. PROT_READ with MAP_PRIVATE means the file is
    // never written through this mapping.
    if (p != MAP_FAILED) {
      m.pData = static_cast<const uint8_t*>(p);
      m.cbSize = size_t(st.st_size);
    }
  }
  ::close(fd);
  return m;
}

void fs_UnmapFile(MappedFile* m) {
  // Resetting to the empty value makes a second call do nothing.
  if (m->pData) ::munmap(const_cast<uint8_t*>(m->pData), m->cbSize);
  *m = MappedFile{};
}

bool fs_OpenReadable(std::u16string_view path, ReadableFile* f) {
  *f = ReadableFile{};
  int fd = ::open(U8(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    // errno is set so that a caller gets a reason when the path opened but is not a regular file.
    errno = EINVAL;
    return false;
  }
  f->fd = fd;
  f->cbSize = uint64_t(st.st_size);
  return true;
}

bool fs_ReadAt(const ReadableFile* f, uint64_t offset, void* to, size_t len) {
  auto* p = static_cast<uint8_t*>(to);
  while (len) {
    // pread takes the offset explicitly, so the descriptor's own position is neither used nor
    // moved.
    ssize_t r = ::pread(f->fd, p, len, off_t(offset));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      if (r == 0) errno = ENODATA;  // the file ends before the bytes do
      return false;
    }
    p += r;
    offset += uint64_t(r);
    len -= size_t(r);
  }
  return true;
}

void fs_CloseReadable(ReadableFile* f) {
  if (f->fd >= 0) ::close(f->fd);
  *f = ReadableFile{};
}

bool fs_WriteFileAtomic(std::u16string_view path, const void* data, size_t len, unsigned mode,
                        bool forceMode) {
  std::string p = U8(path);
  struct stat st;
  bool exists = ::stat(p.c_str(), &st) == 0;
  if (exists && !(st.st_mode & S_IWUSR)) return false;  // read-only files refuse writes
  // An existing file's permission bits carry over to the replacement unless forceMode is set. A
  // new file, or forceMode, uses mode: an existing 0640 file written with mode 0644 and no
  // forceMode stays 0640.
  mode_t m = (exists && !forceMode) ? (st.st_mode & 07777) : mode_t(mode);
  std::string tmp;
  // The temporary file sits in the target's folder so that the rename below stays within one file
  // system.
  int fd = fs_CreateTempBeside(p, &tmp);
  if (fd < 0) return false;
  ::fchmod(fd, m);
  // fsync before the rename makes the data durable before the name points at it. close is checked
  // as well, since it can report a delayed write error, and it runs even after a failed write.
  bool ok = WriteAll(fd, data, len) && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (ok) ok = ::rename(tmp.c_str(), p.c_str()) == 0;
  // On any failure the temporary file is removed and the target keeps its old contents.
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

int fs_CreateTempBeside(const std::string& path, std::string* tmpPath, unsigned mode) {
  static std::atomic<unsigned> seq{0};
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // The process id plus a per-process counter gives different names to two writers, whether they
  // are in one process or in two.
  const std::string tail = ".tmp" + std::to_string(::getpid()) + "." + std::to_string(seq++);
  // Asks the target's folder for its name limit, or the current folder when path has no slash.
  // NAME_MAX is used when the answer is not positive.
  const long max = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
  const size_t room = size_t(max > 0 ? max : NAME_MAX);
  // The 1 counts the leading dot. When too long, the name is cut to fit, and the cut steps back
  // over UTF-8 continuation bytes so that no character is split: with room 255 and a 12-byte tail,
  // keep starts at 242.
  if (1 + name.size() + tail.size() > room) {
    size_t keep = room > 1 + tail.size() ? room - 1 - tail.size() : 0;
    while (keep > 0 && keep < name.size() && (uint8_t(name[keep]) & 0xC0) == 0x80) --keep;
    name.resize(keep);
  }
  *tmpPath = folder + "." + name + tail;
  const mode_t m = mode_t(mode & 07777);
  // O_EXCL makes the open fail rather than reuse an existing file of that name.
  int fd = ::open(tmpPath->c_str(), O_RDWR | O_CREAT | O_TRUNC | O_EXCL | O_CLOEXEC, m);
  if (fd < 0 && errno == EEXIST) {  // left over by a process that died: take its place
    ::unlink(tmpPath->c_str());
    fd = ::open(tmpPath->c_str(), O_RDWR | O_CREAT | O_TRUNC | O_EXCL | O_CLOEXEC, m);
  }
  return fd;
}

bool fs_CopyFile(std::u16string_view from, std::u16string_view to) {
  std::vector<uint8_t> data;
  // The whole source is held in memory. The destination gets 0644 when it is new and keeps its
  // mode when it already exists.
  if (!fs_ReadFile(from, data)) return false;
  return fs_WriteFileAtomic(to, data.data(), data.size());
}

bool fs_DeleteFile(std::u16string_view path) { return ::unlink(U8(path).c_str()) == 0; }

bool fs_MoveFile(std::u16string_view from, std::u16string_view to, std::string* why) {
  // rename replaces an existing target in one step. Across file systems it fails, and the text for
  // errno goes to why.
  if (::rename(U8(from).c_str(), U8(to).c_str()) == 0) return true;
  if (why) *why = std::strerror(errno);
  return false;
}

bool fs_IsReadOnly(std::u16string_view path) {
  struct stat st;
  return ::stat(U8(path).c_str(), &st) == 0 && !(st.st_mode & S_IWUSR);
}

bool fs_SetReadOnly(std::u16string_view path, bool readOnly) {
  std::string p = U8(path);
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) return false;
  mode_t m = st.st_mode & 07777;
  // Making a file read-only clears write for owner, group and others. Clearing read-only restores
  // only the owner's write bit.
  m = readOnly ? (m & ~mode_t(S_IWUSR | S_IWGRP | S_IWOTH)) : (m | S_IWUSR);
  return ::chmod(p.c_str(), m) == 0;
}

bool fs_AppendLocked(std::u16string_view path, const void* header, size_t headerLen,
                     const void* data, size_t len, unsigned mode) {
  int fd = ::open(U8(path).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, mode_t(mode));
  if (fd < 0) return false;
  // flock blocks until no other holder remains, and interrupted waits are retried.
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      ::close(fd);
      return false;
    }
  }
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0;
  // The size is read only while the lock is held, so the header is written only by an appender
  // that finds the file empty under the lock.
  if (ok && st.st_size == 0 && headerLen) ok = WriteAll(fd, header, headerLen);
  if (ok) ok = WriteAll(fd, data, len);
  ::close(fd);  // releases the lock
  return ok;
}

size_t fs_NameMax(std::u16string_view folder) {
  // An empty folder skips pathconf and gives NAME_MAX.
  const long n = folder.empty() ? -1 : ::pathconf(U8(folder).c_str(), _PC_NAME_MAX);
  return n > 0 ? size_t(n) : size_t(NAME_MAX);
}

std::u16string_view fs_BaseName(std::u16string_view path) {
  size_t k = path.find_last_of(u'/');
  // A trailing slash gives an empty name, and a path with no slash is returned whole.
  return k == std::u16string_view::npos ? path : path.substr(k + 1);
}

std::u16string_view fs_DirName(std::u16string_view path) {
  size_t k = path.find_last_of(u'/');
  if (k == std::u16string_view::npos) return {};
  // A slash at index 0 keeps "/" as the folder, so "/a" gives "/". "a/b" gives "a", and a name
  // with no slash gives an empty view.
  return path.substr(0, k == 0 ? 1 : k);
}

int fs_OpenRead(std::u16string_view path) { return ::open(str_ToUtf8(path).c_str(), O_RDONLY | O_CLOEXEC); }

void fs_CloseFd(int fd) {
  if (fd >= 0) ::close(fd);
}

bool fs_ReadFd(int fd, std::vector<uint8_t>& out, size_t maxBytes) {
  out.clear();
  uint8_t buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    // Fails at the first chunk that would pass maxBytes. out then holds only the bytes that fit
    // before that chunk.
    if (out.size() + size_t(n) > maxBytes) return false;
    out.insert(out.end(), buf, buf + n);
  }
}

bool fs_FileSize(std::u16string_view path, uint64_t* size) {
  struct stat st;
  if (::stat(str_ToUtf8(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  *size = uint64_t(st.st_size);
  return true;
}
