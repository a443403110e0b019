/*
 * Drives the status window that the user-interface program shows for a job, using the uiclient
 * functions. StartDoc starts the program and posts the open message; PageReady, sts_ShowFile and
 * sts_ShowProgress post updates; EndDoc asks the window to close and stores its position if it
 * moved. The program's answers arrive on the reader thread through OnMessage, which updates the
 * shared g_sts and can set the job's cancel flag. Every update goes through Post, which drops
 * messages while no window is open, so a job goes on unchanged when the program is missing. EndDoc
 * acts once per StartDoc.
 */
#include "ui/statuswnd.h"

#include <atomic>

#include "common/pageimage.h"
#include "common/str.h"
#include "job/jobdata.h"
#include "platform/clock.h"
#include "settings/log.h"
#include "settings/printerconfig.h"
#include "ui/uiclient.h"
#include "ui/uiproto.h"

namespace {

// The program answers a close at once; one that does not within this time has hung.
constexpr int64_t kCloseAnswerMs = 2000;

// OnMessage runs on the reader thread and writes open and the last position, so those fields are
// atomic. closedOnce and startMs are touched only by the job hooks.
struct StatusState {
  std::atomic<bool> open{false};  // a window was shown for this job and is not closed
  // Makes EndDoc act only once per job; StartDoc resets it.
  bool closedOnce = false;
  std::atomic<int32_t> lastX{0}, lastY{0};  // where the window was placed
  // The tick at StartDoc, from which the elapsed seconds are counted.
  int64_t startMs = 0;
};

StatusState g_sts;

// Reads the global settings, not the per-job cfg handed to the hooks.
bool Hidden() { return g_printercfg.bHideStatusDialog != 0; }

// Messages of the program, on its reader thread.
void OnMessage(const UiMessage& m) {
  // Type 0 is the handler's call when the program has gone. The exchange logs it only when a
  // window was still open.
  switch (m.type) {
    case UIM_STATUS_SHOWN:
      g_sts.lastX = m.Int(0);
      g_sts.lastY = m.Int(1);
      log_Srv(u"status window at %d, %d", m.Int(0), m.Int(1));
      break;
    case UIM_STATUS_CANCEL:
      // Only sets the cancel flag in the shared job data; nothing here waits on it.
      g_trevnsrvdata.bPrintingCancelled = 1;
      break;
    case UIM_STATUS_CLOSED:
      g_sts.open = false;
      break;
    case 0:
      if (g_sts.open.exchange(false)) log_Srv(u"the status window's program has gone");
      break;
    default:
      break;
  }
}

// A text-only job shows the full output path; other jobs show only the file name.
std::u16string FileLine(const PrinterConfig* cfg) {
  std::u16string_view path(g_trevnsrvdata.szCurOutputPath);
  if (IsTextOnlyJob(cfg)) return std::u16string(path);
  const size_t slash = path.rfind(u'/');
  return std::u16string(slash == path.npos ? path : path.substr(slash + 1));
}

int32_t ElapsedSeconds() {
  // Subtracting in 32-bit unsigned arithmetic keeps the difference right across a wrap of the tick
  // counter. A start of 4294963200 and a tick of 4096 give 8192 ms, so 8 s. Anything under 2 s is
  // reported as 2.
  const int64_t s = (int64_t(uint32_t(clk_TickMs() - uint32_t(g_sts.startMs)))) / 1000;
  return int32_t(s < 2 ? 2 : s);
}

void Post(UiMessage m) {
  // Messages are dropped while no window is open, so a job without the program posts nothing.
  if (g_sts.open) uic_Post(m);
}

void SetText(int32_t id, std::u16string text) { Post({UIM_STATUS_TEXT, {id}, {std::move(text)}}); }

void StartDoc(const PrinterConfig* cfg) {
  g_sts.startMs = clk_TickMs();
  g_sts.closedOnce = false;
  // The start time and closedOnce are reset even when a window is already open or hidden, so the
  // elapsed time and EndDoc follow each new job.
  if (g_sts.open || cfg->bHideStatusDialog) return;
  // The handler is set before uic_Start creates the reader thread, so no message from the program
  // is missed.
  uic_SetHandler(OnMessage);
  if (!uic_Start(g_trevnsrvdata.dwSessionId)) {
    // the job goes on without the window
    log_Srv(u"FindResource Error: Cannot Load Resource DLL");
    // open stays false, so every later Post of this job is dropped.
    return;
  }
  const StsPlace place = sts_ParsePosition(std::u16string_view(cfg->szStatusDialogPos));
  // Sent as the fifth integer: 4000 ms on colour-capable sheets, 1000 otherwise.
  const int32_t refreshMs = g_sheetdata.bCanSupportColor ? 4000 : 1000;
  // The stored position is preset here, so EndDoc writes a position back only after the window was
  // moved. open must be true before the Post below, which drops messages otherwise.
  g_sts.lastX = place.x;
  g_sts.lastY = place.y;
  g_sts.open = true;
  // The texts fill, in order, the printer name and controls 1031, 1032, 1034 and 1035. For a
  // text-only job the file line (1032) starts empty, and 1034 starts at "1".
  Post({UIM_STATUS_OPEN,
        {int32_t(cfg->nStatusOpacity), place.place, place.x, place.y, refreshMs},
        {std::u16string(g_sheetdata.strPrinterName), std::u16string(cfg->szHistFolder),
         IsTextOnlyJob(cfg) ? std::u16string() : FileLine(cfg), u"1", sts_SheetLine(cfg, &g_sheetdata)}});
}

void PageReady(const PageImage* page) {
  if (!g_sts.open) return;
  const PrinterConfig* cfg = &g_printercfg;
  // The second integer is 1 when there is no page image; width and height then stay 0 and no steps
  // are appended.
  UiMessage m{UIM_STATUS_PAGE, {int32_t(g_trevnsrvdata.dwPageCount), page ? 0 : 1, 0, 0}, {FileLine(cfg)}};
  if (page) {
    m.ints[2] = int32_t(page->dwWidth);
    m.ints[3] = int32_t(page->dwHeight);
    for (int32_t s : sts_Steps(cfg)) m.ints.push_back(s);
  }
  Post(std::move(m));
}

void FileNamed(const char16_t* path) { sts_ShowFile(path); }

void EndDoc(bool /*cancelled*/) {
  // A hidden window or a second EndDoc for the same job does nothing.
  if (g_sts.closedOnce || Hidden()) return;
  g_sts.closedOnce = true;
  // When the program has already ended, only its resources are released.
  if (!uic_Running()) {
    uic_Stop();
    return;
  }
  UiMessage closed;
  // The wait happens only if the close was posted, and lasts at most kCloseAnswerMs (2000 ms).
  const bool answered = uic_Post({UIM_STATUS_CLOSE, {}, {}}) && uic_WaitFor(UIM_STATUS_CLOSED, kCloseAnswerMs, &closed);
  if (!answered) log_Srv(u"the status window's program does not answer");
  g_sts.open = false;
  // The position is stored only when it differs from the last known one, from StartDoc or
  // UIM_STATUS_SHOWN. It is written as "x, y", which sts_ParsePosition reads back as place 9.
  if (answered && (closed.Int(0) != g_sts.lastX || closed.Int(1) != g_sts.lastY)) {
    // through the settings writer, so that a general.ini it creates is UTF-16 as all others
    PrinterConfig pos{};
    str_Format(pos.szStatusDialogPos, u"%d, %d", closed.Int(0), closed.Int(1));
    cfg_WriteField(g_sheetdata.strPrinterName, &pos, CFG_FIELD(szStatusDialogPos));
  }
  // A program that did not answer is ended; one that answered is let go.
  uic_Stop(!answered);
}

}  // namespace

