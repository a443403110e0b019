/*
 * Checks and reads the hand-over block that emailblock.h lays out, and serves the character-set
 * table that its encoding field indexes. emailblock_Check must pass before a reader relies on any
 * field. It proves the size, every fixed text's terminator and both offsets, then copies the body
 * and the attachment list out of the variable area into an EmailBlockView. That view's fixed
 * pointer still points into the caller's buffer. emailblock_SetResult is the one writer, and it
 * touches only the result field.
 */
#include "delivery/emailblock.h"

#include <cstring>

#include "common/str.h"

namespace {

// Indexed by the block's encoding field, from 0 to EMAIL_CHARSET_ROWS - 1; EMAIL_CHARSET_DEFAULT
// names row 21.
const EmailCharset kCharsets[EMAIL_CHARSET_ROWS] = {
    {u"Arabic (Windows)", "windows-1256"},
    {u"Baltic (Windows)", "windows-1257"},
    {u"Central European (ISO)", "iso-8859-2"},
    {u"Central European (Windows)", "windows-1250"},
    {u"Chinese Simplified (GB2312)", "gb2312"},
    {u"Chinese Simplified (HZ)", "hz-gb-2312"},
    {u"Chinese Traditional (Big5)", "big5"},
    {u"Cyrilic (KOI8-R)", "koi8-r"},
    {u"Cyrillic (Windows)", "windows-1251"},
    {u"Greek (Windows)", "windows-1253"},
    {u"Hebrew (Windows)", "windows-1255"},
    {u"Japanese (JIS)", "iso-2022-jp"},
    {u"Korean", "ks_c_5601"},
    {u"Korean (EUC)", "euc-kr"},
    {u"Latin 9 (ISO)", "iso-8859-15"},
    {u"Thai (Windows)", "windows-874"},
    {u"Turkish (Windows)", "windows-1254"},
    {u"Unicode (UTF-7)", "utf-7"},
    {u"Unicode (UTF-8)", "utf-8"},
    {u"Vietnamese (Windows)", "windows-1258"},
    {u"Turkish (Windows)", "windows-1254"},
    {u"Western European (ISO), Default", "iso-8859-1"},
    {u"Western European (Windows)", "windows-1252"},
};

template <size_t N>
bool Terminated(const char16_t (&field)[N]) {
  // True when str_Len, bounded by N, stops short of N, so a zero unit lies inside the field.
  return str_Len(field, N) < N;
}

// A terminated UTF-16LE text in [from, to) of the block, at any byte offset; false when it
// runs to the end of its area.
bool AreaText(const uint8_t* data, size_t from, size_t to, std::u16string* out) {
  out->clear();
  // Pairs are read little-endian whatever the host's byte order, and an odd last byte of the area
  // is never read: from 5820 to 5825 reads the units at 5820 and 5822 only.
  for (size_t at = from; at + 1 < to; at += 2) {
    const char16_t c = char16_t(data[at] | data[at + 1] << 8);
    if (c == 0) return true;
    out->push_back(c);
  }
  return false;
}

}  // namespace

bool email_GetCharset(uint32_t index, EmailCharset* out, uint32_t* rows) {
  // *rows is written even for a bad index; *out is then left as it was.
  if (rows) *rows = EMAIL_CHARSET_ROWS;
  if (index >= EMAIL_CHARSET_ROWS) return false;
  if (out) *out = kCharsets[index];
  return true;
}

bool emailblock_Check(const uint8_t* data, size_t size, EmailBlockView* out, std::string* why) {
  auto fail = [&](const char* reason) {
    if (why) *why = reason;
    return false;
  };
  // The size is checked before the cast so that every fixed field lies inside data.
  if (!data || size < EMAIL_FIXED_SIZE) return fail("the block is smaller than its fixed part");
  const EmailBlock* b = reinterpret_cast<const EmailBlock*>(data);
  if (b->dwTotalSize != size) return fail("the block's size field does not match its real size");
  if (!Terminated(b->from) || !Terminated(b->to) || !Terminated(b->cc) || !Terminated(b->bcc) ||
      !Terminated(b->displayname) || !Terminated(b->servername) || !Terminated(b->username) ||
      !Terminated(b->password) || !Terminated(b->subject) || !Terminated(b->result) || !Terminated(b->profile))
    return fail("a text field of the block is not terminated");
  const size_t body = b->dwBodyOffset, attach = b->dwAttachOffset;
  if (body != EMAIL_FIXED_SIZE) return fail("the block's body offset is wrong");
  // body + 2 leaves room for at least the body's terminator, and size - 2 leaves room for the
  // list's; an odd attach is fine, as AreaText reads from any byte offset.
  if (attach < body + 2 || attach > size - 2) return fail("the block's attachment offset is out of bounds");
  EmailBlockView v;
  v.fixed = b;
  if (!AreaText(data, body, attach, &v.body)) return fail("the block's body text is not terminated");
  if (!AreaText(data, attach, size, &v.attachments))
    return fail("the block's attachment list is not terminated");
  // *out is written only when every check has passed.
  if (out) *out = v;
  return true;
}

void emailblock_SetResult(uint8_t* data, size_t size, std::u16string_view text) {
  if (!data || size < EMAIL_FIXED_SIZE) return;
  char16_t field[EMAIL_TEXT_UNITS];
  // The text is cut by str_Copy to the field, and then the field's 520 bytes go to the result's
  // offset (4732) in the raw block.
  str_Copy(field, text);
  std::memcpy(data + offsetof(EmailBlock, result), field, sizeof field);
}
