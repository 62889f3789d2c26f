// Trace records to an optional debug viewer window.
#pragma once

// Sends one record to the viewer window ("WXDebugForm"); 1 when sent, 0
// when no viewer runs.
int DebugTrace(const char* message, int wParam, const char* tag, int value);

namespace vqdev {
// The form every caller in the library uses.
inline int Trace(const char* message) { return DebugTrace(message, 0, " ", 0); }
}  // namespace vqdev
