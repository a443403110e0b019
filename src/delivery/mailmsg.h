// The message the mail sender sends: a standard MIME message built from the hand-over block
// (addresses, subject and body in the block's character set or UTF-8, attachments in base64
// with their media types).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "delivery/emailblock.h"

struct MailMessage {
  std::string strFrom;                  // envelope sender (bare address)
  std::vector<std::string> recipients;  // envelope recipients: To, Cc and Bcc (bare addresses)
  std::string strText;                  // the whole message, lines ended by CR LF
  std::vector<std::u16string> attachments;  // full paths of the attached files
};

// The addresses of a recipient field, separated by commas or semicolons (blanks trimmed).
std::vector<std::u16string> mail_SplitAddresses(std::u16string_view field);
// The bare address of "Name <addr>" or "addr".
std::string mail_BareAddress(std::u16string_view address);
// A header text as it may stand in a header: as it is when plain ASCII, else RFC 2047
// encoded words in UTF-8 (base64), each at most 75 characters, split between characters.
std::string mail_EncodeWords(std::u16string_view text);
// A file name as a parameter of a header: name="..." when plain ASCII, else RFC 2231
// name*=UTF-8''percent-encoded.
std::string mail_NameParam(const char* param, std::u16string_view name);
// The media type of a file by its extension.
const char* mail_MediaType(std::u16string_view fileName);

// Builds the message. date: the Date header's value; messageId: the Message-ID's value
// without its angle brackets. False, with the reason, when it cannot be built (no
// recipient, an attachment that cannot be read).
bool mail_Build(const EmailBlockView& block, const std::string& date, const std::string& messageId,
                MailMessage* msg, std::string* why);
