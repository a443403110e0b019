/*
 * Sizes a command's data section, names commands for the log and picks the owner of a session's
 * named objects.
 */
#include "job/channel.h"

uint64_t api_DataSectionSize(const APIHeader* h) {
  if (h->dwInDataLen == 0 && h->dwOutDataLen == 0) return 0;
  uint64_t base = uint64_t(h->dwInDataLen) + uint64_t(h->dwOutDataLen);
  // TEXT adds 520 bytes to the two lengths: in 100, out 0 gives 620.
  if (h->dwFuncId == CMD_TEXT) return base + 520;
  // Other commands add 12288 bytes plus 64 per row; sums in 64 bits cannot wrap (in 1000, height
  // 10: 13928).
  return base + 12288 + 64 * uint64_t(h->dwHeight);
}

const char16_t* api_CmdName(uint32_t id) {
  switch (id) {
    case CMD_EXIT: return u"EXIT";
    case CMD_TEXT: return u"TEXT";
    case CMD_START_DOC: return u"START_DOC";
    case CMD_END_DOC: return u"END_DOC";
    case CMD_START_PAGE: return u"START_PAGE";
    case CMD_SEND_PAGE: return u"SEND_PAGE";
    case CMD_START_BAND: return u"START_BAND";
    case CMD_NEXT_BAND: return u"NEXT_BAND";
    case CMD_END_BAND: return u"END_BAND";
    case CMD_SEND_PAGE_SIZE: return u"SEND_PAGE_SIZE";
    case CMD_NEXT_BAND_SIZE: return u"NEXT_BAND_SIZE";
    case CMD_RESERVED: return u"reserved";
    default: return u"";
  }
}

NamedOwner obj_Owner(uint32_t session) {
  NamedOwner o;
  o.uid = session == SERVICE_SESSION_ID ? 0 : session;  // the service session is root's
  return o;
}
