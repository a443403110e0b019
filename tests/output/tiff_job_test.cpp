// Whole jobs printed through trevnprint and the server into TIFF files, read back with
// libtiff and checked with tiffinfo.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdio>
#include <cstdlib>
#include <random>

#include "serverenv.h"

namespace {

struct Image {
  uint32_t w, h;
  bool color;
  std::vector<uint8_t> px;  // 1-bit: one byte per pixel, 1 = black; colour: RGB
};

Image RandomImage(uint32_t w, uint32_t h, bool color, uint32_t seed) {
  std::mt19937 rng(seed);
  Image im{w, h, color, std::vector<uint8_t>(size_t(w) * h * (color ? 3 : 1))};
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      // blocks of pixels, so the picture compresses like a page
      uint32_t v = (x / 8 * 7919u + y / 4 * 104729u + seed * 31u) % 251u;
      if (color) {
        uint32_t c = (x / 16 * 7919u + y / 16 * 104729u + seed * 31u) % 251u;
        for (int k = 0; k < 3; ++k) im.px[(size_t(y) * w + x) * 3 + k] = uint8_t((c * (k + 3) + rng() % 3) & 0xFF);
      } else
        im.px[size_t(y) * w + x] = v % 3 == 0;
    }
  return im;
}

void WritePnm(const std::string& path, const Image& im) {
  std::string out = (im.color ? "P6\n" : "P4\n") + std::to_string(im.w) + " " + std::to_string(im.h) + "\n" +
                    (im.color ? "255\n" : "");
  if (im.color) {
    out.append(im.px.begin(), im.px.end());
  } else {
    for (uint32_t y = 0; y < im.h; ++y) {
      std::string row((im.w + 7) / 8, '\0');
      for (uint32_t x = 0; x < im.w; ++x)
        if (im.px[size_t(y) * im.w + x]) row[x / 8] = char(row[x / 8] | (0x80 >> (x % 8)));
      out += row;
    }
  }
  WriteText(path, out);
}

bool TiffInfoOk(const std::string& path) {
  std::string cmd = "tiffinfo -D '" + path + "' 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  int st = pclose(p);
  return st == 0 && text.find("rror") == std::string::npos;
}

// The pixels of every directory as RGB (libtiff decodes any kind).
std::vector<Image> ReadTiff(const std::string& path) {
  std::vector<Image> pages;
  TIFF* t = TIFFOpen(path.c_str(), "r");
  if (!t) return pages;
  do {
    uint32_t w = 0, h = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    std::vector<uint32_t> raster(size_t(w) * h);
    Image im{w, h, true, std::vector<uint8_t>(size_t(w) * h * 3)};
    if (TIFFReadRGBAImageOriented(t, w, h, raster.data(), ORIENTATION_TOPLEFT, 0))
      for (size_t i = 0; i < raster.size(); ++i) {
        im.px[i * 3] = uint8_t(TIFFGetR(raster[i]));
        im.px[i * 3 + 1] = uint8_t(TIFFGetG(raster[i]));
        im.px[i * 3 + 2] = uint8_t(TIFFGetB(raster[i]));
      }
    pages.push_back(std::move(im));
  } while (TIFFReadDirectory(t));
  TIFFClose(t);
  return pages;
}

uint16_t Tag16(const std::string& path, int dir, uint32_t tag) {
  TIFF* t = TIFFOpen(path.c_str(), "r");
  uint16_t v = 0;
  if (t && TIFFSetDirectory(t, tdir_t(dir))) TIFFGetField(t, tag, &v);
  if (t) TIFFClose(t);
  return v;
}

// The largest difference between a printed image and a page read back (1-bit: black or
// white; colour: to grey when grey, else per sample).
int MaxDiff(const Image& printed, const Image& got, bool grey) {
  if (got.w < printed.w || got.h != printed.h) return 1000;
  int worst = 0;
  for (uint32_t y = 0; y < printed.h; ++y)
    for (uint32_t x = 0; x < printed.w; ++x) {
      const uint8_t* g = &got.px[(size_t(y) * got.w + x) * 3];
      if (!printed.color) {
        int want = printed.px[size_t(y) * printed.w + x] ? 0 : 255;
        worst = std::max(worst, std::abs(g[0] - want));
        continue;
      }
      const uint8_t* s = &printed.px[(size_t(y) * printed.w + x) * 3];
      if (grey) {
        int want = (77 * s[0] + 151 * s[1] + 28 * s[2]) >> 8;
        worst = std::max(worst, std::abs(g[0] - want));
      } else {
        for (int k = 0; k < 3; ++k) worst = std::max(worst, std::abs(g[k] - s[k]));
      }
    }
  return worst;
}

