// Printer redirection through a private CUPS daemon on loopback: raw queues on a file:
// device whose documents the daemon keeps, a queue from a PostScript-free IPP Everywhere
// PPD (paper and resolution of its own), a queue of this system's own backend. The kept
// documents are decoded and compared with the job's saved files.
#include "delivery/redirect.h"

#include <cups/cups.h>
#include <cups/raster.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <cstdlib>
#include <string>
#include <vector>

#include "jobdriver.h"
#include "jobfiles.h"
#include "job/jobdata.h"
#include "privatecupsd.h"
#include "readers.h"
#include "serverenv.h"
#include "testenv.h"

namespace fsys = std::filesystem;

namespace {

// The process's CUPS client talks to host:port until the object goes.
class UseCupsServer {
 public:
  // Sets both the environment variable and the library's server so that child processes started
  // afterwards (such as the server process in the last test) and this process's own CUPS calls
  // both go to the private daemon on loopback.
  explicit UseCupsServer(int port) {
    const std::string s = "127.0.0.1:" + std::to_string(port);
    setenv("CUPS_SERVER", s.c_str(), 1);
    cupsSetServer(s.c_str());
  }
  ~UseCupsServer() {
    unsetenv("CUPS_SERVER");
    // Passing null makes the CUPS client go back to its default server, so a later test that
    // builds a new object starts from a clean setting.
    cupsSetServer(nullptr);
  }
};

// The first page of a PWG raster file as RGB.
Decoded ReadPwg(const std::string& path) {
  // Stays with ok false and carries an error only when the file cannot be opened or has no first
  // header; a short row read ends the loop with ok false.
  Decoded d;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  cups_raster_t* r = fd >= 0 ? cupsRasterOpen(fd, CUPS_RASTER_READ) : nullptr;
  cups_page_header2_t h;
  if (r && cupsRasterReadHeader2(r, &h)) {
    d.width = h.cupsWidth;
    d.height = h.cupsHeight;
    d.xdpi = h.HWResolution[0];
    d.ydpi = h.HWResolution[1];
    std::vector<uint8_t> row(h.cupsBytesPerLine);
    d.ok = true;
    // Each row is read whole (cupsBytesPerLine bytes) and then widened to three bytes per pixel,
    // so d.rgb ends up width * height * 3 bytes whatever the raster's depth.
    for (uint32_t y = 0; y < d.height && d.ok; ++y) {
      d.ok = cupsRasterReadPixels(r, row.data(), unsigned(row.size())) == row.size();
      for (uint32_t x = 0; x < d.width; ++x) {
        if (h.cupsBitsPerPixel == 1) {
          // Bits run from the high bit of each byte: x = 10 is byte 1, shift 7 - 2 = 5; a set bit
          // becomes 0 (black) and a clear bit becomes 255.
          const uint8_t v = (row[x >> 3] >> (7 - (x & 7))) & 1 ? 0 : 255;  // black_1: 1 = black
          d.rgb.insert(d.rgb.end(), {v, v, v});
        } else if (h.cupsBitsPerPixel == 8) {
          // Eight bits per pixel is taken as one grey sample, copied into R, G and B.
          d.rgb.insert(d.rgb.end(), {row[x], row[x], row[x]});
        } else {
          // Any other depth is read as three bytes per pixel in RGB order.
          d.rgb.insert(d.rgb.end(), row.begin() + x * 3, row.begin() + x * 3 + 3);
        }
      }
    }
  } else {
    d.error = "not a PWG raster file";
  }
  if (r) cupsRasterClose(r);
  if (fd >= 0) close(fd);
  return d;
}

struct KeptJob {
  // copies keeps 1 when the response has no copies attribute; state 0 is below every IPP job
  // state, so a job with no job-state never counts as ended.
  int id = 0, copies = 1, state = 0;
  std::string handling;
  // One entry for each of the job's documents, in document order, so docs[p] is page p + 1 when
  // the redirection sends one document per page.
  std::vector<Decoded> docs;  // the documents the daemon kept, decoded
};

// The jobs of a queue with their kept documents, oldest first.
std::vector<KeptJob> Jobs(const PrivateCupsd& cupsd, const std::string& queue) {
  std::vector<KeptJob> out;
  // Returns an empty list when the daemon cannot be reached; JobsEnded treats an empty list as all
  // ended, because all_of over nothing is true.
  http_t* http = httpConnect2("127.0.0.1", cupsd.Port(), nullptr, AF_INET, HTTP_ENCRYPTION_NEVER, 1, 5000, nullptr);
  if (!http) return out;
  ipp_t* req = ippNewRequest(IPP_OP_GET_JOBS);
  const std::string uri = "ipp://127.0.0.1:" + std::to_string(cupsd.Port()) + "/printers/" + queue;
  ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
  // which-jobs=all also returns completed and cancelled jobs, which the tests need to check after
  // the jobs finish.
  ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "all");
  static const char* const kAttrs[] = {"job-id", "copies", "job-state", "number-of-documents",
                                       "multiple-document-handling"};
  ippAddStrings(req, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 5, nullptr, kAttrs);
  ipp_t* resp = cupsDoRequest(http, req, "/");
  std::vector<int> docCount;
  // In the response, each job's attributes form one group, and groups are split by an attribute
  // with no name or by a group of another tag, so either of these marks the start of the next job.
  bool fresh = true;  // the next job attribute starts a job
  for (ipp_attribute_t* a = resp ? ippFirstAttribute(resp) : nullptr; a; a = ippNextAttribute(resp)) {
    if (!ippGetName(a) || ippGetGroupTag(a) != IPP_TAG_JOB) {
      fresh = true;
      continue;
    }
    if (fresh) {
      out.emplace_back();
      // docCount runs in step with out, so index j refers to the same job in both until the sort
      // below.
      docCount.push_back(0);
      fresh = false;
    }
    const std::string name = ippGetName(a);
    if (name == "job-id") out.back().id = ippGetInteger(a, 0);
    else if (name == "copies") out.back().copies = ippGetInteger(a, 0);
    else if (name == "job-state") out.back().state = ippGetInteger(a, 0);
    else if (name == "number-of-documents") docCount.back() = ippGetInteger(a, 0);
    else if (name == "multiple-document-handling") out.back().handling = ippGetString(a, 0, nullptr);
  }
  ippDelete(resp);
  httpClose(http);
  // The daemon keeps job j's document d as d<id in 5 digits>-<d in 3 digits> in its spool folder;
  // job 1, document 2 is /d00001-002.
  for (size_t j = 0; j < out.size(); ++j)
    for (int d = 1; d <= docCount[j]; ++d) {
      char file[32];
      std::snprintf(file, sizeof file, "/d%05d-%03d", out[j].id, d);
      const std::string path = cupsd.SpoolDir() + file;
      const std::vector<uint8_t> b = ReadBytes(path);
      // A PNG file has "PNG" in its bytes 1 to 3 after its first signature byte; such a document
      // goes to the image reader, and anything else is read as PWG raster.
      out[j].docs.push_back(b.size() > 4 && b[1] == 'P' && b[2] == 'N' && b[3] == 'G' ? reader_Pillow(path)
                                                                                       : ReadPwg(path));
    }
  // Sorting by job id gives oldest first without relying on the order of the daemon's reply.
  std::sort(out.begin(), out.end(), [](const KeptJob& a, const KeptJob& b) { return a.id < b.id; });
  return out;
}

