/*
 * Turns a checked hand-over block into a MIME message ready for SMTP: envelope sender and
 * recipients, header lines, a base64 body part and one base64 part per attachment. mail_Build
 * drives it. It uses the address helpers to split the To, Cc and Bcc fields and reduce each entry
 * to a bare address. mail_EncodeWords and mail_NameParam keep non-ASCII text legal in headers, and
 * EncodeBody picks the body's character set. Every line of strText ends in CR LF, and the message
 * ID is also the source of the part boundary.
 */
#include "delivery/mailmsg.h"

#include <cstring>

#include "common/base64.h"
#include "common/str.h"
#include "platform/fs.h"
#include "platform/textconv.h"

namespace {

constexpr size_t kLineChars = 76;
// Cap handed to fs_ReadFile for each attachment: 1 GiB.
constexpr size_t kAttachmentMaxBytes = size_t(1) << 30;

bool IsAscii(std::u16string_view s) {
  for (char16_t c : s)
    if (c >= 0x80 || (c < 0x20 && c != u'\t')) return false;
  return true;
}

// Base64 in lines of 76 characters, each ended by CR LF.
void AppendBase64Lines(std::string& out, const uint8_t* data, size_t len) {
  const std::string b64 = b64_Encode(data, len);
  for (size_t i = 0; i < b64.size(); i += kLineChars) {
    // append clamps the last slice, so a short final line is written as it is; empty data adds no
    // line at all.
    out.append(b64, i, kLineChars);
    out += "\r\n";
  }
}

// Line ends made CR LF.
std::u16string CrLf(std::u16string_view s) {
  std::u16string out;
  out.reserve(s.size() + s.size() / 16);
  for (size_t i = 0; i < s.size(); ++i) {
    // A lone CR, a lone LF and a CR LF pair each become one CR LF: "a\rb\r\nc" gives
    // "a\r\nb\r\nc".
    if (s[i] == u'\r') {
      out += u"\r\n";
      if (i + 1 < s.size() && s[i + 1] == u'\n') ++i;
    } else if (s[i] == u'\n') {
      out += u"\r\n";
    } else {
      out += s[i];
    }
  }
  return out;
}

// The body in the block's character set when it holds every character of it, else UTF-8.
std::string EncodeBody(std::u16string_view text, uint32_t encoding, std::string* charset) {
  EmailCharset cs{};
  // An index outside the table, or the UTF-8 row, goes straight to UTF-8.
  if (email_GetCharset(encoding, &cs) && std::strcmp(cs.szCharset, "utf-8") != 0) {
    TextEncoder enc;
    // a character the set lacks shows as a byte the text cannot hold otherwise
    if (enc.Open(cs.szCharset, std::string_view("\0", 1))) {
      std::string out;
      // A zero byte in the result marks a character the set lacks; when the text itself holds a
      // zero unit, a zero byte proves nothing and the set's output is taken as it is.
      if (enc.Convert(text, out) && (out.find('\0') == std::string::npos || text.find(u'\0') != std::u16string_view::npos)) {
        *charset = cs.szCharset;
        return out;
      }
    }
  }
  *charset = "utf-8";
  return str_ToUtf8(text);
}

std::string HeaderList(const std::vector<std::u16string>& addresses) {
  std::string out;
  for (const std::u16string& a : addresses) {
    // Entries after the first go on folded continuation lines.
    if (!out.empty()) out += ",\r\n ";
    const size_t lt = a.find(u'<');
    // The display-name form needs text before '<'; an entry that starts with '<' is written as its
    // bare address alone.
    if (lt != std::u16string::npos && lt > 0) {
      std::u16string_view name = str_TrimView(std::u16string_view(a).substr(0, lt));
      // One pair of surrounding quotes is stripped so that mail_EncodeWords sees the name alone.
      if (name.size() >= 2 && name.front() == u'"' && name.back() == u'"') name = name.substr(1, name.size() - 2);
      out += mail_EncodeWords(name) + " <" + mail_BareAddress(a) + ">";
    } else {
      out += mail_BareAddress(a);
    }
  }
  return out;
}

std::string NewBoundary(const std::string& messageId) {
  // '_' is not in the base64 alphabet, so no base64 line of the parts can hold this boundary; it
  // differs between messages whenever the IDs' letters and digits differ.
  std::string b = "=_trevn_";
  for (char c : messageId)
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) b += c;
  return b;
}

}  // namespace

