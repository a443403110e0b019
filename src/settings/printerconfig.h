// PrinterConfig: every per-printer setting, declared once in CFG_FIELDS below. The table
// gives each field its type, file, section, key, kind, default, repair rule, valid values and
// meaning, and drives defaults, loading, saving, repair, the job information log block and
// the trevncfg listings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/str.h"
#include "settings/log.h"

template <size_t N>
using CfgText = char16_t[N];

enum CfgFile : uint8_t {
  CFG_NOFILE,
  CFG_SAVE,
  CFG_IMAGE,
  CFG_ORIENTATION,
  CFG_GENERAL,
  CFG_APP,
  CFG_DOCUNAME,
  CFG_TEXT,
  CFG_ADVIMAGE,
  CFG_PAPER,
  CFG_WATERMARK,
  CFG_EMAIL,
  CFG_REDIRECTION,
  CFG_EVENT,
  CFG_MESSAGE,
  CFG_FILE_COUNT
};

enum CfgKind : uint8_t {
  CK_NONE,    // not read from a file
  CK_INT,     // decimal integer
  CK_U8,      // decimal integer, low 8 bits kept
  CK_TEXT,    // text, cut to the field's capacity
  CK_FRAC,    // decimal fraction, written "%7.4f"
  CK_FORMAT,  // stored format code, translated to the writer identifier
  CK_HIDEUI,  // the hideui word list
  CK_ENABLE,  // an enable key read by the platform-style reader
  CK_LOG      // the log object
};

enum CfgRepair : uint8_t {
  RP_NONE,
  RP_RANGE,    // outside [a, b] becomes c
  RP_MAX,      // above a becomes a (unsigned comparison)
  RP_CLAMP,    // into [a, b]
  RP_TRIM,     // blanks at both ends removed
  RP_SPECIAL,  // a rule of its own in cfg_Repair
};

enum : uint8_t {
  CF_ANYSECTION = 0,  // the key counts in any section of its file
  CF_SECTION = 1,     // the key counts only in its own section
  CF_NOWRITE = 2,     // read, never written by the file's writer
};

