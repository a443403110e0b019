#include "delivery/runapp.h"

#include <mutex>
#include <system_error>
#include <thread>

#include "common/str.h"
#include "delivery/sentinel.h"
#include "job/jobdata.h"
#include "output/docname.h"
#include "output/filelist.h"
#include "output/naming.h"
#include "platform/clock.h"
#include "platform/cups.h"
#include "platform/fs.h"
#include "platform/spawn.h"
#include "settings/log.h"
#include "settings/printerconfig.h"
#include "ui/statuswnd.h"

namespace {

constexpr uint32_t SLEEP_LIMIT_MS = 30000;  // "sleep" pauses less than this

// One command run's saved default printer.
struct RunState {
  Text260 szSavedDefaultPrinter{};
  bool bSavedDefaultKnown = false;
  bool bRestoreDefaultPrinter = false;
};
RunState g_run;

// What run_DefaultApp opens: copied when the job ends, as it runs on another thread, maybe
// after the next job began.
struct DefaultAppRequest {
  std::mutex lock;
  std::u16string strFile, strFolder;
};
DefaultAppRequest g_defapp;
void (*g_postDefaultApp)() = nullptr;

const PrinterConfig& Cfg() { return g_printercfg; }

bool Cancelled() { return g_trevnsrvdata.bPrintingCancelled != 0; }

// The output folder without its trailing separator.
std::u16string Folder() {
  std::u16string f(Cfg().szHistFolder);
  while (f.size() > 1 && f.back() == u'/') f.pop_back();
  return f;
}

// Entry i of the job's FileList as a full path, as it is after the end of the job.
std::u16string FilePath(size_t i) {
  if (i >= filelist_Count(&g_filelist)) return {};
  return regexfn_ResolveName(filelist_FullPath(&g_filelist, i, Cfg().szHistFolder));
}

std::u16string NoExtension(std::u16string_view path) { return std::u16string(fname_SplitExtension(path).stem); }

// The naming macros of text (no extension cut), the single-file macros and, for a FileList
// entry, the per-file macros, in one pass: no value is read for macros again.
std::u16string ExpandAll(std::u16string_view text, size_t entry, bool withIndex) {
  const std::u16string first = FilePath(0), page = str_Sprintf(u"%u", g_trevnsrvdata.dwPageCount);
  const std::u16string firstNoExt = NoExtension(first), sentinel = sentinel_GetPath(), folder = Folder();
  const bool perFile = entry != RUN_NO_FILE;
  const std::u16string path = perFile ? FilePath(entry) : std::u16string();
  const std::u16string name(fs_BaseName(path)), index = str_Sprintf(u"%u", unsigned(entry + 1));
  const std::u16string pathNoExt = NoExtension(path), nameNoExt = NoExtension(name);
  const FnameValue values[] = {
      {u"[%file]", first},
      {u"[%filenoext]", firstNoExt},
      {u"[%page]", page},
      {u"[%sentinel]", sentinel},
      {u"[%folder]", folder},
      {u"[%allfilesindex]", withIndex ? std::u16string_view(index) : std::u16string_view()},
      {u"[%allfiles]", path},
      {u"[%allfilenames]", name},
      {u"[%allfilesnoext]", pathNoExt},
      {u"[%allfilenamesnoext]", nameNoExt},
  };
  // without an entry only the single-file macros; without the index it stays as written
  size_t n = perFile ? std::size(values) : 5;
  const FnameValue* v = values;
  std::vector<FnameValue> chosen;
  if (perFile && !withIndex) {
    for (const FnameValue& x : values)
      if (x.macro != u"[%allfilesindex]") chosen.push_back(x);
    v = chosen.data();
    n = chosen.size();
  }
  Text260 in, out;
  str_Copy(in, text);
  fname_ExpandText(&g_sheetdata, in, out, g_sheetdata.strSrcDocName, int32_t(g_trevnsrvdata.dwPageCount), true, v, n);
  return out;
}

// A text without a literal final dot and three characters, as the naming step cuts them.
std::u16string_view CutLiteralExtension(std::u16string_view s) {
  return s.size() > 4 && s[s.size() - 4] == u'.' ? s.substr(0, s.size() - 4) : s;
}

// The configured command line before expansion: "name  parameters". For a program a literal
// extension at its end is cut, as the naming step cuts one; a built-in command keeps it, so
// that it acts on the file it names.
std::vector<std::u16string> TemplateArgs(bool cutExtension) {
  std::u16string line(Cfg().szRunAppName);
  line += u"  ";
  line += Cfg().szRunAppPara;
  return spawn_SplitCommandLine(cutExtension ? CutLiteralExtension(line) : std::u16string_view(line));
}

std::u16string Expand(std::u16string_view text, size_t pass) { return ExpandAll(text, pass, false); }

std::u16string Join(const std::vector<std::u16string>& args, size_t from) {
  std::u16string s;
  for (size_t i = from; i < args.size(); ++i) s += (i > from ? u" " : u"") + args[i];
  return s;
}

// Asks the desktop to open a file (xdg-open in the user's session), without waiting.
bool OpenWithDesktop(std::u16string_view target, const std::u16string& folder) {
  SpawnOptions opt;
  opt.bDetach = true;
  opt.bCloseDescriptors = true;
  opt.workDir = folder;
  if (!fs_DirExists(opt.workDir)) opt.workDir.clear();
  const std::vector<std::u16string> argv = {u"xdg-open", std::u16string(target)};
  if (spawn_Start(argv, opt, nullptr)) return true;
  log_Srv(u"xdg-open cannot be started for %s", target);
  return false;
}

// Performs a verb on a file as the desktop's shell would: "open" opens it, "print" prints it
// on the user's default printer; other verbs are not known here.
void ShellVerb(std::u16string_view verb, std::u16string_view target) {
  if (verb.empty() || str_CompareNoCase(verb, u"open") == 0) {
    OpenWithDesktop(target, Folder());
  } else if (str_CompareNoCase(verb, u"print") == 0) {
    std::string why;
    if (!spool_PrintFile(u"", target, fs_BaseName(target), &why))
      log_Srv(u"cannot print %s: %s", target, why);
  } else {
    log_Srv(u"the verb %s is not supported on this system: ignored", verb);
  }
}

void SaveDefaultPrinter() {
  if (g_run.bSavedDefaultKnown) return;
  str_Copy(g_run.szSavedDefaultPrinter, spool_DefaultDestination());
  g_run.bSavedDefaultKnown = true;
}

void ShellExecuteCommand(const std::vector<std::u16string>& tmplArgs, size_t pass) {
  // split at the commas of the line as written, so that a comma in a file name stays in it
  const std::u16string rest = Join(tmplArgs, 1);
  const size_t c1 = rest.find(u',');
  const std::u16string_view all(rest);
  const std::u16string_view verbT = all.substr(0, c1);
  std::u16string_view targetT;
  if (c1 != std::u16string_view::npos) targetT = all.substr(c1 + 1, all.find(u',', c1 + 1) - c1 - 1);
  const std::u16string verb(str_TrimView(Expand(str_TrimView(verbT), pass)));
  const std::u16string target(str_TrimView(Expand(str_TrimView(targetT), pass)));
  log_Srv(u"run_IsCustomApp_ShellExecute:");
  log_Srv(u"lpOperation=(%s)", verb);
  log_Srv(u"szShellExecute=(%s)", target);
  ShellVerb(verb, target);
}

bool IsBuiltIn(const std::vector<std::u16string>& tmpl, size_t pass) {
  if (tmpl.empty()) return false;
  const std::u16string word = Expand(tmpl[0], pass);
  if (word.starts_with(u"ShellExecute")) return true;
  return tmpl.size() >= 2 && (word == u"sleep" || word == u"deletefile" || word == u"setdefprinter");
}

void RunPasses() {
  const std::vector<std::u16string> whole = TemplateArgs(false), cut = TemplateArgs(true);
  if (whole.empty()) return;
  const std::u16string_view name(Cfg().szRunAppName), para(Cfg().szRunAppPara);
  const size_t passes = run_HasAllFilesMacro(name) || run_HasAllFilesMacro(para) ? filelist_Count(&g_filelist) : 1;
  for (size_t i = 0; i < passes; ++i) {
    if (Cancelled()) return;
    const bool builtIn = IsBuiltIn(whole, i);
    std::vector<std::u16string> args;
    for (const std::u16string& a : builtIn ? whole : cut) args.push_back(Expand(a, i));
    if (args.empty() || str_TrimView(args[0]).empty()) return;
    log_Srv(u"run_userapp=(%s)", run_DisplayCommand(args));
    if (Cancelled()) return;
    if (builtIn) {
      run_SpecialCommand(whole, i);
      continue;
    }
    if (!util_RunAppAndWait(args, &Cfg())) return;
  }
}

}  // namespace

