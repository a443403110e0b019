// A job in every file format, printed through trevnprint and the server, each file checked
// by an independent tool and opened by Pillow and MuPDF.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "jobfiles.h"
#include "readers.h"
#include "serverenv.h"

TEST(FormatsJob, EveryFormatThroughTheServer) {
  ServerEnv se;
  const std::string out = se.Env().Root() + "/out";
  struct Case {
    const char* image;  // image.ini [image]
    const char* mono;   // trevnprint option
    const char* ext;
    const char* check;  // a command that must succeed on the file ({} is the file)
    const char* expect; // text its output must hold
  } cases[] = {
      {"fileformat=0\r\nimagecolor=3\r\n", "", "bmp", "identify {}", "BMP"},
      {"fileformat=0\r\nimagecolor=0\r\n", "--mono", "bmp", "identify {}", "1-bit"},
      {"fileformat=0\r\nimagecolor=2\r\ncompression=20\r\n", "", "bmp", "identify -verbose {}", "RLE"},
      {"fileformat=5\r\nimagecolor=2\r\n", "", "gif", "giftopnm {} > /dev/null", ""},
      {"fileformat=5\r\nimagecolor=0\r\ninterleaved=1\r\n", "--mono", "gif", "identify -verbose {}", "Interlace: GIF"},
      {"fileformat=3\r\nimagecolor=3\r\n", "", "png", "pngcheck -v {}", "No errors detected"},
      {"fileformat=3\r\nimagecolor=0\r\n", "--mono", "png", "pngcheck -v {}", "1-bit grayscale"},
      {"fileformat=2\r\nimagecolor=3\r\njpgsubsampling=2\r\n", "", "jpg", "jpeginfo -c {}", "OK"},
      {"fileformat=2\r\nimagecolor=2\r\n", "", "jpg", "jpeginfo -c {}", "OK"},
      {"fileformat=6\r\nimagecolor=3\r\n", "", "jp2", "opj_dump -i {}", "numcomps=3"},
      {"fileformat=1\r\nimagecolor=3\r\ncompression=5\r\npagetype=1\r\n", "", "tif", "tiffinfo {}", "YCbCr"},
      {"fileformat=1\r\nimagecolor=2\r\ncompression=6\r\npagetype=1\r\n", "", "tif", "tiffinfo -D {}", "LZW"},
      {"fileformat=1\r\nimagecolor=0\r\npagetype=1\r\n", "--mono", "tif", "tiffinfo -D {}", "CCITT Group 4"},
      {"fileformat=4\r\nimagecolor=3\r\npagetype=1\r\n", "", "pdf", "qpdf --check {}", "No syntax or stream encoding errors"},
      {"fileformat=4\r\nimagecolor=0\r\npagetype=1\r\n", "--mono", "pdf", "mutool info {} 2>&1 >/dev/null | wc -c", "0"},
  };
  // every file is kept (each case writes its own names) and read at the end, each reader
  // started once for all of them
  std::vector<MupdfItem> forMupdf;
  std::vector<std::string> forPillow;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image);
    WriteUtf16(se.SettingsDir() + "/save.ini", "[save]\r\nfolder=" + out + "\r\n");
    WriteUtf16(se.SettingsDir() + "/image.ini", std::string("[image]\r\n") + c.image);
    const std::string doc = "doc" + std::to_string(n++);
    ASSERT_EQ(se.Run("trevnprint", "--printer '" + se.Printer() + "' --sample --dpi 100 --docname " + doc + " " + c.mono), 0);
    // three pages, one file each
    for (const char* suffix : {"", "2", "3"}) {
      const std::string file = out + "/" + doc + suffix + "." + c.ext;
      ASSERT_TRUE(std::filesystem::exists(file)) << file;
      std::string cmd = c.check;
      cmd.replace(cmd.find("{}"), 2, "'" + file + "'");
      const CommandResult r = RunCommand(cmd);
      EXPECT_EQ(r.status, 0) << cmd << "\n" << r.output;
      EXPECT_NE(r.output.find(c.expect), std::string::npos) << cmd << "\n" << r.output;
      // the common readers open it: Pillow every format but PDF, MuPDF every format
      const bool pdf = std::string(c.ext) == "pdf";
      forMupdf.push_back({file, pdf ? 1 : 0});
      if (!pdf) forPillow.push_back(file);
    }
  }
  const std::vector<Decoded> byMupdf = reader_MupdfAll(forMupdf), byPillow = reader_PillowAll(forPillow);
  for (size_t i = 0; i < forMupdf.size(); ++i) {
    const Decoded& d = byMupdf[i];
    EXPECT_TRUE(d.ok && d.width > 0 && d.height > 0) << forMupdf[i].path << "\n" << d.error;
  }
  for (size_t i = 0; i < forPillow.size(); ++i) {
    const Decoded& d = byPillow[i];
    EXPECT_TRUE(d.ok && d.width > 0 && d.height > 0) << forPillow[i] << "\n" << d.error;
  }
}

// A job in a format that takes no 1-bit pages (JPEG, JPEG 2000) whose sender delivers one
// page in 1 bit among colour pages: that page is written as a grey page of the job's format,
// in its own file like the others, whole pages and bands alike; no page is lost.
TEST(FormatsJob, OneBitPageInAColourJobIsWrittenInTheJobsFormat) {
  JobEnv j;
  const std::vector<Image> images = {RandomImage(320, 200, true, 1), RandomImage(320, 200, false, 2),
                                     RandomImage(200, 120, true, 3)};
  const std::vector<std::string> files = j.Pages(images);
  struct Case {
    const char* image;
    const char* ext;
    const char* opts;
  } cases[] = {
      {"fileformat=2\r\nimagecolor=3\r\n", "jpg", ""},
      {"fileformat=2\r\nimagecolor=2\r\n", "jpg", "--bands 64"},
      {"fileformat=6\r\nimagecolor=3\r\n", "jp2", "--bands 64"},
      {"fileformat=6\r\nimagecolor=2\r\n", "jp2", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.image << c.opts);
    std::filesystem::remove_all(j.out);
    j.Settings(c.image);
    ASSERT_EQ(j.Print(files, c.opts), 0);
    EXPECT_EQ(FolderNames(j.out), (std::vector<std::string>{std::string("report.") + c.ext,
                                                            std::string("report2.") + c.ext,
                                                            std::string("report3.") + c.ext}));
    for (size_t i = 0; i < images.size(); ++i) {
      const std::string file = j.out + "/report" + (i ? std::to_string(i + 1) : "") + "." + c.ext;
      const Decoded d = reader_Pillow(file);
      ASSERT_TRUE(d.ok) << file << "\n" << d.error;
      EXPECT_EQ(d.width, images[i].w);
      EXPECT_EQ(d.height, images[i].h);
      if (images[i].color) continue;
      // the 1-bit page: black and white pixels, near enough after lossy coding
      size_t wrong = 0;
      for (size_t p = 0; p < images[i].px.size(); ++p) wrong += std::abs(int(d.rgb[p * 3]) - (images[i].px[p] ? 0 : 255)) > 96;
      EXPECT_LT(wrong, images[i].px.size() / 100) << file;
    }
  }
}
