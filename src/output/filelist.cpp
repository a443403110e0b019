/*
 * Keeps the job's output paths in one heap block of zero-terminated UTF-16 strings followed by one
 * extra zero, with counts of characters and entries kept beside it. Append can store a path
 * relative to the output folder, and FullPath undoes that. Every change writes into the block,
 * moves it or reallocates it, so a view returned by Entry stops being valid after any change.
 */
#include "output/filelist.h"

#include <cstdlib>
#include <cstring>
#include <vector>

FileList g_filelist;

void filelist_Free(FileList* fl) {
  std::free(fl->pBlock);
  *fl = FileList{};
}

void filelist_Reset(FileList* fl) {
  filelist_Free(fl);
  fl->pBlock = static_cast<char16_t*>(std::calloc(FILELIST_GROWTH, sizeof(char16_t)));
  // If allocation fails the list stays empty with no block, and a later Append tries to allocate
  // again.
  fl->cchCapacity = fl->pBlock ? FILELIST_GROWTH : 0;
}

void filelist_Append(FileList* fl, std::u16string_view path, std::u16string_view outputFolder) {
  if (path.empty()) return;
  std::u16string_view entry = path;
  // Only a file directly in the folder is shortened. With folder /out, the path /out/a.tif becomes
  // a.tif, but /out/sub/a.tif keeps its whole path because a slash remains.
  if (!outputFolder.empty() && path.size() > outputFolder.size() &&
      path.compare(0, outputFolder.size(), outputFolder) == 0) {
    entry = path.substr(outputFolder.size());
    // the folder may be given without its trailing separator
    if (!entry.empty() && entry[0] == u'/') entry = entry.substr(1);
    if (entry.empty() || entry.find(u'/') != std::u16string_view::npos) entry = path;
  }
  // grow by 1024 whenever used + entry + 4 would reach the room
  while (!fl->pBlock || fl->cchUsed + entry.size() + 4 >= fl->cchCapacity) {
    size_t cap = fl->cchCapacity + FILELIST_GROWTH;
    auto* p = static_cast<char16_t*>(std::realloc(fl->pBlock, cap * sizeof(char16_t)));
    // When realloc fails it leaves the old block in place, so the list is unchanged and the path
    // is not recorded.
    if (!p) return;
    // The new characters are zeroed so that everything past cchUsed reads as terminators.
    std::memset(p + fl->cchCapacity, 0, (cap - fl->cchCapacity) * sizeof(char16_t));
    fl->pBlock = p;
    fl->cchCapacity = cap;
  }
  std::memcpy(fl->pBlock + fl->cchUsed, entry.data(), entry.size() * sizeof(char16_t));
  fl->cchUsed += entry.size();
  // cchUsed counts this terminator. The zero after it is the empty entry that ends the list, and
  // it is not counted.
  fl->pBlock[fl->cchUsed++] = 0;
  fl->pBlock[fl->cchUsed] = 0;
  ++fl->nCount;
}

void filelist_ReplaceLast(FileList* fl, std::u16string_view path, std::u16string_view outputFolder) {
  if (!fl->pBlock || fl->nCount == 0) {
    filelist_Append(fl, path, outputFolder);
    return;
  }
  // the last entry starts after the terminator before it
  size_t end = fl->cchUsed - 1, start = end;
  while (start > 0 && fl->pBlock[start - 1] != 0) --start;
  // Cutting the block at start and writing a zero there drops the last entry and keeps the list
  // terminated, as if that entry had never been appended.
  fl->cchUsed = start;
  fl->pBlock[start] = 0;
  --fl->nCount;
  filelist_Append(fl, path, outputFolder);
}

void filelist_ReplaceAt(FileList* fl, size_t i, std::u16string_view path, std::u16string_view outputFolder) {
  if (i >= filelist_Count(fl)) return;
  // The entries are copied into owned strings first, because the rebuild below overwrites the
  // block they point into and Append may move it.
  std::vector<std::u16string> entries;
  for (size_t k = 0; k < fl->nCount; ++k) entries.emplace_back(filelist_Entry(fl, k));
  // the entries after it keep their stored form
  fl->cchUsed = 0;
  fl->nCount = 0;
  fl->pBlock[0] = 0;
  for (size_t k = 0; k < entries.size(); ++k) {
    if (k == i) {
      filelist_Append(fl, path, outputFolder);
      continue;
    }
    filelist_Append(fl, entries[k], {});
  }
}

void filelist_RemoveAt(FileList* fl, size_t i) {
  if (i >= filelist_Count(fl)) return;
  const std::u16string_view e = filelist_Entry(fl, i);
  char16_t* at = const_cast<char16_t*>(e.data());
  const size_t gone = e.size() + 1;
  // the entries after it, with the list's final terminator, move up
  const size_t after = fl->cchUsed - size_t(at - fl->pBlock) - gone;
  std::memmove(at, at + gone, (after + 1) * sizeof(char16_t));
  fl->cchUsed -= gone;
  --fl->nCount;
}

size_t filelist_FindLast(const FileList* fl, std::u16string_view path, std::u16string_view outputFolder) {
  // Searching from the end returns the latest of any duplicates. Entries are compared as full
  // paths, so a bare name matches its folder-prefixed path.
  for (size_t k = fl->nCount; k-- > 0;)
    if (filelist_FullPath(fl, k, outputFolder) == path) return k;
  return fl->nCount;
}

size_t filelist_Count(const FileList* fl) { return fl->nCount; }

std::u16string_view filelist_Entry(const FileList* fl, size_t i) {
  if (!fl->pBlock || i >= fl->nCount) return {};
  const char16_t* p = fl->pBlock;
  // Each step skips one string and its terminator, so finding entry i reads every character before
  // it.
  for (size_t k = 0; k < i; ++k) p += std::char_traits<char16_t>::length(p) + 1;
  return std::u16string_view(p);
}

std::u16string filelist_FullPath(const FileList* fl, size_t i, std::u16string_view outputFolder) {
  std::u16string_view e = filelist_Entry(fl, i);
  // An entry that starts with a slash was stored whole and needs no folder. An empty folder leaves
  // a bare name as it is.
  if (e.empty() || e[0] == u'/') return std::u16string(e);
  std::u16string full(outputFolder);
  if (!full.empty() && full.back() != u'/') full += u'/';
  full.append(e);
  return full;
}
