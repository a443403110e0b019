// The messages between the server and its user-interface program (trevnui) over a socket
// pair. One frame: a 32-bit little-endian length of the rest, then the protocol version
// (16 bits), the message type (16 bits), the number of integers and of texts (16 bits each),
// the integers (32-bit little-endian, signed) and the texts (a 32-bit count of UTF-16 units,
// then the units, little-endian). Both sides build and read frames only through this header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr uint16_t UIP_VERSION = 1;
constexpr size_t UIP_MAX_FRAME = 64 * 1024;  // bytes after the length word
constexpr size_t UIP_MAX_INTS = 64;
constexpr size_t UIP_MAX_TEXTS = 16;

enum UiMsgType : uint16_t {
  // server -> trevnui
  UIM_STATUS_OPEN = 1,   // ints: opacity %, place, x, y; texts: printer, 1031, 1032, 1034, 1035
  UIM_STATUS_TEXT = 2,   // ints: control id; texts: the control's text
  UIM_STATUS_PAGE = 3,   // ints: page count, text-only, width, height, step texts (UiStep)...
  UIM_STATUS_TIME = 4,   // ints: elapsed seconds
  UIM_STATUS_CLOSE = 5,  // trevnui answers UIM_STATUS_CLOSED and closes the window
  UIM_PRESS = 6,         // ints: control id; presses that control (used by tests)
  UIM_STATUS_PROGRESS = 7,  // texts: a progress text of a delivery step
  UIM_PING = 8,             // trevnui answers UIM_PONG (liveness while a prompt is open)
  // Prompts: each open message is answered by its done message when the user has finished.
  UIM_SHEET_OPEN = 20,      // ints: x dpi, y dpi, colour-capable, text-only job;
                            // texts: printer, document name, form name
  UIM_SAVEAS_OPEN = 21,     // the standard Save-As prompt. ints: x dpi, y dpi, colour-capable,
                            // text-only job, preselected type (from 1);
                            // texts: printer, document name, form name, folder, file name,
                            // summary line, then the file types (name filters)
  UIM_FILEEXIST_OPEN = 22,  // the file-exists prompt. ints: preselected choice (0 skip,
                            // 1 overwrite, 2 new name); texts: printer, existing path,
                            // output folder, proposed new name, the format's extension
  UIM_MESSAGEBOX_OPEN = 23, // a message box with an OK button. texts: text, caption
  // trevnui -> server
  UIM_HELLO = 100,         // ints: protocol version; the program is up with a display
  UIM_STATUS_SHOWN = 101,  // ints: x, y where the window was placed
  UIM_STATUS_CANCEL = 102, // the cancel button was pressed
  UIM_STATUS_CLOSED = 103, // ints: x, y of the window when it closed
  UIM_PONG = 104,
  UIM_SHEET_DONE = 120,      // ints: 1 accepted (the sheet has saved its files), 0 cancelled
  UIM_SAVEAS_DONE = 121,     // ints: 1 OK, 0 cancelled; chosen type (from 1); 1 when the
                             // settings sheet was accepted meanwhile; texts: chosen path
  UIM_FILEEXIST_DONE = 122,  // ints: choice, apply to the rest of the job, make it the
                             // default; texts: the new name as typed
  UIM_MESSAGEBOX_DONE = 123, // the box was closed
};

// What the processing line of the status window lists after the page size, in this order.
enum UiStep : int32_t {
  UIS_TRIM = 1,
  UIS_SCALE,
  UIS_CROP,
  UIS_INVERT,
  UIS_FLIP,
  UIS_ROTATE,
  UIS_TRANSPOSE,
  UIS_WATERMARK,
  UIS_BROADCAST,
  UIS_EVENTLOG,
  UIS_TEXTOUT,
  UIS_APPEND,
};

struct UiMessage {
  uint16_t type = 0;
  std::vector<int32_t> ints;
  std::vector<std::u16string> texts;

  int32_t Int(size_t i) const { return i < ints.size() ? ints[i] : 0; }
  std::u16string Text(size_t i) const { return i < texts.size() ? texts[i] : std::u16string(); }
};

enum UipResult { UIP_OK, UIP_NEED_MORE, UIP_BAD };

// The frame of a message (empty when it would be larger than UIP_MAX_FRAME or hold too many
// integers or texts).
std::string uip_Encode(const UiMessage& m);
// Reads the first frame of bytes: UIP_OK with the message and the frame's size in used,
// UIP_NEED_MORE when the frame is not complete yet, UIP_BAD for a frame that is not one
// (wrong version, too large, counts or lengths beyond the frame, bytes left over).
UipResult uip_Decode(const uint8_t* data, size_t size, UiMessage* m, size_t* used);
