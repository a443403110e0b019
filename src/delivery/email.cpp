/*
 * Handles the end of a print job: it can e-mail the job's output files through an external mail
 * sender program, and it can pack the files into a ZIP archive. email_Send resets the module state
 * and selects attachments. That step reads email.ini and may pack the files into an archive, then
 * expands the subject and runs the sender. email_RunSender serializes the settings into a shared
 * block with email_BuildBlock, starts the sender with the block's descriptor, polls it and reads
 * back the result text, where empty means sent. email_AfterSend deletes files only after a send
 * with an empty result. job_Archive separately packs every job file, and it deletes the originals
 * only after it has checked the archive's entries by name and size.
 */
#include "delivery/email.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "common/str.h"
#include "job/jobdata.h"
#include "output/docname.h"
#include "output/filelist.h"
#include "output/naming.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/proc.h"
#include "platform/sharedblock.h"
#include "platform/spawn.h"
#include "platform/ziparchive.h"
#include "settings/ini.h"
#include "settings/log.h"
#include "settings/printerconfig.h"
#include "ui/statuswnd.h"

namespace {

// Every key that emailcfg_Read, email_SelectAttachments and emailcfg_Write use in email.ini is in
// this one section.
constexpr const char16_t* kSection = u"email";
// Scales the "maxsize" setting from megabytes to bytes: maxsize 5 gives 5 * 1048576 = 5242880
// bytes.
constexpr uint64_t kMegabyte = 1048576;

const PrinterConfig& Cfg() { return g_printercfg; }
// Polled during archiving, attachment waits and the sender wait, so a cancel takes effect at the
// next check.
bool Cancelled() { return g_trevnsrvdata.bPrintingCancelled != 0; }

std::u16string_view OutputFolder() { return Cfg().szHistFolder; }

size_t FileCount() { return filelist_Count(&g_filelist); }

// A file of the job by its full path, as it is after the end of the job.
std::u16string JobFile(size_t i) {
  return regexfn_ResolveName(filelist_FullPath(&g_filelist, i, OutputFolder()));
}

// The job appends its pages to a file that was there before: that file is never deleted.
bool AppendsToExistingFile() {
  // Both deletion paths (email_AfterSend and job_Archive) test this before they remove any job
  // file.
  return Cfg().nFilePageType == 2 && (Cfg().FileFormat == FF_TIFF || Cfg().FileFormat == FF_PDF);
}

// The first file's path with its extension replaced by ".zip", or a free variant of it.
std::u16string ArchivePathFor(const std::u16string& first) {
  const std::u16string_view name = fs_BaseName(first);
  // The dot is searched in the base name only, so a dot in a folder name is never taken:
  // "/out/a.b/scan.pdf" has base "scan.pdf", dot 4, so 8 - 4 = 4 units are cut and the result is
  // "/out/a.b/scan.zip".
  const size_t dot = name.rfind(u'.');
  // A name without a dot keeps its whole path and just gets ".zip" appended.
  std::u16string path = dot == std::u16string_view::npos ? first : first.substr(0, first.size() - (name.size() - dot));
  path += u".zip";
  // An existing archive is not overwritten: fname_MakeUniqueName works on fixed Text260 buffers,
  // so the path goes through them.
  if (fs_FileExists(path)) {
    Text260 in, out;
    str_Copy(in, path);
    fname_MakeUniqueName(in, out);
    path = out;
  }
  return path;
}

// Status texts of the e-mail step: in the status window and the log.
void Status(const char16_t* text) {
  log_Srv(u"email: %s", text);
  sts_ShowProgress(text);
}

// The sending line, shown again as the mail sender starts.
std::u16string SendingText(const EmailBlock& b) { return str_Sprintf(u"Sending e-mail to %s...", b.to); }

// A mail sender's error stays in the status window for 8 seconds, less when the job is
// cancelled meanwhile.
void ShowSendError(const char16_t* result) {
  // Without a status window there is nothing to show, so the job does not wait at all.
  if (!sts_IsOpen()) return;
  log_Srv(u"Waiting for 8 seconds...");
  sts_ShowProgress(result);
  // Sleeping in one-second steps lets a cancel end the wait within about a second instead of after
  // the full 8.
  for (int i = 0; i < 8 && !Cancelled(); ++i) clk_SleepMs(1000);
}

// Only a file that could not be deleted and still exists is logged, so a file already gone stays
// silent; why prefixes each log line.
void DeleteJobFiles(const char16_t* why) {
  for (size_t i = 0; i < FileCount(); ++i) {
    const std::u16string path = JobFile(i);
    if (!fs_DeleteFile(path) && fs_FileExists(path)) log_Srv(u"%s: cannot delete %s", why, path);
  }
}

template <size_t N>
void SetText(char16_t (&field)[N], const IniFile& ini, const char16_t* key) {
  str_Copy(field, str_TrimView(ini_GetString(ini, kSection, key, u"")));
}

uint32_t GetInt(const IniFile& ini, const char16_t* key, int32_t def) {
  // Negative ini values wrap to large unsigned numbers, which the range repairs in emailcfg_Read
  // then catch: method -1 becomes 4294967295, which is > 2, so it is set to EMAIL_DIRECT.
  return uint32_t(ini_GetInt(ini, kSection, key, def));
}

std::u16string Utf16Le(const uint8_t* p, size_t n, bool bigEndian) {
  std::u16string s;
  s.reserve(n / 2);
  // Bytes are taken in pairs in the given order, and an odd trailing byte is dropped: 41 00
  // little-endian and 00 41 big-endian both give u'A'.
  for (size_t i = 0; i + 1 < n; i += 2)
    s += bigEndian ? char16_t(p[i] << 8 | p[i + 1]) : char16_t(p[i] | p[i + 1] << 8);
  return s;
}

uint32_t SenderBoundSeconds() {
  const std::u16string v = proc_Env("TREVN_MAIL_TIMEOUT");
  int64_t n = 0;
  // The environment value is used only when it parses as a whole number with 0 < n < 86400; "0",
  // "90000" or text fall back to EMAIL_SENDER_BOUND_SECONDS.
  if (!v.empty() && str_ParseWholeInt(v, n, 0) && n > 0 && n < 86400) return uint32_t(n);
  return EMAIL_SENDER_BOUND_SECONDS;
}

// Module state, reset when a document starts and at both the start and the end of email_Send;
// bActive is set only after attachments were selected.
struct EmailState {
  EmailConfig cfg;
  bool bActive = false;
};
EmailState g_email;

}  // namespace

