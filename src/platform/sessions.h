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