// F(type, field, file, section, key, kind, flags, default number, default text,
//   repair, a, b, c, write order,
//   valid values (null: told by the kind and the repair rule), meaning)
#define CFG_FIELDS(F)                                                                                                 \
  F(uint32_t, dwRecordSize, CFG_NOFILE, nullptr, nullptr, CK_NONE, 0, 0, nullptr, RP_NONE, 0, 0, 0, 0,                \
    nullptr, nullptr)                                                                                                 \
  F(uint32_t, dwRecordMarker, CFG_NOFILE, nullptr, nullptr, CK_NONE, 0, 0, nullptr, RP_NONE, 0, 0, 0, 0,              \
    nullptr, nullptr)                                                                                                 \
  F(int32_t, CurPopupDialog, CFG_SAVE, u"save", u"popupdialog", CK_INT, 0, 2, nullptr, RP_RANGE, 0, 2, 1, 5,          \
    u"0 save-as prompt, 1 settings sheet, 2 none", u"what a job shows before its pages are saved")                    \
  F(int32_t, bHideStatusDialog, CFG_GENERAL, u"general", u"hidestsdialog", CK_INT, 0, 1, nullptr, RP_NONE, 0, 0, 0, 1, \
    u"0 shown, 1 hidden", u"the status window during a job")                                                          \
  F(uint8_t, nStatusOpacity, CFG_GENERAL, u"general", u"opacity", CK_U8, 0, 40, nullptr, RP_CLAMP, 30, 100, 0, 2,     \
    nullptr, u"opacity of the status window in percent")                                                              \
  F(uint8_t, nStartDlgIndex, CFG_GENERAL, u"general", u"startdlgindex", CK_U8, 0, 0, nullptr, RP_MAX, 3, 0, 0, 3,     \
    nullptr, u"page of the settings sheet that opens first")                                                          \
  F(uint8_t, nFilePageType, CFG_IMAGE, u"image", u"pagetype", CK_U8, 0, 0, nullptr, RP_RANGE, 0, 2, 0, 4,             \
    u"0 one file per job, 1 one file per page, 2 pages appended to an existing file",                                 \
    u"how the pages of a job are spread over files (TIFF and PDF)")                                                   \
  F(uint8_t, nCompressMethod, CFG_IMAGE, u"image", u"compression", CK_U8, 0, 2, nullptr, RP_SPECIAL, 0, 0, 0, 3,      \
    nullptr, u"compression of TIFF and BMP files; a code the format or colour mode does not take is replaced")        \
  F(uint8_t, nRowsPerStrip, CFG_IMAGE, u"image", u"rowsperstrip", CK_U8, 0, 0, nullptr, RP_RANGE, 0, 2, 0, 5,         \
    u"0 the TIFF library's choice, 1 one strip per page, 2 one row per strip", u"rows per strip of TIFF files")       \
  F(uint8_t, nQFactor, CFG_IMAGE, u"image", u"qfactor", CK_U8, 0, 75, nullptr, RP_MAX, 100, 0, 0, 6,                  \
    nullptr, u"JPEG quality in percent (JPEG and JPEG 2000 files, JPEG in TIFF and PDF)")                             \
  F(int32_t, FileFormat, CFG_IMAGE, u"image", u"fileformat", CK_FORMAT, 0, 1, nullptr, RP_RANGE, 0, 6, 1, 1,          \
    nullptr, u"format of the image files")                                                                            \
  F(uint32_t, ImageColor, CFG_IMAGE, u"image", u"imagecolor", CK_INT, 0, 0, nullptr, RP_MAX, 3, 0, 0, 2,              \
    u"0 black and white, 1 256 colours, 2 grey, 3 true colour",                                                       \
    u"colour depth of the image files; one the format does not take is changed")                                      \
  F(CfgText<260>, szHistBaseFileName, CFG_SAVE, u"save", u"basefilename", CK_TEXT, 0, 0, u"[%DocName]", RP_SPECIAL, 0, 0, 0, 2, \
    nullptr, u"name of the image files, with macros such as [%DocName], [%Page] and [%FileNumber]")                   \
  F(CfgText<260>, szHistFolder, CFG_SAVE, u"save", u"folder", CK_TEXT, 0, 0, u"", RP_SPECIAL, 0, 0, 0, 1,             \
    nullptr, u"folder the image files are written to (empty: the documents folder)")                                  \
  F(uint32_t, dwCurSubDlgIndex, CFG_GENERAL, u"general", u"startsubdlgindex", CK_U8, 0, 0, nullptr, RP_MAX, 7, 0, 0, 4, \
    nullptr, u"part of the settings sheet page that opens first")                                                     \
  F(uint32_t, dwCurFileIndex, CFG_SAVE, u"save", u"filenameindex", CK_INT, 0, 1, nullptr, RP_MAX, 4294967280.0, 0, 0, 3, \
    nullptr, u"number the next [%FileNumber] gives")                                                                  \
  F(int32_t, dwFileExistAction, CFG_SAVE, u"save", u"filexistact", CK_INT, 0, 1, nullptr, RP_RANGE, 0, 2, 0, 4,       \
    u"0 ask, 1 a new unique name, 2 overwrite", u"what happens when an image file of that name exists")               \
  F(int32_t, dwBatchNumber, CFG_APP, u"application", u"batchnumber", CK_INT, CF_NOWRITE, 1, nullptr, RP_NONE, 0, 0, 0, 0, \
    nullptr, u"batch number of the settings sheet")                                                                   \
  F(uint32_t, bEnableBatchLogFile, CFG_APP, u"application", u"enablebatchlogfile", CK_INT, CF_NOWRITE, 0, nullptr, RP_NONE, 0, 0, 0, 0, \
    u"0 off, 1 on", u"writing of the batch log file")                                                                 \
  F(CfgText<260>, szBatchLogFile, CFG_APP, u"application", u"batchlogfile", CK_TEXT, CF_NOWRITE, 0, u"", RP_NONE, 0, 0, 0, 0, \
    nullptr, u"the batch log file")                                                                                   \
  F(uint32_t, bEnableTrimming, CFG_ADVIMAGE, u"trim", u"enable", CK_INT, CF_SECTION, 0, nullptr, RP_NONE, 0, 0, 0, 1, \
    u"0 off, 1 on", u"cutting white margins off the pages")                                                           \
  F(uint32_t, nTrimLeft, CFG_ADVIMAGE, u"trim", u"left", CK_INT, CF_SECTION, 0, nullptr, RP_NONE, 0, 0, 0, 2,         \
    u"0 kept, 1 trimmed", u"the left white margin when trimming")                                                     \
  F(uint32_t, nTrimRight, CFG_ADVIMAGE, u"trim", u"right", CK_INT, CF_SECTION, 0, nullptr, RP_NONE, 0, 0, 0, 3,       \
    u"0 kept, 1 trimmed", u"the right white margin when trimming")                                                    \
  F(uint32_t, nTrimTop, CFG_ADVIMAGE, u"trim", u"top", CK_INT, CF_SECTION, 0, nullptr, RP_NONE, 0, 0, 0, 4,           \
    u"0 kept, 1 trimmed", u"the top white margin when trimming")                                                      \
  F(uint32_t, nTrimBottom, CFG_ADVIMAGE, u"trim", u"bottom", CK_INT, CF_SECTION, 0, nullptr, RP_NONE, 0, 0, 0, 5,     \
    u"0 kept, 1 trimmed", u"the bottom white margin when trimming")                                                   \
  F(uint32_t, bEnableDownScaling, CFG_ADVIMAGE, u"scale", u"enable", CK_INT, CF_SECTION, 0, nullptr, RP_NONE, 0, 0, 0, 6, \
    u"0 off, 1 on", u"scaling of the pages")                                                                          \
  F(int32_t, dwScaleType, CFG_ADVIMAGE, u"scale", u"type", CK_INT, CF_SECTION, 1, nullptr, RP_NONE, 0, 0, 0, 7,       \
    u"0 to a size in pixels, 1 down by factors", u"how pages are scaled")                                             \
  F(float, fScaleX, CFG_ADVIMAGE, u"scale", u"horizontal", CK_FRAC, CF_SECTION, 1.0, nullptr, RP_SPECIAL, 0, 0, 0, 8, \
    nullptr, u"type 0: target width in pixels; type 1: horizontal reduction factor, 1 to 3")                          \
  F(float, fScaleY, CFG_ADVIMAGE, u"scale", u"vertical", CK_FRAC, CF_SECTION, 1.0, nullptr, RP_SPECIAL, 0, 0, 0, 9,   \
    nullptr, u"type 0: target height in pixels; type 1: vertical reduction factor, 1 to 3")                           \
  F(uint32_t, bEnableCrop, CFG_ADVIMAGE, u"crop", u"enable", CK_INT, CF_SECTION, 0, nullptr, RP_NONE, 0, 0, 0, 10,    \
    u"0 off, 1 on", u"cutting each page to a rectangle")                                                              \
  F(uint32_t, nCropOriginX, CFG_ADVIMAGE, u"crop", u"originx", CK_INT, CF_SECTION, 0, nullptr, RP_NONE, 0, 0, 0, 11,  \
    nullptr, u"left edge of the crop rectangle in pixels")                                                            \
  F(uint32_t, nCropOriginY, CFG_ADVIMAGE, u"crop", u"originy", CK_INT, CF_SECTION, 0, nullptr, RP_NONE, 0, 0, 0, 12,  \
    nullptr, u"top edge of the crop rectangle in pixels")                                                             \
  F(uint32_t, nCropDimX, CFG_ADVIMAGE, u"crop", u"dimx", CK_INT, CF_SECTION, 0, nullptr, RP_NONE, 0, 0, 0, 13,        \
    nullptr, u"width of the crop rectangle in pixels")                                                                \
  F(uint32_t, nCropDimY, CFG_ADVIMAGE, u"crop", u"dimy", CK_INT, CF_SECTION, 0, nullptr, RP_NONE, 0, 0, 0, 14,        \
    nullptr, u"height of the crop rectangle in pixels")                                                               \
  F(uint8_t, nCropUnit, CFG_ADVIMAGE, u"crop", u"unit", CK_U8, CF_SECTION, 2, nullptr, RP_NONE, 0, 0, 0, 15,          \
    nullptr, u"unit the settings sheet shows the crop rectangle in")                                                  \
  F(uint32_t, bUseRunAppOpt, CFG_APP, u"application", u"enableapp", CK_INT, 0, 0, nullptr, RP_NONE, 0, 0, 0, 3,       \
    u"0 off, 1 on", u"starting an application with the files of a job")                                               \
  F(int32_t, bLaunchDefaultApp, CFG_APP, u"application", u"rundefaultapp", CK_INT, 0, 1, nullptr, RP_NONE, 0, 0, 0, 4, \
    u"0 the named application, 1 the default application of the file type", u"which application is started")          \
  F(CfgText<256>, szRunAppName, CFG_APP, u"application", u"name", CK_TEXT, 0, 0, u"", RP_NONE, 0, 0, 0, 1,            \
    nullptr, u"the application to start")                                                                             \
  F(CfgText<256>, szRunAppPara, CFG_APP, u"application", u"parameters", CK_TEXT, 0, 0, u"", RP_NONE, 0, 0, 0, 2,      \
    nullptr, u"its command-line parameters")                                                                          \
  F(int32_t, dwPaperUnit, CFG_PAPER, u"paper", u"unit", CK_INT, 0, 2, nullptr, RP_RANGE, 0, 2, 2, 1,                  \
    nullptr, u"unit the settings sheet shows paper sizes in")                                                         \
  F(CfgText<256>, szTextFileName, CFG_TEXT, u"text", u"file", CK_TEXT, 0, 0, u"", RP_SPECIAL, 0, 0, 0, 1,             \
    nullptr, u"file the text of a job is written to (a folder gets \"document\" appended)")                           \
  F(uint32_t, bTextFileEnable, CFG_TEXT, u"text", u"enabletextout", CK_INT, 0, 0, nullptr, RP_NONE, 0, 0, 0, 3,       \
    u"0 off, 1 on", u"writing the text of a job to a text file")                                                      \
  F(uint32_t, bTextFileAppending, CFG_TEXT, u"text", u"appending", CK_INT, 0, 0, nullptr, RP_NONE, 0, 0, 0, 4,        \
    u"0 replaced, 1 appended to", u"an existing text file")                                                           \
  F(int32_t, bTextFilePrefixBOM, CFG_TEXT, u"text", u"prefixbom", CK_INT, 0, 1, nullptr, RP_NONE, 0, 0, 0, 5,         \
    u"0 no, 1 yes", u"a byte-order mark at the start of the text file")                                               \
  F(uint32_t, dwTextEncoding, CFG_TEXT, u"text", u"encoding", CK_INT, 0, 3, nullptr, RP_RANGE, 0, 3, 3, 6,            \
    nullptr, u"encoding of the text file")                                                                            \
  F(uint32_t, dwLineBreaks, CFG_TEXT, u"text", u"linebreaks", CK_INT, 0, 0, nullptr, RP_RANGE, 0, 2, 0, 7,            \
    nullptr, u"line ends of the text file")                                                                           \
  F(int32_t, bAddFormFeed, CFG_TEXT, u"text", u"formfeed", CK_INT, 0, 1, nullptr, RP_NONE, 0, 0, 0, 8,                \
    u"0 no, 1 yes", u"a form feed after the text of each page")                                                       \
  F(uint32_t, bTipDialog, CFG_GENERAL, u"general", u"tipdlg", CK_INT, 0, 0, nullptr, RP_NONE, 0, 0, 0, 5,             \
    u"0 off, 1 on", u"the tip window")                                                                                \
  F(uint32_t, bSuppressImageFiles, CFG_TEXT, u"text", u"suppressimage", CK_INT, 0, 0, nullptr, RP_NONE, 0, 0, 0, 2,   \
    u"0 no, 1 yes", u"only the text file, no image files")                                                            \
  F(uint32_t, bSentinel, CFG_GENERAL, u"general", u"sentinel", CK_INT, 0, 0, nullptr, RP_NONE, 0, 0, 0, 6,            \
    u"0 off, 1 on", u"writing a sentinel file when a job ends")                                                       \
  F(uint32_t, startdocfilename, CFG_GENERAL, u"general", u"startdocfilename", CK_INT, 0, 0, nullptr, RP_NONE, 0, 0, 0, 8, \
    u"0 no, 1 yes", u"the document name as a path: its folder becomes the output folder")                             \
  F(CfgText<260>, szDocNameFilters, CFG_DOCUNAME, u"docuname", u"unwantedstrings", CK_TEXT, 0, 0, u"", RP_TRIM, 0, 0, 0, 1, \
    nullptr, u"texts removed from the document name")                                                                 \
  F(int32_t, bRemovePath, CFG_DOCUNAME, u"docuname", u"removepath", CK_INT, 0, 1, nullptr, RP_NONE, 0, 0, 0, 2,       \
    u"0 no, 1 yes", u"a folder in front of the document name removed")                                                \
  F(uint32_t, bRemoveUnwantedString, CFG_DOCUNAME, u"docuname", u"removestrings", CK_INT, 0, 0, nullptr, RP_NONE, 0, 0, 0, 3, \
    u"0 no, 1 yes", u"the unwantedstrings texts removed from the document name")                                      \
  F(uint32_t, bRegexMatchCase, CFG_DOCUNAME, u"docuname", u"regexmatchcase", CK_INT, CF_NOWRITE, 0, nullptr, RP_NONE, 0, 0, 0, 0, \
    u"0 no, 1 yes", u"[%RegexDocName] patterns matched with regard to case")                                          \
  F(uint32_t, bRegexGlobal, CFG_DOCUNAME, u"docuname", u"regexglobal", CK_INT, CF_NOWRITE, 0, nullptr, RP_NONE, 0, 0, 0, 0, \
    u"0 the first match, 1 every match", u"what [%RegexDocName] patterns replace")                                    \
  F(uint32_t, bWaitApplication, CFG_APP, u"application", u"waitappcompletion", CK_INT, 0, 0, nullptr, RP_NONE, 0, 0, 0, 5, \
    u"0 no, 1 yes", u"waiting until the started application ends")                                                    \
  F(uint32_t, bAppWaitTimeout, CFG_APP, u"application", u"apptimeoutinterval", CK_INT, 0, 1, nullptr, RP_MAX, 3600, 0, 0, 6, \
    nullptr, u"seconds to wait for the started application")                                                          \
  F(uint32_t, bInvertColor, CFG_ADVIMAGE, u"invert", u"enable", CK_INT, CF_SECTION, 0, nullptr, RP_NONE, 0, 0, 0, 16, \
    u"0 off, 1 on", u"inverting the colours of the pages")                                                            \
  F(int32_t, bMemResident, CFG_GENERAL, u"general", u"trevnsrvresident", CK_INT, 0, 1, nullptr, RP_NONE, 0, 0, 0, 9,  \
    u"0 ends after a job, 1 stays", u"the server between jobs")                                                       \
  F(uint32_t, PageNumber, CFG_IMAGE, u"tiff-fax", u"pagenumber", CK_INT, CF_SECTION, 0, nullptr, RP_NONE, 0, 0, 0, 8, \
    u"0 no, 1 yes", u"the page number tag in fax TIFF files")                                                         \
  F(int32_t, DateTime, CFG_IMAGE, u"tiff-fax", u"datetime", CK_INT, CF_SECTION, 1, nullptr, RP_NONE, 0, 0, 0, 9,      \
    u"0 no, 1 yes", u"the date and time tag in fax TIFF files")                                                       \
  F(int32_t, dwTiffOrientation, CFG_IMAGE, u"tiff-fax", u"orientation", CK_INT, CF_SECTION | CF_NOWRITE, 1, nullptr, RP_NONE, 0, 0, 0, 0, \
    u"0 no, 1 yes", u"the orientation tag (top left) in 1-bit TIFF files")                                            \
  F(uint32_t, bBadFaxLines, CFG_IMAGE, u"tiff-fax", u"badfaxlines", CK_INT, CF_SECTION | CF_NOWRITE, 0, nullptr, RP_NONE, 0, 0, 0, 0, \
    u"0 no, 1 yes", u"the bad fax lines tag in G3 TIFF files")                                                        \
  F(uint32_t, bCleanFaxData, CFG_IMAGE, u"tiff-fax", u"cleanfaxdata", CK_INT, CF_SECTION | CF_NOWRITE, 0, nullptr, RP_NONE, 0, 0, 0, 0, \
    u"0 no, 1 yes", u"the clean fax data tag in G3 TIFF files")                                                       \
  F(int32_t, bNewSubfileType, CFG_IMAGE, u"tiff-fax", u"newsubfiletype", CK_INT, CF_SECTION | CF_NOWRITE, 1, nullptr, RP_NONE, 0, 0, 0, 0, \
    u"0 no, 1 yes", u"the subfile type tag (page) in 1-bit TIFF files")                                               \
  F(uint32_t, FAX_DPI_Mode_Enable, CFG_IMAGE, u"tiff-fax", u"forcefaxdpi", CK_INT, CF_SECTION, 0, nullptr, RP_NONE, 0, 0, 0, 10, \
    u"0 the page's resolution, 1 the fax resolution", u"resolution written into fax TIFF files")                      \
  F(uint32_t, TIFF_FX_FAX_DPI, CFG_IMAGE, u"tiff-fax", u"faxdpi", CK_INT, CF_SECTION, 0, nullptr, RP_RANGE, 0, 1, 0, 11, \
    u"0 fine (204 x 196), 1 normal (204 x 98)", u"the fax resolution")                                                \
  F(int32_t, TIFF_ReverseBitOrder, CFG_IMAGE, u"tiff-fax", u"fillorder", CK_INT, CF_SECTION, 2, nullptr, RP_RANGE, 1, 2, 2, 12, \
    u"1 most significant bit first, 2 least significant bit first", u"bit order of 1-bit TIFF files")                 \
  F(uint32_t, TIFF_FX_FAX_Width, CFG_IMAGE, u"tiff-fax", u"adjustwidth", CK_INT, CF_SECTION, 0, nullptr, RP_NONE, 0, 0, 0, 13, \
    u"0 the page's width, 1 the nearest standard fax width", u"width of fax TIFF pages")                              \
  F(int32_t, dwFaxMode, CFG_IMAGE, u"tiff-fax", u"faxmode", CK_INT, CF_SECTION | CF_NOWRITE, 1, nullptr, RP_RANGE, 0, 1, 1, 0, \
    nullptr, u"value of the fax mode tag in fax TIFF files")                                                          \
  F(int32_t, dwT4Options, CFG_IMAGE, u"tiff-fax", u"t4options", CK_INT, CF_SECTION, 4, nullptr, RP_NONE, 0, 0, 0, 14, \
    nullptr, u"value of the Group 3 options tag")                                                                     \
  F(uint32_t, dwT6Options, CFG_IMAGE, u"tiff-fax", u"t6options", CK_INT, CF_SECTION | CF_NOWRITE, 0, nullptr, RP_NONE, 0, 0, 0, 0, \
    nullptr, u"value of the Group 4 options tag")                                                                     \
  F(CfgText<260>, szSoftware, CFG_IMAGE, u"tiff-fax", u"software", CK_TEXT, CF_SECTION, 0, u"", RP_NONE, 0, 0, 0, 15, \
    nullptr, u"text of the software tag in fax TIFF files")                                                           \
  F(uint32_t, color2bwthreshold, CFG_IMAGE, u"image", u"color2bwthreshold", CK_U8, 0, 200, nullptr, RP_NONE, 0, 0, 0, 7, \
    nullptr, u"grey level from which a pixel is white when colour pages become black and white")                      \
  F(uint32_t, bInvertPhotometric, CFG_IMAGE, u"tiff-fax", u"invertphotometric", CK_INT, CF_SECTION | CF_NOWRITE, 0, nullptr, RP_NONE, 0, 0, 0, 0, \
    u"0 white is zero, 1 black is zero", u"photometric interpretation of fax TIFF files")                             \
  F(LogObject, logobj, CFG_NOFILE, nullptr, nullptr, CK_LOG, 0, 0, nullptr, RP_NONE, 0, 0, 0, 0,                      \
    nullptr, nullptr)                                                                                                 \
  F(uint32_t, bTranspose, CFG_ADVIMAGE, u"transpose", u"enable", CK_INT, CF_SECTION, 0, nullptr, RP_NONE, 0, 0, 0, 17, \
    u"0 off, 1 on", u"swapping rows and columns of the pages")                                                        \
  F(uint32_t, bRotate, CFG_ADVIMAGE, u"rotate", u"enable", CK_INT, CF_SECTION, 0, nullptr, RP_NONE, 0, 0, 0, 18,      \
    u"0 off, 1 on", u"turning the pages by angle")                                                                    \
  F(int32_t, dwRotateAngle, CFG_ADVIMAGE, u"rotate", u"angle", CK_INT, CF_SECTION, 90, nullptr, RP_SPECIAL, 0, 0, 0, 19, \
    u"90, 180 or 270 (others: 0)", u"angle pages are turned by")                                                      \
  F(uint32_t, bFlip, CFG_ADVIMAGE, u"flip", u"enable", CK_INT, CF_SECTION, 0, nullptr, RP_NONE, 0, 0, 0, 20,          \
    u"0 off, 1 on", u"mirroring the pages")                                                                           \
  F(uint32_t, dwFlipType, CFG_ADVIMAGE, u"flip", u"type", CK_INT, CF_SECTION, 0, nullptr, RP_MAX, 1, 0, 0, 21,        \
    u"0 left to right, 1 top to bottom", u"how pages are mirrored")                                                   \
  F(int32_t, dwPrintJobid, CFG_NOFILE, nullptr, nullptr, CK_NONE, 0, 1, nullptr, RP_NONE, 0, 0, 0, 0,                 \
    nullptr, nullptr)                                                                                                 \
  F(uint32_t, bEnableWatermark, CFG_WATERMARK, u"watermark", u"enable", CK_ENABLE, 0, 0, nullptr, RP_NONE, 0, 0, 0, 0, \
    u"0 off, 1 on", u"the marks of watermark.ini on every page")                                                      \
  F(CfgText<20>, szStatusDialogPos, CFG_GENERAL, u"general", u"stsdialogpos", CK_TEXT, CF_NOWRITE, 0, u"", RP_TRIM, 0, 0, 0, 0, \
    nullptr, u"position of the status window")                                                                        \
  F(uint32_t, b_Interleaved, CFG_IMAGE, u"image", u"interleaved", CK_U8, CF_NOWRITE, 0, nullptr, RP_NONE, 0, 0, 0, 0, \
    u"0 no, 1 yes", u"interlaced GIF files")                                                                          \
  F(int32_t, dwJpgSubsampling, CFG_IMAGE, u"image", u"jpgsubsampling", CK_U8, CF_NOWRITE, 1, nullptr, RP_RANGE, 1, 2, 1, 0, \
    u"1 4:2:0, 2 4:2:2", u"colour subsampling of JPEG files")                                                         \
  F(CfgText<260>, szSentinelFile, CFG_GENERAL, u"general", u"sentinelfile", CK_TEXT, 0, 0, u"sentinel.txt", RP_TRIM, 0, 0, 0, 7, \
    nullptr, u"name of the sentinel file")                                                                            \
  F(uint32_t, b_LandscapeRotate, CFG_ORIENTATION, u"landscape", u"autorotate", CK_INT, 0, 0, nullptr, RP_NONE, 0, 0, 0, 1, \
    u"0 off, 1 on", u"turning landscape pages by angle when page rotation is off")                                    \
  F(uint32_t, dwLandscapeAngle, CFG_ORIENTATION, u"landscape", u"angle", CK_INT, 0, 90, nullptr, RP_NONE, 0, 0, 0, 2, \
    u"90 or 270 (others: no turn)", u"angle landscape pages are turned by")                                           \
  F(uint32_t, bEnableMessagInterface, CFG_MESSAGE, u"message", u"enable", CK_INT, CF_SECTION, 0, nullptr, RP_NONE, 0, 0, 0, 0, \
    u"0 off, 1 on", u"a message to an application window at the steps of a job")                                      \
  F(uint32_t, dwMsgPost, CFG_MESSAGE, u"message", u"msgpost", CK_INT, CF_SECTION, 1, nullptr, RP_NONE, 0, 0, 0, 0,    \
    u"0 sent, 1 posted", u"how the message is delivered")                                                             \
  F(uint32_t, dwMsgType, CFG_MESSAGE, u"message", u"msgtype", CK_INT, CF_SECTION, 0, nullptr, RP_NONE, 0, 0, 0, 0,    \
    nullptr, u"kind of message")                                                                                      \
  F(CfgText<260>, szAppTitle, CFG_MESSAGE, u"message", u"apptitle", CK_TEXT, CF_SECTION, 0, u"", RP_NONE, 0, 0, 0, 0, \
    nullptr, u"title of the window that gets the message")                                                            \
  F(CfgText<260>, szMsgName, CFG_MESSAGE, u"message", u"msgname", CK_TEXT, CF_SECTION, 0, u"", RP_NONE, 0, 0, 0, 0,   \
    nullptr, u"registered name of the message")                                                                       \
  F(int32_t, bEnableEvent, CFG_EVENT, u"event", u"enable", CK_INT, CF_SECTION, 1, nullptr, RP_NONE, 0, 0, 0, 0,       \
    u"0 off, 1 on", u"signalling the named events at the steps of a job")                                             \
  F(CfgText<260>, szEventStartDoc, CFG_EVENT, u"event", u"startdoc", CK_TEXT, CF_SECTION, 0, u"", RP_NONE, 0, 0, 0, 0, \
    nullptr, u"event signalled when a job starts")                                                                    \
  F(CfgText<260>, szEventEndDoc, CFG_EVENT, u"event", u"enddoc", CK_TEXT, CF_SECTION, 0, u"", RP_NONE, 0, 0, 0, 0,    \
    nullptr, u"event signalled when a job ends")                                                                      \
  F(CfgText<260>, szEventStartPage, CFG_EVENT, u"event", u"startpage", CK_TEXT, CF_SECTION, 0, u"", RP_NONE, 0, 0, 0, 0, \
    nullptr, u"event signalled when a page starts")                                                                   \
  F(CfgText<260>, szEventEndPage, CFG_EVENT, u"event", u"endpage", CK_TEXT, CF_SECTION, 0, u"", RP_NONE, 0, 0, 0, 0,  \
    nullptr, u"event signalled when a page ends")                                                                     \
  F(CfgText<260>, szEventCancelPrint, CFG_EVENT, u"event", u"cancelprint", CK_TEXT, CF_SECTION, 0, u"", RP_NONE, 0, 0, 0, 0, \
    nullptr, u"event that cancels the running job when another program signals it")                                 \
  F(uint32_t, bEnableEmail, CFG_EMAIL, u"email", u"enable", CK_ENABLE, 0, 0, nullptr, RP_NONE, 0, 0, 0, 0,            \
    u"0 off, 1 on", u"e-mailing the files of a job")                                                                  \
  F(uint32_t, bzip, CFG_GENERAL, u"general", u"zip", CK_U8, 0, 0, nullptr, RP_NONE, 0, 0, 0, 10,                      \
    u"0 off, 1 on", u"packing the files of a job into a ZIP file")                                                    \
  F(int32_t, bDeleteFiles, CFG_GENERAL, u"general", u"deletefiles", CK_U8, CF_NOWRITE, 1, nullptr, RP_NONE, 0, 0, 0, 0, \
    u"0 no, 1 yes", u"the image files removed once packed into the ZIP file")                                         \
  F(uint32_t, bEnableBroadcast, CFG_REDIRECTION, u"printerredirection", u"enable", CK_ENABLE, 0, 0, nullptr, RP_NONE, 0, 0, 0, 0, \
    u"0 off, 1 on", u"printing each job again on other printers")                                                     \
  F(uint32_t, dwHideUiFlags, CFG_GENERAL, u"general", u"hideui", CK_HIDEUI, CF_NOWRITE, 0xF0, nullptr, RP_NONE, 0, 0, 0, 0, \
    nullptr, u"settings sheet pages hidden; all four hide every prompt")                                              \
  F(uint32_t, TIFF_FX_FAX_Height, CFG_IMAGE, u"tiff-fax", u"adjustheight", CK_INT, CF_SECTION, 0, nullptr, RP_NONE, 0, 0, 0, 16, \
    u"0 the page's height, 1 lineheight rows", u"height of fax TIFF pages")                                           \
  F(uint32_t, TIFF_FX_FAX_Lines, CFG_IMAGE, u"tiff-fax", u"lineheight", CK_INT, CF_SECTION, 2200, nullptr, RP_NONE, 0, 0, 0, 17, \
    nullptr, u"rows of fax TIFF pages when their height is adjusted (above 200)")

