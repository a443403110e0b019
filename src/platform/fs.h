// Files and folders. Paths are UTF-16 in the rest of the system and UTF-8 at the OS.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

bool fs_FileExists(std::u16string_view path);  // a regular file
bool fs_DirExists(std::u16string_view path);
// Creates the folder and all missing parents, each with the given mode (less the umask).
// True when it exists afterwards. Folders that exist keep their modes.
bool fs_CreateDirs(std::u16string_view path, unsigned mode = 0777);
// Reads a whole regular file. A file of more than maxBytes bytes is not read: false, with
// *tooLarge set when given.
bool fs_ReadFile(std::u16string_view path, std::vector<uint8_t>& out, size_t maxBytes = SIZE_MAX,
                 bool* tooLarge = nullptr);
// A file mapped read-only (only the parts read are brought in); empty when it cannot be.
struct MappedFile {
  const uint8_t* pData = nullptr;
  size_t cbSize = 0;
};
MappedFile fs_MapFile(std::u16string_view path);
void fs_UnmapFile(MappedFile* m);
// A regular file open for reading at offsets: read straight into the caller's memory, with
// no mapping and no copy of its own.
struct ReadableFile {
  int fd = -1;
  uint64_t cbSize = 0;
};
// False (errno set) when the path is not a regular file that can be opened.
bool fs_OpenReadable(std::u16string_view path, ReadableFile* f);
// Reads exactly len bytes from offset on; false (errno set) when they cannot all be read.
bool fs_ReadAt(const ReadableFile* f, uint64_t offset, void* to, size_t len);
void fs_CloseReadable(ReadableFile* f);
// Writes the whole file through a temporary file and a rename, with the given mode for a
// new file; an existing file keeps its mode unless forceMode. A read-only file is refused.
bool fs_WriteFileAtomic(std::u16string_view path, const void* data, size_t len,
                        unsigned mode = 0644, bool forceMode = false);
// For the platform's own file writers: a new, empty file beside the file at path (UTF-8),
// hidden, so that no one takes it for a finished file: "." + the file's name + ".tmp" + the
// process id + "." + a count (the file's name cut, at a character boundary, as far as the
// folder's limit on names asks), with the given mode (less the umask), open for reading and
// writing; one of that name left over by a process that died is taken over. Its descriptor,
// or -1 with errno set; tmpPath receives its name.
int fs_CreateTempBeside(const std::string& path, std::string* tmpPath, unsigned mode = 0600);
bool fs_CopyFile(std::u16string_view from, std::u16string_view to);
bool fs_DeleteFile(std::u16string_view path);
// Moves a file to another path in one step (an existing file there is replaced). False, with
// the system's reason in *why when given, when it cannot be moved (another file system too).
bool fs_MoveFile(std::u16string_view from, std::u16string_view to, std::string* why = nullptr);
// Read-only attribute: no write permission for the owner.
bool fs_IsReadOnly(std::u16string_view path);
bool fs_SetReadOnly(std::u16string_view path, bool readOnly);
// Appends one record to a file under an exclusive lock; a new (empty) file first gets the
// given header bytes. Records from several threads and processes never interleave. A file
// the call creates gets the given mode (less the umask); an existing one keeps its mode.
bool fs_AppendLocked(std::u16string_view path, const void* header, size_t headerLen,
                     const void* data, size_t len, unsigned mode = 0644);
// The longest file name a folder takes, in bytes (the file system's limit; NAME_MAX when
// the folder cannot tell).
size_t fs_NameMax(std::u16string_view folder);
// The last path component and the folder part (without the trailing separator).
std::u16string_view fs_BaseName(std::u16string_view path);
std::u16string_view fs_DirName(std::u16string_view path);
// A file opened for reading: its descriptor, -1 when it cannot be opened.
int fs_OpenRead(std::u16string_view path);
void fs_CloseFd(int fd);
// Reads a descriptor (a file or a pipe) to its end; false on a read error or when it holds
// more than maxBytes.
bool fs_ReadFd(int fd, std::vector<uint8_t>& out, size_t maxBytes);
// The size of a regular file; false when it is none.
bool fs_FileSize(std::u16string_view path, uint64_t* size);