std::u16string emailcfg_DecodeBody(const uint8_t* data, size_t len) {
  // The byte-order mark is skipped before decoding; input without any of the three marks is taken
  // as ANSI text.
  if (len > 2 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF)
    return str_FromUtf8(std::string_view(reinterpret_cast<const char*>(data) + 3, len - 3));
  if (len > 2 && data[0] == 0xFF && data[1] == 0xFE) return Utf16Le(data + 2, len - 2, false);
  if (len > 2 && data[0] == 0xFE && data[1] == 0xFF) return Utf16Le(data + 2, len - 2, true);
  return str_FromAnsi(std::string_view(reinterpret_cast<const char*>(data), len));
}

bool emailcfg_Read(const char16_t* printerName, size_t extra, EmailConfig* cfg) {
  *cfg = EmailConfig{};
  cfg->cbExtra = extra;
  const std::u16string bodyPath = cfg_GetSettingsPath(printerName, EMAIL_BODY_FILE);
  std::vector<uint8_t> body;
  bool tooLarge = false;
  if (!bodyPath.empty() && fs_FileExists(bodyPath)) {
    // The read is capped at EMAIL_BODY_MAX_BYTES; on failure bHasBody stays false and
    // email_BuildBlock reserves no body area.
    if (fs_ReadFile(bodyPath, body, EMAIL_BODY_MAX_BYTES, &tooLarge)) {
      cfg->bHasBody = true;
      // The raw byte count, not the decoded length, sizes the body area in email_BuildBlock.
      cfg->cbBodyFile = body.size();
      cfg->strBody = emailcfg_DecodeBody(body.data(), body.size());
    } else {
      log_Srv(u"email: %s cannot be read%s: no body text", bodyPath, tooLarge ? u" (too large)" : u"");
    }
  }
  EmailBlock& b = cfg->fixed;
  const std::u16string iniPath = cfg_GetSettingsPath(printerName, EMAIL_INI);
  // An empty settings path gives an empty IniFile, so every key takes the default written in its
  // call below.
  const IniFile ini = iniPath.empty() ? IniFile{} : ini_Load(iniPath);
  b.enable = GetInt(ini, u"enable", 0);
  b.method = GetInt(ini, u"method", 0);
  b.port = GetInt(ini, u"port", 25);
  SetText(b.from, ini, u"from");
  SetText(b.to, ini, u"to");
  SetText(b.cc, ini, u"cc");
  SetText(b.bcc, ini, u"bcc");
  SetText(b.displayname, ini, u"displayname");
  SetText(b.servername, ini, u"servername");
  SetText(b.username, ini, u"username");
  // The ini holds the password in encoded form; emailcfg_Write encodes it again on the way back.
  str_Copy(b.password, cfg_DecodePassword(str_TrimView(ini_GetString(ini, kSection, u"password", u""))));
  SetText(b.profile, ini, u"profile");
  b.priority = GetInt(ini, u"priority", 0);
  b.ssl = GetInt(ini, u"ssl", 0);
  b.auth = GetInt(ini, u"auth", 2);
  b.mime = GetInt(ini, u"mime", 1);
  b.html = GetInt(ini, u"html", 0);
  b.encoding = GetInt(ini, u"encoding", int32_t(EMAIL_CHARSET_DEFAULT));
  SetText(b.subject, ini, u"subject");
  b.autoconnect = GetInt(ini, u"autoconnect", 0);
  SetText(cfg->szAttach, ini, u"attach");
  b.zip = GetInt(ini, u"zip", 1);
  b.maxsize = GetInt(ini, u"maxsize", 5);
  b.maxfiles = GetInt(ini, u"maxfiles", 100);
  b.deletefiles = GetInt(ini, u"deletefiles", 0);
  b.mxautosettings = GetInt(ini, u"mxautosettings", 1);
  b.interactive = GetInt(ini, u"interactive", 0);
  b.sharedsession = GetInt(ini, u"sharedsession", 1);
  b.resolve = GetInt(ini, u"resolve", 0);
  // repairs, in their order
  if (b.method > 2) b.method = EMAIL_DIRECT;
  if (b.priority > 3) b.priority = 0;
  if (b.auth > 4) b.auth = 2;
  // Compared as int32_t: a stored maxsize of 12 becomes 10.
  if (int32_t(b.maxsize) > 10) b.maxsize = 10;
  // With the direct method and automatic settings, port, ssl and auth from the file are overridden
  // whatever they say.
  if (b.method == EMAIL_DIRECT && b.mxautosettings != 0) {
    b.port = 25;
    b.ssl = 0;
    b.auth = 0;
  }
  if (int32_t(b.encoding) > 22) b.encoding = 22;
  if (int32_t(b.maxfiles) > 500) b.maxfiles = 500;
  return true;
}

