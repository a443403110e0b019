// The named objects of one printer and session: their names and who owns them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "job/channel.h"
#include "platform/named.h"

inline constexpr char16_t OBJ_EXEC[] = u"Global\\trevnapiexec50";
inline constexpr char16_t OBJ_DONE[] = u"Global\\trevnapidone50";
inline constexpr char16_t OBJ_HEADER[] = u"Global\\trevnapiheader50";
inline constexpr char16_t OBJ_DATA[] = u"Global\\trevnapidata50";
inline constexpr char16_t OBJ_FREE[] = u"Global\\trevnapifree50";
inline constexpr char16_t OBJ_JOB[] = u"Global\\trevnapijob50";  // held by a sender for a whole job
inline constexpr char16_t OBJ_DELAYQUIT[] = u"Global\\trevnapidelayquit50";
inline constexpr char16_t OBJ_DUMP[] = u"Global\\trevnapidump50";
inline constexpr char16_t OBJ_EXIT[] = u"Global\\trevnapiexit50";
inline constexpr char16_t OBJ_PING[] = u"Global\\trevnapiping50";
inline constexpr char16_t OBJ_PONG[] = u"Global\\trevnapipong50";
inline constexpr char16_t OBJ_PINGMUTEX[] = u"Global\\trevnapipingmutex50";
inline constexpr char16_t OBJ_LOADED[] = u"Global\\trevnloaded50";
inline constexpr char16_t OBJ_RUN[] = u"trevnapirun50";  // the session's own namespace
inline constexpr char16_t OBJ_CTRLFREE[] = u"Global\\trevnctrlfree50";
inline constexpr char16_t OBJ_CTRLMEM[] = u"Global\\trevnctrlmem50";
constexpr size_t OBJ_CTRLMEM_SIZE = 3176;

// Prefix, then the printer name with blanks removed and A to Z lowered, then the session,
// at most 260 units.
std::u16string obj_MakeName(std::u16string_view prefix, std::u16string_view printer, uint32_t session);
// Reads the printing side's group from configure.ini [channel] group (default "lp").
void obj_ConfigureSecurity();
