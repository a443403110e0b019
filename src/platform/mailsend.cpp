/*
 * Delivers finished messages by three routes and builds two header values. smtp_Send drives a
 * libcurl SMTP upload: it feeds the message through ReadMessage and records the server's last 4xx
 * or 5xx line through KeepReplies to explain a failure. mx_Lookup queries the resolver for MX
 * records and orders them by preference. sendmail_Submit and xdgemail_Open each run an external
 * program through RunWithInput, which pipes a string to its standard input and waits for its exit
 * code. mail_DateNow and mail_NewMessageId produce the Date and Message-ID values.
 */
#include "platform/mailsend.h"

#include <arpa/nameser.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <resolv.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "common/str.h"
#include "platform/proc.h"

namespace {

// Cursor over the message for libcurl's read callback: at counts the bytes already handed out, and
// text must outlive the transfer.
struct Upload {
  const std::string* text;
  size_t at = 0;
};

// Copies at most size*n bytes from the cursor, and returning 0 at the end tells libcurl the upload
// is complete. A 100-byte message read with a 64-byte buffer gives 64, then 36, then 0.
size_t ReadMessage(char* buf, size_t size, size_t n, void* user) {
  Upload* u = static_cast<Upload*>(user);
  const size_t left = u->text->size() - u->at;
  const size_t take = std::min(left, size * n);
  std::memcpy(buf, u->text->data() + u->at, take);
  u->at += take;
  return take;
}

// The server's last refusal (a 4xx or 5xx reply), kept for the reason of a failure; what the
// client sends is never looked at: it holds the login.
int KeepReplies(CURL*, curl_infotype type, char* data, size_t size, void* user) {
  // Keeps only incoming header lines that start with 4 or 5, and each later refusal overwrites the
  // earlier one. Returning 0 is what libcurl requires from a debug callback.
  if (type != CURLINFO_HEADER_IN || size == 0 || (data[0] != '4' && data[0] != '5')) return 0;
  std::string line(data, size);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (!line.empty()) *static_cast<std::string*>(user) = line;
  return 0;
}

// curl_global_init is not thread-safe, so call_once runs it a single time however many threads
// send.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Codes 1, 3 and 4 each name a single mechanism. Every other value, 2 included, lets libcurl pick
// from what the server offers.
const char* LoginOption(uint32_t auth) {
  switch (auth) {
    case 1: return "AUTH=LOGIN";
    case 3: return "AUTH=PLAIN";
    case 4: return "AUTH=CRAM-MD5";
    default: return "AUTH=*";
  }
}

}  // namespace

bool smtp_Send(const SmtpServer& server, const std::string& from, const std::vector<std::string>& recipients,
               const std::string& message, std::string* why) {
  GlobalInit();
  CURL* c = curl_easy_init();
  if (!c) {
    *why = "the SMTP client cannot be started";
    return false;
  }
  // Implicit TLS is used for SMTP_TLS, and for SMTP_STARTTLS on port 465, where TLS starts with
  // the connection. Otherwise the plain scheme is used, and STARTTLS is requested below.
  const bool implicitTls = server.security == SMTP_TLS || (server.security == SMTP_STARTTLS && server.port == 465);
  const std::string url = std::string(implicitTls ? "smtps://" : "smtp://") + server.strHost + ":" + std::to_string(server.port);
  curl_slist* rcpt = nullptr;
  // Each address is wrapped in angle brackets. curl_slist_append copies the string, so the
  // temporary may end with the statement.
  for (const std::string& r : recipients) rcpt = curl_slist_append(rcpt, ("<" + r + ">").c_str());
  Upload up{&message};
  std::string lastReply;
  char err[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // libcurl copies string options, so the bracketed sender built here need not outlive the call.
  curl_easy_setopt(c, CURLOPT_MAIL_FROM, ("<" + from + ">").c_str());
  curl_easy_setopt(c, CURLOPT_MAIL_RCPT, rcpt);
  curl_easy_setopt(c, CURLOPT_READFUNCTION, ReadMessage);
  curl_easy_setopt(c, CURLOPT_READDATA, &up);
  curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, curl_off_t(message.size()));
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, err);
  // NOSIGNAL stops libcurl from using signals for its timeouts, which matters when sending from
  // several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 60L);
  // libcurl calls the debug callback only in verbose mode. KeepReplies then filters that output
  // down to refusals.
  curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);
  curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, KeepReplies);
  curl_easy_setopt(c, CURLOPT_DEBUGDATA, &lastReply);
  // Required STARTTLS makes the transfer fail when the upgrade cannot happen. Otherwise
  // bTryStartTls only asks for TLS when the server offers it.
  if (server.security == SMTP_STARTTLS && !implicitTls) curl_easy_setopt(c, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
  else if (server.bTryStartTls) curl_easy_setopt(c, CURLOPT_USE_SSL, long(CURLUSESSL_TRY));
  if (const char* ca = std::getenv("SSL_CERT_FILE"); ca && *ca) curl_easy_setopt(c, CURLOPT_CAINFO, ca);
  // Login happens only when auth is nonzero and a user name is given; the password may be empty.
  if (server.auth != 0 && !server.strUser.empty()) {
    curl_easy_setopt(c, CURLOPT_USERNAME, server.strUser.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, server.strPassword.c_str());
    curl_easy_setopt(c, CURLOPT_LOGIN_OPTIONS, LoginOption(server.auth));
  }
  const CURLcode rc = curl_easy_perform(c);
  // The recipient list and the handle are freed before the result is examined. err and lastReply
  // are locals that outlive both.
  curl_slist_free_all(rcpt);
  curl_easy_cleanup(c);
  // The error buffer's specific text is preferred over the generic message for rc.
  if (rc == CURLE_OK) return true;
  *why = "SMTP server " + server.strHost + ":" + std::to_string(server.port) + ": " + (err[0] ? err : curl_easy_strerror(rc));
  if (!lastReply.empty()) *why += " (server replied: " + lastReply + ")";
  return false;
}

