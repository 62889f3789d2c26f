/*
 * Small Win32 helpers that find a module's folder, test and copy paths, start a program and drain
 * the message queue. They share no state and need no order of calls. CopyDirectory and RunProgram
 * report no failure, so a caller that must know the outcome has to check it afterwards.
 */
#include "file_process.h"

#include <string>
#include <vector>

int GetModuleDir(HMODULE module, char* buffer, int size) {
  if (!buffer || size <= 0) return 0;
  const DWORD n = GetModuleFileNameA(module, buffer, static_cast<DWORD>(size));
  if (n == 0 || n >= static_cast<DWORD>(size)) return 0;  // failed, or cut short
  for (int i = static_cast<int>(n) - 1; i >= 0; --i) {
    if (buffer[i] == '\\' || buffer[i] == '/') {
      // "C:\KX\a.exe" becomes "C:\KX\" and 6 is returned. The terminator lands at index n at most,
      // which the check above keeps below size.
      buffer[i + 1] = '\0';
      return i + 1;
    }
  }
  return 0;
}

bool FileExists(const char* pathOrPattern) {
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA(pathOrPattern, &data);
  if (find == INVALID_HANDLE_VALUE) return false;
  FindClose(find);
  return true;
}

bool IsDirectory(const char* path) {
  const DWORD attributes = GetFileAttributesA(path);
  // INVALID_FILE_ATTRIBUTES has every bit set, so without the first test a missing path would pass
  // as a directory.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

void CopyDirectory(const char* target, const char* source) {
  const std::string from = source, to = target;
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA((from + "\\*.*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    const std::string name = data.cFileName;
    if (name == "." || name == "..") continue;
    const std::string src = from + "\\" + name, dst = to + "\\" + name;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      // Only sub-folders are created here; the top target must already exist, or the copies into
      // it fail silently.
      if (CreateDirectoryA(dst.c_str(), nullptr)) CopyDirectory(dst.c_str(), src.c_str());
    } else {
      // CopyFileA cannot overwrite a read-only file, so the attribute is cleared first; for a file
      // not yet there this call merely fails.
      SetFileAttributesA(dst.c_str(), FILE_ATTRIBUTE_NORMAL);
      CopyFileA(src.c_str(), dst.c_str(), FALSE);
    }
  } while (FindNextFileA(find, &data));
  FindClose(find);
}

void RunProgram(const char* commandLine) {
  std::string line = commandLine ? commandLine : "";
  // The working folder is the program's: with a quoted program path (one
  // with spaces) the folder ends at its last "\" inside the quotes.
  std::string program = line;
  // For "C:\My Apps\a.exe" /M with its quotes, program becomes C:\My Apps\a.exe and folder C:\My
  // Apps.
  if (!line.empty() && line[0] == '"') {
    const size_t close = line.find('"', 1);
    program = line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
  }
  const size_t slash = program.rfind('\\');
  const std::string folder = slash == std::string::npos ? std::string() : program.substr(0, slash);
  // CreateProcessA takes a non-const command line, hence the writable, terminated copy.
  std::vector<char> mutableLine(line.begin(), line.end());
  mutableLine.push_back('\0');
  STARTUPINFOA si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_SHOWNORMAL;
  PROCESS_INFORMATION pi{};
  if (CreateProcessA(nullptr, mutableLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                     folder.empty() ? nullptr : folder.c_str(), &si, &pi)) {
    // Closing the handles does not end the program; it only gives up this process's hold on it.
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
}

int PumpMessages() {
  MSG msg;
  // PeekMessageA returns at once on an empty queue, so the loop never waits for a message.
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  return 0;
}
