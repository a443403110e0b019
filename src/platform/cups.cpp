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

namespace {

// The destinations the user sees: the daemon's queues with the user's lpoptions applied.
struct Dests {
  cups_dest_t* list = nullptr;
  int count = 0;
  Dests() { count = cupsGetDests2(CUPS_HTTP_DEFAULT, &list); }
  ~Dests() { cupsFreeDests(count, list); }
  Dests(const Dests&) = delete;
  Dests& operator=(const Dests&) = delete;
  // "queue" or "queue/instance"; null when unknown.
  cups_dest_t* Find(std::u16string_view name) const {
    const std::string n = str_ToUtf8(name);
    const size_t slash = n.find('/');
    const std::string queue = n.substr(0, slash);
    const std::string instance = slash == std::string::npos ? std::string() : n.substr(slash + 1);
    return cupsGetDest(queue.c_str(), instance.empty() ? nullptr : instance.c_str(), count, list);
  }
};

std::u16string DestName(const cups_dest_t* d) {
  std::string n = d->name;
  if (d->instance) n += std::string("/") + d->instance;
  return str_FromUtf8(n);
}

}  // namespace

std::u16string spool_DefaultDestination() {
  Dests dests;
  const cups_dest_t* d = cupsGetDest(nullptr, nullptr, dests.count, dests.list);
  return d ? DestName(d) : std::u16string();
}

bool spool_SetDefaultDestination(std::u16string_view name) {
  Dests dests;
  cups_dest_t* chosen = nullptr;
  if (!name.empty() && !(chosen = dests.Find(name))) return false;
  if (dests.count == 0) return false;
  for (int i = 0; i < dests.count; ++i) dests.list[i].is_default = 0;
  if (chosen) chosen->is_default = 1;
  return cupsSetDests2(CUPS_HTTP_DEFAULT, dests.count, dests.list) == 0;
}

bool spool_PrintFile(std::u16string_view destination, std::u16string_view path, std::u16string_view title,
                     std::string* why) {
  Dests dests;
  const cups_dest_t* d = destination.empty() ? cupsGetDest(nullptr, nullptr, dests.count, dests.list)
                                             : dests.Find(destination);
  if (!d) {
    if (why) *why = destination.empty() ? "there is no default printer" : "no such printer";
    return false;
  }
  const std::string file = str_ToUtf8(path), name = str_ToUtf8(title);
  const int job = cupsPrintFile2(CUPS_HTTP_DEFAULT, d->name, file.c_str(), name.c_str(), d->num_options, d->options);
  if (job <= 0) {
    if (why) *why = cupsLastErrorString();
    return false;
  }
  return true;
}
