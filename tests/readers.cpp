#include "readers.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "testenv.h"

namespace {

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

}  // namespace

Decoded reader_Pillow(const std::string& path) {
  Decoded d;
  const std::string out = path + ".pillow.rgb";
  const CommandResult r = RunCommand("/usr/bin/python3 " TREVN_TESTS_DIR "/readers/pillow_rgb.py " + Quoted(path) +
                                     " " + Quoted(out));
  if (r.status != 0) {
    d.error = "Pillow: " + r.output;
    return d;
  }
  const std::vector<uint8_t> b = ReadBytes(out);
  std::remove(out.c_str());
  const auto nl = std::find(b.begin(), b.end(), uint8_t('\n'));
  const std::string head(b.begin(), nl);
  if (nl == b.end() || std::sscanf(head.c_str(), "%u %u %lf %lf", &d.width, &d.height, &d.xdpi, &d.ydpi) != 4) {
    d.error = "Pillow: no header in its output";
    return d;
  }
  d.rgb.assign(nl + 1, b.end());
  d.ok = d.rgb.size() == size_t(d.width) * d.height * 3;
  if (!d.ok) d.error = "Pillow: " + std::to_string(d.rgb.size()) + " bytes of pixels";
  return d;
}

Decoded reader_Mupdf(const std::string& path, int page) {
  Decoded d;
  const std::string png = path + ".mupdf.png";
  const CommandResult r = RunCommand("mutool run " TREVN_TESTS_DIR "/readers/mupdf_image.js " + Quoted(path) + " " +
                                     Quoted(png) + (page > 0 ? " " + std::to_string(page) : ""));
  double xdpi = 0, ydpi = 0;
  uint32_t w = 0, h = 0;
  // the one line the script prints, after anything MuPDF says
  const size_t last = r.output.find_last_of('\n', r.output.size() >= 2 ? r.output.size() - 2 : 0);
  const std::string line = last == std::string::npos ? r.output : r.output.substr(last + 1);
  if (r.status != 0 || std::sscanf(line.c_str(), "%u %u %lf %lf", &w, &h, &xdpi, &ydpi) != 4) {
    d.error = "MuPDF: " + r.output;
    return d;
  }
  d = reader_Pillow(png);
  std::remove(png.c_str());
  if (d.ok && (d.width != w || d.height != h)) {
    d.ok = false;
    d.error = "MuPDF: its PNG is not of the size it reports";
  }
  d.xdpi = xdpi;
  d.ydpi = ydpi;
  if (d.ok && r.output != line) {
    d.ok = false;  // a warning or an error while decoding
    d.error = "MuPDF: " + r.output;
  }
  return d;
}

PixelDiff reader_Compare(const std::vector<uint8_t>& want, const Decoded& got) {
  PixelDiff diff;
  if (want.size() != got.rgb.size()) {
    diff.worst = 256;
    return diff;
  }
  double sum = 0;
  for (size_t i = 0; i < want.size(); ++i) {
    const int d = std::abs(int(want[i]) - int(got.rgb[i]));
    sum += d;
    diff.worst = std::max(diff.worst, d);
  }
  diff.mean = want.empty() ? 0 : sum / double(want.size());
  return diff;
}