std::u16string run_ExpandAppMacros(std::u16string_view text, size_t entry) {
  return ExpandAll(CutLiteralExtension(text), entry, true);
}

bool run_HasAllFilesMacro(std::u16string_view text) {
  for (std::u16string_view m : {u"[%allfiles]", u"[%allfilesnoext]", u"[%allfilenames]", u"[%allfilenamesnoext]"})
    if (str_FindNoCase(text, m) != std::u16string_view::npos) return true;
  return false;
}

std::u16string run_DisplayCommand(const std::vector<std::u16string>& args) {
  std::u16string s;
  for (const std::u16string& a : args) {
    if (!s.empty()) s += u' ';
    if (!a.empty() && a.find_first_of(u" \t\"") == std::u16string::npos) {
      s += a;
      continue;
    }
    s += u'"';
    for (char16_t c : a) {
      if (c == u'"') s += u'\\';
      s += c;
    }
    s += u'"';
  }
  return s;
}

bool run_SpecialCommand(const std::vector<std::u16string>& tmplArgs, size_t pass) {
  if (tmplArgs.empty()) return false;
  const std::u16string word = Expand(tmplArgs[0], pass);
  const bool hasArgument = tmplArgs.size() >= 2;
  auto argument = [&] {
    std::vector<std::u16string> rest;
    for (size_t k = 1; k < tmplArgs.size(); ++k) rest.push_back(Expand(tmplArgs[k], pass));
    return std::u16string(str_TrimView(Join(rest, 0)));
  };
  if (word == u"sleep" && hasArgument) {
    const std::u16string arg = argument();
    size_t pos = 0;
    int64_t ms = 0;
    if (str_ParseInt(arg, pos, ms, SI_BLANKS) && ms > 0 && ms < SLEEP_LIMIT_MS) clk_SleepMs(uint32_t(ms));
    return true;
  }
  if (word == u"deletefile" && hasArgument) {
    std::u16string path = argument();
    if (path.find(u'/') == std::u16string::npos) path = Folder() + u"/" + path;
    if (fs_FileExists(path)) fs_DeleteFile(path);
    return true;
  }
  if (word == u"setdefprinter" && hasArgument) {
    const std::u16string printer = argument();
    if (!printer.empty()) {
      SaveDefaultPrinter();
      g_run.bRestoreDefaultPrinter = true;
      if (!spool_SetDefaultDestination(printer)) log_Srv(u"setdefprinter: %s cannot be made the default printer", printer);
    }
    return true;
  }
  if (word.starts_with(u"ShellExecute")) {
    if (word == u"ShellExecute" && hasArgument) ShellExecuteCommand(tmplArgs, pass);
    return true;
  }
  return false;
}

