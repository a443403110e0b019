/*
 * Tests the step that, at a job's end, starts a program or a built-in command from app.ini with
 * the job's macros filled in. Each case builds an AppJob, writes its settings files and runs a
 * whole job through JobDriver. The program is usually a recorder from AppTestEnv, whose starts are
 * read back one line each, every argument in angle brackets, as the expectations show. Expected
 * lines hold @OUT@ for the output folder, and WithOut replaces it before comparing. Other cases
 * check the log, the files left in the output folder and how long the job took.
 */
#include "delivery/runapp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "delivery/apptest.h"
#include "jobdriver.h"
#include "privatecupsd.h"
#include "server/dispatcher.h"

namespace fsys = std::filesystem;

namespace {

// The job's end runs app.ini's command line; the spooler of the test's own (none running).
struct AppJob : AppTestEnv {
  // Points CUPS_SERVER at a free local port with no spooler behind it, and CUPS_SERVERROOT into
  // the test's root, so print requests from built-in commands find no printer.
  AppJob() {
    setenv("CUPS_SERVER", ("127.0.0.1:" + std::to_string(FreePort())).c_str(), 1);
    setenv("CUPS_SERVERROOT", (env.Root() + "/cups").c_str(), 1);
  }
  // Removes both variables so later tests in the process do not inherit them.
  ~AppJob() {
    unsetenv("CUPS_SERVER");
    unsetenv("CUPS_SERVERROOT");
  }
  // app.ini [application] with the lines given (enableapp=1, waiting on and the default
  // application off unless they say otherwise), general.ini extras, one file per page.
  void Settings(const std::string& app, const std::string& general = "") const {
    const std::string dir = env.SettingsDir("Lum Quillet Fax");
    // Each call rewrites all four files, so a later Settings on the same AppJob fully replaces
    // app.ini and general.ini; NothingRunsForAShortNameOrACancelledJobOrWhenOff relies on this.
    WriteUtf16(dir + "/save.ini", "[save]\r\nfolder=" + out + "\r\n");
    WriteUtf16(dir + "/image.ini", "[image]\r\npagetype=1\r\n");
    WriteUtf16(dir + "/app.ini", "[application]\r\n" + WithDefaults(app, {"enableapp=1", "waitappcompletion=1", "rundefaultapp=0"}));
    WriteUtf16(dir + "/general.ini", "[general]\r\n" + general);
  }
  // Each page is a tiny 8x1 image with 4 bytes per line, and a cancelled flag at any step fails
  // the test. EndDoc's reply is returned because the program runs at the job's end.
  Reply Job(const std::u16string& docName = u"report", int pages = 1) const {
    JobDriver drv;
    EXPECT_EQ(drv.StartDoc(docName).cancelled, 0u);
    for (int i = 0; i < pages; ++i) EXPECT_EQ(drv.SendPage(8, 1, 4, false, {0x0F, 0xFF, 0xFF, 0xFF}).cancelled, 0u);
    return drv.EndDoc();
  }
  bool Logged(std::initializer_list<std::string> parts) const { return LogHasLineWith(env, parts); }
};

// The :: is needed because this vector overload hides the global one-string WithOut inside the
// unnamed namespace.
std::vector<std::string> WithOut(const std::vector<std::string>& lines, const std::string& out) {
  std::vector<std::string> r;
  for (const std::string& l : lines) r.push_back(::WithOut(l, out));
  return r;
}

}  // namespace

