// Random bytes as the block trevnmail is handed: the checks of its size, offsets and text
// fields, then the message built from a block that passes them. The first byte picks how the
// rest is used: as the whole block, or as a block's variable area behind a fixed part whose
// size and offset fields come from the input's next bytes (so that the checks are reached).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "delivery/emailblock.h"
#include "delivery/mailmsg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool whole = data[0] & 1;
  std::vector<uint8_t> block;
  if (whole) {
    block.assign(data + 1, data + size);
  } else {
    const uint8_t* rest = data + 1;
    size_t n = size - 1;
    uint32_t fields[3] = {};
    const size_t take = n < sizeof fields ? n : sizeof fields;
    std::memcpy(fields, rest, take);
    rest += take;
    n -= take;
    block.assign(EMAIL_FIXED_SIZE, 0);
    block.insert(block.end(), rest, rest + n);
    EmailBlock* b = reinterpret_cast<EmailBlock*>(block.data());
    b->dwTotalSize = (fields[0] & 1) ? fields[0] : uint32_t(block.size());
    b->dwBodyOffset = (fields[1] & 1) ? fields[1] : uint32_t(EMAIL_FIXED_SIZE);
    b->dwAttachOffset = uint32_t(EMAIL_FIXED_SIZE) + (fields[2] % 4096);
    std::memcpy(b->to, u"a@example.com, B <b@example.org>", 66);
    std::memcpy(b->subject, u"Scan \u00FCber", 20);
    b->encoding = fields[2] % 24;
    b->html = fields[1] >> 31;
  }
  EmailBlockView v;
  std::string why;
  if (emailblock_Check(block.data(), block.size(), &v, &why)) {
    v.attachments = {};  // no files are read
    MailMessage m;
    mail_Build(v, "Mon, 14 Dec 2026 10:00:00 +0000", "id@example.invalid", &m, &why);
    emailblock_SetResult(block.data(), block.size(), u"result");
  }
  return 0;
}