bool emailcfg_Write(const char16_t* printerName, const EmailConfig& cfg, const std::u16string* body) {
  bool ok = true;
  const std::u16string bodyPath = cfg_GetSettingsPath(printerName, EMAIL_BODY_FILE);
  // The body file is handled first; its outcome is kept in ok, but email.ini is still written, and
  // ok joins the result at the end.
  if (bodyPath.empty()) return false;
  if (body) {
    // The file starts with the FF FE mark, then each unit is written low byte first: u'é' (0x00E9)
    // gives E9 00.
    std::string bytes = "\xFF\xFE";
    bytes.reserve(2 + body->size() * 2);
    for (char16_t c : *body) {
      bytes += char(c & 0xFF);
      bytes += char(c >> 8);
    }
    ok = fs_WriteFileAtomic(bodyPath, bytes.data(), bytes.size());
  } else if (fs_FileExists(bodyPath)) {
    ok = fs_DeleteFile(bodyPath);
  }
  const EmailBlock& b = cfg.fixed;
  // Values are printed signed, so a wrapped uint32_t such as 4294967295 is written back as -1.
  auto num = [](uint32_t v) { return str_Sprintf(u"%d", int32_t(v)); };
  // Each text field is copied up to its terminator within EMAIL_TEXT_UNITS; subject has its own
  // bound, EMAIL_SUBJECT_UNITS.
  auto text = [](const char16_t* field) { return std::u16string(field, str_Len(field, EMAIL_TEXT_UNITS)); };
  // Entries are written in this order.
  const std::pair<const char16_t*, std::u16string> keys[] = {
      {u"enable", num(b.enable)},
      {u"method", num(b.method)},
      {u"port", num(b.port)},
      {u"from", text(b.from)},
      {u"to", text(b.to)},
      {u"cc", text(b.cc)},
      {u"displayname", text(b.displayname)},
      {u"servername", text(b.servername)},
      {u"username", text(b.username)},
      {u"password", cfg_EncodePassword(text(b.password))},
      {u"profile", text(b.profile)},
      {u"priority", num(b.priority)},
      {u"ssl", num(b.ssl)},
      {u"auth", num(b.auth)},
      {u"encoding", num(b.encoding)},
      {u"subject", std::u16string(b.subject, str_Len(b.subject, EMAIL_SUBJECT_UNITS))},
      {u"zip", num(b.zip)},
      {u"maxsize", num(b.maxsize)},
      {u"deletefiles", num(b.deletefiles)},
      {u"sharedsession", num(b.sharedsession)},
  };
  std::vector<IniEntry> entries;
  for (const auto& [key, value] : keys) entries.push_back({kSection, key, value});
  const std::u16string iniPath = cfg_GetSettingsPath(printerName, EMAIL_INI);
  const bool secret = cfg_IsSecretFile(CFG_EMAIL);
  // The file is made UTF-16 first; if that fails, the entries are not written at all.
  return ini_EnsureUtf16File(iniPath, secret) && ini_WriteEntries(iniPath, entries, IniWriteOptions{INI_UTF16LE, secret}) && ok;
}