// Waits until every job of the queue has ended (completed, cancelled or aborted).
bool JobsEnded(const PrivateCupsd& cupsd, const std::string& queue) {
  // Polls up to 240 times with 250 ms between tries, about 60 seconds, before giving up.
  for (int i = 0; i < 240; ++i) {
    const std::vector<KeptJob> jobs = Jobs(cupsd, queue);
    // IPP orders the job states so that canceled, aborted and completed are the three highest, so
    // >= canceled matches exactly the ended states.
    if (std::all_of(jobs.begin(), jobs.end(), [](const KeptJob& j) { return j.state >= int(IPP_JSTATE_CANCELED); }))
      return true;
    usleep(250000);
  }
  return false;
}

// A page of w x h pixels that has no white pixel: colour (RGB rows) or 1-bit (1 = white, in
// stripes that leave no white column).
std::vector<uint8_t> PageRows(uint32_t w, uint32_t h, bool color, uint32_t seed, uint32_t* bpl) {
  *bpl = color ? (w * 3 + 3) / 4 * 4 : (w + 31) / 32 * 4;
  // Starts all zero, so in 1 bit only the bits set below are white.
  std::vector<uint8_t> rows(size_t(*bpl) * h, 0);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = rows.data() + size_t(y) * *bpl;
      if (color) {
        // The channel values wrap modulo 256, and seed shifts the red channel, so each page of a
        // job differs from the others.
        p[x * 3] = uint8_t(x * 5 + seed * 40);
        p[x * 3 + 1] = uint8_t(y * 7);
        p[x * 3 + 2] = uint8_t(200 - x - y);
      } else if (((x / 4 + y / 3 + seed) % 3) == 0) {
        p[x >> 3] |= uint8_t(0x80 >> (x & 7));
      }
    }
  return rows;
}

