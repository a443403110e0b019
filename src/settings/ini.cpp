/*
 * Reads and writes INI text stored as UTF-16LE with a mark, UTF-8 with or without a mark, or ANSI.
 * Loading runs ini_Load, then ini_Parse, ini_Decode and SplitLines, giving sections of trimmed,
 * non-empty lines. ini_Find, ini_GetString and ini_GetInt search those lines, while
 * ini_SectionNames and ini_SectionLines return them cut to fixed buffer sizes. Writing runs
 * ini_WriteEntries and then ini_Rewrite, which decodes the old bytes, edits a line list once for
 * each entry, joins the lines with CR LF and re-encodes them with Encode in the file's detected
 * encoding. Readers and writer share the INI_MAX_BYTES limit.
 */
#include "settings/ini.h"

#include <cstring>

#include "common/str.h"
#include "platform/fs.h"

namespace {

// Pure ASCII reads the same as UTF-8 and as ANSI, so ini_Decode counts it as ANSI.
bool IsAscii(const uint8_t* d, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (d[i] >= 0x80) return false;
  return true;
}

// Splits text into lines at CR LF, LF or CR; the text after the last line end is a line
// when it is not empty.
std::vector<std::u16string_view> SplitLines(std::u16string_view text) {
  std::vector<std::u16string_view> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    // Stops at whichever comes first, CR or LF. For example, "a\r\nb" gives "a" and "b", while
    // "a\n\nb" gives "a", "" and "b".
    size_t e = text.find_first_of(u"\r\n", pos);
    if (e == std::u16string_view::npos) {
      lines.push_back(text.substr(pos));
      break;
    }
    lines.push_back(text.substr(pos, e - pos));
    pos = e + 1;
    if (text[e] == u'\r' && pos < text.size() && text[pos] == u'\n') ++pos;
  }
  return lines;
}

// "[name]" gives name; false for other lines.
bool SectionHeader(std::u16string_view line, std::u16string_view& name) {
  line = str_TrimView(line);
  // A header without ']' takes the rest of the line as its name, so "[abc" gives "abc"; text after
  // ']' is ignored.
  if (line.empty() || line[0] != u'[') return false;
  size_t close = line.find(u']');
  name = str_TrimView(close == std::u16string_view::npos ? line.substr(1) : line.substr(1, close - 1));
  return true;
}

std::string Encode(std::u16string_view text, IniEncoding enc) {
  std::string out;
  switch (enc) {
    case INI_UTF16LE:
      // Two bytes for each code unit, plus the 2-byte mark.
      out.reserve(2 + text.size() * 2);
      out += char(0xFF);
      out += char(0xFE);
      for (char16_t c : text) {
        // Low byte first, which makes the output little-endian.
        out += char(c & 0xFF);
        out += char(c >> 8);
      }
      return out;
    case INI_UTF8_BOM: return "\xEF\xBB\xBF" + str_ToUtf8(text);
    case INI_UTF8: return str_ToUtf8(text);
    case INI_ANSI: return str_ToAnsi(text);
  }
  // Reached only for an encoding value outside the four cases; it gives empty output.
  return out;
}

}  // namespace

std::u16string ini_Decode(const uint8_t* data, size_t len, IniEncoding& enc) {
  if (len >= 2 && data[0] == 0xFF && data[1] == 0xFE) {
    enc = INI_UTF16LE;
    std::u16string s;
    s.reserve((len - 2) / 2);
    // The loop condition i + 1 < len drops an odd trailing byte. For example, with len 5 the units
    // come from bytes 2 and 3, and byte 4 is lost.
    for (size_t i = 2; i + 1 < len; i += 2) s += char16_t(data[i] | (data[i + 1] << 8));
    return s;
  }
  std::string_view bytes(reinterpret_cast<const char*>(data), len);
  if (len >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) {
    enc = INI_UTF8_BOM;
    return str_FromUtf8(bytes.substr(3));
  }
  std::u16string s = str_FromNarrow(bytes);
  // narrow text that decoded as UTF-8 with non-ASCII characters is written back as UTF-8
  enc = (!IsAscii(data, len) && s != str_FromAnsi(bytes)) ? INI_UTF8 : INI_ANSI;
  return s;
}