std::u16string email_SenderPath() {
  std::u16string sender = proc_InstallDir();
  // A slash is added only when the folder does not already end in one; an empty install folder
  // yields the bare program name.
  if (!sender.empty() && sender.back() != u'/') sender += u'/';
  return sender + EMAIL_SENDER;
}

std::vector<uint8_t> email_BuildBlock(const EmailConfig& cfg) {
  // the text of a file of B bytes takes at most 2 B bytes as UTF-16: the area of 3 B + 256
  // bytes always holds it, terminator included
  const size_t bodyArea = cfg.bHasBody ? cfg.cbBodyFile * 3 + EMAIL_BODY_SLACK : 0;
  // Without a body, the list still starts EMAIL_BODY_SLACK bytes after the fixed part.
  const size_t attachOffset = EMAIL_FIXED_SIZE + (cfg.bHasBody ? bodyArea : EMAIL_BODY_SLACK);
  size_t total = EMAIL_FIXED_SIZE + cfg.cbExtra + bodyArea + EMAIL_TAIL_SLACK;
  // One extra unit holds the terminator: a list of 10 units takes 22 bytes.
  const size_t listBytes = (cfg.strAttachments.size() + 1) * 2;
  // the list always fits its area; the size is checked all the same, the list is never cut
  if (attachOffset + listBytes > total) total = attachOffset + listBytes;
  std::vector<uint8_t> block(total, 0);
  EmailBlock fixed = cfg.fixed;
  // Only the offsets are filled in; both address fields are zeroed in the copy written to the
  // block.
  fixed.dwTotalSize = uint32_t(total);
  fixed.dwBodyOffset = uint32_t(EMAIL_FIXED_SIZE);
  fixed.dwAttachOffset = uint32_t(attachOffset);
  fixed.dwBodyAddress = 0;
  fixed.dwAttachAddress = 0;
  std::memcpy(block.data(), &fixed, sizeof fixed);
  if (!cfg.strBody.empty()) {
    // The body is cut to its area in units minus one terminator: an area of 600 bytes holds 300
    // units, at most 299 copied.
    const size_t units = std::min(cfg.strBody.size(), (attachOffset - EMAIL_FIXED_SIZE) / 2 - 1);
    std::memcpy(block.data() + EMAIL_FIXED_SIZE, cfg.strBody.data(), units * 2);
  }
  for (size_t i = 0; i < cfg.strAttachments.size(); ++i) {
    // The list is written little-endian byte by byte, whatever the host's byte order.
    block[attachOffset + 2 * i] = uint8_t(cfg.strAttachments[i] & 0xFF);
    block[attachOffset + 2 * i + 1] = uint8_t(cfg.strAttachments[i] >> 8);
  }
  return block;
}