// Builds the test page and hands its rows with their row stride to the driver, returning the
// driver's reply to that page.
Reply SendTestPage(JobDriver& drv, uint32_t w, uint32_t h, bool color, uint32_t seed) {
  uint32_t bpl;
  const std::vector<uint8_t> rows = PageRows(w, h, color, seed, &bpl);
  return drv.SendPage(w, h, bpl, color, rows);
}

// The daemon's helpers (user lp) reach its folders below the test's root.
const std::string& Reachable(const TestEnv& env) {
  // Opens the test root to others so the daemon's lp-user helpers can pass through it; returning
  // the root lets the call sit inside a member initializer.
  chmod(env.Root().c_str(), 0755);
  return env.Root();
}

struct Printers {
  TestEnv env;
  // Declared after env so env exists and its root is open before the daemon starts; FileDevice Yes
  // lets queues use file: device URIs.
  PrivateCupsd cupsd{Reachable(env) + "/cups", env.InstallDir(), "", "FileDevice Yes\n"};
  std::string out = env.Root() + "/out";

  Printers() {
    // Registers the printer "Lum Quillet Fax" with its PPD, the printer whose settings folder the
    // tests write and whose jobs the driver runs.
    WriteText(env.InstallDir() + "/printers.ini", "[printers]\r\nLum Quillet Fax=LUMFAX.PPD\r\n");
  }
  bool AddQueue(const std::string& name, const std::string& args) {
    // The daemon is addressed by cupsd.H() on the command line; the output goes with the failure
    // message, and the bool lets callers stop with ASSERT_TRUE.
    const CommandResult r = RunCommand("lpadmin " + cupsd.H() + " -p " + name + " -E " + args + " 2>&1");
    EXPECT_EQ(r.status, 0) << r.output;
    return r.status == 0;
  }
  // image.ini lines, and printerredirection.ini with the [printerredirection] lines and the
  // target names (printer_1, printer_2, ...).
  void Settings(const std::string& image, const std::string& redirect, const std::vector<std::string>& targets) {
    const std::string dir = env.SettingsDir("Lum Quillet Fax");
    // The page files are written to out, which SavedPages later reads back to compare against what
    // the daemon kept.
    WriteUtf16(dir + "/save.ini", "[save]\r\nfolder=" + out + "\r\n");
    WriteUtf16(dir + "/image.ini", "[image]\r\n" + image);
    std::string r = "[printerredirection]\r\nenable=1\r\n" + redirect;
    for (size_t i = 0; i < targets.size(); ++i)
      r += "[printer_" + std::to_string(i + 1) + "]\r\nenable=1\r\nname=" + targets[i] + "\r\n";
    WriteUtf16(dir + "/printerredirection.ini", r);
  }
};

// The redirection's log lines and the daemon's errors, for a failure's message.
std::string Trace(const TestEnv& env, const PrivateCupsd& cupsd) {
  std::string t;
  for (const std::string& l : env.LogLines())
    if (l.find("printer") != std::string::npos) t += l + "\n";
  // The error log is taken as one string; each line that starts with "E " after a newline is
  // copied, up to and including its newline, or to the end of the text for the last line.
  for (const std::string& l : {cupsd.ErrorLog()}) {
    size_t at = 0;
    while ((at = l.find("\nE ", at)) != std::string::npos) {
      const size_t end = l.find('\n', at + 1);
      t += l.substr(at + 1, end - at);
      at = end;
    }
  }
  return t;
}

// The saved page files of the output folder, decoded in name order.
std::vector<Decoded> SavedPages(const std::string& out) {
  std::vector<Decoded> pages;
  // Pages come in the order FolderNames returns the file names, which the tests pair with document
  // p of the kept job.
  for (const std::string& n : FolderNames(out)) pages.push_back(reader_Pillow(out + "/" + n));
  return pages;
}

}  // namespace

