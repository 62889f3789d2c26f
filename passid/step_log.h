// The unlock program's step log: one file per run in the root of drive C:,
// named after the time of day, holding step lines only (never a key or seed).
#pragma once

#include <windows.h>

#include <string>

class StepLog {
 public:
  // Creates, or empties, c:\HHMMSS.log. A log that cannot be created is
  // simply not written; the steps do not depend on it.
  explicit StepLog(const SYSTEMTIME& now);
  ~StepLog();
  StepLog(const StepLog&) = delete;
  StepLog& operator=(const StepLog&) = delete;

  void Line(const char* text);
  void Close();
  const std::string& Path() const { return m_path; }

 private:
  std::string m_path;
  HANDLE m_file = INVALID_HANDLE_VALUE;
};
