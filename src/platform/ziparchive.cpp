/*
 * Writes and reads ZIP archives through libzip, behind the opaque ZipArchive handle. ziparc_Create
 * opens a new archive, ziparc_Add queues files and chooses Deflate or stored by sniffing each
 * file's first bytes, and ziparc_Close writes everything out or ziparc_Discard drops it; either
 * one frees the handle. ziparc_List opens an existing archive read-only on its own.
 */
#include "platform/ziparchive.h"

#include <zip.h>

#include <cstring>

#include "common/str.h"
#include "platform/fs.h"

struct ZipArchive {
  zip_t* za;
};

namespace {

// zip_open returns only an error code, with no archive to pass to zip_strerror, so the code is
// turned into text here.
std::string ZipError(int code) {
  zip_error_t e;
  zip_error_init_with_code(&e, code);
  std::string s = zip_error_strerror(&e);
  zip_error_fini(&e);
  return s;
}

// Reads in the file's byte order: bytes 34 12 give 0x1234 when le, and 0x3412 otherwise.
uint16_t Get16(const uint8_t* p, bool le) { return le ? uint16_t(p[0] | p[1] << 8) : uint16_t(p[0] << 8 | p[1]); }
uint32_t Get32(const uint8_t* p, bool le) {
  return le ? uint32_t(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24)
            : uint32_t(uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]);
}

// Whether a TIFF's first page is compressed by a scheme Deflate cannot improve on: the
// compression field of its first directory, found within the file's first bytes.
bool TiffIsCompressed(const ReadableFile& f, const uint8_t* head) {
  const bool le = head[0] == 'I';
  const uint32_t ifd = Get32(head + 4, le);
  uint8_t count[2];
  // An offset under 8 would point inside the header itself, so such a file counts as not
  // compressed.
  if (ifd < 8 || !fs_ReadAt(&f, ifd, count, 2)) return false;
  const uint16_t entries = Get16(count, le);
  std::vector<uint8_t> dir(size_t(entries) * 12);
  // Each directory entry is 12 bytes after the 2-byte count, so 3 entries means reading 36 bytes
  // from ifd + 2.
  if (entries == 0 || !fs_ReadAt(&f, uint64_t(ifd) + 2, dir.data(), dir.size())) return false;
  for (uint16_t i = 0; i < entries; ++i) {
    const uint8_t* e = dir.data() + size_t(i) * 12;
    if (Get16(e, le) != 259) continue;  // Compression
    // A short value sits at the start of the entry's 4-byte value field, at byte 8.
    const uint16_t c = Get16(e + 8, le);
    return c == 3 || c == 4 || c == 6 || c == 7 || c == 8 || c == 5 || c == 32946 || c == 34712;
  }
  return false;
}

// Files whose own compression leaves nothing for Deflate.
bool IsCompressedAlready(std::u16string_view path) {
  ReadableFile f;
  if (!fs_OpenReadable(path, &f)) return false;
  uint8_t head[12] = {};
  // Files shorter than 8 bytes are never read and go to Deflate.
  const size_t n = f.cbSize < sizeof head ? size_t(f.cbSize) : sizeof head;
  bool stored = false;
  if (n >= 8 && fs_ReadAt(&f, 0, head, n)) {
    if (head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) stored = true;               // JPEG
    else if (!std::memcmp(head, "\x89PNG", 4)) stored = true;                                // PNG
    else if (!std::memcmp(head, "GIF8", 4)) stored = true;                                   // GIF
    else if (!std::memcmp(head, "%PDF", 4)) stored = true;                                   // PDF
    else if (!std::memcmp(head, "\0\0\0\x0CjP  ", 8) || !std::memcmp(head, "\xFF\x4F\xFF\x51", 4)) stored = true;  // JPEG 2000
    else if (!std::memcmp(head, "II*\0", 4) || !std::memcmp(head, "MM\0*", 4)) stored = TiffIsCompressed(f, head);
  }
  fs_CloseReadable(&f);
  return stored;
}

}  // namespace

ZipArchive* ziparc_Create(std::u16string_view path, std::string* why) {
  int err = 0;
  zip_t* za = zip_open(str_ToUtf8(path).c_str(), ZIP_CREATE | ZIP_EXCL, &err);
  if (!za) {
    if (why) *why = ZipError(err);
    return nullptr;
  }
  return new ZipArchive{za};
}

bool ziparc_Add(ZipArchive* z, std::u16string_view sourcePath, std::u16string_view name, std::string* why) {
  if (!z) return false;
  zip_source_t* src = zip_source_file(z->za, str_ToUtf8(sourcePath).c_str(), 0, 0);
  if (!src) {
    if (why) *why = zip_strerror(z->za);
    return false;
  }
  const zip_int64_t i = zip_file_add(z->za, str_ToUtf8(name).c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
  if (i < 0) {
    if (why) *why = zip_strerror(z->za);
    // Only a source that was not added is freed here; once it is added, the archive owns it.
    zip_source_free(src);
    return false;
  }
  // The file is opened now to sniff its header, although its content is read only at close.
  const bool stored = IsCompressedAlready(sourcePath);
  if (zip_set_file_compression(z->za, zip_uint64_t(i), stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0) != 0) {
    if (why) *why = zip_strerror(z->za);
    return false;
  }
  return true;
}

bool ziparc_Close(ZipArchive* z, std::string* why) {
  if (!z) return false;
  // On failure zip_close leaves the handle open, so zip_discard frees it and nothing is written.
  const bool ok = zip_close(z->za) == 0;
  if (!ok) {
    if (why) *why = zip_strerror(z->za);
    zip_discard(z->za);
  }
  delete z;
  return ok;
}

void ziparc_Discard(ZipArchive* z) {
  if (!z) return;
  zip_discard(z->za);
  delete z;
}

bool ziparc_List(std::u16string_view path, std::vector<ZipEntryInfo>* entries, std::string* why) {
  entries->clear();
  int err = 0;
  zip_t* za = zip_open(str_ToUtf8(path).c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
  if (!za) {
    if (why) *why = ZipError(err);
    return false;
  }
  const zip_int64_t n = zip_get_num_entries(za, 0);
  bool ok = n >= 0;
  for (zip_int64_t i = 0; ok && i < n; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    // An entry missing its name or size fails the whole listing; entries read before it stay in
    // *entries.
    if (zip_stat_index(za, zip_uint64_t(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME) || !(st.valid & ZIP_STAT_SIZE)) {
      if (why) *why = zip_strerror(za);
      ok = false;
      break;
    }
    entries->push_back({str_FromUtf8(st.name), st.size});
  }
  zip_discard(za);
  return ok;
}