bool sts_IsOpen() { return g_sts.open; }

// Blank text keeps the defaults (place 2 at 0, 0). One or two units give a place number alone.
// Longer text is read as x and y: "100, 250" gives place 9 at 100, 250.
StsPlace sts_ParsePosition(std::u16string_view text) {
  text = str_TrimView(text);
  StsPlace p;
  if (text.empty()) return p;
  if (text.size() <= 2) {
    p.place = str_ToInt(text);
    return p;
  }
  std::u16string s(text);
  for (char16_t& c : s)
    if (!(c >= u'0' && c <= u'9') && c != u' ' && c != u'\t') c = u' ';
  size_t pos = 0;
  int64_t x = 0, y = 0;
  // y is read only after x was found; a missing number stays 0.
  if (str_ParseInt(s, pos, x, SI_BLANKS)) str_ParseInt(s, pos, y, SI_BLANKS);
  p.place = 9;
  p.x = int32_t(x);
  p.y = int32_t(y);
  return p;
}

std::u16string sts_SheetLine(const PrinterConfig* cfg, const SheetData* sheet) {
  static const char16_t* const kColour[] = {u"Monochrome", u"256 color", u"Grayscale", u"True color"};
  const char16_t* colour = kColour[cfg->ImageColor < 4 ? cfg->ImageColor : 0];
  std::u16string line;
  // Compression is shown for TIFF, and for BMP only in palette or grey mode.
  const bool compressed = cfg->FileFormat == FF_TIFF ||
                          (cfg->FileFormat == FF_BMP && (cfg->ImageColor == IC_PALETTE || cfg->ImageColor == IC_GREY));
  if (!IsTextOnlyJob(cfg) && compressed) {
    static const char16_t* const kCompression[] = {u"No compression",       u"CCITT G3 compression",
                                                   u"CCITT G4 compression", u"Packbits compression",
                                                   u"Deflate compression",  u"JPEG compression",
                                                   u"LZW compression"};
    const uint8_t c = cfg->nCompressMethod;
    // Codes 0 to 6 come from the table, 20 is RLE8, and any other code shows an empty text.
    const char16_t* comp = c < 7 ? kCompression[c] : c == 20 ? u"RLE8 compression" : u"";
    return str_Sprintf(u"%s, %d x %d DPI, %s, %s", sheet->strFormName, sheet->dwXDpi, sheet->dwYDpi, colour, comp);
  }
  line = str_Sprintf(u"%s, %d x %d DPI, %s", sheet->strFormName, sheet->dwXDpi, sheet->dwYDpi, colour);
  // a text-only job shows the form and the resolution only
  if (IsTextOnlyJob(cfg)) line.resize(line.rfind(u','));
  return line;
}

