/*
 * Answers questions about this process and its system on Linux: the install, config, documents and
 * temporary folders, the user and host names, the OS name and version, memory use, and new random
 * identifiers. Most folders come from XDG environment variables and fall back to paths under
 * Home(), which tries $HOME, then the password entry of the real uid, then "/". Nothing is cached,
 * so every call reads the environment or the system again. Results are built as UTF-8 and
 * converted to UTF-16 last.
 */
#include "platform/proc.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/str.h"
#include "platform/fs.h"

namespace {

std::string Home() {
  const char* h = std::getenv("HOME");
  if (h && *h) return h;
  struct passwd pw, *res = nullptr;
  char buf[4096];
  // getpwuid_r can return 0 and still leave res null when the uid has no entry, so both are
  // checked. An entry too large for the 4096-byte buffer also ends in "/".
  if (::getpwuid_r(::getuid(), &pw, buf, sizeof buf, &res) == 0 && res) return res->pw_dir;
  return "/";
}

// XDG_DOCUMENTS_DIR="$HOME/Documents" in user-dirs.dirs
std::string UserDirsDocuments(const std::string& configHome) {
  // The "e" mode opens close-on-exec. A missing file gives an empty result, which sends
  // proc_DocumentsDir on to its next fallback.
  FILE* f = std::fopen((configHome + "/user-dirs.dirs").c_str(), "re");
  if (!f) return {};
  char line[1024];
  std::string result;
  while (std::fgets(line, sizeof line, f)) {
    const char* key = "XDG_DOCUMENTS_DIR=";
    // Only lines that begin exactly with the key count, so a line with leading blanks is skipped.
    if (std::strncmp(line, key, std::strlen(key)) != 0) continue;
    std::string v = line + std::strlen(key);
    while (!v.empty() && (v.back() == '\n' || v.back() == '\r')) v.pop_back();
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    // Only a leading $HOME is expanded: "$HOME/Docs" becomes Home() + "/Docs". Any other variable
    // stays literal and then fails the absolute-path check.
    if (v.rfind("$HOME", 0) == 0) v = Home() + v.substr(5);
    // The loop reads on, so the last absolute value in the file wins and relative values are
    // dropped.
    if (!v.empty() && v[0] == '/') result = v;
  }
  std::fclose(f);
  return result;
}

// A variable that is set but empty counts as unset and gives def.
std::string EnvOr(const char* name, const std::string& def) {
  const char* v = std::getenv(name);
  return (v && *v) ? std::string(v) : def;
}

}  // namespace

// Unlike EnvOr, there is no default: unset and empty both give an empty string.
std::u16string proc_Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? str_FromUtf8(v) : std::u16string();
}

int64_t proc_TestBoundMs(const char* name, int64_t production) {
  const char* v = std::getenv(name);
  if (!v || !*v) return production;
  size_t at = 0;
  int64_t ms = production;
  // ms is preset to production, which is what comes back if the parse leaves it untouched.
  str_ParseInt(str_FromNarrow(v), at, ms, SI_SPACES | SI_SATURATE);
  return ms;
}

std::u16string proc_ExecutablePath() {
  char buf[4096];
  // readlink does not add a terminator, so the length comes from n. A failure gives an empty
  // string.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  return str_FromUtf8(std::string_view(buf, size_t(n)));
}

std::u16string proc_InstallDir() {
  const char* v = std::getenv("TREVN_INSTALL_DIR");
  if (v && *v) {
    std::string s = v;
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return str_FromUtf8(s);
  }
  std::u16string exe = proc_ExecutablePath();
  return std::u16string(fs_DirName(exe));
}

std::u16string proc_CommonAppDataDir() {
  std::string dirs = EnvOr("XDG_CONFIG_DIRS", "/etc/xdg");
  // Only the first entry of the colon list is used: "/a:/b" gives "/a". A leading colon gives an
  // empty first entry, which falls back to /etc/xdg.
  std::string first = dirs.substr(0, dirs.find(':'));
  if (first.empty()) first = "/etc/xdg";
  return str_FromUtf8(first);
}

std::u16string proc_UserAppDataDir() {
  return str_FromUtf8(EnvOr("XDG_CONFIG_HOME", Home() + "/.config"));
}