TEST(Redirect, TwoPagesTwoCopiesArriveAsTheSavedPages) {
  if (!PrivateCupsd::Installed()) GTEST_SKIP() << "cupsd or the CUPS filters are not installed";
  struct Case {
    const char* what;
    std::string image;
    bool color;
  } cases[] = {
      {"PNG, colour", "fileformat=3\r\nimagecolor=3\r\n", true},
      {"BMP, colour (left blue, green, red by its writer)", "fileformat=0\r\nimagecolor=3\r\n", true},
      {"PNG, grey", "fileformat=3\r\nimagecolor=2\r\n", true},
      {"TIFF, 1 bit", "fileformat=1\r\nimagecolor=0\r\n", false},
      {"GIF, 256 colours", "fileformat=5\r\nimagecolor=1\r\n", true},
  };
  for (const Case& c : cases) {
    // Each case gets a new environment, daemon and queue, so every case's queue holds only that
    // case's job.
    Printers s;
    ASSERT_TRUE(s.cupsd.Running()) << s.cupsd.ErrorLog();
    ASSERT_TRUE(s.AddQueue("rawq", "-v file:/dev/null"));
    UseCupsServer server(s.cupsd.Port());
    // pagetype=1 with copies=2 and fit=1 on the one raw queue rawq, whose file:/dev/null device
    // discards the output while the daemon keeps the documents.
    s.Settings(c.image + "pagetype=1\r\n", "copies=2\r\nfit=1\r\n", {"rawq"});
    {
      // The driver lives in its own scope so it is destroyed before the daemon's jobs are read
      // back.
      JobDriver drv;
      ASSERT_EQ(drv.StartDoc(u"report", c.color), kOk) << c.what;
      for (uint32_t p = 0; p < 2; ++p) EXPECT_EQ(SendTestPage(drv, 61, 37, c.color, p), kOk) << c.what;
      EXPECT_EQ(drv.EndDoc(), kOk) << c.what;
    }
    ASSERT_TRUE(JobsEnded(s.cupsd, "rawq")) << c.what << Trace(s.env, s.cupsd);
    const std::vector<KeptJob> jobs = Jobs(s.cupsd, "rawq");
    ASSERT_EQ(jobs.size(), 1u) << c.what;
    EXPECT_EQ(jobs[0].state, int(IPP_JSTATE_COMPLETED)) << c.what;
    EXPECT_EQ(jobs[0].copies, 2) << c.what;
    // each page's copies together, as printed page by page
    EXPECT_EQ(jobs[0].handling, "separate-documents-uncollated-copies") << c.what;
    const std::vector<Decoded> saved = SavedPages(s.out);
    ASSERT_EQ(saved.size(), 2u) << c.what;
    // Two pages become two documents of one job, with the copy count carried by the job rather
    // than by repeating documents.
    ASSERT_EQ(jobs[0].docs.size(), 2u) << c.what;
    for (size_t p = 0; p < 2; ++p) {
      ASSERT_TRUE(saved[p].ok && jobs[0].docs[p].ok) << c.what << saved[p].error << jobs[0].docs[p].error;
      // The kept documents have 200 dpi even though the raw queue states no resolution of its own.
      EXPECT_EQ(jobs[0].docs[p].xdpi, 200) << c.what;
      // worst 0 means the decoded kept document matches the saved page pixel for pixel in every
      // channel.
      EXPECT_EQ(reader_Compare(saved[p].rgb, jobs[0].docs[p]).worst, 0) << c.what << " page " << p + 1;
    }
    EXPECT_TRUE(s.env.LogHas("printer_PrintPage(i=0, copies=2)")) << c.what;
    EXPECT_TRUE(s.env.LogHas("printer_EndDoc(0)")) << c.what;
  }
}