// The steps are pushed in the order of UiStep, which is the order the page line lists them in.
std::vector<int32_t> sts_Steps(const PrinterConfig* cfg) {
  std::vector<int32_t> s;
  if (cfg->bEnableTrimming) s.push_back(UIS_TRIM);
  if (cfg->bEnableDownScaling) s.push_back(UIS_SCALE);
  if (cfg->bEnableCrop) s.push_back(UIS_CROP);
  if (cfg->bInvertColor) s.push_back(UIS_INVERT);
  if (cfg->bFlip) s.push_back(UIS_FLIP);
  // Rotation counts only when an angle other than 0 is set.
  if (cfg->bRotate && cfg->dwRotateAngle != 0) s.push_back(UIS_ROTATE);
  if (cfg->bTranspose) s.push_back(UIS_TRANSPOSE);
  if (cfg->bEnableWatermark) s.push_back(UIS_WATERMARK);
  if (cfg->bEnableBroadcast) s.push_back(UIS_BROADCAST);
  // This step follows the server's log state, not the printer settings.
  if (log_IsEnabled(log_ProcessObject(), LOG_TREVNSRV)) s.push_back(UIS_EVENTLOG);
  if (cfg->bTextFileEnable) s.push_back(UIS_TEXTOUT);
  // Appending is listed only for page type 2 with TIFF or PDF output.
  if (cfg->nFilePageType == 2 && (cfg->FileFormat == FF_TIFF || cfg->FileFormat == FF_PDF)) s.push_back(UIS_APPEND);
  return s;
}

void sts_ShowProgress(const char16_t* text) {
  if (Hidden() || !g_sts.open) return;
  Post({UIM_STATUS_PROGRESS, {}, {std::u16string(text)}});
}

void sts_ShowFile(const char16_t* path) {
  if (Hidden() || !g_sts.open) return;
  // The elapsed time is posted first, then the file name goes into control 1032, the file line.
  Post({UIM_STATUS_TIME, {ElapsedSeconds()}, {}});
  std::u16string_view p(path);
  const size_t slash = p.rfind(u'/');
  SetText(1032, std::u16string(slash == p.npos ? p : p.substr(slash + 1)));
}

// isWanted checks the per-job settings, while Hidden and the Show functions read the global
// settings.
const JobHooks statuswnd_JobHooks = {
    .szName = u"The status window",
    .bAvailable = true,
    .isWanted = [](const PrinterConfig* cfg) { return cfg->bHideStatusDialog == 0; },
    .startDoc = StartDoc,
    .pageReady = PageReady,
    .fileNamed = FileNamed,
    .endDoc = EndDoc,
};
