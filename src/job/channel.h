// The command channel's records: the 1664-byte APIHeader section and the sizes of the
// APIData section that carries a command's payload.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/named.h"

enum CmdId : uint32_t {
  CMD_EXIT = 10,
  CMD_TEXT = 11,
  CMD_START_DOC = 12,
  CMD_END_DOC = 13,
  CMD_START_PAGE = 14,
  CMD_SEND_PAGE = 15,
  CMD_START_BAND = 16,
  CMD_NEXT_BAND = 17,
  CMD_END_BAND = 18,
  CMD_SEND_PAGE_SIZE = 19,
  CMD_NEXT_BAND_SIZE = 20,
  CMD_RESERVED = 21,
};

// The reserved service session: the service account that prints when no user session is
// involved. No login has this user id.
constexpr uint32_t SERVICE_SESSION_ID = 2147483646u;

// The user a session's objects belong to: the session's user (root for the reserved service
// session). A privileged creator hands new objects to that user; both sides use an existing
// object only when it belongs to that user or to root. The job's notification events are
// made the same way.
NamedOwner obj_Owner(uint32_t session);

// The constant every sender writes at offset 1096; a header without it runs nothing.
constexpr uint32_t API_VALID_MARKER = 0x4E565254;  // "TRVN"

constexpr size_t API_HEADER_SIZE = 1664;
constexpr size_t API_REQUEST_SIZE = 1136;  // bytes 0..1135 come from the sender
constexpr size_t API_SHEET_BYTES = 32;
constexpr size_t API_NAME_UNITS = 260;
constexpr size_t API_MESSAGE_UNITS = 200;
// Bytes 1136 up to here are the reply words the server writes back after a command.
constexpr size_t API_REPLY_END = 1556;

// The largest data section the server maps (2 GiB): a page that needs more is sent in bands.
constexpr uint64_t API_DATA_SECTION_MAX = uint64_t(2) << 30;

// How a job ended, as the replies tell the sender once it is known (with bPrintingCancelled).
enum JobStatus : uint32_t {
  JOB_STATUS_OK = 0,            // nothing went wrong (a cancelled job was cancelled on purpose)
  JOB_STATUS_WRITE_FAILED = 1,  // a page or file could not be written: the job failed
};

struct APIHeader {
  uint8_t sheetBytes[API_SHEET_BYTES];
  char16_t strSrcDocName[API_NAME_UNITS];
  char16_t strFormName[API_NAME_UNITS];
  int32_t dwXDpi;
  int32_t dwYDpi;
  uint32_t bCanSupportColor;
  uint32_t dwPrintJobid;
  uint32_t dwReserved1;
  uint32_t dwOrientation;  // 1 portrait, else landscape
  uint32_t dwValidMarker;
  uint32_t dwFuncId;
  uint32_t dwReserved2;
  uint32_t dwInDataLen;
  uint32_t dwOutDataLen;
  uint32_t dwWidth;
  uint32_t dwHeight;
  uint32_t dwBytesPerLine;
  int32_t nTextX;
  int32_t nTextY;
  // reply
  uint32_t dwReply0;
  uint32_t bNeedText;
  uint32_t bPrintingCancelled;
  uint32_t dwMappedAPIDataBufLen;
  uint32_t dwJobStatus;                      // JobStatus
  char16_t szJobMessage[API_MESSAGE_UNITS];  // why, for the sender to report (terminated)
  // Framing of the channel, kept by the printing side's library and the server (callers'
  // request records do not reach here):
  uint32_t dwSenderPid;    // the sending process (0: not known)
  uint32_t dwSerial;       // the command's number, new for every command
  uint32_t dwReplySerial;  // server: the number of the command its last "done" answers
  uint32_t dwServerPid;    // server: the process that took the command (0 until one does)
  uint8_t unused[API_HEADER_SIZE - 1572];
};

static_assert(sizeof(APIHeader) == API_HEADER_SIZE);
static_assert(offsetof(APIHeader, strSrcDocName) == 32);
static_assert(offsetof(APIHeader, strFormName) == 552);
static_assert(offsetof(APIHeader, dwXDpi) == 1072);
static_assert(offsetof(APIHeader, dwYDpi) == 1076);
static_assert(offsetof(APIHeader, bCanSupportColor) == 1080);
static_assert(offsetof(APIHeader, dwPrintJobid) == 1084);
static_assert(offsetof(APIHeader, dwOrientation) == 1092);
static_assert(offsetof(APIHeader, dwValidMarker) == 1096);
static_assert(offsetof(APIHeader, dwFuncId) == 1100);
static_assert(offsetof(APIHeader, dwInDataLen) == 1108);
static_assert(offsetof(APIHeader, dwOutDataLen) == 1112);
static_assert(offsetof(APIHeader, dwWidth) == 1116);
static_assert(offsetof(APIHeader, dwHeight) == 1120);
static_assert(offsetof(APIHeader, dwBytesPerLine) == 1124);
static_assert(offsetof(APIHeader, nTextX) == 1128);
static_assert(offsetof(APIHeader, nTextY) == 1132);
static_assert(offsetof(APIHeader, dwReply0) == 1136);
static_assert(offsetof(APIHeader, bNeedText) == 1140);
static_assert(offsetof(APIHeader, bPrintingCancelled) == 1144);
static_assert(offsetof(APIHeader, dwMappedAPIDataBufLen) == 1148);
static_assert(offsetof(APIHeader, dwJobStatus) == 1152);
static_assert(offsetof(APIHeader, szJobMessage) == 1156);
static_assert(offsetof(APIHeader, dwSenderPid) == API_REPLY_END);
static_assert(offsetof(APIHeader, dwSerial) == 1560);
static_assert(offsetof(APIHeader, dwReplySerial) == 1564);
static_assert(offsetof(APIHeader, dwServerPid) == 1568);

// Size of the APIData section a sender creates for a command (0 when it needs none).
uint64_t api_DataSectionSize(const APIHeader* h);

// A command's payload as the server sees it: the mapped data section (nullptr when none)
// and the real size of that mapping, against which every size in the header is checked.
// The sender may shrink the section at any time: page memory reads it under a guard
// (platform/peer.h), and nothing keeps a pointer into it past the command.
struct APIData {
  uint8_t* pData;
  size_t cbMapped;
};

// Name of a command as the log writes it; an unknown identifier gives "".
const char16_t* api_CmdName(uint32_t id);