double MeanDiff(const Image& a, const Image& b) {
  double sum = 0;
  for (uint32_t y = 0; y < a.h; ++y)
    for (uint32_t x = 0; x < a.w; ++x)
      for (int k = 0; k < 3; ++k) sum += std::abs(a.px[(size_t(y) * a.w + x) * 3 + k] - b.px[(size_t(y) * b.w + x) * 3 + k]);
  return sum / (double(a.w) * a.h * 3);
}

struct JobEnv {
  ServerEnv se;
  std::string out, in;
  JobEnv() : out(se.Env().Root() + "/out"), in(se.Env().Root() + "/in") {}
  void Settings(const std::string& image, const std::string& save = "") {
    WriteUtf16(se.SettingsDir() + "/save.ini", "[save]\r\nfolder=" + out + "\r\n" + save);
    WriteUtf16(se.SettingsDir() + "/image.ini", "[image]\r\n" + image);
  }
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

}  // namespace

TEST(TiffJob, DefaultSettingsGiveOneG4FileWithAPagePerDirectory) {
  JobEnv j;
  j.Settings("");
  std::vector<Image> images = {RandomImage(1700, 300, false, 1), RandomImage(1700, 300, false, 2),
                               RandomImage(1001, 200, false, 3)};
  ASSERT_EQ(j.Print(j.Pages(images), "--bands 64"), 0);
  const std::string file = j.out + "/report.tif";
  ASSERT_TRUE(TiffInfoOk(file));
  std::vector<Image> pages = ReadTiff(file);
  ASSERT_EQ(pages.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(Tag16(file, int(i), TIFFTAG_COMPRESSION), COMPRESSION_CCITTFAX4);
    EXPECT_EQ(MaxDiff(images[i], pages[i], false), 0) << "page " << i;
  }
}

TEST(TiffJob, PagePerFileAndAppending) {
  JobEnv j;
  std::vector<Image> images = {RandomImage(640, 100, false, 4), RandomImage(640, 100, false, 5),
                               RandomImage(640, 100, false, 6)};
  std::vector<std::string> files = j.Pages(images);
  j.Settings("pagetype=1\r\n");
  ASSERT_EQ(j.Print(files), 0);
  for (const char* name : {"report.tif", "report2.tif", "report3.tif"}) {
    ASSERT_TRUE(TiffInfoOk(j.out + "/" + name)) << name;
    EXPECT_EQ(ReadTiff(j.out + "/" + name).size(), 1u) << name;
  }
  EXPECT_EQ(MaxDiff(images[2], ReadTiff(j.out + "/report3.tif")[0], false), 0);

  // pagetype 2: the job's pages go onto the end of the existing file
  j.Settings("pagetype=2\r\n[tiff-fax]\r\npagenumber=1\r\n");
  ASSERT_EQ(j.Print({files[0], files[1]}), 0);
  std::vector<Image> pages = ReadTiff(j.out + "/report.tif");
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(MaxDiff(images[1], pages[2], false), 0);
  EXPECT_TRUE(TiffInfoOk(j.out + "/report.tif"));
}

TEST(TiffJob, GreyAndColourPagesWithEachCompression) {
  JobEnv j;
  std::vector<Image> images = {RandomImage(333, 120, true, 7), RandomImage(256, 64, true, 8)};
  std::vector<std::string> files = j.Pages(images);
  struct Case {
    const char* image;
    bool grey;
    uint16_t compression;
    int maxDiff;
  } cases[] = {
      {"imagecolor=2\r\ncompression=3\r\n", true, COMPRESSION_PACKBITS, 0},
      {"imagecolor=2\r\ncompression=4\r\n", true, COMPRESSION_DEFLATE, 0},
      {"imagecolor=2\r\ncompression=6\r\n", true, COMPRESSION_LZW, 0},
      {"imagecolor=3\r\ncompression=6\r\n", false, COMPRESSION_LZW, 0},
      {"imagecolor=3\r\ncompression=4\r\n", false, COMPRESSION_DEFLATE, 0},
      {"imagecolor=3\r\ncompression=5\r\nqfactor=90\r\n", false, COMPRESSION_JPEG, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image);
    j.Settings(std::string("fileformat=1\r\n") + c.image, "filexistact=2\r\n");
    ASSERT_EQ(j.Print(files), 0);
    const std::string file = j.out + "/report.tif";
    ASSERT_TRUE(TiffInfoOk(file));
    std::vector<Image> pages = ReadTiff(file);
    ASSERT_EQ(pages.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(Tag16(file, int(i), TIFFTAG_COMPRESSION), c.compression);
      if (c.maxDiff >= 0) {
        EXPECT_EQ(MaxDiff(images[i], pages[i], c.grey), c.maxDiff) << "page " << i;
      } else {
        // JPEG at quality 90: close to the printed pixels on average
        EXPECT_LT(MeanDiff(images[i], pages[i]), 8.0) << "page " << i;
      }
    }
  }
}
