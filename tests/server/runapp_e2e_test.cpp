// The end of a job through the real server: app.ini's program started once per file, waited
// for up to its time-out; the desktop's application (xdg-open, replaced through PATH by a
// recording program) for the first file; and files printed on a real CUPS destination of a
// private cupsd, whose default printer a job changes and sets back.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "delivery/apptest.h"
#include "delivery/runapp.h"
#include "platform/cups.h"
#include "privatecupsd.h"
#include "serverenv.h"

namespace fsys = std::filesystem;

namespace {

struct AppServer : AppTestEnv {
  ServerEnv se;
  std::string out = se.Env().Root() + "/out";
  AppServer() { fsys::create_directories(out); }
  std::string ServerLog() {
    std::string all;
    for (const std::string& l : se.Env().LogLines()) all += l + "\n";
    return all;
  }
  void Settings(const std::string& app) {
    const std::string dir = se.SettingsDir();
    WriteUtf16(dir + "/save.ini", "[save]\r\nfolder=" + out + "\r\n");
    WriteUtf16(dir + "/image.ini", "[image]\r\npagetype=1\r\n");
    WriteUtf16(dir + "/app.ini", "[application]\r\n" + WithDefaults(app, {"enableapp=1", "rundefaultapp=0"}));
  }
  // Three pages through trevnprint, which starts the server with this environment.
  CommandResult Print(const std::string& envPrefix = "") {
    return RunCommand(envPrefix + "PATH='" + bin + "':\"$PATH\" " + se.Env().InstallDir() + "/trevnprint --printer '" +
                      se.Printer() + "' --docname report --sample --mono --dpi 40");
  }
};

}  // namespace

TEST(RunAppThroughServer, ProgramOncePerFileWaitedForUpToItsTimeOut) {
  AppServer s;
  const std::string rec = s.Recorder("rec");
  s.Settings("name=" + rec + "\r\nparameters=--file \"[%allfiles]\"\r\nwaitappcompletion=1\r\napptimeoutinterval=10\r\n");
  CommandResult r = s.Print();
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(s.Calls("rec"), (std::vector<std::string>{"<--file><" + s.out + "/report.tif>",
                                                       "<--file><" + s.out + "/report2.tif>",
                                                       "<--file><" + s.out + "/report3.tif>"}));

  // a program that outlives its time-out: logged with its command line, the job goes on (the
  // job's file takes a new name beside the first job's)
  const std::string mark = s.se.Env().Root() + "/marker";
  const std::string slow = s.Program("slow", "sleep 8; touch '" + mark + "'");
  s.Settings("name=" + slow + "\r\nparameters=[%file]\r\nwaitappcompletion=1\r\napptimeoutinterval=1\r\n");
  r = s.Print();
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_FALSE(fsys::exists(mark));
  EXPECT_TRUE(LogHasLineWith(s.se.Env(), {"still running after 1 seconds", "command_line=" + slow + " \"" + s.out + "/report (1).tif\""}))
      << s.ServerLog();
}

TEST(RunAppThroughServer, DefaultApplicationThroughXdgOpen) {
  AppServer s;
  s.Recorder("xdg-open");
  s.Settings("rundefaultapp=1\r\n");
  const CommandResult r = s.Print();
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(s.WaitCalls("xdg-open", 1), std::vector<std::string>{"<" + s.out + "/report.tif>"});
}

TEST(RunAppThroughCups, PrintVerbAndDefaultPrinter) {
  if (!PrivateCupsd::Installed()) GTEST_SKIP() << "cupsd or the CUPS filters (cups, cups-filters) are not installed";
  AppServer s;
  const std::string root = s.se.Env().Root();
  PrivateCupsd cupsd(root + "/cups", s.se.Env().InstallDir());
  ASSERT_TRUE(cupsd.Running()) << cupsd.ErrorLog();
  // a backend that keeps each job's bytes in the file its device URI names (mode 0700: cupsd
  // runs it as root)
  const std::string backend = root + "/cups/bin/backend/keep";
  WriteText(backend, "#!/bin/sh\n[ $# -eq 0 ] && { echo 'direct keep \"Unknown\" \"Keeps jobs\"'; exit 0; }\n"
                     "out=\"${DEVICE_URI#keep:}\"\nif [ -n \"$6\" ]; then cat \"$6\" > \"$out\"; else cat > \"$out\"; fi\n");
  chmod(backend.c_str(), 0700);
  for (const char* q : {"first", "second"}) {
    const CommandResult r = RunCommand("lpadmin " + cupsd.H() + " -p " + q + " -E -v keep:" + root + "/" + q + ".prn -m raw");
    ASSERT_EQ(r.status, 0) << r.output;
  }
  ASSERT_EQ(RunCommand("lpadmin " + cupsd.H() + " -d first").status, 0);
  // the user's choices (lpoptions) stay in the test's folders
  const std::string client = "CUPS_SERVER=" + cupsd.Address() + " CUPS_SERVERROOT='" + root + "/client' ";
  fsys::create_directories(root + "/client");
  setenv("CUPS_SERVER", cupsd.Address().c_str(), 1);
  setenv("CUPS_SERVERROOT", (root + "/client").c_str(), 1);
  EXPECT_EQ(spool_DefaultDestination(), u"first");

  // the built-in command changes the user's default, and the end of the run sets it back
  EXPECT_TRUE(run_SpecialCommand({u"setdefprinter", u"second"}, 0));
  EXPECT_EQ(spool_DefaultDestination(), u"second");
  EXPECT_TRUE(run_SpecialCommand({u"setdefprinter", u"nosuchprinter"}, 0));
  EXPECT_EQ(spool_DefaultDestination(), u"second");
  run_RestoreDefaultPrinter();
  EXPECT_EQ(spool_DefaultDestination(), u"first");

  // a job's "setdefprinter" is undone when its command run ends
  s.Settings("name=setdefprinter\r\nparameters=second\r\n");
  CommandResult r = s.Print(client);
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(LogHasLineWith(s.se.Env(), {"run_userapp=(setdefprinter second)"}));
  EXPECT_EQ(spool_DefaultDestination(), u"first");

  // "print" prints each file on the user's default printer
  s.Settings("name=ShellExecute\r\nparameters=print,[%allfiles]\r\n");
  r = s.Print(client);
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(WaitOutput("lpstat " + cupsd.H() + " -W completed -o first", "first-3", 60)) << cupsd.ErrorLog();
  const std::vector<uint8_t> printed = ReadBytes(root + "/first.prn");
  // the setdefprinter job's files came first: this job's files take new names
  const std::vector<uint8_t> last = ReadBytes(s.out + "/report3 (1).tif");
  EXPECT_FALSE(last.empty());
  EXPECT_EQ(printed, last) << s.ServerLog() << cupsd.ErrorLog();  // the device holds the last job
  EXPECT_FALSE(fsys::exists(root + "/second.prn"));
  unsetenv("CUPS_SERVER");
  unsetenv("CUPS_SERVERROOT");
}
