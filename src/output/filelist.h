// The output files of the current job in the order they were made: a growable block of
// terminated UTF-16 strings ended by an empty string.
#pragma once

#include <cstddef>

struct FileList {
  char16_t* pBlock;   // entries, each terminated, the list ended by an empty entry
  size_t cchCapacity; // room in characters
  size_t cchUsed;     // characters used, not counting the final terminator
  size_t nCount;
};

#include <string>
#include <string_view>

constexpr size_t FILELIST_GROWTH = 1024;

// Empties the list (START_DOC): room for 1024 characters.
void filelist_Reset(FileList* fl);
void filelist_Free(FileList* fl);
// A path inside the output folder (its characters compared exactly) is stored by its bare
// name, any other whole. An empty path is not added.
void filelist_Append(FileList* fl, std::u16string_view path, std::u16string_view outputFolder);
// Replaces the last entry (the file being written moved to another path).
void filelist_ReplaceLast(FileList* fl, std::u16string_view path, std::u16string_view outputFolder);
// Replaces entry i (a file of the job moved); nothing when there is no entry i.
void filelist_ReplaceAt(FileList* fl, size_t i, std::u16string_view path, std::u16string_view outputFolder);
// Removes entry i (a file of the job that is not kept); nothing when there is no entry i.
void filelist_RemoveAt(FileList* fl, size_t i);
// The last entry whose full path is path, or the count when none is.
size_t filelist_FindLast(const FileList* fl, std::u16string_view path, std::u16string_view outputFolder);
size_t filelist_Count(const FileList* fl);
// Entry i as stored, and as a full path (a bare name gets the output folder in front).
std::u16string_view filelist_Entry(const FileList* fl, size_t i);
std::u16string filelist_FullPath(const FileList* fl, size_t i, std::u16string_view outputFolder);

// The current job's list.
extern FileList g_filelist;
