/*
 * Sends messages on the user's session bus through sd-bus. A BusLink holds the bus opened by
 * bus_Open, and every other call needs it open. Signals and method calls carry a 32-bit code and,
 * optionally, a fixed-size byte block, both built by AppendArgs. They are sent on DBUS_PATH and
 * DBUS_INTERFACE under the message's member name.
 */
#include "platform/dbus.h"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstring>

namespace {

sd_bus* Bus(const BusLink* link) { return static_cast<sd_bus*>(link->pBus); }

uint64_t Usec(int ms) { return uint64_t(ms) * 1000; }

// sd-bus returns negative errno values, so the sign is dropped before looking up the text.
std::string ErrText(int r) { return std::strerror(r < 0 ? -r : r); }

// The message's arguments: the code, then the block when there is one.
int AppendArgs(sd_bus_message* m, const BusMessage& msg) {
  int r = sd_bus_message_append(m, "u", msg.code);
  // The block is always DBUS_BLOCK_BYTES long as an array of bytes. With no block, the body is the
  // code alone, so receivers see two different signatures.
  if (r >= 0 && msg.block) r = sd_bus_message_append_array(m, 'y', msg.block, DBUS_BLOCK_BYTES);
  return r;
}

}  // namespace

bool bus_Open(BusLink* link, std::string* why) {
  // Any bus already held is closed first, so reopening does not leak the earlier connection.
  bus_Close(link);
  sd_bus* bus = nullptr;
  int r = sd_bus_open_user(&bus);
  if (r < 0) {
    if (why) *why = ErrText(r);
    return false;
  }
  link->pBus = bus;
  return true;
}

void bus_Close(BusLink* link) {
  if (!link->pBus) return;
  // posted signals still in the queue go out first; the bus daemon always reads them
  sd_bus_flush_close_unref(Bus(link));
  link->pBus = nullptr;
}

bool bus_IsOpen(const BusLink* link) { return link->pBus != nullptr; }

// Checks the D-Bus member-name rules: 1 to 255 characters, ASCII letters, underscores and digits,
// with no digit first. For example, "Job2" passes and "2Job" fails.
bool bus_IsMemberName(const std::string& name) {
  if (name.empty() || name.size() > 255) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    if (!letter && !(i > 0 && c >= '0' && c <= '9')) return false;
  }
  return true;
}

// Asks the bus daemon for the unique name that owns a well-known name. It returns empty when the
// link is closed, the name is unowned, or the call fails or times out.
std::string bus_NameOwner(BusLink* link, const std::string& name, int timeoutMs) {
  if (!link->pBus || name.empty()) return {};
  sd_bus_message* call = nullptr;
  sd_bus_message* reply = nullptr;
  sd_bus_error err = SD_BUS_ERROR_NULL;
  std::string owner;
  int r = sd_bus_message_new_method_call(Bus(link), &call, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                         "org.freedesktop.DBus", "GetNameOwner");
  if (r >= 0) r = sd_bus_message_append(call, "s", name.c_str());
  if (r >= 0) r = sd_bus_call(Bus(link), call, Usec(timeoutMs), &err, &reply);
  const char* unique = nullptr;
  if (r >= 0 && sd_bus_message_read(reply, "s", &unique) >= 0 && unique) owner = unique;
  sd_bus_error_free(&err);
  sd_bus_message_unref(reply);
  sd_bus_message_unref(call);
  return owner;
}

BusResult bus_Signal(BusLink* link, const BusMessage& msg) {
  if (!link->pBus) return BUS_FAILED;
  sd_bus_message* m = nullptr;
  int r = sd_bus_message_new_signal(Bus(link), &m, DBUS_PATH, DBUS_INTERFACE, msg.member.c_str());
  // Without a destination the signal is broadcast to every matching listener. With one, it goes
  // only to that peer.
  if (r >= 0 && !msg.destination.empty()) r = sd_bus_message_set_destination(m, msg.destination.c_str());
  if (r >= 0) r = AppendArgs(m, msg);
  if (r >= 0) r = sd_bus_send(Bus(link), m, nullptr);
  sd_bus_message_unref(m);
  return r >= 0 ? BUS_OK : BUS_FAILED;
}

BusResult bus_Call(BusLink* link, const BusMessage& msg, int timeoutMs, std::string* why) {
  if (!link->pBus || msg.destination.empty()) return BUS_FAILED;
  sd_bus_message* m = nullptr;
  sd_bus_message* reply = nullptr;
  sd_bus_error err = SD_BUS_ERROR_NULL;
  int r = sd_bus_message_new_method_call(Bus(link), &m, msg.destination.c_str(), DBUS_PATH, DBUS_INTERFACE,
                                         msg.member.c_str());
  if (r >= 0) r = AppendArgs(m, msg);
  BusResult result = BUS_FAILED;
  // A timeout of zero or less sends the call without asking for a reply. BUS_OK then means only
  // that the message was queued, not that the peer received it.
  if (r >= 0 && timeoutMs <= 0) {
    r = sd_bus_message_set_expect_reply(m, 0);
    if (r >= 0) r = sd_bus_send(Bus(link), m, nullptr);
    if (r >= 0) result = BUS_OK;
  } else if (r >= 0) {
    r = sd_bus_call(Bus(link), m, Usec(timeoutMs), &err, &reply);
    if (r >= 0)
      result = BUS_OK;
    else if (r == -ETIMEDOUT || sd_bus_error_has_name(&err, SD_BUS_ERROR_NO_REPLY) ||
             sd_bus_error_has_name(&err, SD_BUS_ERROR_TIMEOUT))
      result = BUS_TIMED_OUT;
  }
  // The reply's error message is preferred, then its name. Without a bus error, as when building
  // or sending failed, the errno text of r is used.
  if (result != BUS_OK && why) *why = sd_bus_error_is_set(&err) ? std::string(err.message ? err.message : err.name) : ErrText(r);
  sd_bus_error_free(&err);
  sd_bus_message_unref(reply);
  sd_bus_message_unref(m);
  return result;
}