std::vector<std::u16string> mail_SplitAddresses(std::u16string_view field) {
  std::vector<std::u16string> out;
  size_t start = 0;
  bool quoted = false;
  // The loop runs one step past the end so the last entry is flushed. Separators between double
  // quotes do not split, so "Doe, J" <j@x>; k@y gives two entries. Blank entries, as from ",,",
  // are dropped.
  for (size_t i = 0; i <= field.size(); ++i) {
    if (i < field.size() && field[i] == u'"') quoted = !quoted;
    if (i == field.size() || (!quoted && (field[i] == u',' || field[i] == u';'))) {
      const std::u16string_view a = str_TrimView(field.substr(start, i - start));
      if (!a.empty()) out.emplace_back(a);
      start = i + 1;
    }
  }
  return out;
}

std::string mail_BareAddress(std::u16string_view address) {
  // The last '<' is used, and a missing '>' takes the rest of the text: "Jo <a@b>" gives a@b.
  const size_t lt = address.rfind(u'<');
  if (lt != std::u16string_view::npos) {
    const size_t gt = address.find(u'>', lt);
    address = address.substr(lt + 1, (gt == std::u16string_view::npos ? address.size() : gt) - lt - 1);
  }
  std::string out;
  // CR, LF, angle brackets and spaces are removed so that the address cannot break the header or
  // command line it is put in.
  for (char c : str_ToUtf8(str_TrimView(address)))
    if (c != '\r' && c != '\n' && c != '<' && c != '>' && c != ' ') out += c;
  return out;
}

std::string mail_EncodeWords(std::u16string_view text) {
  if (IsAscii(text)) {
    std::string out;
    for (char16_t c : text) out += char(c);
    return out;
  }
  // at most 45 bytes of UTF-8 a word: 60 characters of base64 and the frame make 72
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    const size_t n = str_Utf8Prefix(text.substr(at), 45);
    // Cuts fall between characters. When str_Utf8Prefix finds none within 45 bytes, str_CutPoint's
    // count for 2 units is used, or a single unit when that is also zero, so the loop always
    // advances.
    const size_t take = n ? n : str_CutPoint(text.substr(at), 2) ? str_CutPoint(text.substr(at), 2) : 1;
    const std::string bytes = str_ToUtf8(text.substr(at, take));
    // Words after the first go on folded lines.
    if (!out.empty()) out += "\r\n ";
    out += "=?UTF-8?B?" + b64_Encode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()) + "?=";
    at += take;
  }
  return out;
}

