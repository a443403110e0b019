/*
 * Round-trips the window protocol's frame codec: frames encoded back to back decode to the same
 * type, integers and texts, with the consumed count leading to the next frame. Every strict prefix
 * of a frame must ask for more bytes. A good frame with one byte overwritten, or a message over
 * the integer or size limits, must be refused.
 */
#include "ui/uiproto.h"

#include <gtest/gtest.h>

namespace {

// Views the string's bytes as unsigned without copying; the pointer is only valid while the string
// lives.
const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

}  // namespace

TEST(UiProto, MessagesReadBackAsWritten) {
  const UiMessage cases[] = {
      {UIM_HELLO, {UIP_VERSION}, {}},
      {UIM_STATUS_OPEN, {40, 9, -5, 200, 1000}, {u"fax", u"/home/ä/", u"", u"1", u"A4, 200 x 200 DPI"}},
      {UIM_STATUS_CLOSE, {}, {}},
      {UIM_STATUS_TEXT, {1035}, {std::u16string(5000, u'x')}},
  };
  std::string stream;
  for (const UiMessage& m : cases) stream += uip_Encode(m);
  size_t at = 0;
  for (const UiMessage& m : cases) {
    UiMessage back;
    size_t used = 0;
    // Decoding starts at offset at, so each frame is read from the middle of the shared stream,
    // not from a buffer of its own.
    ASSERT_EQ(uip_Decode(Bytes(stream) + at, stream.size() - at, &back, &used), UIP_OK);
    EXPECT_EQ(back.type, m.type);
    EXPECT_EQ(back.ints, m.ints);
    EXPECT_EQ(back.texts, m.texts);
    at += used;
  }
  // The used counts must add up to the whole stream, so no bytes may lie between or after the
  // frames.
  EXPECT_EQ(at, stream.size());
}

TEST(UiProto, PartsOfAFrameWaitForTheRest) {
  const std::string f = uip_Encode({UIM_STATUS_TIME, {12}, {u"abc"}});
  // n runs from 0 to one less than the frame size, so even an empty input must report NEED_MORE
  // and never BAD.
  for (size_t n = 0; n < f.size(); ++n) {
    UiMessage m;
    size_t used = 0;
    EXPECT_EQ(uip_Decode(Bytes(f), n, &m, &used), UIP_NEED_MORE) << n;
  }
}

TEST(UiProto, BrokenFramesAreRefused) {
  const std::string good = uip_Encode({UIM_STATUS_TEXT, {1}, {u"ab"}});
  struct Case {
    const char* name;
    size_t at;
    uint8_t value;
  } cases[] = {
      {"other version", 4, 2},
      {"too many ints", 8, 65},
      {"an int beyond the frame", 8, 5},
      {"a text longer than the frame", 16, 9},
      {"bytes left over", 16, 1},
      {"frame too large", 2, 2},
  };
  for (const Case& c : cases) {
    // Each case changes one byte of a fresh copy of the good frame, so only that change can cause
    // the refusal.
    std::string f = good;
    f[c.at] = char(c.value);
    UiMessage m;
    size_t used = 0;
    EXPECT_EQ(uip_Decode(Bytes(f), f.size(), &m, &used), UIP_BAD) << c.name;
  }
  // Encoding reports failure as an empty string, both for one integer over UIP_MAX_INTS and for a
  // single text of UIP_MAX_FRAME characters.
  EXPECT_TRUE(uip_Encode({UIM_STATUS_OPEN, std::vector<int32_t>(UIP_MAX_INTS + 1), {}}).empty());
  EXPECT_TRUE(uip_Encode({UIM_STATUS_TEXT, {}, {std::u16string(UIP_MAX_FRAME, u'a')}}).empty());
}