// A queue that does not take PWG raster gets PNG documents: the daemon's data folder is a
// copy of CUPS's own whose list of file types lacks PWG raster.
TEST(Redirect, PngWhereThePrinterTakesNoPwgRaster) {
  if (!PrivateCupsd::Installed()) GTEST_SKIP() << "cupsd or the CUPS filters are not installed";
  TestEnv env;
  const std::string data = Reachable(env) + "/cupsdata";
  // The copied data folder symlinks every entry of the system's CUPS data except mime, which is
  // rebuilt below so the daemon cannot see PWG raster as a file type.
  fsys::create_directories(data + "/mime");
  for (const auto& e : fsys::directory_iterator("/usr/share/cups"))
    if (e.path().filename() != "mime") fsys::create_symlink(e.path(), data + "/" + e.path().filename().string());
  for (const auto& e : fsys::directory_iterator("/usr/share/cups/mime")) {
    const std::vector<uint8_t> b = ReadBytes(e.path().string());
    std::string text(b.begin(), b.end()), kept;
    size_t at = 0;
    while (at < text.size()) {
      // std::min turns a missing final newline into the end of the text, so the last line is kept
      // too.
      const size_t end = std::min(text.find('\n', at), text.size());
      const std::string line = text.substr(at, end - at);
      // Dropping every line that names pwg-raster takes that type and its conversions out of the
      // daemon's lists.
      if (line.find("pwg-raster") == std::string::npos) kept += line + "\n";
      at = end + 1;
    }
    WriteText(data + "/mime/" + e.path().filename().string(), kept);
  }
  // DataDir points the daemon at the copied folder instead of the system's.
  PrivateCupsd cupsd(env.Root() + "/cups", env.InstallDir(), "", "FileDevice Yes\nDataDir " + data + "\n");
  ASSERT_TRUE(cupsd.Running()) << cupsd.ErrorLog();
  const CommandResult add = RunCommand("lpadmin " + cupsd.H() + " -p pngq -E -v file:/dev/null 2>&1");
  ASSERT_EQ(add.status, 0) << add.output;
  UseCupsServer server(cupsd.Port());
  const std::string out = env.Root() + "/out", dir = env.SettingsDir("Lum Quillet Fax");
  WriteUtf16(dir + "/save.ini", "[save]\r\nfolder=" + out + "\r\n");
  WriteUtf16(dir + "/image.ini", "[image]\r\nfileformat=0\r\nimagecolor=3\r\npagetype=1\r\n");
  WriteUtf16(dir + "/printerredirection.ini",
             "[printerredirection]\r\nenable=1\r\n[printer_1]\r\nenable=1\r\nname=pngq\r\n");
  {
    JobDriver drv;
    ASSERT_EQ(drv.StartDoc(u"report", true), kOk);
    EXPECT_EQ(SendTestPage(drv, 45, 33, true, 2), kOk);
    EXPECT_EQ(drv.EndDoc(), kOk);
  }
  ASSERT_TRUE(JobsEnded(cupsd, "pngq"));
  const std::vector<KeptJob> jobs = Jobs(cupsd, "pngq");
  ASSERT_EQ(jobs.size(), 1u) << Trace(env, cupsd);
  ASSERT_EQ(jobs[0].docs.size(), 1u);
  // The first job of a fresh daemon is job 1, and its single document is stored as d00001-001.
  const std::vector<uint8_t> kept = ReadBytes(cupsd.SpoolDir() + "/d00001-001");
  ASSERT_GT(kept.size(), 8u);
  EXPECT_EQ(std::string(kept.begin() + 1, kept.begin() + 4), "PNG");
  const std::vector<Decoded> saved = SavedPages(out);
  ASSERT_EQ(saved.size(), 1u);
  ASSERT_TRUE(saved[0].ok && jobs[0].docs[0].ok) << jobs[0].docs[0].error;
  EXPECT_EQ(reader_Compare(saved[0].rgb, jobs[0].docs[0]).worst, 0);
  // The raw queue gives no resolution or paper, and the redirection logs both as 0.
  EXPECT_TRUE(env.LogHas("printer_StartDoc: job 1, image/png, 0 x 0 dpi, paper 0 x 0 (1/100 mm)"));
}

