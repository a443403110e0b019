// The JPEG 2000 writer on OpenJPEG: grey pages as one sGray component, colour pages as three
// sRGB components, 8-bit unsigned, in the JP2 file format. The quality setting gives the
// rate, the coded size as a fraction of the raw size, which OpenJPEG takes as the
// compression ratio 1 / rate.
#include "output/jp2writer.h"

#include <openjpeg.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>

#include "common/pageimage.h"
#include "job/jobdata.h"
#include "platform/filesink.h"
#include "settings/log.h"
#include "settings/printerconfig.h"

namespace {

// The least rate used: a quality of 0 would ask for an empty file, so it gets ratio 100.
constexpr double kMinRate = 0.01;
constexpr int kResolutions = 6;  // OpenJPEG's default number of wavelet levels plus one

struct Jp2Context {
  FileSink file;
  std::string reason;  // why the file could not be written
};

OPJ_SIZE_T jp2_OnWrite(void* data, OPJ_SIZE_T n, void* user) {
  auto* ctx = static_cast<Jp2Context*>(user);
  if (!ctx->file.Write(data, n)) {
    ctx->reason = ctx->file.Reason();
    return OPJ_SIZE_T(-1);
  }
  return n;
}

OPJ_OFF_T jp2_OnSkip(OPJ_OFF_T n, void* user) {
  auto* ctx = static_cast<Jp2Context*>(user);
  const int64_t at = int64_t(ctx->file.Tell()) + n;
  if (at < 0 || !ctx->file.Seek(uint64_t(at))) {
    ctx->reason = ctx->file.Reason();
    return -1;
  }
  return n;
}

OPJ_BOOL jp2_OnSeek(OPJ_OFF_T at, void* user) {
  auto* ctx = static_cast<Jp2Context*>(user);
  if (at < 0 || !ctx->file.Seek(uint64_t(at))) {
    ctx->reason = ctx->file.Reason();
    return OPJ_FALSE;
  }
  return OPJ_TRUE;
}

// OpenJPEG's errors become the reason (unless the file already gave one); its warnings go to
// the log and its progress notes nowhere.
void jp2_OnError(const char* msg, void* user) {
  auto* ctx = static_cast<Jp2Context*>(user);
  std::string text(msg);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  log_Srv(u"OpenJPEG error: %s", text);
  if (ctx->reason.empty()) ctx->reason = "OpenJPEG: " + text;
}

void jp2_OnWarning(const char* msg, void*) {
  std::string text(msg);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  log_Srv(u"OpenJPEG warning: %s", text);
}

void jp2_OnInfo(const char*, void*) {}

// Copies the page's rows into the image's components (component c of a colour pixel x is
// byte 3x + c of its row). False when a component has no sample buffer.
bool jp2_FillImage(opj_image_t* image, const PageImage* page) {
  const uint32_t n = image->numcomps;
  for (uint32_t c = 0; c < n; ++c)
    if (!image->comps[c].data) {
      log_Srv(u"jas_matrix_create error");
      return false;
    }
  const size_t w = page->dwWidth;
  for (uint32_t y = 0; y < page->dwHeight; ++y) {
    const uint8_t* row = page->pPixels + size_t(y) * page->dwStride;
    for (uint32_t c = 0; c < n; ++c) {
      OPJ_INT32* dst = image->comps[c].data + size_t(y) * w;
      for (size_t x = 0; x < w; ++x) dst[x] = row[x * n + c];
    }
  }
  return true;
}

// The number of resolutions the page allows: the lowest one keeps at least one sample.
int jp2_Resolutions(const PageImage* page) {
  const uint32_t side = std::min(page->dwWidth, page->dwHeight);
  int res = kResolutions;
  while (res > 1 && (side >> (res - 1)) == 0) --res;
  return res;
}

// Codes the image into the file; false with ctx->reason set when OpenJPEG fails.
bool jp2_Encode(opj_codec_t* codec, opj_image_t* image, const PageImage* page, double rate, Jp2Context* ctx) {
  opj_stream_t* stream = opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_FALSE);
  if (!stream) {
    log_Srv(u"jas_stream_fopen failed");
    ctx->reason = "OpenJPEG cannot make a stream";
    return false;
  }
  opj_stream_set_user_data(stream, ctx, nullptr);
  opj_stream_set_write_function(stream, jp2_OnWrite);
  opj_stream_set_skip_function(stream, jp2_OnSkip);
  opj_stream_set_seek_function(stream, jp2_OnSeek);

