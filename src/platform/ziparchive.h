// ZIP archives: standard entries under bare file names, Deflate for files that gain from it,
// stored for files that are compressed already (JPEG, PNG, GIF, PDF, JPEG 2000, TIFF with a
// compressed first page).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct ZipArchive;

// Starts a new archive at path (nothing is written until it is closed). Null, with the reason
// in *why, when it cannot be made (the file exists already, for one).
ZipArchive* ziparc_Create(std::u16string_view path, std::string* why);
// Adds a file under a name; the file is read when the archive is closed.
bool ziparc_Add(ZipArchive* z, std::u16string_view sourcePath, std::u16string_view name, std::string* why);
// Writes the archive and frees z. False, with the reason, when it could not be written: no
// archive is left then.
bool ziparc_Close(ZipArchive* z, std::string* why);
// Frees an archive that is not to be written.
void ziparc_Discard(ZipArchive* z);

struct ZipEntryInfo {
  std::u16string strName;
  uint64_t cbSize;  // uncompressed
};
// The entries of an archive, read back with its consistency checked; false when it cannot
// be read.
bool ziparc_List(std::u16string_view path, std::vector<ZipEntryInfo>* entries, std::string* why);