TEST(Redirect, FitToThePrintableAreaOrOnePagePixelPerDevicePixel) {
  if (!PrivateCupsd::Installed()) GTEST_SKIP() << "cupsd or the CUPS filters are not installed";
  for (int fit : {0, 1}) {
    Printers s;
    ASSERT_TRUE(s.cupsd.Running()) << s.cupsd.ErrorLog();
    // Letter paper with margins; PWG raster at 150 dpi
    ASSERT_TRUE(s.AddQueue("pwgq", "-v file:/dev/null -m drv:///cupsfilters.drv/pwgrast.ppd"));
    UseCupsServer server(s.cupsd.Port());
    s.Settings("fileformat=3\r\nimagecolor=3\r\npagetype=1\r\n", "fit=" + std::to_string(fit) + "\r\n", {"pwgq"});
    {
      JobDriver drv;
      ASSERT_EQ(drv.StartDoc(u"report", true), kOk);
      EXPECT_EQ(SendTestPage(drv, 90, 70, true, 3), kOk);
      EXPECT_EQ(drv.EndDoc(), kOk);
    }
    ASSERT_TRUE(JobsEnded(s.cupsd, "pwgq"));
    const std::vector<KeptJob> jobs = Jobs(s.cupsd, "pwgq");
    ASSERT_EQ(jobs.size(), 1u);
    ASSERT_EQ(jobs[0].docs.size(), 1u);
    const Decoded& d = jobs[0].docs[0];
    const std::vector<Decoded> saved = SavedPages(s.out);
    ASSERT_TRUE(d.ok && saved.size() == 1 && saved[0].ok) << d.error;
    // the whole Letter sheet at 150 dpi
    EXPECT_EQ(d.xdpi, 150);
    // Letter is 8.5 by 11 inches, which at 150 dpi is 1275 by 1650 pixels.
    EXPECT_EQ(d.width, 1275u);
    EXPECT_EQ(d.height, 1650u);
    // the drawn rectangle: the pixels that are not white
    uint32_t x0 = d.width, y0 = d.height, x1 = 0, y1 = 0;
    for (uint32_t y = 0; y < d.height; ++y)
      for (uint32_t x = 0; x < d.width; ++x) {
        const uint8_t* p = &d.rgb[(size_t(y) * d.width + x) * 3];
        if (p[0] == 255 && p[1] == 255 && p[2] == 255) continue;
        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x + 1), y1 = std::max(y1, y + 1);
      }
    ASSERT_LT(x0, x1);
    const uint32_t w = x1 - x0, h = y1 - y0;
    if (fit == 0) {
      // With fit=0 each page pixel takes one device pixel, so the box is the 90 by 70 page itself.
      EXPECT_EQ(w, 90u);
      EXPECT_EQ(h, 70u);
    } else {
      // the printable area of Letter less margins of under half an inch
      EXPECT_GT(w, 1275u - 150u);
      EXPECT_GT(h, 1650u - 150u);
      EXPECT_LE(x0, 75u);
      EXPECT_LE(y0, 75u);
    }
    // every page pixel is where the stretch puts it
    int bad = 0;
    for (uint32_t y = 0; y < 70; ++y)
      for (uint32_t x = 0; x < 90; ++x) {
        // (x * w + 89) / 90 is x * w / 90 rounded up; with w = 90 it is x itself, and with w =
        // 1200, x = 1 gives 14, so page pixel x is checked at device column x0 + 14.
        const uint32_t dx = x0 + (x * w + 89) / 90, dy = y0 + (y * h + 69) / 70;
        for (int k = 0; k < 3; ++k)
          bad += d.rgb[(size_t(dy) * d.width + dx) * 3 + k] != saved[0].rgb[(size_t(y) * 90 + x) * 3 + k];
      }
    EXPECT_EQ(bad, 0) << "fit=" << fit;
    EXPECT_TRUE(s.env.LogHas("bfit=" + std::to_string(fit)));
  }
}

TEST(Redirect, OwnAndMissingPrintersAreDropped) {
  if (!PrivateCupsd::Installed()) GTEST_SKIP() << "cupsd or the CUPS filters are not installed";
  Printers s;
  ASSERT_TRUE(s.cupsd.Running()) << s.cupsd.ErrorLog();
  ASSERT_TRUE(s.AddQueue("rawq", "-v file:/dev/null"));
  // ourq uses the trevn: device, the system's own backend, so redirecting to it would send a job
  // back into the same system.
  ASSERT_TRUE(s.AddQueue("ourq", "-v trevn:/"));
  UseCupsServer server(s.cupsd.Port());
  s.Settings("fileformat=3\r\nimagecolor=3\r\npagetype=1\r\n", "",
             {"Lum Quillet Fax", " ourq ", "gone", "RAWQ"});
  RedirectTable t;
  printercfg_Read(u"Lum Quillet Fax", &t);
  // Dropped targets are left with an empty name, and the printer's own name is also switched off.
  EXPECT_EQ(std::u16string(t.entries[0].szPrinterName), u"");
  EXPECT_EQ(t.entries[0].bEnable, 0);
  EXPECT_EQ(std::u16string(t.entries[1].szPrinterName), u"");
  EXPECT_EQ(std::u16string(t.entries[2].szPrinterName), u"");
  // RAWQ matches the queue without regard to case and is stored with the daemon's own spelling of
  // the name.
  EXPECT_EQ(std::u16string(t.entries[3].szPrinterName), u"rawq");  // the queue's own spelling
  EXPECT_EQ(t.entries[3].bEnable, 1);
  {
    JobDriver drv;
    ASSERT_EQ(drv.StartDoc(u"report", true), kOk);
    EXPECT_EQ(SendTestPage(drv, 20, 10, true, 0), kOk);
    EXPECT_EQ(drv.EndDoc(), kOk);
  }
  ASSERT_TRUE(JobsEnded(s.cupsd, "rawq"));
  // Only the one target still present after the checks above gets a job, and ourq gets none.
  EXPECT_EQ(Jobs(s.cupsd, "rawq").size(), 1u);
  EXPECT_EQ(Jobs(s.cupsd, "ourq").size(), 0u);
  EXPECT_TRUE(s.env.LogHas("printercfg: printer_1 (Lum Quillet Fax) is a printer of this system, dropped"));
  EXPECT_TRUE(s.env.LogHas("printercfg: printer_2 (ourq) is a printer of this system, dropped"));
  EXPECT_TRUE(s.env.LogHas("printercfg: printer_3 (gone) does not exist, dropped"));
}