struct PrinterConfig {
#define CFG_DECLARE(T, NAME, ...) T NAME;
  CFG_FIELDS(CFG_DECLARE)
#undef CFG_DECLARE
};

// One row of the field table.
struct CfgField {
  const char16_t* name;
  size_t offset;
  size_t size;
  enum Storage : uint8_t { S_U8, S_I32, S_U32, S_FLOAT, S_TEXT, S_OTHER } storage;
  CfgFile file;
  const char16_t* section;
  const char16_t* key;
  CfgKind kind;
  uint8_t flags;
  double defNumber;
  const char16_t* defText;
  CfgRepair repair;
  double a, b, c;
  int writeOrder;
  const char16_t* values;   // the valid values in words; null: cfg_ValuesText tells them
  const char16_t* meaning;  // one line for trevncfg keys; every key has one
};

extern const CfgField g_cfgFields[];
extern const size_t g_cfgFieldCount;

// File names of CfgFile, e.g. u"save.ini".
const char16_t* cfg_FileName(CfgFile f);

constexpr uint32_t CFG_RECORD_MARKER = 0x54524346;  // "TRCF"

// Values of image.ini fileformat once loaded: the writer identifiers of the format registry
// (output/formats.h), which also maps them to and from the stored codes.
enum FileFormatId : int32_t {
  FF_BMP = 0,
  FF_TIFF = 1,
  FF_GIF = 2,
  FF_PNG = 3,
  FF_PDF = 4,
  FF_JPEG = 5,
  FF_JP2 = 6,
  FF_COUNT = 7
};