bool email_SelectAttachments(EmailConfig* cfg) {
  const char16_t* printer = g_sheetdata.strPrinterName;
  const std::u16string iniPath = cfg_GetSettingsPath(printer, EMAIL_INI);
  const IniFile ini = iniPath.empty() ? IniFile{} : ini_Load(iniPath);
  // These three settings are read straight from the file here, before emailcfg_Read fills the
  // record.
  const bool pack = ini_GetInt(ini, kSection, u"zip", 0) != 0;
  const int32_t maxFiles = ini_GetInt(ini, kSection, u"maxfiles", 100);
  const int32_t maxSize = ini_GetInt(ini, kSection, u"maxsize", 5);
  size_t count = FileCount();
  // The file count limit applies only to separate attachments; packing considers every job file,
  // within the budget below.
  if (!pack) count = std::min(count, size_t(std::max(maxFiles, 0)));
  const uint64_t limit = uint64_t(std::max(maxSize, 0)) * kMegabyte;
  log_Srv(u"maxfilestoemail=%d", int32_t(count));
  log_Srv(u"maxattachsize=%d bytes", int64_t(limit));
  log_Srv(u"bzip=%d", pack ? 1 : 0);
  // A limit of 0 attaches nothing: the record gets the EMAIL_ATTACH_NONE area and strAttachments
  // stays empty.
  if (limit == 0) return emailcfg_Read(printer, EMAIL_ATTACH_NONE, cfg);

  // Packed, raw files may add up to 20 times the limit, because the archive itself is checked
  // against the limit later: maxsize 5 allows 100 MiB of raw files.
  const uint64_t budget = pack ? limit * 20 : limit;
  std::vector<std::u16string> chosen;
  uint64_t total = 0;
  size_t extra = EMAIL_ATTACH_BASE;
  for (size_t i = 0; i < count; ++i) {
    const std::u16string path = JobFile(i);
    uint64_t size = 0;
    fs_FileSize(path, &size);
    // Selection stops at the first file that would exceed the budget; later, smaller files are not
    // tried. A file whose size cannot be read counts as 0 bytes.
    if (total + size > budget) break;
    total += size;
    // Each listed path reserves 3 bytes per unit in the attachment area; a packed job lists only
    // the archive, so the base area suffices.
    if (!pack) extra += 3 * path.size();
    chosen.push_back(path);
  }
  // emailcfg_Read resets the record, so the attachment list and archive fields are filled only
  // after this call.
  if (!emailcfg_Read(printer, extra, cfg)) return false;
  cfg->strAttachments.clear();
  const std::u16string_view attach(cfg->szAttach);

  ZipArchive* zip = nullptr;
  // The archive is named after the first job file even when no file was chosen; the ini's "attach"
  // file follows it in the list.
  if (pack && FileCount() > 0) {
    str_Copy(cfg->szArchivePath, ArchivePathFor(JobFile(0)));
    cfg->strAttachments = cfg->szArchivePath;
    if (!attach.empty()) cfg->strAttachments += u"," + std::u16string(attach);
    std::string why;
    zip = ziparc_Create(cfg->szArchivePath, &why);
    if (!zip) log_Srv(u"email: cannot make the archive %s: %s", cfg->szArchivePath, why);
    // bPacked tells email_AfterSend to delete the archive once the message is handed over.
    cfg->bPacked = zip != nullptr;
  }
  if (!chosen.empty()) {
    for (const std::u16string& path : chosen) {
      if (pack) {
        std::string why;
        if (zip && !ziparc_Add(zip, path, fs_BaseName(path), &why))
          log_Srv(u"email: cannot add %s to the archive: %s", path, why);
      } else {
        if (!cfg->strAttachments.empty()) cfg->strAttachments += u',';
        cfg->strAttachments += path;
      }
    }
  } else {
    // In the unpacked case, the ini's "attach" file is still appended below.
    cfg->strAttachments.clear();
    Status(u"No files attached to this Email");
    clk_SleepMs(5);
  }
  if (pack) {
    std::string why;
    // An archive is closed only when it was made and files went into it; otherwise it is
    // discarded, and closed is false.
    const bool closed = !zip || chosen.empty() ? (ziparc_Discard(zip), false) : ziparc_Close(zip, &why);
    if (zip && !chosen.empty() && !closed) log_Srv(u"email: the archive %s cannot be written: %s", cfg->szArchivePath, why);
    uint64_t size = 0;
    // An archive over the limit empties the list, including the "attach" file; the message is
    // still sent, without attachments.
    if (closed && fs_FileSize(cfg->szArchivePath, &size) && size > limit) {
      cfg->strAttachments.clear();
      Status(u"Maximum attachment size exceeded");
    } else if (!closed || !fs_FileExists(cfg->szArchivePath)) {
      cfg->strAttachments.clear();
      if (!chosen.empty()) Status(u"ZIP file doesn't exist");
    }
    clk_SleepMs(5);
  } else if (!attach.empty()) {
    if (!cfg->strAttachments.empty()) cfg->strAttachments += u',';
    cfg->strAttachments += attach;
  }
  return true;
}