TEST(Redirect, CopiesAndFitAreReadWithTheirLimits) {
  struct Case {
    std::string lines;
    int32_t copies, fit;
  } cases[] = {{"copies=0\r\n", 1, 1}, {"copies=99\r\nfit=0\r\n", 50, 0}, {"copies=50\r\n", 50, 1},
               {"copies=49\r\n", 49, 1}, {"", 1, 1}};
  for (const Case& c : cases) {
    TestEnv env;
    WriteUtf16(env.SettingsDir("Lum Quillet Fax") + "/printerredirection.ini",
               "[printerredirection]\r\n" + c.lines + "[printer_7]\r\nenable=1\r\nname=x\r\n");
    RedirectTable t;
    printercfg_Read(u"Lum Quillet Fax", &t);
    // The global copies and fit values apply to every entry of the table, not only to the one
    // written in the file.
    for (const RedirectTarget& e : t.entries) {
      EXPECT_EQ(e.nCopies, c.copies) << c.lines;
      EXPECT_EQ(e.bFit, c.fit) << c.lines;
    }
    // [printer_7] is entry 6, since the sections count from 1 and the entries from 0.
    EXPECT_EQ(t.entries[6].bEnable, 1);
    // written back and read again: the same table
    t.entries[2].bEnable = 1;
    str_Copy(t.entries[2].szPrinterName, u"y");
    // Writing back and reading again must keep a name and switch set in code, together with the
    // copy count read from the file.
    ASSERT_TRUE(printercfg_Write(u"Lum Quillet Fax", t));
    RedirectTable u;
    printercfg_Read(u"Lum Quillet Fax", &u);
    EXPECT_EQ(std::u16string(u.entries[2].szPrinterName), u"y");
    EXPECT_EQ(u.entries[2].bEnable, 1);
    EXPECT_EQ(u.entries[0].nCopies, c.copies);
  }
}

TEST(Redirect, APrintServerThatDoesNotAnswerLeavesTheFilesWritten) {
  TestEnv env;
  // Nothing listens on a free port, so every request to the print server fails.
  UseCupsServer server(FreePort());  // nothing listens there
  const std::string out = env.Root() + "/out";
  const std::string dir = env.SettingsDir("Lum Quillet Fax");
  WriteUtf16(dir + "/save.ini", "[save]\r\nfolder=" + out + "\r\n");
  WriteUtf16(dir + "/image.ini", "[image]\r\nfileformat=3\r\nimagecolor=3\r\npagetype=1\r\n");
  WriteUtf16(dir + "/printerredirection.ini",
             "[printerredirection]\r\nenable=1\r\n[printer_1]\r\nenable=1\r\nname=rawq\r\n");
  {
    JobDriver drv;
    ASSERT_EQ(drv.StartDoc(u"report", true), kOk);
    for (uint32_t p = 0; p < 2; ++p) EXPECT_EQ(SendTestPage(drv, 20, 10, true, p), kOk);
    EXPECT_EQ(drv.EndDoc(), kOk);
  }
  // Saving does not depend on printing: both pages are still written even though the redirection
  // cannot start.
  EXPECT_EQ(FolderNames(out).size(), 2u);
  EXPECT_TRUE(env.LogHas("printercfg: bRet = 0"));
  EXPECT_TRUE(env.LogHas("printer_StartDoc: i=0, CreateDc(rawq) failed"));
  EXPECT_TRUE(LogHasLineWith(env, {"printer_StartDoc: the print server", "does not answer"}));
  // After StartDoc fails, the redirection gets no page to print.
  EXPECT_FALSE(LogHasLineWith(env, {"printer_PrintPage"}));
}

