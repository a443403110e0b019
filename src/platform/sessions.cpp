#include "platform/sessions.h"

#include <pwd.h>
#include <systemd/sd-login.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/str.h"

namespace {

bool IsListedState(const char* state) {
  return state && (std::strcmp(state, "active") == 0 || std::strcmp(state, "online") == 0);
}

}  // namespace

std::vector<uint32_t> sess_ListOs(size_t limit) {
  std::vector<uint32_t> sessions;
  if (limit == 0) return sessions;
  char** ids = nullptr;
  int count = sd_get_sessions(&ids);
  for (int i = 0; i < count && ids && ids[i]; ++i) {
    char* state = nullptr;
    uid_t uid = 0;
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
  if (sessions.empty()) sessions.push_back(sess_Own());
  return sessions;
}

std::u16string sess_UserName(uint32_t session) {
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(hint > 0 ? size_t(hint) : 4096);
  for (;;) {
    struct passwd pw, *res = nullptr;
    int r = ::getpwuid_r(uid_t(session), &pw, buf.data(), buf.size(), &res);
    if (r == ERANGE && buf.size() < (size_t(1) << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (r != 0 || !res || !res->pw_name) return {};
    return str_FromUtf8(res->pw_name);
  }
}

uint32_t sess_Own() { return uint32_t(::getuid()); }
