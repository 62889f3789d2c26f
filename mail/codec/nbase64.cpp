#include "nbase64.h"

#include "ansi_code_page.h"
#include "byte_file.h"

#include <algorithm>
#include <climits>
#include <exception>
#include <new>
#include <stdexcept>

namespace vqmail {
namespace {

const wchar_t kNoDocumentText[] = L"Error creating required 'MSXML.DomDocument' object";
const wchar_t kNoInputFileText[] = L"File does not exist / error opening file:";

std::unique_ptr<Base64Element> NewElement() { return std::make_unique<Base64Element>(); }

// Base64 text is ASCII: anything wider cannot be valid and is handed on as
// a byte the codec refuses, so that the failure names the right position.
std::string NarrowBase64(const std::wstring& text) {
  std::string out(text.size(), '\0');
  std::transform(text.begin(), text.end(), out.begin(),
                 [](wchar_t c) { return static_cast<char>(static_cast<uint32_t>(c) < 0x80 ? c : 0x80); });
  return out;
}

// Position just past the content that ends in whole groups of four;
// `carry` receives the characters of the unfinished group behind it.
size_t CutAtWholeGroups(std::string_view text, std::string& carry) {
  size_t rest = CountBase64Significant(text) % 4;
  carry.clear();
  size_t cut = text.size();
  while (rest > 0 && cut > 0) {
    --cut;
    if (!IsBase64Blank(text[cut])) {
      carry.insert(carry.begin(), text[cut]);
      --rest;
    }
  }
  return cut;
}

}  // namespace

NBase64::NBase64() : NBase64(ElementFactory(NewElement)) {}

NBase64::NBase64(const ElementFactory& createElement) {
  try {
    if (createElement) m_objElement = createElement();
  } catch (const std::exception&) {
    m_objElement.reset();
  }
  ClearError();
  m_bAvailable = m_objElement != nullptr;
  if (!m_bAvailable) ReportError(kErrorNoDocument, kNoDocumentText);
  BlockSize(kDefaultBlockSize);
}

NBase64::~NBase64() = default;

void NBase64::ClearError() {
  m_lngErrorCode = 0;
  m_strErrorDescription.clear();
}

void NBase64::ReportError(int32_t code, const std::wstring& text) {
  m_lngErrorCode = code;
  m_strErrorDescription = text;
  Raise([&](NBase64Events& l) { l.ErrorOccured(code, text); });
}

template <typename Event>
void NBase64::Raise(Event event) {
  // A listener may detach itself (or another) while handling the event.
  const std::vector<NBase64Events*> listeners = m_listeners;
  for (NBase64Events* l : listeners) {
    if (std::find(m_listeners.begin(), m_listeners.end(), l) != m_listeners.end()) event(*l);
  }
}

void NBase64::AddListener(NBase64Events* listener) {
  if (listener && std::find(m_listeners.begin(), m_listeners.end(), listener) == m_listeners.end()) {
    m_listeners.push_back(listener);
  }
}

void NBase64::RemoveListener(NBase64Events* listener) {
  m_listeners.erase(std::remove(m_listeners.begin(), m_listeners.end(), listener), m_listeners.end());
}

void NBase64::BlockSize(int32_t lngBytes) {
  const auto roundUp = [lngBytes](int32_t m) {
    if (IsMultiple(lngBytes, m)) return lngBytes;
    int64_t r = static_cast<int64_t>(lngBytes / m) * m + m;
    // Near the top of the range the next multiple does not fit: take the
    // largest one that does.
    if (r > INT32_MAX) r -= m;
    return static_cast<int32_t>(r);
  };
  m_lngEncodeBlock = roundUp(54);
  m_lngDecodeBlock = roundUp(584);
}

std::wstring NBase64::Encode(const std::wstring& strIn) {
  std::wstring result;
  if (strIn.empty() || !m_bAvailable) return result;
  try {
    // Converted a piece at a time, so that a long text needs no full-size
    // byte copy besides the result; every piece but the last ends on a
    // whole line, so the pieces join with the layout's LF.
    const AnsiCodePage& page = CurrentAnsiCodePage();
    const std::wstring_view all(strIn);
    constexpr size_t kPieceChars = 1024 * kBase64LineBytes;
    result.reserve(Base64TextLength(strIn.size()));
    std::string pending;  // ANSI bytes not yet converted
    size_t i = 0;
    while (i < all.size()) {
      size_t take = std::min(kPieceChars, all.size() - i);
      // Keep a UTF-16 surrogate pair in one piece.
      const auto last = static_cast<uint32_t>(all[i + take - 1]);
      if (i + take < all.size() && last >= 0xD800 && last <= 0xDBFF) --take;
      pending += page.ToAnsi(all.substr(i, take));
      i += take;
      const size_t whole = i < all.size() ? pending.size() / kBase64LineBytes * kBase64LineBytes : pending.size();
      if (whole == 0) continue;
      m_objElement->PutTypedValue(std::string_view(pending).substr(0, whole));
      if (!result.empty()) result += L'\n';
      const std::string& text = m_objElement->Text();
      result.append(text.begin(), text.end());
      pending.erase(0, whole);
    }
    m_objElement->PutText(std::string());
  } catch (const std::bad_alloc&) {
    m_objElement->PutText(std::string());
    result.clear();
    ReportError(kErrorNoMemory, L"Not enough memory for the conversion");
  } catch (const std::exception&) {
    m_objElement->PutText(std::string());
    result.clear();
    ReportError(kErrorConversion, L"The text cannot be converted");
  }
  return result;
}

std::wstring NBase64::Decode(const std::wstring& strIn) {
  std::wstring result;
  if (strIn.empty() || !m_bAvailable) return result;
  try {
    m_objElement->PutText(NarrowBase64(strIn));
    std::string bytes;
    Base64Failure failure;
    const bool ok = m_objElement->GetTypedValue(bytes, failure);
    m_objElement->PutText(std::string());
    if (ok) {
      result = FromAnsi(bytes);
    } else {
      ReportError(failure.code, failure.description);
    }
  } catch (const std::bad_alloc&) {
    m_objElement->PutText(std::string());
    result.clear();
    ReportError(kErrorNoMemory, L"Not enough memory for the conversion");
  } catch (const std::exception&) {
    m_objElement->PutText(std::string());
    result.clear();
    ReportError(kErrorConversion, L"The text cannot be converted");
  }
  return result;
}

bool NBase64::EncodeFile(const std::wstring& strInFile, const std::wstring& strOutFile) {
  return EncDecFile(strInFile, strOutFile, true);
}

bool NBase64::DecodeFile(const std::wstring& strInFile, const std::wstring& strOutFile) {
  return EncDecFile(strInFile, strOutFile, false);
}

bool NBase64::ConvertBlock(std::string_view in, bool bEncode, std::string& out) {
  out.clear();
  if (bEncode) {
    m_objElement->PutTypedValue(in);
    out = m_objElement->Text();
    m_objElement->PutText(std::string());
    return true;
  }
  m_objElement->PutText(std::string(in));
  Base64Failure failure;
  const bool ok = m_objElement->GetTypedValue(out, failure);
  m_objElement->PutText(std::string());
  if (!ok) ReportError(failure.code, failure.description);
  return ok;
}

bool NBase64::EncDecFile(const std::wstring& strInFile, const std::wstring& strOutFile, bool bEncode) {
  const int32_t a = bEncode ? m_lngEncodeBlock : m_lngDecodeBlock;
  m_bCancel = false;

  if (!IsListedFile(strInFile)) {
    ReportError(kErrorNoInputFile, kNoInputFileText + strInFile);
    return false;
  }
  // Refused before anything is opened, so an existing output file is not
  // emptied by a run that could not convert a single block.
  if (!m_bAvailable) {
    ReportError(kErrorNoDocument, kNoDocumentText);
    return false;
  }
  if (a <= 0) {
    ReportError(kErrorBlockSize, L"Invalid block size: " + std::to_wstring(a));
    return false;
  }

  Raise([&](NBase64Events& l) { l.BeforeFileOpenIn(strInFile, m_bCancel); });
  if (m_bCancel) return false;
  ByteFile input;
  if (!input.OpenRead(strInFile)) {
    ReportError(kErrorOpenInput, L"Cannot open the input file: " + strInFile);
    return false;
  }
  Raise([&](NBase64Events& l) { l.BeforeFileOpenOut(strOutFile, m_bCancel); });
  if (m_bCancel) return false;
  // Creating the output would empty the very file being read.
  if (IsSameFile(strInFile, strOutFile)) {
    ReportError(kErrorSameFile, L"The output file is the input file: " + strOutFile);
    return false;
  }
  ByteFile output;
  if (!output.Create(strOutFile)) {
    ReportError(kErrorCreateOutput, L"Cannot create the output file: " + strOutFile);
    return false;
  }

  const int64_t length = input.Length();
  if (length < 0) {
    ReportError(kErrorRead, L"Cannot read the input file: " + strInFile);
    return false;
  }
  const int64_t f = length / a;
  const int64_t g = length - f * a;
  const int32_t total = static_cast<int32_t>(g > 0 ? f + 1 : f);
  const int32_t mode = bEncode ? 0 : 1;

  bool allConverted = true;
  try {
    std::string block, text, carry, work;
    // One block: read, convert, write. Decoding keeps the characters of a
    // group cut by the block end for the next block.
    const auto runBlock = [&](size_t size, bool last) {
      block.resize(size);
      if (!input.ReadExactly(block.data(), size)) {
        ReportError(kErrorRead, L"Cannot read the input file: " + strInFile);
        return false;
      }
      std::string_view in = block;
      if (!bEncode) {
        work = carry;
        work += block;
        in = work;
        if (!last) in = in.substr(0, CutAtWholeGroups(in, carry));
      }
      allConverted = ConvertBlock(in, bEncode, text) && allConverted;
      if (bEncode && !last) text += '\n';
      if (!output.Write(text.data(), text.size())) {
        ReportError(kErrorWrite, L"Cannot write the output file: " + strOutFile);
        return false;
      }
      return true;
    };
    for (int64_t k = 1; k <= f && !m_bCancel; ++k) {
      if (!runBlock(static_cast<size_t>(a), k == f && g == 0)) return false;
      Raise([&](NBase64Events& l) { l.BlockRead(static_cast<int32_t>(k), total, mode, m_bCancel); });
    }
    if (g > 0 && !m_bCancel) {
      if (!runBlock(static_cast<size_t>(g), true)) return false;
      Raise([&](NBase64Events& l) { l.BlockRead(total, total, mode, m_bCancel); });
    }
  } catch (const std::bad_alloc&) {
    ReportError(kErrorNoMemory, L"Not enough memory for the conversion");
    return false;
  } catch (const std::length_error&) {
    ReportError(kErrorNoMemory, L"Not enough memory for the conversion");
    return false;
  }

  if (!output.Close()) {
    ReportError(kErrorWrite, L"Cannot write the output file: " + strOutFile);
    return false;
  }
  Raise([&](NBase64Events& l) { l.AfterFileCloseOut(strOutFile); });
  input.Close();
  Raise([&](NBase64Events& l) { l.AfterFileCloseIn(strInFile); });
  if (bEncode) {
    Raise([&](NBase64Events& l) { l.FileEncodeComplete(strInFile, strOutFile); });
  } else {
    Raise([&](NBase64Events& l) { l.FileDecodeComplete(strInFile, strOutFile); });
  }
  // A block that could not be converted has been reported already; the run
  // still went to its end, but its output is not the whole input.
  return allConverted;
}

}  // namespace vqmail