TEST(Redirect, ACancelledJobCancelsThePrintJobs) {
  if (!PrivateCupsd::Installed()) GTEST_SKIP() << "cupsd or the CUPS filters are not installed";
  Printers s;
  ASSERT_TRUE(s.cupsd.Running()) << s.cupsd.ErrorLog();
  ASSERT_TRUE(s.AddQueue("rawq", "-v file:/dev/null"));
  ASSERT_TRUE(s.AddQueue("rawq2", "-v file:/dev/null"));
  UseCupsServer server(s.cupsd.Port());
  s.Settings("fileformat=3\r\nimagecolor=3\r\npagetype=1\r\n", "", {"rawq", "rawq2"});
  {
    JobDriver drv;
    ASSERT_EQ(drv.StartDoc(u"report", true), kOk);
    EXPECT_EQ(SendTestPage(drv, 20, 10, true, 0), kOk);
    // cancelled while the job runs (as by the status window): the next page is not printed
    g_trevnsrvdata.bPrintingCancelled = 1;
    EXPECT_EQ(SendTestPage(drv, 20, 10, true, 1).cancelled, 1u);
  }
  for (const char* q : {"rawq", "rawq2"}) {
    ASSERT_TRUE(JobsEnded(s.cupsd, q)) << q;
    const std::vector<KeptJob> jobs = Jobs(s.cupsd, q);
    ASSERT_EQ(jobs.size(), 1u) << q;
    EXPECT_EQ(jobs[0].state, int(IPP_JSTATE_CANCELED)) << q;
    // Each cancelled job keeps exactly the one document that was sent before the flag was set.
    EXPECT_EQ(jobs[0].docs.size(), 1u) << q;
  }
  EXPECT_TRUE(s.env.LogHas("printer_EndDoc(0): job 1 cancelled"));
}

// The whole way: trevnprint hands two pages to a real trevnsrv over the channel, the server
// writes them and prints them again on a queue of the private daemon.
TEST(RedirectThroughServer, TwoPagesTwoCopiesFromTrevnprint) {
  if (!PrivateCupsd::Installed()) GTEST_SKIP() << "cupsd or the CUPS filters are not installed";
  ServerEnv se;
  // The daemon's folders sit below the server environment's root, which Reachable opens to the
  // daemon's helpers.
  PrivateCupsd cupsd(Reachable(se.Env()) + "/cups", se.Env().InstallDir(), "", "FileDevice Yes\n");
  ASSERT_TRUE(cupsd.Running()) << cupsd.ErrorLog();
  const CommandResult add = RunCommand("lpadmin " + cupsd.H() + " -p rawq -E -v file:/dev/null 2>&1");
  ASSERT_EQ(add.status, 0) << add.output;
  // Set before trevnprint starts the server, so the server it starts gets CUPS_SERVER in its
  // environment.
  UseCupsServer server(cupsd.Port());  // the server started from here inherits it
  const std::string out = se.Env().Root() + "/out", dir = se.SettingsDir();
  WriteUtf16(dir + "/save.ini", "[save]\r\nfolder=" + out + "\r\n");
  WriteUtf16(dir + "/image.ini", "[image]\r\nfileformat=3\r\nimagecolor=3\r\npagetype=1\r\n");
  WriteUtf16(dir + "/printerredirection.ini",
             "[printerredirection]\r\nenable=1\r\ncopies=2\r\n[printer_1]\r\nenable=1\r\nname=rawq\r\n");
  std::string images;
  for (uint32_t p = 0; p < 2; ++p) {
    const std::string path = se.Env().Root() + "/page" + std::to_string(p) + ".ppm";
    // Two random 83 by 59 colour images, one per page, with different seeds.
    WritePnm(path, RandomImage(83, 59, true, p + 1));
    images += " " + path;
  }
  const CommandResult r = RunCommand(se.Env().InstallDir() + "/trevnprint --printer '" + se.Printer() +
                                     "' --docname report --dpi 150" + images);
  ASSERT_EQ(r.status, 0) << r.output;
  ASSERT_TRUE(JobsEnded(cupsd, "rawq"));
  const std::vector<KeptJob> jobs = Jobs(cupsd, "rawq");
  ASSERT_EQ(jobs.size(), 1u) << Trace(se.Env(), cupsd);
  // The copies=2 from printerredirection.ini reaches the job the server sends.
  EXPECT_EQ(jobs[0].copies, 2);
  const std::vector<Decoded> saved = SavedPages(out);
  ASSERT_EQ(saved.size(), 2u);
  ASSERT_EQ(jobs[0].docs.size(), 2u);
  for (size_t p = 0; p < 2; ++p) {
    ASSERT_TRUE(saved[p].ok && jobs[0].docs[p].ok);
    // Each kept document has the width of its source image, 83 pixels.
    EXPECT_EQ(jobs[0].docs[p].width, 83u);
    EXPECT_EQ(reader_Compare(saved[p].rgb, jobs[0].docs[p]).worst, 0) << "page " << p + 1;
  }
}
