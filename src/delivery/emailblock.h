// The block the server hands to the mail sender (trevnmail): a fixed part of 5820 bytes and a
// variable area with the body text and the attachment list. Integers are 32-bit little-endian,
// texts UTF-16LE and terminated within their fields, offsets in bytes from the block's start.
// Shared by the server, which fills it, and trevnmail, which reads it and writes its result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

constexpr size_t EMAIL_TEXT_UNITS = 260;     // a text field
constexpr size_t EMAIL_SUBJECT_UNITS = 264;  // the subject's field (259 characters used)

struct EmailBlock {
  uint32_t dwTotalSize;
  uint32_t enable;
  uint32_t method;  // EmailMethod
  uint32_t port;
  char16_t from[EMAIL_TEXT_UNITS];
  char16_t to[EMAIL_TEXT_UNITS];
  char16_t cc[EMAIL_TEXT_UNITS];
  char16_t bcc[EMAIL_TEXT_UNITS];
  char16_t displayname[EMAIL_TEXT_UNITS];
  char16_t servername[EMAIL_TEXT_UNITS];
  char16_t username[EMAIL_TEXT_UNITS];
  char16_t password[EMAIL_TEXT_UNITS];  // plain text
  uint32_t priority;
  uint32_t ssl;
  uint32_t auth;
  uint32_t mime;
  uint32_t html;
  uint32_t encoding;  // row of the character-set table
  char16_t subject[EMAIL_SUBJECT_UNITS];
  uint32_t autoconnect;
  char16_t result[EMAIL_TEXT_UNITS];  // in: the job's first file; out: empty when sent
  uint32_t zip;
  uint32_t maxsize;
  uint32_t maxfiles;
  uint32_t deletefiles;
  uint32_t mxautosettings;
  char16_t profile[EMAIL_TEXT_UNITS];
  uint32_t interactive;
  uint32_t sharedsession;
  uint32_t resolve;
  uint32_t dwBodyAddress;    // the filler's own addresses: no meaning to the reader
  uint32_t dwAttachAddress;
  uint32_t dwBodyOffset;     // always EMAIL_FIXED_SIZE
  uint32_t dwAttachOffset;
};

constexpr size_t EMAIL_FIXED_SIZE = 5820;
constexpr size_t EMAIL_BODY_SLACK = 256;      // body area: three times the file's bytes and this
constexpr size_t EMAIL_TAIL_SLACK = 520;      // after the attachment area
constexpr size_t EMAIL_ATTACH_BASE = 1044;    // attachment area of packed or listed files
constexpr size_t EMAIL_ATTACH_NONE = 520;     // attachment area when nothing may be attached

static_assert(sizeof(EmailBlock) == EMAIL_FIXED_SIZE);
static_assert(offsetof(EmailBlock, dwTotalSize) == 0);
static_assert(offsetof(EmailBlock, enable) == 4);
static_assert(offsetof(EmailBlock, method) == 8);
static_assert(offsetof(EmailBlock, port) == 12);
static_assert(offsetof(EmailBlock, from) == 16);
static_assert(offsetof(EmailBlock, to) == 536);
static_assert(offsetof(EmailBlock, cc) == 1056);
static_assert(offsetof(EmailBlock, bcc) == 1576);
static_assert(offsetof(EmailBlock, displayname) == 2096);
static_assert(offsetof(EmailBlock, servername) == 2616);
static_assert(offsetof(EmailBlock, username) == 3136);
static_assert(offsetof(EmailBlock, password) == 3656);
static_assert(offsetof(EmailBlock, priority) == 4176);
static_assert(offsetof(EmailBlock, ssl) == 4180);
static_assert(offsetof(EmailBlock, auth) == 4184);
static_assert(offsetof(EmailBlock, mime) == 4188);
static_assert(offsetof(EmailBlock, html) == 4192);
static_assert(offsetof(EmailBlock, encoding) == 4196);
static_assert(offsetof(EmailBlock, subject) == 4200);
static_assert(offsetof(EmailBlock, autoconnect) == 4728);
static_assert(offsetof(EmailBlock, result) == 4732);
static_assert(offsetof(EmailBlock, zip) == 5252);
static_assert(offsetof(EmailBlock, maxsize) == 5256);
static_assert(offsetof(EmailBlock, maxfiles) == 5260);
static_assert(offsetof(EmailBlock, deletefiles) == 5264);
static_assert(offsetof(EmailBlock, mxautosettings) == 5268);
static_assert(offsetof(EmailBlock, profile) == 5272);
static_assert(offsetof(EmailBlock, interactive) == 5792);
static_assert(offsetof(EmailBlock, sharedsession) == 5796);
static_assert(offsetof(EmailBlock, resolve) == 5800);
static_assert(offsetof(EmailBlock, dwBodyAddress) == 5804);
static_assert(offsetof(EmailBlock, dwAttachAddress) == 5808);
static_assert(offsetof(EmailBlock, dwBodyOffset) == 5812);
static_assert(offsetof(EmailBlock, dwAttachOffset) == 5816);

enum EmailMethod : uint32_t { EMAIL_DIRECT = 0, EMAIL_SYSTEM = 1, EMAIL_SMTP = 2 };

// Rows of the character-set table.
constexpr uint32_t EMAIL_CHARSET_ROWS = 23;
constexpr uint32_t EMAIL_CHARSET_DEFAULT = 21;
struct EmailCharset {
  const char16_t* szName;     // as shown to the user
  const char* szCharset;      // the MIME name
};
// The row of an index; false for an index outside the table. *rows is always 23.
bool email_GetCharset(uint32_t index, EmailCharset* out, uint32_t* rows = nullptr);

// A block checked field by field, as the mail sender reads it.
struct EmailBlockView {
  const EmailBlock* fixed = nullptr;
  std::u16string body;         // empty when there is none
  std::u16string attachments;  // full paths separated by commas
};
// Checks a block of size bytes: the total size field against size, every text field
// terminated within its field, the offsets inside the block and in order, the body and the
// attachment list terminated within their areas (the list's offset may be odd: the body area
// is three times the body file's bytes). False with the reason in *why otherwise.
bool emailblock_Check(const uint8_t* data, size_t size, EmailBlockView* out, std::string* why);
// The one text field a reader writes: its result (cut to 259 characters).
void emailblock_SetResult(uint8_t* data, size_t size, std::u16string_view text);
