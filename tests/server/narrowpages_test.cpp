// Pages of narrow and odd widths through the real server (trevnprint, the channel, the
// dispatcher, page memory, the pipeline and the writers), in every colour mode, as the
// sender sends them: 1-bit and 24-bit, whole and in bands. The files are read back by
// independent readers; the test build runs the server under the address sanitizer, which
// catches any write past a page.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "jobfiles.h"
#include "readers.h"
#include "testenv.h"

namespace {

const uint32_t kWidths[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 31, 32, 33};
constexpr uint32_t kHeight = 7;

// A page of random pixels; a colour page has at most 231 colours (fewer than a palette holds).
Image Noise(uint32_t w, uint32_t h, bool color, uint32_t seed) {
  std::mt19937 rng(seed);
  Image im{w, h, color, std::vector<uint8_t>(size_t(w) * h * (color ? 3 : 1))};
  for (auto& v : im.px) v = color ? uint8_t(rng()) : uint8_t(rng() & 1);
  // the server whitens a black run ending in the bottom-right corner of a 1-bit page: that
  // corner stays white, so the page comes back as printed
  if (color) std::fill(im.px.end() - 3, im.px.end(), uint8_t(255));
  else im.px.back() = 0;
  return im;
}

// The RGB pixels a page must come back as: 1-bit pages stay 1-bit; colour pages are exact
// in true colour and 256 colours, grey by the grey rule, or thresholded at 200.
std::vector<uint8_t> Expected(const Image& im, uint32_t mode) {
  std::vector<uint8_t> rgb(size_t(im.w) * im.h * 3);
  for (size_t i = 0; i < size_t(im.w) * im.h; ++i) {
    uint8_t v[3];
    if (!im.color) {
      v[0] = v[1] = v[2] = im.px[i] ? 0 : 255;
    } else {
      const uint8_t* p = &im.px[i * 3];
      const uint8_t grey = uint8_t((77 * p[0] + 151 * p[1] + 28 * p[2]) >> 8);
      for (int k = 0; k < 3; ++k)
        v[k] = mode == 0 ? (grey >= 200 ? 255 : 0) : mode == 2 ? grey : p[k];
    }
    std::copy(v, v + 3, &rgb[i * 3]);
  }
  return rgb;
}

TEST(NarrowPages, EveryWidthInEveryColourModeWholeAndInBands) {
  JobEnv j;
  for (uint32_t mode = 0; mode < 4; ++mode)
    for (bool color : {false, true}) {
      std::vector<Image> images;
      for (uint32_t w : kWidths) images.push_back(Noise(w, kHeight, color, w * 10 + mode));
      const auto files = j.Pages(images);
      for (const char* opts : {"", "--bands 3"}) {
        SCOPED_TRACE(testing::Message() << "imagecolor " << mode << (color ? ", 24-bit" : ", 1-bit") << " " << opts);
        j.Settings("fileformat=3\r\nimagecolor=" + std::to_string(mode) + "\r\n", "basefilename=w[03d%Page]\r\n");
        std::filesystem::remove_all(j.out);
        ASSERT_EQ(j.Print(files, opts), 0);
        const auto names = FolderNames(j.out);
        ASSERT_EQ(names.size(), images.size());
        std::vector<std::string> paths;
        for (const std::string& name : names) paths.push_back(j.out + "/" + name);
        const std::vector<Decoded> read = reader_PillowAll(paths);
        for (size_t i = 0; i < images.size(); ++i) {
          SCOPED_TRACE(names[i]);
          const Decoded& d = read[i];
          ASSERT_TRUE(d.ok) << d.error;
          EXPECT_EQ(d.width, images[i].w);
          EXPECT_EQ(d.height, kHeight);
          EXPECT_EQ(reader_Compare(Expected(images[i], mode), d).worst, 0);
        }
      }
    }
}

// The other writers take the same pages: every file is read back whole and has the page's size.
TEST(NarrowPages, EveryWriterTakesThem) {
  JobEnv j;
  struct Format {
    const char* settings;
    const char* ext;
  } formats[] = {{"fileformat=0\r\nimagecolor=1\r\n", ".bmp"}, {"fileformat=0\r\nimagecolor=0\r\n", ".bmp"},
                 {"fileformat=5\r\nimagecolor=1\r\n", ".gif"}, {"fileformat=5\r\nimagecolor=2\r\n", ".gif"},
                 {"fileformat=2\r\nimagecolor=3\r\n", ".jpg"}, {"fileformat=6\r\nimagecolor=2\r\n", ".jp2"},
                 {"fileformat=1\r\nimagecolor=1\r\n", ".tif"}, {"fileformat=1\r\nimagecolor=0\r\n", ".tif"},
                 {"fileformat=4\r\nimagecolor=0\r\n", ".pdf"}, {"fileformat=4\r\nimagecolor=3\r\n", ".pdf"}};
  for (bool color : {false, true}) {
    std::vector<Image> images;
    for (uint32_t w : kWidths) images.push_back(Noise(w, kHeight, color, w));
    const auto files = j.Pages(images);
    for (const Format& f : formats) {
      SCOPED_TRACE(testing::Message() << f.settings << (color ? " 24-bit" : " 1-bit"));
      j.Settings(f.settings, "basefilename=w[03d%Page]\r\n");
      std::filesystem::remove_all(j.out);
      ASSERT_EQ(j.Print(files, "--bands 3"), 0);
      const auto names = FolderNames(j.out);
      ASSERT_FALSE(names.empty());
      const std::string ext = names[0].substr(names[0].size() - 4);
      if (ext == ".tif") {
        ASSERT_EQ(names.size(), 1u);
        ASSERT_TRUE(TiffInfoOk(j.out + "/" + names[0]));
        const auto pages = ReadTiff(j.out + "/" + names[0]);
        ASSERT_EQ(pages.size(), images.size());
        for (size_t i = 0; i < pages.size(); ++i) EXPECT_EQ(pages[i].w, images[i].w) << i;
      } else if (ext == ".pdf") {
        ASSERT_EQ(names.size(), 1u);
        ASSERT_TRUE(FileSound(j.out + "/" + names[0]));
        ASSERT_EQ(PageCount(j.out + "/" + names[0]), int(images.size()));
        std::vector<MupdfItem> items;
        for (size_t i = 0; i < images.size(); ++i) items.push_back({j.out + "/" + names[0], int(i) + 1});
        const std::vector<Decoded> read = reader_MupdfAll(items);
        for (size_t i = 0; i < images.size(); ++i) {
          const Decoded& d = read[i];
          ASSERT_TRUE(d.ok) << d.error;
          EXPECT_EQ(d.width, images[i].w) << i;
        }
      } else {
        ASSERT_EQ(names.size(), images.size());
        std::vector<std::string> paths;
        for (const std::string& name : names) paths.push_back(j.out + "/" + name);
        const std::vector<Decoded> read = reader_PillowAll(paths);
        for (size_t i = 0; i < images.size(); ++i) {
          const Decoded& d = read[i];
          ASSERT_TRUE(d.ok) << names[i] << ": " << d.error;
          EXPECT_EQ(d.width, images[i].w) << names[i];
          EXPECT_EQ(d.height, kHeight) << names[i];
        }
      }
    }
  }
}

}  // namespace
