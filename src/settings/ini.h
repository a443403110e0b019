// The one INI engine. Files are UTF-16LE with the mark FF FE; files without the mark are
// read as narrow text (UTF-8 when valid, else the ANSI code page).
//
// The platform-style reader looks a key up in one named section, section and key names
// without regard to case, the first occurrence winning, with a default when the key or the
// file is missing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct IniSection {
  std::u16string strName;
  std::vector<std::u16string> lines;  // the section's lines as stored, blanks trimmed
};

struct IniFile {
  bool bExists = false;
  bool bUtf16 = false;
  std::vector<IniSection> sections;  // in file order; lines before the first header are dropped
};

// Splits raw file bytes into sections and lines.
void ini_Parse(const uint8_t* data, size_t len, IniFile& out);
// Reads and parses a file; a missing file gives an empty IniFile with bExists false.
IniFile ini_Load(std::u16string_view path);

// Key and value of a line "key=value" (both trimmed; a value in double quotes loses them).
// False when the line holds no "=".
bool ini_SplitLine(std::u16string_view line, std::u16string_view& key, std::u16string_view& value);

// Platform-style lookups.
bool ini_Find(const IniFile& f, std::u16string_view section, std::u16string_view key,
              std::u16string& value);
std::u16string ini_GetString(const IniFile& f, std::u16string_view section,
                             std::u16string_view key, std::u16string_view def);
// Integers by the platform's rules: blanks, a sign, decimal digits or 0x and hex digits;
// a present key without digits gives 0.
int32_t ini_GetInt(const IniFile& f, std::u16string_view section, std::u16string_view key,
                   int32_t def);
int32_t ini_ParsePlatformInt(std::u16string_view s);
