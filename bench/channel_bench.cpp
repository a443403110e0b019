// The channel between the printing side and a real server process: round trips of a no-op
// command (median and 99th percentile over 10,000 commands) and a 600-dpi A4 24-bit page
// sent in 64-row bands (pixel data per second into page memory), for the first page of a job
// (page memory committed and touched afresh) and for a later page, next to memcpy of the same
// bytes between buffers already touched. Only the bands are timed: END_BAND, which saves the
// page (here as an uncompressed TIFF), is not.
//   channel_bench [INSTALLDIR]     (default: the folder of this program's build)
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/str.h"
#include "platform/spawn.h"
#include "printside/printside.h"

namespace {

using Clock = std::chrono::steady_clock;
const char16_t* kPrinter = u"Lum Quillet Fax";

APIHeader Header(uint32_t id) {
  APIHeader h{};
  h.dwValidMarker = API_VALID_MARKER;
  h.dwFuncId = id;
  h.dwXDpi = h.dwYDpi = 600;
  h.bCanSupportColor = 1;
  h.dwOrientation = 1;
  str_Copy(h.strFormName, API_NAME_UNITS, u"A4");
  str_Copy(h.strSrcDocName, API_NAME_UNITS, u"bench");
  return h;
}

bool Send(uint32_t s, APIHeader h, const void* payload = nullptr, size_t len = 0) {
  h.dwInDataLen = uint32_t(len);
  return printside_SendCommand(s, kPrinter, &h, payload, nullptr) && !h.bPrintingCancelled;
}

void WriteFile(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

void WriteUtf16(const std::string& path, const std::string& text) {
  std::string u = "\xFF\xFE";
  for (char c : text) {
    u += c;
    u += '\0';
  }
  WriteFile(path, u);
}

// image.ini: fileformat, imagecolor, no compression; save.ini: one file a job, overwritten by
// the next job
void Settings(const std::string& dir, int format, int color) {
  WriteUtf16(dir + "/image.ini", "[image]\r\nfileformat=" + std::to_string(format) + "\r\nimagecolor=" +
                                     std::to_string(color) + "\r\ncompression=0\r\n");
  WriteUtf16(dir + "/save.ini", "[save]\r\nfilexistact=2\r\n");
}

}  // namespace

int main(int argc, char** argv) {
  std::string install = argc > 1 ? argv[1] : std::string(TREVN_INSTALLDIR_BUILD);
  char tmpl[] = "/tmp/trevnbench.XXXXXX";
  std::string root = mkdtemp(tmpl);
  setenv("TREVN_INSTALL_DIR", install.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
  setenv("XDG_DOCUMENTS_DIR", (root + "/docs").c_str(), 1);
  std::string settings = root + "/config/doredevezizuz50/Lum Quillet Fax";
  std::system(("mkdir -p '" + settings + "'").c_str());
  Settings(settings, 1, 3);

  const uint32_t s = uint32_t(getuid());
  uint32_t use = s;
  printside_SignalExit(kPrinter, s);
  usleep(200000);
  printside_EnsureServer(s, kPrinter, &use);
  if (!printside_Ping(kPrinter, use, 3000)) {
    std::fprintf(stderr, "channel_bench: no server answers\n");
    return 1;
  }

  // no-op round trips
  Send(use, Header(CMD_START_DOC));
  std::vector<double> us;
  for (int i = 0; i < 200; ++i) Send(use, Header(CMD_SEND_PAGE_SIZE));
  for (int i = 0; i < 10000; ++i) {
    auto t0 = Clock::now();
    Send(use, Header(CMD_SEND_PAGE_SIZE));
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  std::sort(us.begin(), us.end());
  std::printf("no-op command round trip: median %.1f us, 99th percentile %.1f us (10000 commands)\n",
              us[us.size() / 2], us[us.size() * 99 / 100]);
  Send(use, Header(CMD_END_DOC));

  // a 600-dpi A4 page in 64-row bands
  const uint32_t w = 4960, hgt = 7016, bpl = w * 3, band = 64;
  std::vector<uint8_t> page(size_t(bpl) * hgt);
  for (size_t i = 0; i < page.size(); ++i) page[i] = uint8_t((i * 2654435761u) >> 24);
  std::vector<double> copy;
  {
    std::vector<uint8_t> dst(page.size(), 1);
    for (int rep = 0; rep < 7; ++rep) {
      auto t0 = Clock::now();
      std::memcpy(dst.data(), page.data(), page.size());
      copy.push_back(double(page.size()) / std::chrono::duration<double>(Clock::now() - t0).count() / 1e9);
      if (dst[size_t(rep) * 4099] != page[size_t(rep) * 4099]) return 1;  // the copy is used
    }
    std::sort(copy.begin(), copy.end());
  }
  const double memcpyRate = copy[copy.size() / 2];
  std::printf("memcpy of the page's %.1f MB between touched buffers: median %.2f GB/s\n", double(page.size()) / 1e6,
              memcpyRate);
  // One page in bands; seconds from START_BAND to the last band, END_BAND untimed.
  auto sendPage = [&]() -> double {
    auto t0 = Clock::now();
    Send(use, Header(CMD_START_BAND));
    APIHeader z = Header(CMD_NEXT_BAND_SIZE);
    z.dwHeight = band;
    z.dwBytesPerLine = bpl;
    Send(use, z);
    for (uint32_t y = 0; y < hgt; y += band) {
      uint32_t rows = std::min(band, hgt - y);
      APIHeader b = Header(CMD_NEXT_BAND);
      b.dwWidth = w;
      b.dwHeight = rows;
      b.dwBytesPerLine = bpl;
      if (!Send(use, b, &page[size_t(y) * bpl], size_t(rows) * bpl)) return -1;
    }
    double sec = std::chrono::duration<double>(Clock::now() - t0).count();
    Send(use, Header(CMD_END_BAND));
    return sec;
  };
  struct Mode {
    const char* name;
    int format, color;
  } modes[] = {{"24-bit kept", 1, 3}, {"to grey", 1, 2}, {"to 1-bit", 1, 0}};
  for (const Mode& m : modes) {
    Settings(settings, m.format, m.color);
    std::vector<double> first, later;
    for (int rep = 0; rep < 6; ++rep) {
      Send(use, Header(CMD_START_DOC));
      double a = sendPage(), b = sendPage();
      Send(use, Header(CMD_END_DOC));
      if (a < 0 || b < 0) {
        std::fprintf(stderr, "channel_bench: band refused\n");
        return 1;
      }
      if (rep == 0) continue;  // the first job warms up
      first.push_back(double(page.size()) / a / 1e9);
      later.push_back(double(page.size()) / b / 1e9);
    }
    std::sort(first.begin(), first.end());
    std::sort(later.begin(), later.end());
    const double f = first[first.size() / 2], l = later[later.size() / 2];
    std::printf("A4 600 dpi 24-bit page in 64-row bands, %s: first page of a job %.2f GB/s (%.2f x memcpy), "
                "later page %.2f GB/s (%.2f x memcpy)\n",
                m.name, f, f / memcpyRate, l, l / memcpyRate);
  }
  printside_SignalExit(kPrinter, use);
  std::system(("rm -rf '" + root + "'").c_str());
  return 0;
}
