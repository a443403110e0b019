// Image files of whole-job tests: pictures to print as PNM files, TIFF files read back with
// libtiff, and a printer environment that prints them through trevnprint and the server.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "serverenv.h"

struct Image {
  uint32_t w, h;
  bool color;
  std::vector<uint8_t> px;  // 1-bit: one byte per pixel, 1 = black; colour: RGB
};

// A picture in blocks of pixels, so that it compresses like a page.
Image RandomImage(uint32_t w, uint32_t h, bool color, uint32_t seed);
void WritePnm(const std::string& path, const Image& im);
// The bytes of a PNG file: its header's size, bit depth and colour type, and one IDAT chunk
// of raw (filter bytes and rows) deflated, whether or not the header's size fits it; pad
// bytes of a private chunk that readers skip make the file larger.
std::vector<uint8_t> PngFile(uint32_t w, uint32_t h, int bitDepth, int colorType, const std::vector<uint8_t>& raw,
                             size_t pad = 0);
// tiffinfo reads every directory without an error.
bool TiffInfoOk(const std::string& path);
// A TIFF file (.tif) passes TiffInfoOk, a PDF file (.pdf) qpdf --check without an error or
// a warning.
bool FileSound(const std::string& path);
// The pages of a TIFF file (the directories tiffinfo lists) or a PDF file (as qpdf counts
// them); -1 when the file cannot be read.
int PageCount(const std::string& path);
// The names of the files in a folder, sorted.
std::vector<std::string> FolderNames(const std::string& folder);
// The pixels of every directory as RGB (libtiff decodes any kind).
std::vector<Image> ReadTiff(const std::string& path);
uint16_t Tag16(const std::string& path, int dir, uint32_t tag);
// The largest difference between a printed image and a page read back (1-bit: black or
// white; colour: to grey when grey, else per sample).
int MaxDiff(const Image& printed, const Image& got, bool grey);
double MeanDiff(const Image& a, const Image& b);

struct JobEnv {
  ServerEnv se;
  std::string out, in;
  JobEnv() : out(se.Env().Root() + "/out"), in(se.Env().Root() + "/in") {}
  void Settings(const std::string& image, const std::string& save = "") {
    WriteUtf16(se.SettingsDir() + "/save.ini", "[save]\r\nfolder=" + out + "\r\n" + save);
    WriteUtf16(se.SettingsDir() + "/image.ini", "[image]\r\n" + image);
  }
  // Writes another settings file of the printer (lines joined by CR LF as given).
  void Ini(const std::string& file, const std::string& text) { WriteUtf16(se.SettingsDir() + "/" + file, text); }
  std::vector<std::string> Pages(const std::vector<Image>& images) {
    std::vector<std::string> files;
    for (size_t i = 0; i < images.size(); ++i) {
      files.push_back(in + "/p" + std::to_string(i) + (images[i].color ? ".ppm" : ".pbm"));
      WritePnm(files.back(), images[i]);
    }
    return files;
  }
  int Print(const std::vector<std::string>& files, const std::string& opts = "") {
    std::string args = "--printer '" + se.Printer() + "' --docname report " + opts;
    for (const auto& f : files) args += " " + f;
    return se.Run("trevnprint", args);
  }
};
