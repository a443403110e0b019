// Messages to other programs of the user on the D-Bus session bus (sd-bus). Every message
// goes out under one interface and object path; a receiver is a bus name, or nobody in
// particular (a broadcast signal that every subscriber sees).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr char DBUS_INTERFACE[] = "org.trevn.Notify1";
inline constexpr char DBUS_PATH[] = "/org/trevn/Notify";
// The member of the data-block message.
inline constexpr char DBUS_COPYDATA[] = "CopyData";
inline constexpr size_t DBUS_BLOCK_BYTES = 256;

struct BusLink {
  void* pBus = nullptr;  // sd_bus of the connection; null when none
};

enum BusResult {
  BUS_OK,          // sent (and answered, when the call waited)
  BUS_FAILED,      // refused: an invalid name, no such receiver, an error reply, a broken link
  BUS_TIMED_OUT,   // the receiver did not answer in time
};

// Connects to the user's session bus ($DBUS_SESSION_BUS_ADDRESS, else the runtime folder's
// bus). False, with a reason, when there is none.
bool bus_Open(BusLink* link, std::string* why);
// Sends what is still queued and closes the connection.
void bus_Close(BusLink* link);
bool bus_IsOpen(const BusLink* link);

// Whether text can be a signal or method name.
bool bus_IsMemberName(const std::string& name);
// The unique name (":1.42") of the program that owns name now; empty when nobody does or the
// name cannot be a bus name.
std::string bus_NameOwner(BusLink* link, const std::string& name, int timeoutMs);

// One message: a signal or a method call of member on the project's interface and path, with
// a 32-bit code and, when block is not null, a block of DBUS_BLOCK_BYTES bytes.
struct BusMessage {
  std::string member;
  std::string destination;         // empty: a broadcast (signals only)
  uint32_t code = 0;
  const uint8_t* block = nullptr;  // DBUS_BLOCK_BYTES bytes, or none
};

// A signal; addressed to the destination when there is one.
BusResult bus_Signal(BusLink* link, const BusMessage& msg);
// A method call to the destination. timeoutMs > 0: waits that long for the answer; 0: sends
// without asking for an answer.
BusResult bus_Call(BusLink* link, const BusMessage& msg, int timeoutMs, std::string* why);
