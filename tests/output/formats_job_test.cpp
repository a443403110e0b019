// A job in every file format, printed through trevnprint and the server, each file checked
// by an independent tool.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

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
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image);
    std::filesystem::remove_all(out);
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
    }
  }
}