bool util_RunAppAndWait(const std::vector<std::u16string>& args, const PrinterConfig* cfg) {
  const std::u16string line = run_DisplayCommand(args);
  log_Srv(u"util_RunAppAndWait=(%s)", line);
  SpawnOptions opt;
  opt.bNullStdio = true;
  opt.bCloseDescriptors = true;  // the server's files, sockets and locks stay its own
  int pid = 0;
  if (!spawn_Start(args, opt, &pid)) {
    log_Srv(u"util_RunAppAndWait error");
    log_Srv(u"command_line=%s", line);
    return false;
  }
  if (cfg->bWaitApplication != 1) {
    spawn_Release(pid);
    return true;
  }
  const int64_t limit = cfg->bAppWaitTimeout == 0 ? -1 : int64_t(cfg->bAppWaitTimeout) * 1000;
  int code = 0;
  if (!spawn_Wait(pid, limit, &code)) {
    // it goes on running; the job does not wait for it any longer
    log_Srv(u"util_RunAppAndWait: still running after %u seconds, no longer waited for: command_line=%s",
            cfg->bAppWaitTimeout, line);
    spawn_Release(pid);
  } else if (code != 0) {
    log_Srv(u"util_RunAppAndWait: ended with code %d: command_line=%s", code, line);
  }
  return true;
}

void run_RestoreDefaultPrinter() {
  if (g_run.bRestoreDefaultPrinter) {
    if (!spool_SetDefaultDestination(g_run.szSavedDefaultPrinter))
      log_Srv(u"the default printer cannot be set back to %s", g_run.szSavedDefaultPrinter);
  }
  g_run.bRestoreDefaultPrinter = false;
  g_run.bSavedDefaultKnown = false;
  g_run.szSavedDefaultPrinter[0] = 0;
}

void run_userapp() {
  log_Srv(u"run_userapp:");
  log_Srv(u"szRunAppName=(%s)", Cfg().szRunAppName);
  log_Srv(u"szRunAppPara=(%s)", Cfg().szRunAppPara);
  RunPasses();
}

void run_DefaultApp() {
  std::u16string file, folder;
  {
    std::lock_guard<std::mutex> hold(g_defapp.lock);
    file = g_defapp.strFile;
    folder = g_defapp.strFolder;
  }
  log_Srv(u"defapp=(%s)", file);
  if (!file.empty()) OpenWithDesktop(file, folder);
}

void run_SetDefaultAppRequest(void (*post)()) { g_postDefaultApp = post; }

void run_AfterPrinting(bool cancelled) {
  const PrinterConfig& cfg = Cfg();
  if (cfg.bUseRunAppOpt != 1 || cancelled || Cancelled()) return;
  g_run = RunState{};
  sts_ShowProgress(str_Sprintf(u"Loading %s...", FilePath(0)).c_str());
  if (cfg.bLaunchDefaultApp == 1) {
    {
      std::lock_guard<std::mutex> hold(g_defapp.lock);
      g_defapp.strFile = FilePath(0);
      g_defapp.strFolder = Folder();
    }
    if (g_postDefaultApp)
      g_postDefaultApp();
    else
      run_DefaultApp();
    return;
  }
  if (str_Len(cfg.szRunAppName) > 3) {
    // its own thread, as the job's thread only waits for it
    try {
      std::thread worker(run_userapp);
      worker.join();
    } catch (const std::system_error&) {
      run_userapp();
    }
  }
  run_RestoreDefaultPrinter();
}

const JobHooks runapp_JobHooks = {
    .szName = u"Application launch",
    .isWanted = [](const PrinterConfig* cfg) { return cfg->bUseRunAppOpt == 1; },
    .endDoc = run_AfterPrinting,
};