bool mx_Lookup(const std::string& domain, std::vector<std::string>* hosts, std::string* why) {
  hosts->clear();
  if (domain.size() > 2 && domain.front() == '[' && domain.back() == ']') {
    std::string a = domain.substr(1, domain.size() - 2);
    if (a.compare(0, 5, "IPv6:") == 0) a = "[" + a.substr(5) + "]";
    hosts->push_back(a);
    return true;
  }
  if (domain.empty()) {
    *why = "an address without a domain";
    return false;
  }
  struct __res_state rs;
  // res_ninit fills a per-call resolver state, so lookups on several threads do not share one.
  std::memset(&rs, 0, sizeof rs);
  if (res_ninit(&rs) != 0) {
    *why = "the system's resolver cannot be used";
    return false;
  }
  // The answer buffer is 16 classic packets, 8192 bytes, so larger MX answers fit.
  std::vector<uint8_t> answer(NS_PACKETSZ * 16);
  const int len = res_nquery(&rs, domain.c_str(), ns_c_in, ns_t_mx, answer.data(), int(answer.size()));
  std::vector<std::pair<int, std::string>> found;
  if (len > 0) {
    ns_msg msg;
    if (ns_initparse(answer.data(), len, &msg) == 0) {
      const int n = ns_msg_count(msg, ns_s_an);
      for (int i = 0; i < n; ++i) {
        ns_rr rr;
        // Skips records that fail to parse or are not MX. Also skipped are records whose data is
        // too short for a 2-byte preference plus at least one byte of name.
        if (ns_parserr(&msg, ns_s_an, i, &rr) != 0 || ns_rr_type(rr) != ns_t_mx || ns_rr_rdlen(rr) < 3) continue;
        const uint8_t* rd = ns_rr_rdata(rr);
        char name[NS_MAXDNAME];
        // The exchanger name follows the 2-byte preference and may be compressed against any part
        // of the message, hence the message's base and end.
        if (ns_name_uncompress(ns_msg_base(msg), ns_msg_end(msg), rd + 2, name, sizeof name) < 0) continue;
        found.emplace_back(ns_get16(rd), name);
      }
    }
  }
  const int herr = rs.res_h_errno;
  res_nclose(&rs);
  // stable_sort orders exchangers by preference, lowest first, and keeps the server's order among
  // equal values. Empty names and the null exchanger "." are then dropped.
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& f : found)
    if (!f.second.empty() && f.second != ".") hosts->push_back(f.second);
  if (hosts->empty()) {
    // An empty list from a failed query is an error, except for NO_DATA, where the name exists
    // without MX. In that case, and when every record was skipped, the domain itself becomes the
    // host.
    if (len < 0 && herr != NO_DATA) {
      *why = "the mail servers of " + domain + " cannot be found (" + hstrerror(herr) + ")";
      return false;
    }
    hosts->push_back(domain);  // no exchanger: the domain's own address
  }
  return true;
}

