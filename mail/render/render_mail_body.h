// RenderMailBody: turns the body of one received message into the viewer's
// page file and attachment list. It knows three kinds of message by their
// delimiter lines (those holding "------=_"): the client's own layout,
// foreign multipart messages and single-part messages, and cuts the part it
// shows by counting lines from a delimiter, at fixed positions and offsets.
// Positions count characters from 1; a step that fails (a position that does
// not fit, a negative length, a file that cannot be made) is skipped and
// what it would have set keeps its value.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace vqmail {

enum class MessageKind { kSingle, kForeign, kOwn };

struct RenderedBody {
  MessageKind kind = MessageKind::kSingle;
  std::vector<std::wstring> list1;          // opening delimiter lines
  std::vector<std::wstring> list2;          // closing delimiter lines (ending "--")
  std::vector<std::wstring> list3;          // attachment names, decoded
  std::vector<std::wstring> bodyLines;      // the body cut at CR LF
  std::vector<std::wstring> partTexts;      // entry k belongs to list3[k - 1]
  std::array<std::wstring, 51> partBodies;  // parts 1 to 50, still encoded
  bool pageShown = false;                   // the page file exists: navigate to it
  std::vector<std::wstring> writtenFiles;   // files made in the scratch folder
};

// The client's own closing delimiter line.
extern const wchar_t kOwnClosingLine[];
// Name of the page file in the scratch folder.
extern const wchar_t kShowPageName[];

// Renders `body` (lines ending in CR LF) into `scratchFolder`, which must
// exist: the page file "show.html" and the inline parts named by their
// Content-IDs. Image references "src=" + quote + "cid:" in a page become
// "src=" + quote + scratchFolder + separator.
RenderedBody RenderMailBody(const std::wstring& body, const std::wstring& scratchFolder);

// True when a Content-ID may name a part file in the scratch folder: one
// plain name of printable ASCII (no "\", "/", ":", "~", device name, "." or
// ".."), not the page file's name, within the length the store allows.
bool IsUsablePartName(const std::wstring& cid);

}  // namespace vqmail