void email_ExpandSubject(char16_t* subject) {
  const size_t len = str_Len(subject, EMAIL_SUBJECT_UNITS);
  // A subject shorter than 2 units is left as it is.
  if (len < 2) return;
  Text260 tmpl, out;
  str_Copy(tmpl, std::u16string_view(subject, len));
  fname_ExpandMacros(&g_sheetdata, tmpl, out, g_sheetdata.strSrcDocName, int32_t(g_trevnsrvdata.dwPageCount), true);
  std::u16string s(out);
  const std::u16string_view ext = fname_FileExtension(&Cfg());
  // The output format's extension is cut from the expanded text: "Invoice.pdf" with extension
  // ".pdf" becomes "Invoice".
  if (std::u16string_view(s).ends_with(ext)) s.resize(s.size() - ext.size());
  const std::u16string current = regexfn_ResolveName(g_trevnsrvdata.szCurOutputPath);
  str_Copy(out, s);
  // [%filename] takes the base name of the current output file and [%file] its full path, both
  // after regexfn_ResolveName.
  fname_ReplaceMacro(out, u"[%filename]", fs_BaseName(current), TEXT_MAX);
  fname_ReplaceMacro(out, u"[%file]", current, TEXT_MAX);
  // The text is cut at str_CutPoint within TEXT_MAX - 1 and copied back into the subject's
  // EMAIL_SUBJECT_UNITS.
  str_Copy(subject, EMAIL_SUBJECT_UNITS, std::u16string_view(out, str_CutPoint(out, TEXT_MAX - 1)));
}

void email_RunSender(EmailConfig* cfg) {
  // The result field starts out holding the first job file's path; if the sender program does not
  // exist, this text stays in the block and reaches szResult as a non-empty result.
  str_Copy(cfg->fixed.result, FileCount() ? std::u16string_view(JobFile(0)) : std::u16string_view(u""));
  // Copied before the block is made, so a failed shblock_Create returns with a non-empty szResult
  // and email_AfterSend keeps the files.
  str_Copy(cfg->szResult, cfg->fixed.result);
  const std::vector<uint8_t> bytes = email_BuildBlock(*cfg);
  SharedBlock block;
  if (!shblock_Create(bytes.size(), &block)) {
    log_Srv(u"email: the block for the mail sender cannot be made");
    return;
  }
  std::memcpy(block.pData, bytes.data(), bytes.size());
  const std::u16string sender = email_SenderPath();
  if (fs_FileExists(sender)) {
    sts_ShowProgress(SendingText(cfg->fixed).c_str());
    SpawnOptions opt;
    // The child inherits the block's descriptor, and its number is passed after "-handle".
    opt.inheritFds = {block.fd};
    int pid = 0;
    if (!spawn_Start({sender, u"-handle", str_FromUtf8(std::to_string(block.fd))}, opt, &pid)) {
      log_Srv(u"email: cannot start %s", sender);
    } else {
      const uint32_t bound = SenderBoundSeconds();
      uint64_t waitedMs = 0;
      int code = 0;
      std::u16string ended;  // why the server ended the mail sender
      // Each timed-out wait adds one step: with a bound of 600 s and 3000 ms steps, the sender is
      // ended after 200 waits; a cancel is noticed within one step.
      while (!spawn_Wait(pid, EMAIL_WAIT_STEP_MS, &code)) {
        waitedMs += EMAIL_WAIT_STEP_MS;
        if (Cancelled()) {
          log_Srv(u"email: the job was cancelled: the mail sender is ended");
          ended = u"the job was cancelled while the message was being sent";
        } else if (waitedMs >= uint64_t(bound) * 1000) {
          log_Srv(u"email: the mail sender did not finish within %d seconds: it is ended", bound);
          ended = str_Sprintf(u"the mail sender did not finish within %d seconds", bound);
        }
        if (!ended.empty()) {
          spawn_Kill(pid);
          // The reason is written into the block after the kill, so the read below takes it as the
          // result.
          emailblock_SetResult(block.pData, block.cbSize, ended);
          break;
        }
      }
      // a sender that failed without saying why has not sent the message
      const EmailBlock* now = reinterpret_cast<const EmailBlock*>(block.pData);
      // Only an unended sender with a nonzero exit code and an empty result gets this text.
      if (ended.empty() && code != 0 && now->result[0] == 0)
        emailblock_SetResult(block.pData, block.cbSize,
                             str_Sprintf(u"the mail sender ended without a result (exit code %d)", code));
    }
  }
  const EmailBlock* out = reinterpret_cast<const EmailBlock*>(block.pData);
  // The result is copied out before shblock_Close releases the block.
  str_Copy(cfg->szResult, std::u16string_view(out->result, str_Len(out->result, EMAIL_TEXT_UNITS)));
  shblock_Close(&block);
}

