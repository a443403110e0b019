// Sending a finished message: SMTP through libcurl, the mail exchangers of a domain from the
// system's resolver, and the system's mail submission program.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum SmtpSecurity : uint32_t {
  SMTP_PLAIN = 0,     // no TLS (direct delivery: STARTTLS when the server offers it)
  SMTP_STARTTLS = 1,  // STARTTLS required (implicit TLS on port 465)
  SMTP_TLS = 2,       // implicit TLS
};

struct SmtpServer {
  std::string strHost;
  uint32_t port = 25;
  uint32_t security = SMTP_PLAIN;
  bool bTryStartTls = false;  // with SMTP_PLAIN: upgrade when the server offers it
  uint32_t auth = 0;          // 0 no login, 1 LOGIN, 2 the best offered, 3 PLAIN, 4 CRAM-MD5
  std::string strUser, strPassword;
};

// Sends the message to the recipients. False with a reason that names the server and, when
// there was one, its last reply. A certificate file in $SSL_CERT_FILE is trusted as well as
// the system's.
bool smtp_Send(const SmtpServer& server, const std::string& from, const std::vector<std::string>& recipients,
               const std::string& message, std::string* why);

// The mail exchangers of a domain in order of preference; the domain itself when it has none.
// An address literal ("[127.0.0.1]") is that address. False with the reason when the domain
// cannot be resolved.
bool mx_Lookup(const std::string& domain, std::vector<std::string>* hosts, std::string* why);

// Hands the message to "sendmail -t -i" on its standard input.
bool sendmail_Submit(const std::string& message, std::string* why);
// Opens a new message in the user's mail program (xdg-email) with the attachments.
bool xdgemail_Open(const std::vector<std::string>& to, const std::vector<std::string>& cc,
                   const std::vector<std::string>& bcc, const std::string& subject, const std::string& body,
                   const std::vector<std::string>& attachments, std::string* why);

// The Date header's value for now, and a new Message-ID (without its brackets).
std::string mail_DateNow();
std::string mail_NewMessageId();
