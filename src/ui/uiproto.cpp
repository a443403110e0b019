/*
 * Builds and reads the frames that uiproto.h describes, with little-endian integers written and
 * read by the Put and Get helpers. Encoding writes a length of 0 first and fills in the real
 * length once the body is built. Decoding checks each count against the bytes left in the frame
 * before reading.
 */
#include "ui/uiproto.h"

namespace {

void Put16(std::string& s, uint16_t v) {
  s += char(v & 0xFF);
  s += char(v >> 8);
}
void Put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s += char((v >> (8 * i)) & 0xFF);
}
uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t Get32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

}  // namespace

std::string uip_Encode(const UiMessage& m) {
  // The counts go into 16-bit fields, so the limits are checked before anything is built.
  if (m.ints.size() > UIP_MAX_INTS || m.texts.size() > UIP_MAX_TEXTS) return {};
  std::string s;
  Put32(s, 0);
  Put16(s, UIP_VERSION);
  Put16(s, m.type);
  Put16(s, uint16_t(m.ints.size()));
  Put16(s, uint16_t(m.texts.size()));
  for (int32_t v : m.ints) Put32(s, uint32_t(v));
  for (const std::u16string& t : m.texts) {
    // A single text of 40000 units passes this check but takes 80004 bytes, so the body check
    // below still rejects the frame.
    if (t.size() > UIP_MAX_FRAME) return {};
    Put32(s, uint32_t(t.size()));
    for (char16_t c : t) Put16(s, uint16_t(c));
  }
  const size_t body = s.size() - 4;
  if (body > UIP_MAX_FRAME) return {};
  for (int i = 0; i < 4; ++i) s[size_t(i)] = char((body >> (8 * i)) & 0xFF);
  return s;
}

UipResult uip_Decode(const uint8_t* data, size_t size, UiMessage* m, size_t* used) {
  if (size < 4) return UIP_NEED_MORE;
  const size_t body = Get32(data);
  // Fewer than 8 bytes cannot hold the header. An oversized length is rejected at once instead of
  // waiting for more bytes.
  if (body < 8 || body > UIP_MAX_FRAME) return UIP_BAD;
  if (size - 4 < body) return UIP_NEED_MORE;
  const uint8_t* p = data + 4;
  const uint8_t* end = p + body;
  if (Get16(p) != UIP_VERSION) return UIP_BAD;
  UiMessage out;
  out.type = Get16(p + 2);
  const size_t nInts = Get16(p + 4), nTexts = Get16(p + 6);
  p += 8;
  if (nInts > UIP_MAX_INTS || nTexts > UIP_MAX_TEXTS) return UIP_BAD;
  // All the integers must fit in the rest of the frame.
  if (size_t(end - p) < nInts * 4) return UIP_BAD;
  for (size_t i = 0; i < nInts; ++i, p += 4) out.ints.push_back(int32_t(Get32(p)));
  for (size_t i = 0; i < nTexts; ++i) {
    if (end - p < 4) return UIP_BAD;
    const size_t n = Get32(p);
    p += 4;
    // Dividing the bytes left by 2, instead of multiplying n by 2, avoids an overflow for large
    // counts.
    if (size_t(end - p) / 2 < n) return UIP_BAD;
    std::u16string t(n, u'\0');
    for (size_t k = 0; k < n; ++k, p += 2) t[k] = char16_t(Get16(p));
    out.texts.push_back(std::move(t));
  }
  // Bytes left over after the last text make the frame bad.
  if (p != end) return UIP_BAD;
  *m = std::move(out);
  *used = 4 + body;
  return UIP_OK;
}