namespace {

const char* const kSendmailPaths[] = {"/usr/sbin/sendmail", "/usr/lib/sendmail"};

// The first of the fixed paths that is executable wins.
const char* SendmailPath() {
  for (const char* p : kSendmailPaths)
    if (::access(p, X_OK) == 0) return p;
  return nullptr;
}

// Runs a program with the given standard input; its exit code, -1 when it cannot run.
int RunWithInput(const std::vector<std::string>& argv, const std::string& input) {
  int fds[2];
  // O_CLOEXEC keeps both pipe ends out of the new program. dup2 gives the child a descriptor 0
  // that lacks the flag.
  if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
  std::vector<char*> args;
  // The argument pointers are borrowed from argv, so argv must outlive execvp. The list ends with
  // the null that execvp needs.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return -1;
  }
  // In the child, a failed exec exits with 127, which callers read as a missing program.
  if (pid == 0) {
    ::dup2(fds[0], 0);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(fds[0]);
  size_t at = 0;
  // Writing stops at the first error, for example when the child exits without reading. The pipe
  // is then closed so the child sees end of input.
  while (at < input.size()) {
    const ssize_t n = ::write(fds[1], input.data() + at, input.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    at += size_t(n);
  }
  ::close(fds[1]);
  int st = 0;
  // waitpid is retried when interrupted. A child that ended by a signal yields -1 rather than an
  // exit code.
  while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

}  // namespace


bool sendmail_Submit(const std::string& message, std::string* why) {
  const char* path = SendmailPath();
  if (!path) {
    *why = "no mail submission program (sendmail) is installed";
    return false;
  }
  // -t takes the recipients from the message's headers, and -i keeps a line holding a single dot
  // from ending the input.
  const int rc = RunWithInput({path, "-t", "-i"}, message);
  if (rc == 0) return true;
  *why = std::string(path) + " failed" + (rc >= 0 ? " with exit code " + std::to_string(rc) : std::string());
  return false;
}

bool xdgemail_Open(const std::vector<std::string>& to, const std::vector<std::string>& cc,
                   const std::vector<std::string>& bcc, const std::string& subject, const std::string& body,
                   const std::vector<std::string>& attachments, std::string* why) {
  // Recipients go last as plain arguments after all the options, and the child is given empty
  // input.
  std::vector<std::string> argv = {"xdg-email", "--utf8", "--subject", subject, "--body", body};
  for (const std::string& a : cc) argv.insert(argv.end(), {"--cc", a});
  for (const std::string& a : bcc) argv.insert(argv.end(), {"--bcc", a});
  for (const std::string& a : attachments) argv.insert(argv.end(), {"--attach", a});
  for (const std::string& a : to) argv.push_back(a);
  const int rc = RunWithInput(argv, std::string());
  // Exit code 127 from the child, or -1 when it could not start, is reported as a missing program.
  if (rc == 0) return true;
  *why = rc == 127 || rc < 0 ? "the user's mail program cannot be opened (xdg-email is missing)"
                             : "xdg-email failed with exit code " + std::to_string(rc);
  return false;
}

std::string mail_DateNow() {
  const std::time_t t = std::time(nullptr);
  struct tm tm;
  ::localtime_r(&t, &tm);
  char buf[64];
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // tm_gmtoff is in seconds east of UTC and is turned into minutes, then split into hours and
  // minutes: 5400 seconds gives off 90 and "+0130". Day and month names are fixed English,
  // whatever the locale.
  const long off = tm.tm_gmtoff / 60;
  std::snprintf(buf, sizeof buf, "%s, %d %s %d %02d:%02d:%02d %c%02ld%02ld", kDays[tm.tm_wday], tm.tm_mday,
                kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec, off < 0 ? '-' : '+',
                std::labs(off) / 60, std::labs(off) % 60);
  return buf;
}

std::string mail_NewMessageId() {
  std::string guid = str_ToUtf8(proc_NewGuid());
  // Removes the braces around the GUID text.
  std::erase_if(guid, [](char c) { return c == '{' || c == '}'; });
  std::string host = str_ToUtf8(proc_HostName());
  // A host name without a dot gets ".invalid" appended, and an empty one gets a fixed name under
  // .invalid, so the part after "@" always has a domain form.
  if (host.empty() || host.find('.') == std::string::npos) host += host.empty() ? "trevn.invalid" : ".invalid";
  return guid + "@" + host;
}
