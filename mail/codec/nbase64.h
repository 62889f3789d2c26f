// NBase64: the mail client's Base64 codec object. Text to Base64 text and
// back (through the ANSI code page), and whole files block by block with
// events for progress, cancelling, opening, closing, completion and errors.
// Nothing is thrown to the caller: failures end in LastErrorCode /
// LastErrorDescription and the ErrorOccured event.
#pragma once

#include "base64_text.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vqmail {

// Listener interface; every event has an empty default. A `bCancel`
// reference is the object's one cancel flag of the current file run.
class NBase64Events {
 public:
  virtual ~NBase64Events() = default;
  virtual void BlockRead(int32_t lngCurrentBlock, int32_t lngTotalBlocks, int32_t lBlockMode, bool& bCancel) {}
  virtual void FileDecodeComplete(const std::wstring& strOriginalFile, const std::wstring& strDecodedFile) {}
  virtual void FileEncodeComplete(const std::wstring& strOriginalFile, const std::wstring& strEncodedFile) {}
  virtual void ErrorOccured(int32_t lngCode, const std::wstring& strDescription) {}
  virtual void BeforeFileOpenIn(const std::wstring& strFileName, bool& bCancel) {}
  virtual void BeforeFileOpenOut(const std::wstring& strFileName, bool& bCancel) {}
  virtual void AfterFileCloseIn(const std::wstring& strFileName) {}
  virtual void AfterFileCloseOut(const std::wstring& strFileName) {}
};

class NBase64 {
 public:
  static constexpr int32_t kErrorNoDocument = 90001;
  static constexpr int32_t kErrorNoInputFile = 90002;
  // Further codes: the codec's (base64_text.h) and these.
  static constexpr int32_t kErrorOpenInput = 90006;
  static constexpr int32_t kErrorCreateOutput = 90007;
  static constexpr int32_t kErrorRead = 90008;
  static constexpr int32_t kErrorWrite = 90009;
  static constexpr int32_t kErrorBlockSize = 90010;
  static constexpr int32_t kErrorNoMemory = 90011;
  static constexpr int32_t kErrorConversion = 90012;
  static constexpr int32_t kErrorSameFile = 90013;

  static constexpr int32_t kDefaultBlockSize = 1048576;

  using ElementFactory = std::function<std::unique_ptr<Base64Element>()>;

  NBase64();
  // With a factory that may fail (answer nullptr): the object is then
  // unavailable and holds error 90001.
  explicit NBase64(const ElementFactory& createElement);
  ~NBase64();
  NBase64(const NBase64&) = delete;
  NBase64& operator=(const NBase64&) = delete;

  std::wstring Encode(const std::wstring& strIn);
  std::wstring Decode(const std::wstring& strIn);
  bool EncodeFile(const std::wstring& strInFile, const std::wstring& strOutFile);
  bool DecodeFile(const std::wstring& strInFile, const std::wstring& strOutFile);
  int32_t LastErrorCode() const { return m_lngErrorCode; }
  std::wstring LastErrorDescription() const { return m_strErrorDescription; }
  // Write-only: sets the encode block (a multiple of 54 bytes) and the
  // decode block (a multiple of 584 characters) from one size.
  void BlockSize(int32_t lngBytes);
  void ClearError();
  bool EncDecFile(const std::wstring& strInFile, const std::wstring& strOutFile, bool bEncode);

  // Listeners are not owned; each must stay alive while attached.
  void AddListener(NBase64Events* listener);
  void RemoveListener(NBase64Events* listener);

 private:
  static bool IsMultiple(int32_t a, int32_t b) { return a % b == 0; }
  void ReportError(int32_t code, const std::wstring& text);
  template <typename Event>
  void Raise(Event event);
  // One block of a file run; false when its conversion failed (reported).
  bool ConvertBlock(std::string_view in, bool bEncode, std::string& out);

  std::unique_ptr<Base64Element> m_objElement;
  bool m_bAvailable = false;
  int32_t m_lngErrorCode = 0;
  std::wstring m_strErrorDescription;
  int32_t m_lngEncodeBlock = 0;
  int32_t m_lngDecodeBlock = 0;
  bool m_bCancel = false;
  std::vector<NBase64Events*> m_listeners;
};

}  // namespace vqmail