void ini_Parse(const uint8_t* data, size_t len, IniFile& out) {
  out.sections.clear();
  // ini_Decode sets out.encoding, which the check below reads.
  std::u16string text = ini_Decode(data, len, out.encoding);
  // narrow text holds no NUL bytes: these are UTF-16 text without its mark
  out.bUnmarkedUtf16 = out.encoding != INI_UTF16LE && len && std::memchr(data, 0, len) != nullptr;
  IniSection* cur = nullptr;
  for (std::u16string_view raw : SplitLines(text)) {
    std::u16string_view line = str_TrimView(raw);
    // Blank lines are dropped, so section lines never hold empty strings.
    if (line.empty()) continue;
    std::u16string_view name;
    if (SectionHeader(line, name)) {
      out.sections.push_back(IniSection{std::u16string(name), {}});
      // cur is taken again after each push_back, so growth of the sections vector never leaves it
      // pointing at freed storage.
      cur = &out.sections.back();
    } else if (cur) {
      cur->lines.emplace_back(line);
    }
  }
}

IniFile ini_Load(std::u16string_view path) {
  IniFile f;
  std::vector<uint8_t> bytes;
  if (!fs_ReadFile(path, bytes, INI_MAX_BYTES, &f.bTooLarge)) {
    // When the read fails, bExists copies the too-large flag, so an oversized file counts as
    // existing but holds no sections.
    f.bExists = f.bTooLarge;
    return f;
  }
  f.bExists = true;
  ini_Parse(bytes.data(), bytes.size(), f);
  return f;
}

bool ini_SplitLine(std::u16string_view line, std::u16string_view& key, std::u16string_view& value) {
  // The split is at the first '=', so "a=b=c" gives key "a" and value "b=c".
  size_t eq = line.find(u'=');
  if (eq == std::u16string_view::npos) return false;
  key = str_TrimView(line.substr(0, eq));
  value = str_TrimView(line.substr(eq + 1));
  // Quotes are removed only when they are at both ends; a value of a single '"' stays as it is.
  if (value.size() >= 2 && value.front() == u'"' && value.back() == u'"')
    value = value.substr(1, value.size() - 2);
  return true;
}

const IniSection* ini_FindSection(const IniFile& f, std::u16string_view section) {
  for (const IniSection& s : f.sections)
    if (str_CompareNoCase(s.strName, section) == 0) return &s;
  return nullptr;
}

bool ini_Find(const IniFile& f, std::u16string_view section, std::u16string_view key,
              std::u16string& value) {
  const IniSection* s = ini_FindSection(f, section);
  if (!s) return false;
  for (const std::u16string& line : s->lines) {
    std::u16string_view k, v;
    // Lines without '=' are skipped, and the first matching key wins.
    if (ini_SplitLine(line, k, v) && str_CompareNoCase(k, key) == 0) {
      value.assign(v);
      return true;
    }
  }
  return false;
}

std::u16string ini_GetString(const IniFile& f, std::u16string_view section,
                             std::u16string_view key, std::u16string_view def) {
  std::u16string v;
  if (ini_Find(f, section, key, v)) return v;
  return std::u16string(def);
}

int32_t ini_GetInt(const IniFile& f, std::u16string_view section, std::u16string_view key,
                   int32_t def) {
  std::u16string v;
  if (!ini_Find(f, section, key, v)) return def;
  size_t pos = 0;
  int64_t n;
  str_ParseInt(v, pos, n, SI_BLANKS | SI_HEX);
  // The 64-bit result is cut to 32 bits by the cast.
  return int32_t(n);
}

// Packs strings into a buffer of the given size, each terminated and the list ended by an
// extra terminator; what does not fit is cut, as the platform's profile services do.
static std::vector<std::u16string> PackIntoBuffer(const std::vector<std::u16string_view>& items,
                                                  size_t bufferUnits) {
  std::vector<std::u16string> out;
  // Fewer than 2 units leave no room for an item's terminator and the final one.
  if (bufferUnits < 2) return out;
  size_t used = 0, room = bufferUnits - 1;  // one unit stays for the final terminator
  for (std::u16string_view item : items) {
    // Each item costs its length plus one terminator.
    if (used + item.size() + 1 <= room) {
      out.emplace_back(item);
      used += item.size() + 1;
      continue;
    }
    // The item that does not fit gets whatever room is left, less its own terminator. For example,
    // with bufferUnits 10 (room 9), "abc" uses 4 units, and "defgh" needs 6, so it is cut to
    // "defg".
    if (room > used + 1) out.emplace_back(item.substr(0, room - used - 1));
    break;
  }
  return out;
}

std::vector<std::u16string> ini_SectionNames(const IniFile& f, size_t bufferUnits) {
  std::vector<std::u16string_view> names;
  for (const IniSection& s : f.sections) names.push_back(s.strName);
  return PackIntoBuffer(names, bufferUnits);
}

