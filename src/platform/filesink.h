// A file as a byte sink: opened by its path, writes gathered in a buffer and written in large
// pieces, the first failure kept with the system's text for it. A file that did not come out
// whole can be removed on closing. A new file, or a replacement of an existing one, can be
// written under a temporary name beside it, so that it takes its name only once complete.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/bytesink.h"

class FileSink final : public ByteSink {
 public:
  enum class Mode {
    Read,      // an existing file, read only
    Create,    // a new file, or an existing one emptied; written only
    CreateRW,  // the same, also read back
    Update,    // an existing file as it stands, read and written
  };

  FileSink() = default;
  ~FileSink() override;  // a file still open is closed and kept
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;

  // Opens the file (a file open before is closed first). Unbuffered, every write goes to
  // the file at once, for callers that write large pieces and check each write themselves.
  // False, with Reason(), when the file cannot be had.
  bool Open(std::u16string_view path, Mode mode, bool buffered = true);
  // Opens a replacement of the existing file at path (a link is followed to its file): a new
  // temporary file beside it that starts as a copy of the file's first keep bytes (all of
  // them by default), read and written from offset 0. The file itself is not touched until
  // Finish(true) puts the replacement in its place in one step, with the file's owner (as far
  // as allowed) and permissions, its bytes on the disk first. Close(), Finish(false) or a
  // process that dies leave the file as it was (a replacement left by a dead process keeps
  // its temporary name). A file that cannot be opened for writing is refused, as by Update.
  // False, with Reason(), when the file cannot be had or the copy cannot be made; nothing
  // stays behind then.
  bool OpenReplacement(std::u16string_view path, uint64_t keep = UINT64_MAX, bool buffered = true);
  // Opens a new, empty file for path (read and written) that takes the name only when
  // Finish(true) completes it: until then it is written under a hidden temporary name beside
  // path (fs_CreateTempBeside), and a file already at path stays as it was. Finish(true)
  // puts it in place in one step, its bytes on the disk first; a file it replaces (a link is
  // followed to its file) hands on its owner (as far as allowed) and permissions, a new one
  // has the permissions Create gives. Close(), Finish(false) or a process that dies leave
  // nothing under the name (a temporary file left by a dead process keeps its hidden name).
  // An existing file that cannot be opened for writing is refused, as by Create. False, with
  // Reason(), when the file cannot be had; nothing stays behind then.
  bool OpenNew(std::u16string_view path, bool buffered = true);
  bool IsOpen() const { return fd_ >= 0; }
  // Opened by OpenReplacement.
  bool IsReplacement() const { return replacing_; }
  // The path as the system was given it, for messages.
  const std::string& Name() const { return name_; }

  bool Write(const void* data, size_t n) override;
  size_t Read(void* data, size_t n) override;
  bool Seek(uint64_t offset) override;
  uint64_t Tell() const override { return pos_; }
  uint64_t Size() override;

  // Marks the file as failed for a reason of the writer's own (the first reason stays).
  void Fail(const std::string& reason);
  bool Failed() const { return failed_; }
  // Why opening, a write, a read or closing failed ("" while nothing failed).
  const std::string& Reason() const { return reason_; }

  // Writes what is buffered and closes the file. False when anything failed. A file opened
  // by OpenNew or OpenReplacement is dropped: its temporary file is removed and the file at
  // its path stays as it was.
  bool Close();
  // Closes the file and keeps it when it is whole and the writer says it is good; else
  // removes it, so that nothing that looks like a finished file stays behind. True when the
  // file is kept. After a removal RemoveError() is "" when it worked, else why not. A file
  // opened by OpenNew or OpenReplacement that is kept takes its name; one that is not is
  // removed and the file at its path stays as it was.
  bool Finish(bool good);
  const std::string& RemoveError() const { return removeError_; }

  // For tests: files opened from now on cannot grow past the given size, as under the
  // system's file size limit (the write that would pass it writes what fits, then fails
  // with "File too large"). UINT64_MAX lifts the limit.
  static void SetLimitForTests(uint64_t bytes);

 private:
  void Reset(std::u16string_view path, bool buffered);
  bool OpenStaged(int target, const std::string& real, unsigned newMode);
  bool Flush();
  bool WriteAt(uint64_t offset, const uint8_t* data, size_t n);
  void FailWithError(int err);
  bool CopyFrom(int fd, uint64_t keep);
  bool Commit();
  void Drop();

  int fd_ = -1;
  std::string name_;
  uint64_t pos_ = 0;      // the position
  uint64_t end_ = 0;      // the file's size, with what is buffered
  uint64_t bufAt_ = 0;    // file offset of the buffer's first byte
  size_t bufLen_ = 0;     // bytes in the buffer, which end at pos_
  std::unique_ptr<uint8_t[]> buf_;
  uint64_t limit_ = UINT64_MAX;
  bool buffered_ = true;
  bool failed_ = false;
  std::string reason_, removeError_;
  // written under a temporary name (OpenNew, OpenReplacement): the path it takes (links
  // followed), its temporary file and, when it replaces a file, what that file had of owner
  // and permissions
  bool staged_ = false, replacing_ = false, handOn_ = false;
  std::string target_, temp_;
  unsigned mode_ = 0;
  unsigned uid_ = 0, gid_ = 0;
};