std::u16string proc_DocumentsDir() {
  const char* v = std::getenv("XDG_DOCUMENTS_DIR");
  if (v && *v) return str_FromUtf8(v);
  // The order is $XDG_DOCUMENTS_DIR, then user-dirs.dirs in the config home, then ~/Documents.
  std::string d = UserDirsDocuments(EnvOr("XDG_CONFIG_HOME", Home() + "/.config"));
  if (!d.empty()) return str_FromUtf8(d);
  return str_FromUtf8(Home() + "/Documents");
}

std::u16string proc_TempDir() { return str_FromUtf8(EnvOr("TMPDIR", "/tmp")); }

std::u16string proc_UserName() {
  struct passwd pw, *res = nullptr;
  char buf[4096];
  if (::getpwuid_r(::getuid(), &pw, buf, sizeof buf, &res) == 0 && res)
    return str_FromUtf8(res->pw_name);
  // $USER is read only when the uid has no password entry, and it may be empty.
  return str_FromUtf8(EnvOr("USER", ""));
}

void proc_DebugOutput(std::u16string_view text) {
  std::string s = str_ToUtf8(text);
  s += '\n';
  // The text and its newline go out in one write call, and the result is ignored.
  ssize_t r = ::write(STDERR_FILENO, s.data(), s.size());
  (void)r;
}

#include <sys/utsname.h>

std::u16string proc_OsName() {
  FILE* f = std::fopen("/etc/os-release", "re");
  std::string name;
  if (f) {
    char line[512];
    while (std::fgets(line, sizeof line, f)) {
      // If several PRETTY_NAME lines exist, the last one wins, with its surrounding quotes
      // removed.
      if (std::strncmp(line, "PRETTY_NAME=", 12) != 0) continue;
      name = line + 12;
      while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
      if (name.size() >= 2 && name.front() == '"' && name.back() == '"')
        name = name.substr(1, name.size() - 2);
    }
    std::fclose(f);
  }
  if (name.empty()) {
    struct utsname u;
    if (::uname(&u) == 0) name = u.sysname;
  }
  // A non-empty name gets one trailing space, for example "Linux" becomes "Linux ".
  return name.empty() ? std::u16string() : str_FromUtf8(name + " ");
}

std::u16string proc_OsVersion() {
  struct utsname u;
  if (::uname(&u) != 0) return {};
  return str_FromUtf8(std::string(u.release) + " " + u.machine);
}

std::u16string proc_SystemFolder(int which) {
  switch (which) {
    case 0: return u"/";
    case 1: return u"/usr/lib";
    // Any value other than 0 and 1 lands here, negative values included.
    default: return u"/usr/share/ppd";
  }
}

#include <sys/sysinfo.h>

bool proc_MemoryMB(uint64_t* usedMB, uint64_t* totalMB) {
  struct sysinfo si {};
  if (::sysinfo(&si) != 0) return false;
  // A mem_unit of 0 is treated as 1. For example, totalram 2097152 with unit 4096 is 8 GiB, and
  // shifting by 20 gives 8192 MB.
  const uint64_t unit = si.mem_unit ? si.mem_unit : 1;
  // Buffer memory counts as free. Used memory is clamped at 0 if free ever exceeds total.
  const uint64_t total = uint64_t(si.totalram) * unit, free = (uint64_t(si.freeram) + si.bufferram) * unit;
  *totalMB = total >> 20;
  *usedMB = (total > free ? total - free : 0) >> 20;
  return true;
}

#include <sys/random.h>

std::u16string proc_HostName() {
  char buf[256];
  if (::gethostname(buf, sizeof buf) != 0) return {};
  // A name that fills the buffer may not be terminated, so the last byte is forced to 0.
  buf[sizeof buf - 1] = 0;
  return str_FromUtf8(buf);
}

std::u16string proc_NewGuid() {
  unsigned char b[16];
  // A failed or short read gives an empty string rather than a weak identifier.
  if (::getrandom(b, sizeof b, 0) != ssize_t(sizeof b)) return {};
  b[6] = uint8_t((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = uint8_t((b[8] & 0x3F) | 0x80);  // variant
  char s[40];
  // 32 hex digits, 4 hyphens and 2 braces make 38 characters, which fit in 40 with the terminator.
  std::snprintf(s, sizeof s, "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return str_FromUtf8(s);
}

std::u16string proc_ProgramFilesDir() { return u"/opt"; }
