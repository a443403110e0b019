#include "platform/cups.h"

#include <cups/backend.h>
#include <cups/cups.h>
#include <cups/ppd.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "common/str.h"

static_assert(int(SPOOL_BACKEND_OK) == int(CUPS_BACKEND_OK) && int(SPOOL_BACKEND_FAILED) == int(CUPS_BACKEND_FAILED) &&
              int(SPOOL_BACKEND_CANCEL) == int(CUPS_BACKEND_CANCEL));

namespace {

std::string PcFileName(const char* ppdPath) {
  FILE* f = std::fopen(ppdPath, "re");
  if (!f) return {};
  char line[1024];
  std::string value;
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, "*PCFileName:", 12) != 0) continue;
    value = line + 12;
    size_t b = value.find('"'), e = value.rfind('"');
    value = (b != std::string::npos && e > b) ? value.substr(b + 1, e - b - 1) : value;
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r' || value.back() == ' ')) value.pop_back();
    break;
  }
  std::fclose(f);
  return value;
}

}  // namespace

std::vector<SpoolQueue> spool_ListQueues() {
  std::vector<SpoolQueue> out;
  // a short connection attempt: a machine without a daemon answers at once
  http_t* http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 1000, nullptr);
  if (!http) return out;
  ipp_t* req = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
  static const char* const kAttrs[] = {"printer-name"};
  ippAddStrings(req, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 1, nullptr, kAttrs);
  ipp_t* resp = cupsDoRequest(http, req, "/");
  std::vector<std::string> names;
  for (ipp_attribute_t* a = resp ? ippFindAttribute(resp, "printer-name", IPP_TAG_NAME) : nullptr; a;
       a = ippFindNextAttribute(resp, "printer-name", IPP_TAG_NAME))
    names.emplace_back(ippGetString(a, 0, nullptr));
  ippDelete(resp);
  for (const std::string& n : names) {
    // The driver data file name lives in the queue's PPD: the PPD calls are deprecated in
    // CUPS but remain the way to read it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    const char* ppd = cupsGetPPD2(http, n.c_str());
#pragma GCC diagnostic pop
    std::string pc;
    if (ppd) {
      pc = PcFileName(ppd);
      ::unlink(ppd);
    }
    out.push_back({str_FromUtf8(n), str_FromUtf8(pc)});
  }
  httpClose(http);
  return out;
}

std::vector<std::pair<std::string, std::string>> spool_ParseOptions(const std::string& options) {
  std::vector<std::pair<std::string, std::string>> out;
  cups_option_t* opts = nullptr;
  const int n = cupsParseOptions(options.c_str(), 0, &opts);
  for (int i = 0; i < n; ++i) out.emplace_back(opts[i].name, opts[i].value ? opts[i].value : "");
  cupsFreeOptions(n, opts);
  return out;
}
