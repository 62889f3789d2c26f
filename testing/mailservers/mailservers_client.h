// Windows tests' side of the mail servers: the test user, the folder the
// servers keep their state in (seen through Wine's Z: drive), the maildrop
// and the scripted POP3 server's instructions and log.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace vqtesting {

inline constexpr char kMailUser[] = "tester";
inline constexpr char kMailPassword[] = "kx-pop-secret";
inline constexpr char kMailHost[] = "127.0.0.1";    // Dovecot (110) and SMTP (25)
inline constexpr char kScriptHost[] = "127.0.0.2";  // the scripted POP3 server (110)

// The servers' folder as a Windows path ("Z:\..."); empty when the test was
// not started with the servers.
std::string MailServersDir();
std::string Maildir();  // the test user's Maildir

// Empties the maildrop (new and cur).
void ClearMaildrop();
// Puts one message (exact bytes) into the maildrop; messages are served in
// the order they were put.
void PutMessage(const std::string& bytes);
// The messages in the maildrop, oldest first, as stored.
std::vector<std::string> StoredMessages();

void WriteScript(const std::string& json);
std::vector<std::string> ScriptLog();  // commands of the last connection
void ClearLogs();                      // script and SMTP dialogue logs
std::vector<std::string> SmtpDialogue();

// What Python's email parser made of each delivered message (JSON texts,
// in delivery order), and one field of such a report from position `from`.
std::vector<std::string> ParsedReports();
std::string JsonField(const std::string& json, const std::string& key, size_t from = 0);
std::string Sha256Hex(const std::string& bytes);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);

// Runs the thread's message queue until `done` holds; false after `limit`.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);
void PumpOnce();

}  // namespace vqtesting