std::string mail_NameParam(const char* param, std::u16string_view name) {
  std::string out = param;
  if (IsAscii(name)) {
    out += "=\"";
    for (char16_t c : name) {
      // Inside the quoted form, quotes and backslashes are escaped with a backslash.
      if (c == u'"' || c == u'\\') out += '\\';
      out += char(c);
    }
    return out + "\"";
  }
  out += "*=UTF-8''";
  static const char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : str_ToUtf8(name)) {
    // Bytes outside these letters, digits and marks become %XX in upper-case hex: é, which is C3
    // A9 in UTF-8, gives %C3%A9.
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || std::strchr("!#$&+-.^_`|~", c)) {
      out += char(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

const char* mail_MediaType(std::u16string_view fileName) {
  // Only the part after the last dot counts, compared in lower case: Scan.PDF gives
  // application/pdf. No dot, or an empty or unknown extension, gives application/octet-stream.
  const size_t dot = fileName.rfind(u'.');
  if (dot == std::u16string_view::npos) return "application/octet-stream";
  std::u16string ext(fileName.substr(dot + 1));
  str_ToLower(ext.data());
  static const struct {
    const char16_t* ext;
    const char* type;
  } kTypes[] = {
      {u"tif", "image/tiff"},  {u"tiff", "image/tiff"}, {u"pdf", "application/pdf"}, {u"jpg", "image/jpeg"},
      {u"jpeg", "image/jpeg"}, {u"png", "image/png"},   {u"gif", "image/gif"},       {u"bmp", "image/bmp"},
      {u"jp2", "image/jp2"},   {u"zip", "application/zip"}, {u"txt", "text/plain"},
  };
  for (const auto& t : kTypes)
    if (ext == t.ext) return t.type;
  return "application/octet-stream";
}

bool mail_Build(const EmailBlockView& block, const std::string& date, const std::string& messageId,
                MailMessage* msg, std::string* why) {
  // block must come from a successful emailblock_Check, since fixed is dereferenced and its text
  // fields are read up to their terminators. msg is reset first, and why is written without a null
  // check on each failure.
  const EmailBlock& b = *block.fixed;
  *msg = MailMessage{};
  msg->strFrom = mail_BareAddress(b.from);
  const auto to = mail_SplitAddresses(b.to), cc = mail_SplitAddresses(b.cc), bcc = mail_SplitAddresses(b.bcc);
  // Bcc addresses join the envelope only; they never appear in a header.
  for (const auto* list : {&to, &cc, &bcc})
    for (const std::u16string& a : *list) msg->recipients.push_back(mail_BareAddress(a));
  if (msg->recipients.empty()) {
    *why = "the message has no recipient";
    return false;
  }
  // The attachment list is split like a recipient field, so commas and semicolons both separate
  // paths.
  for (const std::u16string& path : mail_SplitAddresses(block.attachments)) msg->attachments.push_back(path);

  std::string& m = msg->strText;
  const std::u16string_view display = str_TrimView(b.displayname);
  m += "From: " + (display.empty() ? msg->strFrom : mail_EncodeWords(display) + " <" + msg->strFrom + ">") + "\r\n";
  if (!to.empty()) m += "To: " + HeaderList(to) + "\r\n";
  if (!cc.empty()) m += "Cc: " + HeaderList(cc) + "\r\n";
  m += "Subject: " + mail_EncodeWords(b.subject) + "\r\n";
  m += "Date: " + date + "\r\n";
  m += "Message-ID: <" + messageId + ">\r\n";
  // Priority 1 adds the high headers and 2 the low ones; any other value adds none.
  if (b.priority == 1) m += "X-Priority: 1 (Highest)\r\nImportance: High\r\n";
  if (b.priority == 2) m += "X-Priority: 5 (Lowest)\r\nImportance: Low\r\n";
  m += "MIME-Version: 1.0\r\n";
  const std::string boundary = NewBoundary(messageId);
  // The message is always multipart/mixed, even with no attachment.
  m += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n";
  m += "This is a message in MIME format.\r\n";

  std::string charset;
  // Line ends are made CR LF before encoding, so they hold in whichever character set is chosen.
  const std::string body = EncodeBody(CrLf(block.body), b.encoding, &charset);
  m += "--" + boundary + "\r\n";
  m += std::string("Content-Type: ") + (b.html ? "text/html" : "text/plain") + "; charset=" + charset + "\r\n";
  m += "Content-Transfer-Encoding: base64\r\n\r\n";
  AppendBase64Lines(m, reinterpret_cast<const uint8_t*>(body.data()), body.size());

  for (const std::u16string& path : msg->attachments) {
    std::vector<uint8_t> bytes;
    bool tooLarge = false;
    // A failing attachment ends the build at once, and msg keeps what was built so far.
    if (!fs_ReadFile(path, bytes, kAttachmentMaxBytes, &tooLarge)) {
      *why = "the attachment " + str_ToUtf8(path) + (tooLarge ? " is too large" : " cannot be read");
      return false;
    }
    const std::u16string_view name = fs_BaseName(path);
    m += "--" + boundary + "\r\n";
    m += std::string("Content-Type: ") + mail_MediaType(name) + "; " + mail_NameParam("name", name) + "\r\n";
    m += "Content-Disposition: attachment; " + mail_NameParam("filename", name) + "\r\n";
    m += "Content-Transfer-Encoding: base64\r\n\r\n";
    AppendBase64Lines(m, bytes.data(), bytes.size());
  }
  // The closing boundary ends the last part.
  m += "--" + boundary + "--\r\n";
  return true;
}