// Three pages give report.tif, report2.tif and report3.tif. The per-file macros start the program
// once per file, while [%file] and [%page] alone give one start with the first file and the page
// count, 3.
TEST(RunApp, MacrosOfTheCommandLineAndThePasses) {
  struct Case {
    const char* what;
    int pages;
    std::string parameters, general;
    std::vector<std::string> want;  // one line per start of the program
  } cases[] = {
      {"one file", 1, "[%file] [%filenoext] [%page] [%folder]", "",
       {"<@OUT@/report.tif><@OUT@/report><1><@OUT@>"}},
      {"[%allfiles]: one pass per file", 3, "[%allfiles]", "",
       {"<@OUT@/report.tif>", "<@OUT@/report2.tif>", "<@OUT@/report3.tif>"}},
      {"the other per-file macros", 3, "[%AllFileNames] [%allfilenamesnoext] [%allfilesnoext]", "",
       {"<report.tif><report><@OUT@/report>", "<report2.tif><report2><@OUT@/report2>",
        "<report3.tif><report3><@OUT@/report3>"}},
      {"[%file] only: one pass with the first file", 3, "[%file] [%page]", "", {"<@OUT@/report.tif><3>"}},
      {"file-name macros inside quoted arguments", 1, "--name=[%DocName] \"[%UDocName] [%Page]\"", "",
       {"<--name=report><REPORT 1>"}},
      {"a literal extension at the end is cut", 1, "/data/notes.txt", "", {"</data/notes>"}},
      {"a longer extension stays", 1, "/data/notes.json", "", {"</data/notes.json>"}},
      {"[%sentinel] with the sentinel file off", 1, "[%sentinel] x", "", {"<><x>"}},
      {"[%sentinel] with it on", 1, "[%sentinel] x", "sentinel=1\r\n", {"<@OUT@/sentinel.txt><x>"}},
      {"quoting", 1, "\"a b\" c\\\"d \"\"", "", {"<a b><c\"d><>"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AppJob t;
    const std::string prog = t.Recorder("rec");
    // name is the recorder's path and parameters the line under test; the general.ini extras
    // matter only to the [%sentinel] cases, where sentinel=1 turns the empty argument into the
    // sentinel file's path.
    t.Settings("name=" + prog + "\r\nparameters=" + c.parameters + "\r\n", c.general);
    EXPECT_EQ(t.Job(u"report", c.pages), kOk);
    EXPECT_EQ(t.Calls("rec"), WithOut(c.want, t.out));
  }
}

// Three jobs must start nothing: a three-letter name with the recorder only in parameters,
// enableapp=0, and a job cancelled before EndDoc. The calls are checked once at the end, so a
// start from any of them fails the test.
TEST(RunApp, NothingRunsForAShortNameOrACancelledJobOrWhenOff) {
  AppJob t;
  const std::string prog = t.Recorder("rec");
  t.Settings("name=abc\r\nparameters=" + prog + "\r\n");
  EXPECT_EQ(t.Job(), kOk);
  t.Settings("enableapp=0\r\nname=" + prog + "\r\n");
  EXPECT_EQ(t.Job(), kOk);
  t.Settings("name=" + prog + "\r\n");
  {
    // The driver goes out of scope without EndDoc; the cancel comes through the dispatcher after
    // one page.
    JobDriver drv;
    drv.StartDoc(u"report");
    drv.SendPage(8, 1, 4, false, {0x0F, 0xFF, 0xFF, 0xFF});
    dispatch_CancelJob(u"cancelled by the test");
  }
  EXPECT_TRUE(t.Calls("rec").empty());
}

// A name from a print job is data: whatever it holds, it reaches the program as exactly one
// argument, and no shell ever sees it.
TEST(RunApp, HostileDocumentNamesStayOneArgument) {
  struct Case {
    std::u16string name;
    std::string arg;  // as the job's files are named after it
  } cases[] = {
      {u"a\" \"b", "a_ _b"},
      {u"$(touch x)", "$(touch x)"},
      {u"; rm -rf ~", "; rm -rf ~"},
      {u"`touch y` & touch z", "`touch y` & touch z"},
      {u"' ; touch q '", "' ; touch q '"},
      {u"[%folder] [%allfiles] [%Date]", "[%folder] [%allfiles] [%Date]"},  // a name's macros are text
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    AppJob t;
    const std::string prog = t.Recorder("rec");
    // [%DocName] appears bare, inside the file path from [%allfiles], and quoted, and each must
    // arrive as the one argument arg. The double quote in the first name becomes _ there.
    t.Settings("name=" + prog + "\r\nparameters=[%DocName] [%allfiles] \"[%DocName]\"\r\n");
    EXPECT_EQ(t.Job(c.name, 1), kOk);
    EXPECT_EQ(t.Calls("rec"), std::vector<std::string>{"<" + c.arg + "><" + t.out + "/" + c.arg + ".tif><" + c.arg + ">"});
    // No file named x, y, z or q may appear in the output folder, the test root or the working
    // directory.
    for (const std::string& dir : {t.out, t.env.Root(), fsys::current_path().string()})
      for (const char* made : {"x", "y", "z", "q"}) EXPECT_FALSE(fsys::exists(dir + "/" + made)) << dir << "/" << made;
    // The home folder under the test root must survive the case whose name holds rm -rf ~.
    EXPECT_TRUE(fsys::exists(t.env.Root() + "/home"));
  }
}

// sleep's parameter is in milliseconds: 1500 must take at least 1.5 s, while 0, negative values
// and 30000 or more are skipped and bounded by 20 s instead of 60. Names that run straight on from
// the command word, such as sleep2000, are not taken as that command.
TEST(RunApp, BuiltInCommands) {
  struct Case {
    const char* what;
    std::string name, parameters;
    std::vector<std::string> gone, stay;  // files of the output folder afterwards
    std::string logged;                    // a line of the log holds this
    double atLeastSeconds = 0, belowSeconds = 60;
  } cases[] = {
      {"sleep pauses", "sleep", "1500", {}, {}, "run_userapp=(sleep 1500)", 1.5},
      {"sleep 0 does nothing", "sleep", "0", {}, {}, "run_userapp=(sleep 0)", 0, 20},
      {"a negative sleep does nothing", "sleep", "-5", {}, {}, "run_userapp=(sleep -5)", 0, 20},
      {"sleep 30000 and more does nothing", "sleep", "30000", {}, {}, "run_userapp=(sleep 30000)", 0, 20},
      {"without a blank it is a program", "sleep2000", "", {}, {}, "command_line=sleep2000"},
      {"deletefile with a bare name", "deletefile", "victim.txt", {"victim.txt"}, {"keep.txt"}, "run_userapp="},
      {"deletefile with a path", "deletefile", "@OUT@/keep.txt", {"keep.txt"}, {"victim.txt"}, "run_userapp="},
      {"deletefile leaves a folder", "deletefile", "sub", {}, {"sub", "victim.txt"}, "run_userapp="},
      {"ShellExecute: an unknown verb", "ShellExecute", "frobnicate, [%file]", {}, {}, "the verb frobnicate is not supported"},
      {"ShellExecute print without a printer", "ShellExecute", "print,[%file]", {}, {},
       "there is no default printer"},
      {"ShellExecute without a blank does nothing", "ShellExecuteNow", "x", {}, {}, "run_userapp=(ShellExecuteNow x)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AppJob t;
    // Every case starts with victim.txt, keep.txt and the folder sub in out, so each deletefile
    // case has both a target and a file that must survive.
    WriteText(t.out + "/victim.txt", "v");
    WriteText(t.out + "/keep.txt", "k");
    fsys::create_directories(t.out + "/sub");
    t.Settings("name=" + c.name + "\r\nparameters=" + WithOut(c.parameters, t.out) + "\r\n");
    // The whole job is timed because a built-in sleep runs within EndDoc.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(t.Job(), kOk);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(took, c.atLeastSeconds);
    EXPECT_LT(took, c.belowSeconds);
    for (const std::string& f : c.gone) EXPECT_FALSE(fsys::exists(t.out + "/" + f)) << f;
    for (const std::string& f : c.stay) EXPECT_TRUE(fsys::exists(t.out + "/" + f)) << f;
    // logged only has to be part of some log line; run_userapp= alone shows the command ran.
    EXPECT_TRUE(t.Logged({c.logged})) << c.logged;
  }
}

// "open" is the desktop's xdg-open, found through PATH: one request per file, each file as
// one argument, even with a comma in its name; the job does not wait for it.
TEST(RunApp, ShellExecuteOpenRunsXdgOpenPerFile) {
  AppJob t;
  t.Recorder("xdg-open");
  // The verb has blanks around its comma, [%allfiles] expands to two files whose names hold a
  // comma, and the text after the next comma reaches no call.
  t.Settings("name=ShellExecute\r\nparameters=open , [%allfiles], ignored\r\n");
  EXPECT_EQ(t.Job(u"a, b", 2), kOk);
  // The job does not wait for xdg-open, so the test waits for both calls; sorting removes their
  // start order.
  std::vector<std::string> calls = t.WaitCalls("xdg-open", 2);
  std::sort(calls.begin(), calls.end());
  EXPECT_EQ(calls, (std::vector<std::string>{"<" + t.out + "/a, b.tif>", "<" + t.out + "/a, b2.tif>"}));
  EXPECT_TRUE(t.Logged({"lpOperation=(open)"}));
}

// With rundefaultapp=1, xdg-open gets only the first of three files, and the recorder named in
// name never starts.
TEST(RunApp, DefaultApplicationOpensTheFirstFile) {
  AppJob t;
  const std::string prog = t.Recorder("rec");
  t.Recorder("xdg-open");
  t.Settings("rundefaultapp=1\r\nname=" + prog + "\r\nparameters=[%allfiles]\r\n");
  EXPECT_EQ(t.Job(u"report", 3), kOk);
  EXPECT_EQ(t.WaitCalls("xdg-open", 1), std::vector<std::string>{"<" + t.out + "/report.tif>"});
  EXPECT_TRUE(t.Logged({"defapp=(" + t.out + "/report.tif)"}));
  EXPECT_TRUE(t.Calls("rec").empty());  // name and parameters are not used
}

// Each program is a script that touches a marker after 0.3 or 8 seconds, so a marker that exists
// right after the job shows EndDoc waited. apptimeoutinterval=0 still waits to the end, 30 waits
// past 0.3 s, and 1 gives up long before 8 s.
TEST(RunApp, WaitingTimeOutsAndFailures) {
  struct Case {
    const char* what;
    std::string body, app;
    bool markerAfterJob;
    std::string logged;
  } cases[] = {
      {"waited for", "sleep 0.3; touch '@MARK@'", "apptimeoutinterval=0\r\n", true, "util_RunAppAndWait=("},
      {"waited for up to its time-out", "sleep 0.3; touch '@MARK@'", "apptimeoutinterval=30\r\n", true,
       "util_RunAppAndWait=("},
      {"outlives its time-out: logged, not waited for", "sleep 8; touch '@MARK@'", "apptimeoutinterval=1\r\n", false,
       "still running after 1 seconds, no longer waited for: command_line=@PROG@ @OUT@/report.tif"},
      {"not waited for at all", "sleep 8; touch '@MARK@'", "waitappcompletion=0\r\n", false, "util_RunAppAndWait=("},
      {"ends with an error code: logged", "exit 3", "", false, "ended with code 3: command_line=@PROG@ @OUT@/report.tif"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AppJob t;
    const std::string mark = t.env.Root() + "/marker";
    std::string body = c.body;
    // Replaces every @MARK@ with the marker path; 6 is the length of @MARK@.
    for (size_t at; (at = body.find("@MARK@")) != std::string::npos;) body.replace(at, 6, mark);
    const std::string prog = t.Program("app", body);
    t.Settings(c.app + "name=" + prog + "\r\nparameters=[%allfiles]\r\n");
    EXPECT_EQ(t.Job(), kOk);
    EXPECT_EQ(fsys::exists(mark), c.markerAfterJob);
    std::string logged = WithOut(c.logged, t.out);
    // @PROG@ is replaced only after WithOut, since the program's path is known only inside the
    // case.
    for (size_t at; (at = logged.find("@PROG@")) != std::string::npos;) logged.replace(at, 6, prog);
    EXPECT_TRUE(t.Logged({logged})) << logged;
  }
}

// A missing program under bin cannot start: the error is logged with the first file's command
// line, no pass for report2.tif follows, and the job still ends with kOk.
TEST(RunApp, AProgramThatCannotStartEndsThePasses) {
  AppJob t;
  t.Settings("name=" + t.bin + "/missing\r\nparameters=[%allfiles]\r\n");
  EXPECT_EQ(t.Job(u"report", 3), kOk);
  EXPECT_TRUE(t.Logged({"util_RunAppAndWait error"})) << t.LogText();
  EXPECT_TRUE(t.Logged({"command_line=" + t.bin + "/missing " + t.out + "/report.tif"}));
  EXPECT_FALSE(t.Logged({"command_line=" + t.bin + "/missing " + t.out + "/report2.tif"}));
}