// Values of image.ini imagecolor: the pixel kind pages are written in (the same numbers as
// PageKind).
enum ImageColorMode : uint32_t {
  IC_MONO = 0,       // 1 bit per pixel
  IC_PALETTE = 1,    // 256 colours
  IC_GREY = 2,       // 8-bit grey
  IC_TRUECOLOR = 3,  // 24-bit colour
};

// Values of image.ini compression.
enum CompressMethod : uint8_t {
  COMP_NONE = 0,
  COMP_G3 = 1,        // CCITT Group 3 (TIFF fax)
  COMP_G4 = 2,        // CCITT Group 4 (TIFF fax)
  COMP_PACKBITS = 3,
  COMP_DEFLATE = 4,
  COMP_JPEG = 5,
  COMP_LZW = 6,
  COMP_RLE8 = 20,     // 8-bit BMP
};

// Every field at its default. The documents folder default of szHistFolder comes from the
// platform; the log object is cleared (unconfigured).
void cfg_SetDefaults(PrinterConfig* cfg);

struct SheetData;
// When the job's pages carry no colour, forces the colour settings to black and white: a
// compression the format does not take for 1-bit pages is replaced. A format without 1-bit
// pages gives way to a one-file G4 TIFF when the settings are loaded for a job; once the
// job's files are being written (jobOpen) its format stays, with its colour mode, and page
// capture makes such a page grey, so that it goes where the job's other pages go.
void cfg_ApplyColorCapability(PrinterConfig* cfg, const SheetData* sheet, bool jobOpen = false);