void email_AfterSend(const EmailConfig& cfg) {
  // The archive is deleted whether or not the message went out.
  if (cfg.bPacked && fs_FileExists(cfg.szArchivePath)) fs_DeleteFile(cfg.szArchivePath);
  // Job files are deleted only when deletefiles is set, the job does not append to an existing
  // file and the job archive setting is off.
  if (!cfg.fixed.deletefiles || AppendsToExistingFile() || Cfg().bzip) return;
  // the files are the user's only copy when the message did not go out
  if (cfg.szResult[0]) {
    log_Srv(u"email: the message was not sent: the job's files are kept");
    return;
  }
  DeleteJobFiles(u"email");
}

void email_Send(bool cancelled) {
  g_email = EmailState{};
  // The state is reset even when nothing is sent, so bActive is false for a disabled or cancelled
  // job.
  if (Cfg().bEnableEmail == 0 || cancelled) return;
  EmailConfig& cfg = g_email.cfg;
  if (!email_SelectAttachments(&cfg)) return;
  g_email.bActive = true;
  const EmailBlock& b = cfg.fixed;
  log_Srv(u"email_log:");
  log_Srv(u"enable=%d", b.enable);
  log_Srv(u"method=%d", b.method);
  log_Srv(u"auth=%d", b.auth);
  log_Srv(u"username=%s", b.username);
  log_Srv(u"servername=%s", b.servername);
  log_Srv(u"port=%d", b.port);
  log_Srv(u"bssl=%d", b.ssl);
  log_Srv(u"bzip=%d", b.zip);
  log_Srv(u"bmapisharedsession=%d", b.sharedsession);
  log_Srv(u"bdeleteaftersend=%d", b.deletefiles);
  log_Srv(u"profile=%s", b.profile);
  log_Srv(u"dwEncodingCharset=%d", b.encoding);
  log_Srv(u"subject=%s", b.subject);
  log_Srv(u"from=%s", b.from);
  log_Srv(u"to=%s", b.to);
  // The log and the status line show the subject before macro expansion.
  sts_ShowProgress(SendingText(b).c_str());
  email_ExpandSubject(cfg.fixed.subject);
  email_RunSender(&cfg);
  // A non-empty result counts as an error; it is shown for up to 8 seconds before any deletion.
  if (cfg.szResult[0]) {
    log_Srv(u"Email error: %s", cfg.szResult);
    ShowSendError(cfg.szResult);
  }
  email_AfterSend(cfg);
  g_email = EmailState{};
}


void job_Archive(bool cancelled) {
  // Nothing is packed when the archive is off, the job was cancelled before or now, or it has no
  // files.
  if (!Cfg().bzip || cancelled || Cancelled() || FileCount() == 0) return;
  log_Srv(u"zip: packing the job's files");
  sts_ShowProgress(u"Packing the job's files...");
  const std::u16string path = ArchivePathFor(JobFile(0));
  std::string why;
  ZipArchive* zip = ziparc_Create(path, &why);
  if (!zip) {
    log_Srv(u"zip: cannot make the archive %s: %s", path, why);
    return;
  }
  struct Added {
    std::u16string path, name;
    uint64_t size;
  };
  std::vector<Added> added;
  bool complete = true;
  for (size_t i = 0; i < FileCount(); ++i) {
    const std::u16string file = JobFile(i);
    sts_ShowFile(file.c_str());
    if (Cancelled()) break;
    const std::u16string name(fs_BaseName(file));
    // Entries are named by base name: the same path seen twice is skipped quietly, while a
    // different file with an existing name is left out and blocks deletion.
    const auto same = std::find_if(added.begin(), added.end(), [&](const Added& a) { return a.name == name; });
    if (same != added.end()) {
      if (same->path != file) {
        log_Srv(u"zip: %s has the name of another file of the job: it is not packed", file);
        complete = false;
      }
      continue;
    }
    uint64_t size = 0;
    // The size is taken when the file is added, for the check after closing; an empty why is
    // reported as "no such file".
    if (!fs_FileSize(file, &size) || !ziparc_Add(zip, file, name, &why)) {
      log_Srv(u"zip: cannot add %s to the archive: %s", file, why.empty() ? "no such file" : why);
      complete = false;
      continue;
    }
    added.push_back({file, name, size});
    // Cancel is checked before and after each file, so at most one more file is added after a
    // cancel.
    if (Cancelled()) break;
  }
  // If the archive cannot be closed, the job's files are all kept.
  if (!ziparc_Close(zip, &why)) {
    log_Srv(u"zip: the archive %s cannot be written: %s; the job's files are kept", path, why);
    return;
  }
  sts_ShowFile(path.c_str());
  // A cancel after closing keeps both the archive and the files.
  if (Cancelled() || !Cfg().bDeleteFiles || AppendsToExistingFile()) return;
  // the files go only when the archive holds every one of them whole
  std::vector<ZipEntryInfo> entries;
  // The archive is listed anew from disk, and its entry count must equal the number of files
  // added.
  if (!complete || !ziparc_List(path, &entries, &why) || entries.size() != added.size()) {
    log_Srv(u"zip: the archive %s does not hold every file of the job%s%s; the files are kept", path,
            why.empty() ? "" : ": ", why);
    return;
  }
  for (const Added& a : added) {
    // Each added file must appear by name with the same size; one mismatch keeps every file.
    const auto e = std::find_if(entries.begin(), entries.end(), [&](const ZipEntryInfo& z) { return z.strName == a.name; });
    if (e == entries.end() || e->cbSize != a.size) {
      log_Srv(u"zip: %s is not whole in the archive %s; the files are kept", a.path, path);
      return;
    }
  }
  DeleteJobFiles(u"zip");
}

