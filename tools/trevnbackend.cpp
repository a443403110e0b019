// trevn: the CUPS backend of the printer (device URI trevn:/). CUPS runs it with privilege
// (installed mode 0700) and hands it the job as PDF (the queue's PPD has CUPS's filters turn
// every document into PDF). It makes the owner's folder of named objects ready, then takes
// the job owner's identity before it reads a byte of the document, reaches or starts the
// owner's server, renders the pages and sends them over the channel. Status goes to CUPS as
// INFO:, PAGE: and ERROR: lines on standard error.
//
//   trevn                                          the device line for lpinfo -v
//   trevn job-id user title copies options [file]  prints the job (the file or standard input)
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/str.h"
#include "platform/account.h"
#include "platform/cups.h"
#include "platform/fs.h"
#include "platform/proc.h"
#include "platform/sessions.h"
#include "printside/printside.h"
#include "render/cupsjob.h"
#include "render/pdfjob.h"

namespace {

int Error(const std::string& why, int code) {
  std::fprintf(stderr, "ERROR: %s\n", why.c_str());
  return code;
}

// Reads a descriptor to its end; false with why on a read error or more than 2 GiB.
bool ReadAll(int fd, std::vector<uint8_t>* out, std::string* why) {
  if (!fs_ReadFd(fd, *out, size_t(1) << 31)) {
    *why = "the document cannot be read, or is larger than 2 GiB";
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 1) {
    std::printf("direct trevn:/ \"Lum Quillet Fax\" \"Lum Quillet Fax (image files)\" \"MFG:Lum;MDL:Quillet Fax;CMD:PDF;\" \"\"\n");
    return SPOOL_BACKEND_OK;
  }
  if (argc < 6 || argc > 7) {
    std::fprintf(stderr, "Usage: trevn job-id user title copies options [file]\n");
    return SPOOL_BACKEND_FAILED;
  }
  // the spooled file is opened with the backend's rights, then nothing more is done with them
  int fd = 0;
  if (argc == 7 && (fd = fs_OpenRead(str_FromUtf8(argv[6]))) < 0)
    return Error(std::string("the document ") + argv[6] + " cannot be opened", SPOOL_BACKEND_FAILED);

  UserAccount owner;
  std::string why;
  if (!cupsjob_Owner(argv[2], cupsjob_MinUid(), &owner, &why)) return Error(why, SPOOL_BACKEND_CANCEL);
  if (acct_IsPrivileged()) {
    // the owner's folder of named objects, made (or taken back from whoever squats its name)
    // while the backend still may
    std::u16string folderWhy;
    if (!printside_PrepareSession(owner.uid, &folderWhy))
      std::fprintf(stderr, "INFO: the folder of %s's named objects cannot be made: %s\n", owner.name.c_str(),
                   str_ToUtf8(folderWhy).c_str());
    if (!acct_Become(owner)) return Error("cannot take the identity of \"" + owner.name + "\"", SPOOL_BACKEND_FAILED);
  } else if (owner.uid != sess_Own()) {
    return Error("the backend runs without privilege and cannot print for \"" + owner.name +
                     "\" (install it with mode 0700 so that CUPS runs it as root)",
                 SPOOL_BACKEND_FAILED);
  }

  std::vector<uint8_t> data;
  if (!ReadAll(fd, &data, &why)) return Error(why, SPOOL_BACKEND_FAILED);
  if (fd > 0) fs_CloseFd(fd);
  PdfDocPtr doc = pdfr_Open(data.data(), data.size(), &why);
  if (!doc) return Error(why, SPOOL_BACKEND_CANCEL);

  std::vector<uint8_t> ppd;
  const std::u16string ppdPath = proc_Env("PPD");
  if (!ppdPath.empty()) fs_ReadFile(ppdPath, ppd, 1u << 20);
  const CupsJobSettings s =
      cupsjob_Settings(std::string_view(reinterpret_cast<const char*>(ppd.data()), ppd.size()), argv[5]);

  PdfJobOptions j;
  j.printer = cupsjob_PrinterName(str_ToUtf8(proc_Env("PRINTER")));
  j.session = owner.uid;
  j.docname = str_FromUtf8(argv[3]);
  j.formName = str_FromUtf8(s.formName);
  j.fitForm = s.form;
  j.xdpi = s.xdpi;
  j.ydpi = s.ydpi;
  j.colour = s.colour;
  int64_t id = 0;
  str_ParseWholeInt(str_FromUtf8(argv[1]), id, 0);
  j.jobId = uint32_t(id);
  j.start = PDFJOB_START_USER_SESSION;
  j.onPage = [](int page, int pages) {
    std::fprintf(stderr, "PAGE: %d 1\nINFO: page %d of %d sent\n", page, page, pages);
    std::fflush(stderr);
  };
  std::fprintf(stderr, "INFO: printing %d page(s) to \"%s\" for %s\n", pdfr_PageCount(doc.get()),
               str_ToUtf8(j.printer).c_str(), owner.name.c_str());
  const PdfJobResult r = pdfjob_Print({doc.get()}, j);
  const int code = cupsjob_ExitCode(r.status);
  if (r.status == PDFJOB_PRINTED) {
    std::fprintf(stderr, "INFO: %d page(s) printed\n", r.pagesSent);
    return code;
  }
  if (r.status == PDFJOB_WRITE_FAILED) return Error("the server could not write " + r.message, code);
  return Error(r.message, code);
}
