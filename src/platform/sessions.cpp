/*
 * Maps user ids to logind sessions through sd-login and gathers what a program needs to reach a
 * user's desktop. sess_ListOs and SessionDisplay each receive a string array that sd-login
 * allocates, and each frees every element and then the array. sess_RuntimeDir supplies the folder
 * in which sess_HasUserBus and sess_DesktopEnv look for sockets.
 */
#include "platform/sessions.h"

#include <pwd.h>
#include <sys/stat.h>
#include <systemd/sd-login.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/str.h"

namespace {

bool IsListedState(const char* state) {
  // A null state, left when the lookup sets nothing, is never listed, and neither is any state
  // other than these two.
  return state && (std::strcmp(state, "active") == 0 || std::strcmp(state, "online") == 0);
}

}  // namespace

std::vector<uint32_t> sess_ListOs(size_t limit) {
  std::vector<uint32_t> sessions;
  if (limit == 0) return sessions;
  char** ids = nullptr;
  // On error the count is negative, so the loop runs zero times and ids may stay null.
  int count = sd_get_sessions(&ids);
  for (int i = 0; i < count && ids && ids[i]; ++i) {
    char* state = nullptr;
    uid_t uid = 0;
    // Once limit is reached the remaining lookups are skipped, but the loop keeps going so that
    // every element is freed. A user with two listed sessions is added once.
    if (sessions.size() < limit && sd_session_get_state(ids[i], &state) >= 0 && IsListedState(state) &&
        sd_session_get_uid(ids[i], &uid) >= 0 &&
        std::find(sessions.begin(), sessions.end(), uint32_t(uid)) == sessions.end())
      sessions.push_back(uint32_t(uid));
    std::free(state);
  }
  if (ids) {
    for (int i = 0; i < count && ids[i]; ++i) std::free(ids[i]);
    std::free(ids);
  }
  // Runs even when logind is absent, so the result holds at least the current uid when limit is
  // above 0.
  if (sessions.empty()) sessions.push_back(sess_Own());
  return sessions;
}

std::u16string sess_UserName(uint32_t session) {
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when there is no hint, and then 4096 bytes are used.
  std::vector<char> buf(hint > 0 ? size_t(hint) : 4096);
  for (;;) {
    struct passwd pw, *res = nullptr;
    int r = ::getpwuid_r(uid_t(session), &pw, buf.data(), buf.size(), &res);
    // The buffer doubles on ERANGE (4096, 8192, ...) until it reaches 1 MiB. After that an ERANGE
    // falls through and returns empty.
    if (r == ERANGE && buf.size() < (size_t(1) << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (r != 0 || !res || !res->pw_name) return {};
    return str_FromUtf8(res->pw_name);
  }
}

uint32_t sess_Own() { return uint32_t(::getuid()); }

namespace {

bool IsSocket(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// DISPLAY of the user's active graphical session, when logind knows one.
std::string SessionDisplay(uint32_t session) {
  std::string display;
  char** ids = nullptr;
  // The 1 asks only for the user's active sessions.
  int count = sd_uid_get_sessions(uid_t(session), 1, &ids);
  for (int i = 0; i < count && ids && ids[i]; ++i) {
    char* d = nullptr;
    // The first session with a non-empty display wins. Later displays are still freed.
    if (display.empty() && sd_session_get_display(ids[i], &d) >= 0 && d && *d) display = d;
    std::free(d);
  }
  if (ids) {
    for (int i = 0; i < count && ids[i]; ++i) std::free(ids[i]);
    std::free(ids);
  }
  return display;
}

}  // namespace

std::u16string sess_RuntimeDir(uint32_t session) {
  const char* own = std::getenv("XDG_RUNTIME_DIR");
  // The process's own XDG_RUNTIME_DIR is used only for its own uid. Any other uid, for example
  // 1000, gets "/run/user/1000".
  if (session == sess_Own() && own && *own) return str_FromUtf8(own);
  return u"/run/user/" + str_FromUtf8(std::to_string(session));
}

bool sess_HasUserBus(uint32_t session) { return IsSocket(str_ToUtf8(sess_RuntimeDir(session)) + "/bus"); }

std::vector<std::u16string> sess_DesktopEnv(uint32_t session) {
  const std::string runtime = str_ToUtf8(sess_RuntimeDir(session));
  std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + runtime};
  // The bus address is added only when the socket exists. Only the socket named wayland-0 is
  // checked for Wayland.
  if (IsSocket(runtime + "/bus")) env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + runtime + "/bus");
  const std::string display = SessionDisplay(session);
  if (!display.empty()) env.push_back("DISPLAY=" + display);
  if (IsSocket(runtime + "/wayland-0")) env.push_back("WAYLAND_DISPLAY=wayland-0");
  std::vector<std::u16string> out;
  for (const std::string& e : env) out.push_back(str_FromUtf8(e));
  return out;
}
