// Random command sequences, headers and payloads fed to the server side of the channel.
// Each record of the input is one command:
//   byte 0      command identifier (9 + b % 14: the real ones and unknown neighbours)
//   byte 1      bit 0 colour, bit 1 wrong validity marker, bit 2 landscape,
//               bits 3-4 payload: none / as declared / mapping cut short / mapping larger,
//               bit 5 a document name follows (32 bytes)
//   bytes 2..9  width, height, bytes per line, payload length (16 bits each)
//   byte 10     settings tweak after the command (0: none)
//   then the name and the payload bytes, as far as the input reaches.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "capture/pagemem.h"
#include "job/channel.h"
#include "server/dispatcher.h"
#include "server/serverdata.h"
#include "settings/printerconfig.h"

namespace {

struct Reader {
  const uint8_t* p;
  size_t n;
  uint8_t U8() {
    if (!n) return 0;
    --n;
    return *p++;
  }
  uint16_t U16() { return uint16_t(U8() | (U8() << 8)); }
};

// Jobs write files into the documents folder; emptied before every input, since names taken
// by earlier inputs make each new file search longer for a free name.
void EmptyOutputFolder() {
  const char* dir = std::getenv("XDG_DOCUMENTS_DIR");
  if (!dir || !*dir) return;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
    std::filesystem::remove_all(entry.path(), ec);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  EmptyOutputFolder();
  Mem_UnInitMemMgr(false);
  srv_InitState(u"Lum Quillet Fax", 1000, false);
  Reader in{data, size};
  int commands = 0;
  while (in.n >= 11 && commands++ < 64) {
    APIHeader h{};
    h.dwFuncId = 9 + in.U8() % 14;
    uint8_t flags = in.U8();
    h.bCanSupportColor = flags & 1;
    h.dwValidMarker = (flags & 2) ? 0x1234 : API_VALID_MARKER;
    h.dwOrientation = (flags & 4) ? 2 : 1;
    h.dwWidth = in.U16() % 4096;
    h.dwHeight = in.U16() % 512;
    h.dwBytesPerLine = in.U16();
    size_t want = in.U16();
    uint8_t tweak = in.U8();
    h.dwXDpi = 200;
    h.dwYDpi = 200;
    std::memcpy(h.strFormName, u"A4", 6);
    if (flags & 0x20) {
      for (size_t i = 0; i < API_NAME_UNITS; ++i) h.strSrcDocName[i] = char16_t(u'a' + i % 26);
      for (size_t i = 0; i < 16; ++i) h.strSrcDocName[i] = char16_t(in.U16());
    }
    int mode = (flags >> 3) & 3;
    size_t len = mode ? (want < in.n ? want : in.n) : 0;
    h.dwInDataLen = uint32_t(mode == 2 ? want * 4 : len);
    uint64_t section = api_DataSectionSize(&h);
    if (mode == 2) section = len;                // a mapping smaller than the header says
    if (mode == 3) section += 4096;
    if (section > (4u << 20)) section = 4u << 20;
    std::vector<uint64_t> buf(size_t((section + 7) / 8) + 1);
    uint8_t* bytes = reinterpret_cast<uint8_t*>(buf.data());
    if (len) std::memcpy(bytes, in.p, len < section ? len : size_t(section));
    in.p += len;
    in.n -= len;
    APIData d{bytes, size_t(section)};
    srv_RunCommand(&h, section ? &d : nullptr);
    if (tweak) {
      g_printercfg.ImageColor = tweak & 3;
      g_printercfg.FileFormat = (tweak >> 2) % 7;
      g_printercfg.bTextFileEnable = g_printercfg.bSuppressImageFiles = (tweak >> 5) & 1;
      g_printercfg.color2bwthreshold = tweak;
    }
  }
  Mem_UnInitMemMgr(false);
  return 0;
}
