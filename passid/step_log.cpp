/*
 * Writes step lines through one file handle, where INVALID_HANDLE_VALUE stands for both a failed
 * creation and a closed log, so Line then does nothing and Close can be repeated.
 */
#include "step_log.h"

#include <cstdio>
#include <cstring>

StepLog::StepLog(const SYSTEMTIME& now) {
  char name[32];
  // 09:07:05 gives c:\090705.log.
  std::snprintf(name, sizeof name, "c:\\%02u%02u%02u.log", now.wHour % 100u, now.wMinute % 100u, now.wSecond % 100u);
  m_path = name;
  m_file = CreateFileA(m_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}

StepLog::~StepLog() { Close(); }

void StepLog::Line(const char* text) {
  if (m_file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(m_file, text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
  WriteFile(m_file, "\r\n", 2, &written, nullptr);
}

void StepLog::Close() {
  if (m_file != INVALID_HANDLE_VALUE) CloseHandle(m_file);
  m_file = INVALID_HANDLE_VALUE;
}
