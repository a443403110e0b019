// The print spooler (CUPS): queues and their driver data, and print jobs of raster pages on
// them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct SpoolQueue {
  std::u16string strName;
  std::u16string strDriverFile;  // the PPD's *PCFileName
  std::u16string strDeviceUri;
};

// Queues of the CUPS daemon, when one answers (an empty list otherwise; answered, when
// given, tells the two apart).
std::vector<SpoolQueue> spool_ListQueues(bool* answered = nullptr);
// The text of a queue's PPD (at most maxBytes); false when no daemon answers, the queue has
// none or it is larger.
bool spool_QueuePpd(std::u16string_view queue, std::string* text, size_t maxBytes = 1 << 20);

// The document formats a job of raster pages can be sent in.
enum SpoolDocFormat : uint8_t {
  SPOOL_DOC_NONE,  // the destination takes neither
  SPOOL_DOC_PWG,   // image/pwg-raster
  SPOOL_DOC_PNG,   // image/png
};

// What a destination says of its paper and resolution. Lengths in hundredths of a
// millimetre; 0 where the destination does not say.
struct SpoolDestGeometry {
  SpoolDocFormat format = SPOOL_DOC_NONE;
  int32_t nXDpi = 0, nYDpi = 0;
  int32_t nWidth = 0, nLength = 0;  // the default paper
  int32_t nLeft = 0, nTop = 0, nRight = 0, nBottom = 0;  // margins of its printable area
};

// One raster page for a PWG document, its rows made on demand. Pixels as PageImage kinds:
// 0 = 1 bit per pixel, leftmost in the most significant bit, 1 = white; 2 = 8-bit grey;
// 3 = red, green, blue.
struct SpoolRaster {
  uint32_t dwWidth = 0, dwHeight = 0;
  int32_t nXDpi = 0, nYDpi = 0;
  uint32_t nKind = 0;
  void (*makeRow)(void* ctx, uint32_t y, uint8_t* out) = nullptr;
  void* ctx = nullptr;
};

// A print job on a CUPS destination, from its creation to its close or cancellation. A job
// never closed or cancelled is cancelled when the object goes.
class SpoolJob {
 public:
  SpoolJob();
  ~SpoolJob();
  SpoolJob(const SpoolJob&) = delete;
  SpoolJob& operator=(const SpoolJob&) = delete;

  // Creates the job on the destination (copies of each document, each document's copies
  // together where the destination allows it). False, with the reason, when the destination
  // does not answer, does not exist, takes no raster format or refuses the job.
  bool Open(std::u16string_view destination, std::u16string_view title, int copies, std::string* reason);
  const SpoolDestGeometry& Geometry() const;
  int JobId() const;
  // One document of one page: as PWG raster, or PNG bytes.
  bool SendRaster(const SpoolRaster& page, std::string* reason);
  bool SendPng(const void* data, size_t len, std::string* reason);
  // Ends the job: its last document is in, the destination prints it.
  bool Close(std::string* reason);
  bool Cancel();

  struct Impl;

 private:
  std::unique_ptr<Impl> p_;
};

// Exit codes of a CUPS backend (the values of cups/backend.h).
enum SpoolBackendExit {
  SPOOL_BACKEND_OK = 0,      // the job is printed
  SPOOL_BACKEND_FAILED = 1,  // the queue's error policy decides
  SPOOL_BACKEND_CANCEL = 5,  // the job is cancelled, never retried
};
// A job's option string as CUPS gives it to filters and backends ("name=value name2=..."),
// in the order given.
std::vector<std::pair<std::string, std::string>> spool_ParseOptions(const std::string& options);

// The user's default destination ("queue" or "queue/instance", as the user's lpoptions and
// the daemon give it); empty when there is none or no daemon answers.
std::u16string spool_DefaultDestination();
// Makes a destination the user's default in the user's own lpoptions; an empty name removes
// the user's choice. A destination the daemon does not know is refused (false).
bool spool_SetDefaultDestination(std::u16string_view name);
// Prints a file on a destination (empty: the user's default) with the destination's saved
// options. False, with the reason in *why when given, when no job was made.
bool spool_PrintFile(std::u16string_view destination, std::u16string_view path, std::u16string_view title,
                     std::string* why = nullptr);