// The settings folders this system creates are for their owner only (the printing side
// never reads them); folders that exist keep their modes.
constexpr unsigned CFG_FOLDER_MODE = 0700;
// Full path of a file in the printer's settings folder: the all-users folder when it exists,
// else the per-user folder, created when missing (CFG_FOLDER_MODE). Empty when no folder can
// be had.
std::u16string cfg_GetSettingsPath(const char16_t* printerName, const char16_t* fileName);
// A printer name is a name, never a path: not empty, no "/" or "\\", no control character,
// not "." or "..". The settings path of any other name is empty.
bool cfg_IsPrinterName(std::u16string_view name);
// The user-data folder name from configure.ini [userdata] path.
std::u16string cfg_UserDataName();

// Loads every setting of the printer (defaults first), prepares the log object and repairs
// the values; with a SheetData also applies its colour capability. The server's log gets a
// line for each file not read (too large, UTF-16 without its mark) and for each value of the
// files not taken as written (cfg_Repair changed it, or it is no number where one is wanted).
void cfg_LoadAll(const char16_t* printerName, PrinterConfig* cfg, const SheetData* sheet);
void cfg_Repair(PrinterConfig* cfg, const SheetData* sheet);

// Stores save.ini filenameindex (end of a job).
void cfg_StoreFileIndex(const char16_t* printerName, uint32_t index);

