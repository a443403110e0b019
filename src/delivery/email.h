// E-mail delivery and the job archive. At the end of a job the files are handed to the mail
// sender program (trevnmail) through a shared block (delivery/emailblock.h); it sends them
// and leaves its result in the block. The job archive packs the job's files into one ZIP
// archive beside them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/str.h"
#include "delivery/emailblock.h"
#include "job/hooks.h"

// The e-mail settings of one hand-over: the block's fixed part and its variable area.
struct EmailConfig {
  EmailBlock fixed{};
  std::u16string strBody;         // emailbody.txt as text
  bool bHasBody = false;          // emailbody.txt exists
  size_t cbBodyFile = 0;          // its size in bytes
  size_t cbExtra = 0;             // attachment area
  std::u16string strAttachments;  // full paths separated by commas
  Text260 szAttach{};             // email.ini "attach": one more file always attached
  bool bPacked = false;           // the files went into szArchivePath
  Text260 szArchivePath{};
  Text260 szResult{};             // the mail sender's result: empty when sent
};

// Names of the settings folder's files.
inline constexpr const char16_t* EMAIL_INI = u"email.ini";
inline constexpr const char16_t* EMAIL_BODY_FILE = u"emailbody.txt";
// The mail sender program in the installation folder.
inline constexpr const char16_t* EMAIL_SENDER = u"trevnmail";
// The longest the server waits for the mail sender before ending it; the environment
// variable TREVN_MAIL_TIMEOUT (seconds) sets another bound.
constexpr uint32_t EMAIL_SENDER_BOUND_SECONDS = 600;
constexpr uint32_t EMAIL_WAIT_STEP_MS = 3000;
// The largest emailbody.txt that is read.
constexpr size_t EMAIL_BODY_MAX_BYTES = 1 << 20;

// The END_DOC step: selects, hands over, waits and deletes as configured.
void email_Send(bool cancelled);
// Reads the settings and chooses (and packs) the attachments; false when nothing is to be
// sent.
bool email_SelectAttachments(EmailConfig* cfg);
// Expands the subject's macros in place (264 units).
void email_ExpandSubject(char16_t* subject);
// The block's bytes: fixed part, body and attachment list at their offsets.
std::vector<uint8_t> email_BuildBlock(const EmailConfig& cfg);
// Builds the block, runs the mail sender, waits for it and takes its result.
void email_RunSender(EmailConfig* cfg);
// Deletions after the hand-over.
void email_AfterSend(const EmailConfig& cfg);
// The e-mail settings of a printer with an attachment area of extra bytes (the body from
// emailbody.txt); false when the record cannot be had.
bool emailcfg_Read(const char16_t* printerName, size_t extra, EmailConfig* cfg);
// Decodes emailbody.txt by its mark: UTF-8, UTF-16LE, UTF-16BE, else the ANSI code page.
std::u16string emailcfg_DecodeBody(const uint8_t* data, size_t len);
// Stores the settings of the record into email.ini [email] (the keys the settings page
// edits, in their order; every other key and comment of the file stays; the password in its
// stored form; the file for its owner only). With a body, emailbody.txt is written anew as
// FF FE and the text in UTF-16LE; without one (null), an existing emailbody.txt is deleted.
// False when a file cannot be written.
bool emailcfg_Write(const char16_t* printerName, const EmailConfig& cfg, const std::u16string* body);
// The full path of the mail sender program in the installation folder.
std::u16string email_SenderPath();

// The e-mail keys of email.ini [email] for the command-line settings tool: the key, whether
// it holds a whole number, and its meaning.
struct EmailKey {
  const char16_t* key;
  bool bNumber;
  const char16_t* defValue;
  const char16_t* meaning;
};
const std::vector<EmailKey>& emailcfg_Keys();

// The job archive of general.ini "zip".
void job_Archive(bool cancelled);

extern const JobHooks email_JobHooks;
extern const JobHooks email_ArchiveHooks;
