// User sessions of the system. A session number is the user id (uid) of the session's user;
// the sessions are the users of the active or online logind sessions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The session numbers of the active or online logind sessions in the order logind lists
// them, each user once, at most limit. When logind is absent or lists no such session: the
// current user alone (nothing when limit is 0).
std::vector<uint32_t> sess_ListOs(size_t limit);

// The user name of a session; empty when the uid has no account.
std::u16string sess_UserName(uint32_t session);

// The session of the current process: its real uid.
uint32_t sess_Own();

// The runtime folder of a session's user: $XDG_RUNTIME_DIR when this process is that user
// and has it set, else /run/user/UID.
std::u16string sess_RuntimeDir(uint32_t session);
// Whether the user's service manager (systemd's user instance) can be reached: its bus
// socket lies in the user's runtime folder.
bool sess_HasUserBus(uint32_t session);
// What a program started for the user in the user's own desktop session needs, as
// NAME=VALUE: XDG_RUNTIME_DIR, DBUS_SESSION_BUS_ADDRESS when the bus socket exists, DISPLAY
// of the user's active graphical logind session, WAYLAND_DISPLAY when its socket exists.
std::vector<std::u16string> sess_DesktopEnv(uint32_t session);
