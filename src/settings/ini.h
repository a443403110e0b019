// The one INI engine. Files are UTF-16LE with the mark FF FE; files without the mark are
// read as narrow text (UTF-8 when valid, else the ANSI code page) and written back the same
// way.
//
// Two readers:
// - the platform-style reader: one named section, section and key names without regard to
//   case, the first occurrence winning, a default when the key or the file is missing;
// - the server's reader: the section names through a 260-character buffer and each
//   section's lines through a 1024-character buffer, as the settings loader needs them.
// One writer: replaces or adds one key of one section, keeping the file's other lines and
// its encoding; a missing file is created in the encoding the caller asks for.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum IniEncoding : uint8_t { INI_UTF16LE, INI_UTF8, INI_UTF8_BOM, INI_ANSI };

struct IniSection {
  std::u16string strName;
  std::vector<std::u16string> lines;  // the section's non-empty lines, blanks trimmed
};

// The most a settings file may hold: a larger file is refused by the readers and the writer
// (it is read as empty and its defaults are used).
constexpr size_t INI_MAX_BYTES = 1 << 20;

struct IniFile {
  bool bExists = false;
  bool bTooLarge = false;       // more than INI_MAX_BYTES: not read
  bool bUnmarkedUtf16 = false;  // NUL bytes without a byte-order mark: UTF-16 that reads as nothing
  IniEncoding encoding = INI_ANSI;
  std::vector<IniSection> sections;  // in file order; lines before the first header are dropped
};

// Decodes raw file bytes by their mark.
std::u16string ini_Decode(const uint8_t* data, size_t len, IniEncoding& enc);
// Splits raw file bytes into sections and lines.
void ini_Parse(const uint8_t* data, size_t len, IniFile& out);
// Reads and parses a file; a missing file gives an empty IniFile with bExists false, a file
// of more than INI_MAX_BYTES an empty one with bTooLarge.
IniFile ini_Load(std::u16string_view path);

// Key and value of a line "key=value" (both trimmed; a value in double quotes loses them).
// False when the line holds no "=".
bool ini_SplitLine(std::u16string_view line, std::u16string_view& key, std::u16string_view& value);

// Platform-style lookups.
const IniSection* ini_FindSection(const IniFile& f, std::u16string_view section);
bool ini_Find(const IniFile& f, std::u16string_view section, std::u16string_view key,
              std::u16string& value);
std::u16string ini_GetString(const IniFile& f, std::u16string_view section,
                             std::u16string_view key, std::u16string_view def);
// Integers by the platform's rules: blanks, a sign, decimal digits or 0x and hex digits,
// wrapping like a 32-bit integer; a present key without digits gives 0.
int32_t ini_GetInt(const IniFile& f, std::u16string_view section, std::u16string_view key,
                   int32_t def);

// The server's reader. Section names as a 260-character buffer returns them (names beyond
// it are not seen, a name that only partly fits is cut), and the lines of the first section
// of a name as a 1024-character buffer returns them.
constexpr size_t INI_NAMES_BUFFER = 260;
constexpr size_t INI_SECTION_BUFFER = 1024;
std::vector<std::u16string> ini_SectionNames(const IniFile& f, size_t bufferUnits = INI_NAMES_BUFFER);
std::vector<std::u16string> ini_SectionLines(const IniFile& f, std::u16string_view section,
                                             size_t bufferUnits = INI_SECTION_BUFFER);

struct IniWriteOptions {
  IniEncoding newFileEncoding = INI_ANSI;  // encoding of a file the write creates
  bool bOwnerOnly = false;                 // the file holds a secret: mode 0600 always
};

// One key to write: key=value in the first section of that name (added at the end of the
// file when missing); a key already there is replaced in place. bRemove removes the key.
struct IniEntry {
  std::u16string section, key, value;
  bool bRemove = false;
};

// The file's new bytes after the writes (data: the old file, or none when it is missing).
std::string ini_Rewrite(const uint8_t* data, size_t len, bool exists,
                        const std::vector<IniEntry>& entries, IniEncoding newFileEncoding);
// Writes the entries in one rewrite of the file. False when the file cannot be written (for
// example because it is read-only, or holds more than INI_MAX_BYTES).
bool ini_WriteEntries(std::u16string_view path, const std::vector<IniEntry>& entries,
                      const IniWriteOptions& opt = {});
bool ini_WriteString(std::u16string_view path, std::u16string_view section,
                     std::u16string_view key, std::u16string_view value,
                     const IniWriteOptions& opt = {});
// Creates a missing file holding only the mark FF FE, so that later writes store UTF-16.
bool ini_EnsureUtf16File(std::u16string_view path, bool ownerOnly = false);