  opj_cparameters_t par;
  opj_set_default_encoder_parameters(&par);
  par.tcp_numlayers = 1;
  par.tcp_rates[0] = float(1.0 / rate);  // 1 for rate 1.000: no truncation
  par.cp_disto_alloc = 1;
  par.tcp_mct = image->numcomps == 3 ? 1 : 0;
  par.numresolution = jp2_Resolutions(page);
  bool ok = opj_setup_encoder(codec, &par, image);
  // code blocks are coded on the machine's cores; a library without threads uses one
  if (ok) opj_codec_set_threads(codec, int(std::clamp(std::thread::hardware_concurrency(), 1u, 4u)));
  ok = ok && opj_start_compress(codec, image, stream) && opj_encode(codec, stream) && opj_end_compress(codec, stream);
  opj_stream_destroy(stream);
  if (!ok && ctx->reason.empty()) ctx->reason = "OpenJPEG failed";
  return ok;
}

}  // namespace

bool JP2_SavePage(PrinterConfig* cfg, PageImage* page, const char16_t* path) {
  if (page->nKind != PAGE_GREY && page->nKind != PAGE_RGB) {
    log_Srv(u"JP2_SavePage: %s not written: a page of kind %d is not written as JPEG 2000", path, page->nKind);
    return false;
  }
  const uint32_t comps = page->nKind == PAGE_RGB ? 3 : 1;
  if (!page->pPixels || page->dwWidth == 0 || page->dwHeight == 0 ||
      uint64_t(page->dwWidth) * comps > page->dwStride) {
    log_Srv(u"JP2_SavePage: %s not written: the page (%d x %d, %d bytes per row) cannot be read", path,
            page->dwWidth, page->dwHeight, page->dwStride);
    return false;
  }
  if (cfg->nQFactor > 100) cfg->nQFactor = 100;
  const double rate = cfg->nQFactor / 100.0;

  opj_codec_t* codec = opj_create_compress(OPJ_CODEC_JP2);
  if (!codec) {
    log_Srv(u"jas_init failed");
    log_Srv(u"JP2_SavePage: %s not written: OpenJPEG cannot start", path);
    return false;
  }
  Jp2Context ctx;
  opj_set_error_handler(codec, jp2_OnError, &ctx);
  opj_set_warning_handler(codec, jp2_OnWarning, &ctx);
  opj_set_info_handler(codec, jp2_OnInfo, &ctx);

  if (!ctx.file.OpenNew(path)) {
    log_Srv(u"jas_stream_fopen failed");
    log_Srv(u"JP2_SavePage: cannot create %s: %s", path, ctx.file.Reason());
    job_NoteWriteFailure(path, ctx.file.Reason());
    opj_destroy_codec(codec);
    return false;
  }

  opj_image_cmptparm_t parms[3];
  std::memset(parms, 0, sizeof parms);
  for (uint32_t c = 0; c < comps; ++c) {
    parms[c].dx = parms[c].dy = 1;
    parms[c].w = page->dwWidth;
    parms[c].h = page->dwHeight;
    parms[c].x0 = parms[c].y0 = 0;
    parms[c].prec = 8;
    parms[c].sgnd = 0;
  }
  opj_image_t* image = opj_image_create(comps, parms, OPJ_CLRSPC_UNKNOWN);
  bool ok = image != nullptr;
  if (!image) {
    log_Srv(u"jas_image_create failed");
    ctx.reason = "OpenJPEG cannot make the image";
  } else {
    image->x0 = image->y0 = 0;
    image->x1 = page->dwWidth;
    image->y1 = page->dwHeight;
    image->color_space = comps == 3 ? OPJ_CLRSPC_SRGB : OPJ_CLRSPC_GRAY;
    ok = jp2_FillImage(image, page);
    if (!ok) ctx.reason = "OpenJPEG cannot hold the samples";
  }
  if (ok) {
    log_Srv(u"rate=%.3f", rate);
    if (rate < kMinRate) log_Srv(u"JP2_SavePage: rate %.3f is raised to %.3f", rate, kMinRate);
    ok = jp2_Encode(codec, image, page, std::max(rate, kMinRate), &ctx);
  }
  opj_destroy_codec(codec);
  if (image) opj_image_destroy(image);
  // the file takes its name only when it is whole
  if (!ctx.file.Finish(ok)) {
    if (ok) ctx.reason = ctx.file.Reason();
    ok = false;
    log_Srv(u"JP2_SavePage: %s not written, the partial file is removed: %s", path, ctx.reason);
    job_NoteWriteFailure(path, ctx.reason);
  }
  return ok;
}
