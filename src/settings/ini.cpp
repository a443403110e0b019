#include "settings/ini.h"

#include "common/str.h"
#include "platform/fs.h"

namespace {

std::u16string DecodeFile(const uint8_t* data, size_t len, bool& utf16) {
  utf16 = false;
  if (len >= 2 && data[0] == 0xFF && data[1] == 0xFE) {
    utf16 = true;
    std::u16string s;
    s.reserve((len - 2) / 2);
    for (size_t i = 2; i + 1 < len; i += 2) s += char16_t(data[i] | (data[i + 1] << 8));
    return s;
  }
  if (len >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF)
    return str_FromUtf8(std::string_view(reinterpret_cast<const char*>(data) + 3, len - 3));
  return str_FromNarrow(std::string_view(reinterpret_cast<const char*>(data), len));
}

}  // namespace

void ini_Parse(const uint8_t* data, size_t len, IniFile& out) {
  out.sections.clear();
  std::u16string text = DecodeFile(data, len, out.bUtf16);
  size_t pos = 0;
  IniSection* cur = nullptr;
  while (pos <= text.size()) {
    size_t e = text.find_first_of(u"\r\n", pos);
    if (e == std::u16string::npos) e = text.size();
    std::u16string_view line = str_TrimView(std::u16string_view(text).substr(pos, e - pos));
    pos = e + 1;
    if (e < text.size() && text[e] == u'\r' && pos < text.size() && text[pos] == u'\n') ++pos;
    if (line.empty()) {
      if (e >= text.size()) break;
      continue;
    }
    if (line[0] == u'[') {
      size_t close = line.find(u']');
      std::u16string_view name =
          close == std::u16string_view::npos ? line.substr(1) : line.substr(1, close - 1);
      out.sections.push_back(IniSection{std::u16string(str_TrimView(name)), {}});
      cur = &out.sections.back();
    } else if (cur) {
      cur->lines.emplace_back(line);
    }
    if (e >= text.size()) break;
  }
}

IniFile ini_Load(std::u16string_view path) {
  IniFile f;
  std::vector<uint8_t> bytes;
  if (!fs_ReadFile(path, bytes)) return f;
  f.bExists = true;
  ini_Parse(bytes.data(), bytes.size(), f);
  return f;
}

bool ini_SplitLine(std::u16string_view line, std::u16string_view& key, std::u16string_view& value) {
  size_t eq = line.find(u'=');
  if (eq == std::u16string_view::npos) return false;
  key = str_TrimView(line.substr(0, eq));
  value = str_TrimView(line.substr(eq + 1));
  if (value.size() >= 2 && value.front() == u'"' && value.back() == u'"')
    value = value.substr(1, value.size() - 2);
  return true;
}

bool ini_Find(const IniFile& f, std::u16string_view section, std::u16string_view key,
              std::u16string& value) {
  for (const IniSection& s : f.sections) {
    if (str_CompareNoCase(s.strName, section) != 0) continue;
    for (const std::u16string& line : s.lines) {
      std::u16string_view k, v;
      if (ini_SplitLine(line, k, v) && str_CompareNoCase(k, key) == 0) {
        value.assign(v);
        return true;
      }
    }
    return false;  // only the first section of that name counts
  }
  return false;
}

std::u16string ini_GetString(const IniFile& f, std::u16string_view section,
                             std::u16string_view key, std::u16string_view def) {
  std::u16string v;
  if (ini_Find(f, section, key, v)) return v;
  return std::u16string(def);
}

int32_t ini_ParsePlatformInt(std::u16string_view s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == u' ' || s[i] == u'\t')) ++i;
  bool neg = false;
  if (i < s.size() && (s[i] == u'-' || s[i] == u'+')) {
    neg = s[i] == u'-';
    ++i;
  }
  uint32_t v = 0;
  if (i + 1 < s.size() && s[i] == u'0' && (s[i + 1] == u'x' || s[i + 1] == u'X')) {
    for (i += 2; i < s.size(); ++i) {
      char16_t c = s[i];
      int d = (c >= u'0' && c <= u'9') ? c - u'0'
              : (c >= u'a' && c <= u'f') ? c - u'a' + 10
              : (c >= u'A' && c <= u'F') ? c - u'A' + 10
                                         : -1;
      if (d < 0) break;
      v = v * 16u + uint32_t(d);
    }
  } else {
    for (; i < s.size() && s[i] >= u'0' && s[i] <= u'9'; ++i) v = v * 10u + uint32_t(s[i] - u'0');
  }
  return static_cast<int32_t>(neg ? 0u - v : v);
}

int32_t ini_GetInt(const IniFile& f, std::u16string_view section, std::u16string_view key,
                   int32_t def) {
  std::u16string v;
  if (!ini_Find(f, section, key, v)) return def;
  return ini_ParsePlatformInt(v);
}
