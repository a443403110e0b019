// Drives the dispatcher in this process the way a sender does: headers with the validity
// marker, a data section of the size a sender creates, and the reply words read back.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "common/pageimage.h"
#include "job/channel.h"

struct Reply {
  uint32_t word0, needText, cancelled, mapped;
  uint32_t status = JOB_STATUS_OK;  // dwJobStatus
  bool operator==(const Reply& o) const {
    return word0 == o.word0 && needText == o.needText && cancelled == o.cancelled &&
           mapped == o.mapped && status == o.status;
  }
};

// A captured page (pixels copied, as they are only valid during the command).
struct CapturedPage {
  uint32_t width, height, stride, kind;
  int32_t xdpi, ydpi;
  std::vector<uint8_t> pixels;
};

class JobDriver {
 public:
  // Resets the server state for a printer and session and captures every completed page.
  explicit JobDriver(const std::u16string& printer = u"Lum Quillet Fax", uint32_t session = 1000);
  ~JobDriver();

  APIHeader Header(uint32_t id, bool color = false) const;
  Reply Send(APIHeader h, const void* payload = nullptr, size_t len = 0);
  // A header whose payload the test shapes itself (the section is sized from h).
  Reply SendRaw(APIHeader& h, std::vector<uint8_t>& section);

  Reply StartDoc(const std::u16string& name = u"report.pdf", bool color = false);
  Reply EndDoc();
  Reply SendPage(uint32_t width, uint32_t height, uint32_t bpl, bool color,
                 const std::vector<uint8_t>& rows);
  Reply Band(uint32_t width, uint32_t height, uint32_t bpl, bool color,
             const uint8_t* rows);
  Reply Text(const std::u16string& text, int32_t y);

  std::vector<CapturedPage> pages;
  std::string message;  // szJobMessage of the last reply
  int32_t xdpi = 200, ydpi = 200;
  std::u16string form = u"A4";
};

inline void PrintTo(const Reply& r, std::ostream* os) {
  *os << "{word0 " << r.word0 << ", needText " << r.needText << ", cancelled " << r.cancelled << ", mapped "
      << r.mapped << ", status " << r.status << "}";
}

inline constexpr Reply kOk{0, 0, 0, 0};
inline constexpr Reply kCancelled{0, 0, 1, 0};
inline constexpr Reply kWriteFailed{0, 0, 1, 0, JOB_STATUS_WRITE_FAILED};