std::vector<std::u16string> ini_SectionLines(const IniFile& f, std::u16string_view section,
                                             size_t bufferUnits) {
  const IniSection* s = ini_FindSection(f, section);
  if (!s) return {};
  std::vector<std::u16string_view> lines(s->lines.begin(), s->lines.end());
  return PackIntoBuffer(lines, bufferUnits);
}

bool ini_EnsureUtf16File(std::u16string_view path, bool ownerOnly) {
  // An existing file is left as it is, whatever its encoding.
  if (fs_FileExists(path)) return true;
  static const uint8_t kBom[2] = {0xFF, 0xFE};
  return fs_WriteFileAtomic(path, kBom, 2, ownerOnly ? 0600 : 0644, ownerOnly);
}

std::string ini_Rewrite(const uint8_t* data, size_t len, bool exists,
                        const std::vector<IniEntry>& entries, IniEncoding newFileEncoding) {
  // enc stays newFileEncoding only for a missing file; otherwise ini_Decode replaces it with the
  // old file's encoding.
  IniEncoding enc = newFileEncoding;
  std::u16string text;
  if (exists) text = ini_Decode(data, len, enc);
  std::vector<std::u16string> lines;
  // The lines are copied into strings because the entries below insert and erase lines.
  for (std::u16string_view l : SplitLines(text)) lines.emplace_back(l);

  for (const IniEntry& e : entries) {
    // the first section of that name, and the key inside it
    const size_t none = lines.size();
    size_t secStart = none, secEnd = none, keyAt = none;
    // secEnd becomes the next header after the match, or stays at the end of the list when the
    // match is the last section.
    for (size_t i = 0; i < lines.size(); ++i) {
      std::u16string_view name;
      if (!SectionHeader(lines[i], name)) continue;
      if (secStart != none) {
        secEnd = i;
        break;
      }
      if (str_CompareNoCase(name, e.section) == 0) secStart = i;
    }
    if (secStart != none) {
      // The key is looked for only inside the matched section, and the first match is used.
      for (size_t i = secStart + 1; i < secEnd; ++i) {
        std::u16string_view k, v;
        if (ini_SplitLine(lines[i], k, v) && str_CompareNoCase(k, e.key) == 0) {
          keyAt = i;
          break;
        }
      }
    }
    std::u16string newLine = e.key + u"=" + e.value;
    if (keyAt != none) {
      // Removing a key leaves its section header, even when the section is left empty.
      if (e.bRemove) lines.erase(lines.begin() + ptrdiff_t(keyAt));
      else lines[keyAt] = newLine;
    } else if (e.bRemove) {
      // Removing a key that is not there changes nothing.
      continue;
    } else if (secStart != none) {
      size_t at = secEnd;
      while (at > secStart + 1 && str_TrimView(lines[at - 1]).empty()) --at;
      lines.insert(lines.begin() + ptrdiff_t(at), newLine);
    } else {
      // Adds a blank separator line unless the file is empty or already ends with a blank line.
      if (!lines.empty() && !str_TrimView(lines.back()).empty()) lines.emplace_back();
      lines.push_back(u"[" + e.section + u"]");
      lines.push_back(newLine);
    }
  }
  std::u16string out;
  for (const std::u16string& l : lines) {
    out += l;
    // Every line, the last one included, ends in CR LF, so lone LF or CR endings in the old file
    // become CR LF.
    out += u"\r\n";
  }
  return Encode(out, enc);
}

bool ini_WriteEntries(std::u16string_view path, const std::vector<IniEntry>& entries,
                      const IniWriteOptions& opt) {
  std::vector<uint8_t> bytes;
  bool tooLarge;
  const bool exists = fs_ReadFile(path, bytes, INI_MAX_BYTES, &tooLarge);
  // A file that is too large, or that exists and is read-only, is refused; a missing file is
  // created.
  if (tooLarge || (exists && fs_IsReadOnly(path))) return false;
  std::string out = ini_Rewrite(bytes.data(), bytes.size(), exists, entries, opt.newFileEncoding);
  return fs_WriteFileAtomic(path, out.data(), out.size(), opt.bOwnerOnly ? 0600 : 0644,
                            opt.bOwnerOnly);
}

bool ini_WriteString(std::u16string_view path, std::u16string_view section,
                     std::u16string_view key, std::u16string_view value,
                     const IniWriteOptions& opt) {
  return ini_WriteEntries(path, {IniEntry{std::u16string(section), std::u16string(key),
                                          std::u16string(value)}},
                          opt);
}
