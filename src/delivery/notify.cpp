#include "delivery/notify.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "job/jobdata.h"
#include "platform/dbus.h"
#include "platform/named.h"
#include "platform/proc.h"
#include "settings/log.h"
#include "settings/printerconfig.h"

namespace {

struct NotifyState {
  BusLink bus;
  std::string member;  // the registered message of the job (empty: none)
  std::string target;  // unique bus name of the receiver (empty: everyone)
  bool bTargetSlow = false;  // the receiver let a message time out: no more waiting this job
};

NotifyState g_notify;

const PrinterConfig& Cfg() { return g_printercfg; }

bool EventsOn() { return Cfg().bEnableEvent == 1; }

// A job's events belong to the session's user, as the channel's objects do: no other user
// can plant, signal or reset them.
NamedOwner EventOwner() { return obj_Owner(g_trevnsrvdata.dwSessionId); }

bool OpenEvent(NamedEvent* e, const char16_t* name) {
  if (evt_Create(e, name, EventOwner()) != NOBJ_FAILED) return true;
  const std::string why = std::strerror(errno);
  const std::string trouble = nobj_FolderTrouble(EventOwner());
  log_Srv(u"notify: the event %s cannot be made: %s", name, trouble.empty() ? why : trouble);
  return false;
}

// A cancel signalled while no job ran is not for this job: it is dropped at its start.
void DropEarlierCancel() {
  const char16_t* name = Cfg().szEventCancelPrint;
  if (!EventsOn() || !name[0]) return;
  NamedEvent e;
  if (!OpenEvent(&e, name)) return;
  evt_Reset(&e);
  evt_Close(&e);
}

// After a page: a signalled cancel event cancels the job (and is reset by the look).
void CheckCancel() {
  const char16_t* name = Cfg().szEventCancelPrint;
  if (!EventsOn() || !name[0]) return;
  NamedEvent e;
  if (!OpenEvent(&e, name)) return;
  if (evt_Wait(&e, 0)) {
    log_Srv(u"Cancel event signaled");
    g_trevnsrvdata.bPrintingCancelled = 1;
  }
  evt_Close(&e);
}

void OpenBus() {
  const PrinterConfig& cfg = Cfg();
  const uint32_t type = cfg.dwMsgType;
  if (type != NOTIFY_MSG_REGISTERED && type != NOTIFY_MSG_COPYDATA) return;
  std::string why;
  if (!bus_Open(&g_notify.bus, &why)) {
    log_Srv(u"notify: no session bus (%s): the job's messages are not sent", why.c_str());
    return;
  }
  if (type == NOTIFY_MSG_REGISTERED && cfg.szMsgName[0]) {
    std::string name = str_ToUtf8(cfg.szMsgName);
    if (bus_IsMemberName(name))
      g_notify.member = name;
    else
      log_Srv(u"notify: msgname %s cannot name a message on the bus: no message is sent", cfg.szMsgName);
  }
  if (cfg.szAppTitle[0]) {
    g_notify.target = bus_NameOwner(&g_notify.bus, str_ToUtf8(cfg.szAppTitle), notify_ReplyTimeoutMs());
    if (g_notify.target.empty())
      log_Srv(u"notify: no program owns the bus name %s: the messages go to all", cfg.szAppTitle);
  }
}

// A message the receiver answers; one that timed out in this job is no longer waited for.
void Send(const BusMessage& msg) {
  std::string why;
  const int wait = g_notify.bTargetSlow ? 0 : notify_ReplyTimeoutMs();
  switch (bus_Call(&g_notify.bus, msg, wait, &why)) {
    case BUS_OK: break;
    case BUS_TIMED_OUT:
      log_Srv(u"notify: %s did not answer message %d within %d ms: later messages of this job are not waited for",
              msg.destination.c_str(), msg.code, wait);
      g_notify.bTargetSlow = true;
      break;
    case BUS_FAILED:
      log_Srv(u"notify: message %d to %s failed: %s", msg.code, msg.destination.c_str(), why.c_str());
      break;
  }
}

}  // namespace

void notify_SendMessage(uint32_t code) {
  const PrinterConfig& cfg = Cfg();
  if (cfg.bEnableMessagInterface != 1 || !bus_IsOpen(&g_notify.bus)) return;
  BusMessage msg;
  msg.destination = g_notify.target;
  msg.code = code;
  // the block carries the printer's name (UTF-8, zero-padded) for receivers that want it
  uint8_t block[DBUS_BLOCK_BYTES] = {};
  const std::string printer = str_ToUtf8(g_sheetdata.strPrinterName);
  std::memcpy(block, printer.data(), printer.size() < sizeof block - 1 ? printer.size() : sizeof block - 1);
  bool waits;
  if (cfg.dwMsgType == NOTIFY_MSG_REGISTERED) {
    if (g_notify.member.empty()) return;
    msg.member = g_notify.member;
    waits = cfg.dwMsgPost == 0;
  } else if (cfg.dwMsgType == NOTIFY_MSG_COPYDATA) {
    msg.member = DBUS_COPYDATA;
    msg.block = block;
    waits = true;
  } else {
    return;
  }
  if (waits && !msg.destination.empty()) {
    Send(msg);
  } else if (bus_Signal(&g_notify.bus, msg) != BUS_OK) {
    log_Srv(u"notify: signal %d cannot be sent", code);
  }
}

void notify_SignalEvent(const char16_t* name) {
  if (!EventsOn() || !name || !name[0]) return;
  NamedEvent e;
  if (!OpenEvent(&e, name)) return;
  evt_Set(&e);
  evt_Close(&e);
}

int notify_ReplyTimeoutMs() { return int(proc_TestBoundMs("TREVN_TEST_NOTIFY_REPLY_MS", NOTIFY_REPLY_TIMEOUT_MS)); }

void notify_StartDoc(const PrinterConfig* cfg) {
  g_notify.target.clear();
  g_notify.member.clear();
  g_notify.bTargetSlow = false;
  bus_Close(&g_notify.bus);
  DropEarlierCancel();
  if (cfg->bEnableMessagInterface == 1) OpenBus();
  notify_SendMessage(NOTIFY_START_DOC);
  notify_SignalEvent(cfg->szEventStartDoc);
}

void notify_StartPage() {
  notify_SendMessage(NOTIFY_START_PAGE);
  notify_SignalEvent(Cfg().szEventStartPage);
}

void notify_EndPage() {
  notify_SendMessage(NOTIFY_END_PAGE);
  notify_SignalEvent(Cfg().szEventEndPage);
  CheckCancel();
}

void notify_EndDoc() {
  notify_SendMessage(NOTIFY_END_DOC);
  g_notify.member.clear();
  g_notify.target.clear();
  bus_Close(&g_notify.bus);
  notify_SignalEvent(Cfg().szEventEndDoc);
}

namespace {

bool notify_IsWanted(const PrinterConfig* cfg) {
  if (cfg->bEnableMessagInterface == 1) return true;
  if (cfg->bEnableEvent != 1) return false;
  for (const char16_t* name : {cfg->szEventStartDoc, cfg->szEventEndDoc, cfg->szEventStartPage,
                               cfg->szEventEndPage, cfg->szEventCancelPrint})
    if (name[0]) return true;
  return false;
}

}  // namespace

const JobHooks notify_JobHooks = {
    .szName = u"Job notification",
    .isWanted = notify_IsWanted,
    .startDoc = notify_StartDoc,
    .pageSaving = notify_StartPage,
    .pageSaved = [](PrinterConfig*, PageImage*, const char16_t*) { notify_EndPage(); },
    .endDoc = [](bool) { notify_EndDoc(); },
};