const std::vector<EmailKey>& emailcfg_Keys() {
  // Built once on first call; the order is the order the settings tool shows.
  static const std::vector<EmailKey> keys = {
      {u"enable", true, u"0", u"e-mail the job's files at its end (0 or 1)"},
      {u"method", true, u"0", u"0 direct to the recipients' mail servers, 1 the system's mail program, 2 an SMTP server"},
      {u"port", true, u"25", u"SMTP port (587 for STARTTLS submission, 465 for implicit TLS)"},
      {u"from", false, u"", u"sender address"},
      {u"to", false, u"", u"recipient addresses, separated by commas or semicolons"},
      {u"cc", false, u"", u"copy recipients"},
      {u"bcc", false, u"", u"blind copy recipients"},
      {u"displayname", false, u"", u"sender's display name"},
      {u"servername", false, u"", u"SMTP server host name"},
      {u"username", false, u"", u"account name for the login"},
      {u"password", false, u"", u"account password (give - to read it from standard input)"},
      {u"profile", false, u"", u"mail profile"},
      {u"priority", true, u"0", u"0 normal, 1 high, 2 low, 3 normal"},
      {u"ssl", true, u"0", u"0 plain, 1 STARTTLS (implicit TLS on port 465), 2 implicit TLS"},
      {u"auth", true, u"2", u"0 no login, 1 LOGIN, 2 the best the server offers, 3 PLAIN, 4 CRAM-MD5"},
      {u"mime", true, u"1", u"MIME message"},
      {u"html", true, u"0", u"the body is HTML"},
      {u"encoding", true, u"21", u"character set of the body (0 to 22; 18 UTF-8, 21 ISO-8859-1)"},
      {u"subject", false, u"", u"subject with file-name macros, [%filename] and [%file]"},
      {u"autoconnect", true, u"0", u"(kept for compatibility)"},
      {u"attach", false, u"", u"one more file always attached"},
      {u"zip", true, u"1", u"send the files as one ZIP archive"},
      {u"maxsize", true, u"5", u"attachment limit in megabytes (0 to 10; 0 sends no attachments)"},
      {u"maxfiles", true, u"100", u"most files attached (up to 500)"},
      {u"deletefiles", true, u"0", u"delete the job's files once the message was sent"},
      {u"mxautosettings", true, u"1", u"with method 0: port 25, no TLS, no login"},
      {u"interactive", true, u"0", u"with method 1: open the message in the user's mail program"},
      {u"sharedsession", true, u"1", u"(kept for compatibility)"},
      {u"resolve", true, u"0", u"(kept for compatibility)"},
  };
  return keys;
}

// E-mail runs only when bEnableEmail is exactly 1; startDoc clears the state left by an earlier
// job.
const JobHooks email_JobHooks = {
    .szName = u"E-mail delivery",
    .isWanted = [](const PrinterConfig* cfg) { return cfg->bEnableEmail == 1; },
    .startDoc = [](const PrinterConfig*) { g_email = EmailState{}; },
    .endDoc = email_Send,
};

// The archive step runs for any nonzero bzip and has no start step.
const JobHooks email_ArchiveHooks = {
    .szName = u"The job archive",
    .isWanted = [](const PrinterConfig* cfg) { return cfg->bzip != 0; },
    .endDoc = job_Archive,
};
