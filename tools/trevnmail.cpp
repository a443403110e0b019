// trevnmail: the mail sender. The server starts it as "trevnmail -handle N" with the shared
// block (delivery/emailblock.h) inherited as descriptor N. It checks the block, builds the
// message, sends it by the block's method and writes its result text into the block: empty
// when the message went out, else the reason. It never prints the password.
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/str.h"
#include "delivery/emailblock.h"
#include "delivery/mailmsg.h"
#include "platform/mailsend.h"
#include "platform/sharedblock.h"

namespace {

// The largest block shblock_Open will map: 64 MiB.
constexpr size_t kBlockMaxBytes = size_t(64) << 20;

std::string Domain(const std::string& address) {
  // The domain is everything after the last "@"; an address without one gives an empty domain,
  // under which all such recipients are grouped.
  const size_t at = address.rfind('@');
  return at == std::string::npos ? std::string() : address.substr(at + 1);
}

bool SendDirect(const EmailBlock& b, const MailMessage& msg, std::string* why) {
  // the recipients by their domain, each domain's exchangers tried in turn
  std::map<std::string, std::vector<std::string>> byDomain;
  for (const std::string& r : msg.recipients) byDomain[Domain(r)].push_back(r);
  for (const auto& [domain, rcpts] : byDomain) {
    std::vector<std::string> hosts;
    // A failed lookup ends the whole send, though domains handled before it were already
    // delivered.
    if (!mx_Lookup(domain, &hosts, why)) return false;
    std::string reasons;
    bool sent = false;
    for (const std::string& host : hosts) {
      SmtpServer s;
      s.strHost = host;
      // With mxautosettings each exchanger is reached on port 25, otherwise on the block's port.
      s.port = b.mxautosettings ? 25 : b.port;
      s.bTryStartTls = true;
      std::string one;
      if (smtp_Send(s, msg.strFrom, rcpts, msg.strText, &one)) {
        sent = true;
        break;
      }
      // Each failed host's reason is kept, separated by "; ", so the final message names every
      // host tried.
      reasons += (reasons.empty() ? "" : "; ") + one;
    }
    if (!sent) {
      *why = "delivery to " + domain + " failed: " + reasons;
      return false;
    }
  }
  return true;
}

bool SendSystem(const EmailBlock& b, const EmailBlockView& v, const MailMessage& msg, std::string* why) {
  // Without interaction the built message text goes to sendmail; otherwise a mail composer is
  // opened with the addresses cut to their bare form and the attachments as files.
  if (!b.interactive) return sendmail_Submit(msg.strText, why);
  std::vector<std::string> to, cc, bcc, files;
  for (const auto& a : mail_SplitAddresses(b.to)) to.push_back(mail_BareAddress(a));
  for (const auto& a : mail_SplitAddresses(b.cc)) cc.push_back(mail_BareAddress(a));
  for (const auto& a : mail_SplitAddresses(b.bcc)) bcc.push_back(mail_BareAddress(a));
  for (const auto& f : msg.attachments) files.push_back(str_ToUtf8(f));
  return xdgemail_Open(to, cc, bcc, str_ToUtf8(b.subject), str_ToUtf8(v.body), files, why);
}

std::string Send(const EmailBlockView& v) {
  const EmailBlock& b = *v.fixed;
  MailMessage msg;
  std::string why;
  // A message that cannot be built is never sent, and the build's reason becomes the result.
  if (!mail_Build(v, mail_DateNow(), mail_NewMessageId(), &msg, &why)) return why;
  bool ok = false;
  switch (b.method) {
    case EMAIL_SMTP: {
      SmtpServer s;
      s.strHost = str_ToUtf8(b.servername);
      if (s.strHost.empty()) return "no SMTP server is set (servername)";
      // Port 0 means the usual SMTP port 25.
      s.port = b.port ? b.port : 25;
      // ssl values above 2 are taken as STARTTLS; the others are passed on as they are.
      s.security = b.ssl > 2 ? SMTP_STARTTLS : b.ssl;
      s.auth = b.auth;
      s.strUser = str_ToUtf8(b.username);
      s.strPassword = str_ToUtf8(b.password);
      ok = smtp_Send(s, msg.strFrom, msg.recipients, msg.strText, &why);
      break;
    }
    case EMAIL_SYSTEM: ok = SendSystem(b, v, msg, &why); break;
    case EMAIL_DIRECT: ok = SendDirect(b, msg, &why); break;
    default: why = "unknown sending method " + std::to_string(b.method); break;
  }
  return ok ? std::string() : why;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || std::strcmp(argv[1], "-handle") != 0) {
    std::fprintf(stderr, "usage: trevnmail -handle N\n");
    return 2;
  }
  int64_t fd = -1;
  // The descriptor number must parse whole and lie between 0 and 2^20.
  if (!str_ParseWholeInt(str_FromUtf8(argv[2]), fd, 0) || fd < 0 || fd > 1 << 20) {
    std::fprintf(stderr, "trevnmail: the handle \"%s\" is not a descriptor number\n", argv[2]);
    return 2;
  }
  SharedBlock block;
  std::string why;
  if (!shblock_Open(int(fd), kBlockMaxBytes, &block, &why)) {
    std::fprintf(stderr, "trevnmail: %s\n", why.c_str());
    return 1;
  }
  EmailBlockView view;
  std::string result;
  // A result is written even for a bad block, so the server always finds a reason in the block.
  if (!emailblock_Check(block.pData, block.cbSize, &view, &why)) result = "the mail sender was handed a bad block: " + why;
  else result = Send(view);
  emailblock_SetResult(block.pData, block.cbSize, str_FromUtf8(result));
  shblock_Close(&block);
  // Exit status 1 goes with every non-empty result, whether the block was bad or the sending
  // failed.
  return result.empty() ? 0 : 1;
}
