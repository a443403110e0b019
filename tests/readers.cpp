/*
 * Runs outside decoders as child processes and turns what they leave behind into Decoded records.
 * The Pillow path starts one python3 script for all files. Each file gets a side file holding a
 * text header line (width, height, two resolutions) followed by raw RGB bytes, and the side file
 * is read and then deleted. The MuPDF path starts one mutool script that writes a PNG per item and
 * prints "== N" lines before each item's own output. It splits that output by those lines, reads
 * the PNGs back through the Pillow path and checks that the reported sizes agree. reader_Compare
 * measures sample differences against expected bytes.
 */
#include "readers.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "testenv.h"

namespace {

// Wraps a path in single quotes, so that a path with spaces stays one argument of the command
// line.
std::string Quoted(const std::string& path) { return "'" + path + "'"; }

}  // namespace

// Returns one entry per path in the same order; each entry starts with ok false and is filled from
// its side file "<path>.pillow.rgb".
std::vector<Decoded> reader_PillowAll(const std::vector<std::string>& paths) {
  std::vector<Decoded> all(paths.size());
  if (paths.empty()) return all;
  std::string cmd = "/usr/bin/python3 " TREVN_TESTS_DIR "/readers/pillow_rgb.py";
  // Arguments go in pairs: the file to read, then the side file the script writes for it.
  for (const std::string& path : paths) cmd += " " + Quoted(path) + " " + Quoted(path + ".pillow.rgb");
  const CommandResult r = RunCommand(cmd);
  for (size_t i = 0; i < paths.size(); ++i) {
    Decoded& d = all[i];
    const std::string out = paths[i] + ".pillow.rgb";
    const std::vector<uint8_t> b = ReadBytes(out);
    // The side file is removed as soon as it is read, whatever follows, so no later run can read
    // it.
    std::remove(out.c_str());
    const auto nl = std::find(b.begin(), b.end(), uint8_t('\n'));
    const std::string head(b.begin(), nl);
    // A failed run or an empty or missing side file gives every such entry the whole command
    // output, which all files of the run share.
    if (r.status != 0 || b.empty()) {
      d.error = "Pillow: " + r.output;
      continue;
    }
    // The script may write "ERROR <message>" as the header; only the text after the six-character
    // prefix is kept.
    if (head.rfind("ERROR ", 0) == 0) {
      d.error = "Pillow: " + head.substr(6);
      continue;
    }
    // The header must end in a newline and hold four numbers, e.g. "640 480 72 72".
    if (nl == b.end() || std::sscanf(head.c_str(), "%u %u %lf %lf", &d.width, &d.height, &d.xdpi, &d.ydpi) != 4) {
      d.error = "Pillow: no header in its output";
      continue;
    }
    d.rgb.assign(nl + 1, b.end());
    // E.g. 640 x 480 needs 921600 bytes; the product is taken in size_t, so it cannot wrap at 32
    // bits.
    d.ok = d.rgb.size() == size_t(d.width) * d.height * 3;
    if (!d.ok) d.error = "Pillow: " + std::to_string(d.rgb.size()) + " bytes of pixels";
  }
  return all;
}

Decoded reader_Pillow(const std::string& path) { return reader_PillowAll({path})[0]; }

std::vector<Decoded> reader_MupdfAll(const std::vector<MupdfItem>& items) {
  std::vector<Decoded> all(items.size());
  if (items.empty()) return all;
  // stdout line by line, so that what MuPDF says on stderr stays beside its file's lines
  std::string cmd = "stdbuf -oL mutool run " TREVN_TESTS_DIR "/readers/mupdf_image.js";
  std::vector<std::string> pngs;
  for (size_t i = 0; i < items.size(); ++i) {
    // The index in the name keeps two items of one path, such as two pages of one PDF, from
    // writing the same PNG.
    pngs.push_back(items[i].path + ".mupdf" + std::to_string(i) + ".png");
    cmd += " " + Quoted(items[i].path) + " " + Quoted(pngs.back()) + " " + std::to_string(items[i].page);
  }
  const CommandResult r = RunCommand(cmd);
  // each item's part of the output: from its "== N" line to the next
  std::vector<std::string> said(items.size());
  // Starts out of range, so lines before the first "== N" line belong to no item.
  size_t current = items.size();
  for (size_t at = 0; at < r.output.size();) {
    size_t end = r.output.find('\n', at);
    if (end == std::string::npos) end = r.output.size();
    const std::string line = r.output.substr(at, end - at);
    at = end + 1;
    unsigned n = 0;
    // A marker whose number is out of range is not a marker; it falls through as text of the
    // current item.
    if (line.rfind("== ", 0) == 0 && std::sscanf(line.c_str() + 3, "%u", &n) == 1 && n < items.size()) {
      current = n;
      continue;
    }
    if (current < items.size()) said[current] += line + "\n";
  }
  const std::vector<Decoded> read = reader_PillowAll(pngs);
  for (size_t i = 0; i < items.size(); ++i) {
    Decoded& d = all[i];
    double xdpi = 0, ydpi = 0;
    uint32_t w = 0, h = 0;
    // the one line the script prints for the file, after anything MuPDF says
    const std::string& text = said[i];
    // Starts the search before the trailing newline. E.g. "warn\n640 480 72 72\n" gives the line
    // after "warn"; with only "640 480 72 72\n" nothing is found and line is the whole text.
    const size_t last = text.find_last_of('\n', text.size() >= 2 ? text.size() - 2 : 0);
    const std::string line = last == std::string::npos ? text : text.substr(last + 1);
    std::remove(pngs[i].c_str());
    if (std::sscanf(line.c_str(), "%u %u %lf %lf", &w, &h, &xdpi, &ydpi) != 4) {
      // An item that said nothing reports the whole output instead.
      d.error = "MuPDF: " + (text.empty() ? r.output : text);
      continue;
    }
    // Pillow's record of the PNG replaces d; MuPDF's resolutions are then put over Pillow's.
    d = read[i];
    if (d.ok && (d.width != w || d.height != h)) {
      d.ok = false;
      d.error = "MuPDF: its PNG is not of the size it reports";
    }
    d.xdpi = xdpi;
    d.ydpi = ydpi;
    // Any line before the size line fails the item, even when its pixels are right.
    if (d.ok && text != line) {
      d.ok = false;  // a warning or an error while decoding
      d.error = "MuPDF: " + text;
    }
  }
  return all;
}

Decoded reader_Mupdf(const std::string& path, int page) { return reader_MupdfAll({{path, page}})[0]; }

PixelDiff reader_Compare(const std::vector<uint8_t>& want, const Decoded& got) {
  PixelDiff diff;
  if (want.size() != got.rgb.size()) {
    // 256 is one more than any real sample difference (at most 255); mean stays 0.
    diff.worst = 256;
    return diff;
  }
  double sum = 0;
  for (size_t i = 0; i < want.size(); ++i) {
    const int d = std::abs(int(want[i]) - int(got.rgb[i]));
    sum += d;
    diff.worst = std::max(diff.worst, d);
  }
  // Two empty buffers give a mean of 0 rather than a division by zero.
  diff.mean = want.empty() ? 0 : sum / double(want.size());
  return diff;
}