struct IniFile;
// A key cfg_ReadIni read: its field, the value as the file holds it, and whether the field
// took it as written (a whole number or fraction where one is wanted, kept as it is).
struct CfgRead {
  const CfgField* field;
  std::u16string text;
  bool bAsWritten;
};
// Reads one file's keys into the record, its fields set to their defaults first (ini null:
// the file is missing). The server's reader: keys compared by their 33-hash, the last
// occurrence winning, section-bound keys only in their own section. With read, each key
// read is added to it, in file order.
void cfg_ReadIni(PrinterConfig* cfg, CfgFile file, const IniFile* ini, std::vector<CfgRead>* read = nullptr);
// Save if changed: one of save, image, general, app, text, docuname, advimage, paper. The
// file is left untouched when it already holds the record's values.
bool cfg_SaveFile(const char16_t* printerName, const PrinterConfig* cfg, CfgFile file);
// Single-key writer: stores one field's value under its file, section and key (the file is
// created first when missing). CFG_FIELD names the field.
#define CFG_FIELD(name) offsetof(PrinterConfig, name)
bool cfg_WriteField(const char16_t* printerName, const PrinterConfig* cfg, size_t fieldOffset);

const CfgField* cfg_FieldAt(size_t fieldOffset);
const CfgField* cfg_FindKey(CfgFile file, std::u16string_view section, std::u16string_view key);
CfgFile cfg_FileFromName(std::u16string_view fileName);
// A field's value as the INI writer stores it, and as trevncfg shows it.
std::u16string cfg_ValueText(const PrinterConfig* cfg, const CfgField& f);
// A field's value as a format argument of its own type (the log's "%d" of an unsigned
// field shows it unsigned); it refers into the record.
FmtArg cfg_FieldArg(const PrinterConfig* cfg, const CfgField& f);
void cfg_SetFieldDefault(PrinterConfig* cfg, const CfgField& f);
// The valid values of a key: the table's words, the format registry's codes for fileformat
// and compression, else what the kind and the repair rule allow; with what the repair makes
// of other values.
std::u16string cfg_ValuesText(const CfgField& f);
// The 32-bit hash the server compares key and section names by.
uint32_t cfg_NameHash(std::u16string_view name);
// Files holding a secret are created and rewritten for their owner only.
bool cfg_IsSecretFile(CfgFile file);

// The stored form of the e-mail password: eight asterisks and the Base64 of its UTF-16LE
// bytes, each XORed with the low 8 bits of its position. A stored value without the
// asterisks is the password itself.
std::u16string cfg_EncodePassword(std::u16string_view password);
std::u16string cfg_DecodePassword(std::u16string_view stored);

// The server's one PrinterConfig.
extern PrinterConfig g_printercfg;

// Predicates used throughout a job.
bool IsTextOnlyJob(const PrinterConfig* cfg);
bool IsMultiPageFile(const PrinterConfig* cfg);
