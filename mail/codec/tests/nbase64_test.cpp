/*
 * Tests the NBase64 codec, which converts texts in memory and files block by block and reports its
 * progress and errors to listeners. A Recorder turns each event into one line of text, so a test
 * can compare the whole order of events or cancel a run at a chosen line. The file tests share a
 * fixture with a scratch folder, a codec and a recorder already attached to it. Expected encodings
 * come from AppendBase64Text, so the codec has to agree with that function whatever its block
 * size.
 */
#include "nbase64.h"
#include "test_support.h"

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#endif

#include <algorithm>
#include <climits>
#include <random>
#include <string>
#include <vector>

namespace vqmail {
namespace {

using testing_support::ReadAll;
using testing_support::ScratchFolder;
using testing_support::WriteAll;

std::string Text(const std::string& bytes) {
  std::string out;
  AppendBase64Text(bytes, out);
  return out;
}

// Cuts each wide character down to a char, which keeps ASCII text intact. Recorded and expected
// lines both pass through it.
std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

// Writes every event down as one line and cancels where it is told to.
class Recorder : public NBase64Events {
 public:
  std::vector<std::string> events;
  // Must equal the complete line, for example "BlockRead 1 3 0" for block 1 of 3 while encoding.
  // Since no event line is empty, an empty value never matches.
  std::string cancelAt;  // an event line, or "" for never

  void BlockRead(int32_t k, int32_t total, int32_t mode, bool& cancel) override {
    Note("BlockRead " + std::to_string(k) + " " + std::to_string(total) + " " + std::to_string(mode), &cancel);
  }
  void FileDecodeComplete(const std::wstring& in, const std::wstring& out) override {
    Note("FileDecodeComplete " + Narrow(in) + " " + Narrow(out), nullptr);
  }
  void FileEncodeComplete(const std::wstring& in, const std::wstring& out) override {
    Note("FileEncodeComplete " + Narrow(in) + " " + Narrow(out), nullptr);
  }
  void ErrorOccured(int32_t code, const std::wstring& text) override {
    Note("ErrorOccured " + std::to_string(code) + " " + Narrow(text), nullptr);
  }
  void BeforeFileOpenIn(const std::wstring& name, bool& cancel) override {
    Note("BeforeFileOpenIn " + Narrow(name), &cancel);
  }
  void BeforeFileOpenOut(const std::wstring& name, bool& cancel) override {
    Note("BeforeFileOpenOut " + Narrow(name), &cancel);
  }
  void AfterFileCloseIn(const std::wstring& name) override { Note("AfterFileCloseIn " + Narrow(name), nullptr); }
  void AfterFileCloseOut(const std::wstring& name) override { Note("AfterFileCloseOut " + Narrow(name), nullptr); }

  // Counts by the start of the line, so "AfterFileClose" covers the input and the output. A number
  // at the end of the prefix matches longer numbers too: "BlockRead 1" also counts block 10.
  int Count(const std::string& prefix) const {
    int n = 0;
    for (const auto& e : events) n += e.compare(0, prefix.size(), prefix) == 0;
    return n;
  }

 private:
  // Events that can't be cancelled pass null. The line is recorded before the cancel is set, so
  // the cancelling event itself appears in the list.
  void Note(const std::string& line, bool* cancel) {
    events.push_back(line);
    if (cancel && line == cancelAt) *cancel = true;
  }
};

class NBase64Files : public ::testing::Test {
 protected:
  // The body runs after all members are built, so rec exists by the time its address is handed
  // over.
  NBase64Files() { codec.AddListener(&rec); }
  std::wstring In() const { return dir.WidePath("in.bin"); }
  std::wstring Out() const { return dir.WidePath("out.b64"); }
  std::string InN() const { return Narrow(In()); }
  std::string OutN() const { return Narrow(Out()); }

  ScratchFolder dir;
  NBase64 codec;
  Recorder rec;
};

// --- text conversions ---------------------------------------------------

TEST(NBase64Text, EmptyTextStaysEmptyAndLeavesTheElementAlone) {
  // A plain pointer for looking only: the codec owns the element through the unique_ptr, so this
  // is valid no longer than the codec.
  Base64Element* element = nullptr;
  NBase64 codec([&] {
    auto e = std::make_unique<Base64Element>();
    e->PutText("untouched");
    element = e.get();
    return e;
  });
  // Empty text returns before the element is used, which its unchanged text proves.
  EXPECT_EQ(codec.Encode(L""), L"");
  EXPECT_EQ(codec.Decode(L""), L"");
  EXPECT_EQ(element->Text(), "untouched");
  EXPECT_EQ(codec.LastErrorCode(), 0);
  // A real conversion empties the element afterwards.
  EXPECT_EQ(codec.Encode(L"ABC"), L"QUJD");
  EXPECT_EQ(element->Text(), "");
}

TEST(NBase64Text, LineBreakOnlyBetweenLines) {
  NBase64 codec;
  const std::wstring t54 = codec.Encode(std::wstring(54, L'x'));
  EXPECT_EQ(t54.size(), 72u);
  EXPECT_EQ(t54.find(L'\n'), std::wstring::npos);
  const std::wstring t55 = codec.Encode(std::wstring(55, L'x'));
  // 55 characters are 55 bytes in this code page: 54 fill the first line, and the last byte
  // becomes "eA==" after the LF.
  ASSERT_EQ(t55.size(), 72u + 1 + 4);
  EXPECT_EQ(t55.substr(0, 72), t54);
  EXPECT_EQ(t55[72], L'\n');
  EXPECT_EQ(t55.substr(73), L"eA==");
}

// The codec encodes ANSI bytes and not the wide characters themselves, so the same text can give
// different Base64 under another code page.
TEST(NBase64Text, ConvertsThroughTheAnsiCodePage) {
  NBase64 codec;
  // "é" is one byte (0xE9) in Windows-1252, "€" is 0x80.
  EXPECT_EQ(codec.Encode(L"Caf\x00E9\x20AC"), L"Q2Fm6YA=");
  EXPECT_EQ(codec.Decode(L"Q2Fm6YA="), L"Caf\x00E9\x20AC");
  testing_support::TestDoubleByteCodePage dbcs;
  testing_support::ScopedCodePage use(dbcs);
  EXPECT_EQ(codec.Encode(L"\x4E01"), L"gUE=");  // bytes 0x81 0x41
  EXPECT_EQ(codec.Decode(L"gUE="), L"\x4E01");
}

TEST(NBase64Text, LongTextsKeepTheLayout) {
  // Long enough to be converted in several pieces; with a double-byte page
  // the pieces' byte counts are no longer multiples of the line.
  std::mt19937 rng(8);
  std::uniform_int_distribution<int> pick(0, 3);
  std::wstring text;
  for (int i = 0; i < 300000; ++i) text += pick(rng) == 0 ? wchar_t(0x4E00 + pick(rng)) : L'a' + pick(rng);
  testing_support::TestDoubleByteCodePage dbcs;
  // The cast gives both pointers the same type, which the braced list needs in order to be
  // deduced.
  for (const AnsiCodePage* page : {&Windows1252CodePage(), static_cast<const AnsiCodePage*>(&dbcs)}) {
    testing_support::ScopedCodePage use(*page);
    NBase64 codec;
    const std::wstring encoded = codec.Encode(text);
    // The comparison sits inside EXPECT_TRUE, so a failure does not print texts of several hundred
    // thousand characters.
    EXPECT_TRUE(Narrow(encoded) == Text(page->ToAnsi(text)));
    // The way back is compared with the page's own round trip and not with the text, because
    // Windows-1252 has no bytes for the characters from 0x4E00 on.
    EXPECT_TRUE(codec.Decode(encoded) == page->FromAnsi(page->ToAnsi(text)));
  }
}

TEST(NBase64Text, InvalidTextGivesEmptyAndAnError) {
  struct Case {
    std::wstring text;
    int32_t code;
  };
  const Case cases[] = {{L"QU?D", kBase64InvalidCharacter},
                        {L"QUJ\x00C4", kBase64InvalidCharacter},  // not ASCII at all
                        {L"QUJDQ", kBase64IncompleteGroup},
                        {L"QQ==QQ==", kBase64MisplacedPadding}};
  for (const Case& c : cases) {
    // A new codec and recorder for each case, since an error stays set and would hide a case that
    // reports none.
    NBase64 codec;
    Recorder rec;
    codec.AddListener(&rec);
    EXPECT_EQ(codec.Decode(c.text), L"");
    EXPECT_EQ(codec.LastErrorCode(), c.code);
    EXPECT_FALSE(codec.LastErrorDescription().empty());
    ASSERT_EQ(rec.events.size(), 1u);
    // The event carries the same code and description that the codec keeps afterwards.
    EXPECT_EQ(rec.events[0], "ErrorOccured " + std::to_string(c.code) + " " + Narrow(codec.LastErrorDescription()));
  }
}

TEST(NBase64Text, ErrorStaysUntilClearedOrReplaced) {
  NBase64 codec;
  codec.Decode(L"!!!!");
  EXPECT_EQ(codec.LastErrorCode(), kBase64InvalidCharacter);
  // A later success does not reset the error. Callers who judge a conversion by LastErrorCode have
  // to call ClearError first.
  EXPECT_EQ(codec.Decode(L"QUJD"), L"ABC");
  EXPECT_EQ(codec.LastErrorCode(), kBase64InvalidCharacter);
  codec.ClearError();
  EXPECT_EQ(codec.LastErrorCode(), 0);
  EXPECT_EQ(codec.LastErrorDescription(), L"");
}

// A factory that returns null leaves the codec usable but idle. Once the error is cleared, an
// empty result is the only sign that nothing was converted.
TEST(NBase64Text, UnavailableObjectHoldsError90001AndConvertsNothing) {
  NBase64 codec([] { return std::unique_ptr<Base64Element>(); });
  EXPECT_EQ(codec.LastErrorCode(), 90001);
  EXPECT_EQ(codec.LastErrorDescription(), L"Error creating required 'MSXML.DomDocument' object");
  codec.ClearError();
  EXPECT_EQ(codec.Encode(L"ABC"), L"");
  EXPECT_EQ(codec.Decode(L"QUJD"), L"");
  EXPECT_EQ(codec.LastErrorCode(), 0);  // no new error for the skipped conversions
}

TEST_F(NBase64Files, UnavailableObjectRefusesFileRunsWithoutTouchingTheOutput) {
  NBase64 broken([] { return std::unique_ptr<Base64Element>(); });
  broken.AddListener(&rec);
  WriteAll(dir.Path("in.bin"), "ABC");
  WriteAll(dir.Path("out.b64"), "keep me");
  EXPECT_FALSE(broken.EncodeFile(In(), Out()));
  EXPECT_EQ(broken.LastErrorCode(), 90001);
  EXPECT_EQ(ReadAll(dir.Path("out.b64")), "keep me");
  // The run is refused before the first event, so listeners are not asked about files that will
  // not be opened.
  EXPECT_EQ(rec.Count("Before"), 0);
}

// --- block sizes ----------------------------------------------------------

struct BlockCase {
  int32_t size;
  int32_t encodeBlock;
  int32_t decodeBlock;
};

class NBase64BlockSize : public ::testing::TestWithParam<BlockCase> {};

// The property cannot be read back: the blocks show in how many BlockRead
// events a file of exactly one block, and of one byte more, gives.
TEST_P(NBase64BlockSize, SetsBothBlocks) {
  const BlockCase c = GetParam();
  ScratchFolder dir;
  const auto blocks = [&](bool encode, int32_t length) {
    WriteAll(dir.Path("in"), std::string(static_cast<size_t>(length), 'A'));
    NBase64 codec;
    Recorder rec;
    codec.AddListener(&rec);
    codec.BlockSize(c.size);
    // The result is ignored on purpose of the count: a decode of 585 characters leaves one over
    // and can't succeed, yet both of its blocks are reported.
    codec.EncDecFile(dir.WidePath("in"), dir.WidePath("out"), encode);
    return rec.Count("BlockRead");
  };
  EXPECT_EQ(blocks(true, c.encodeBlock), 1);
  EXPECT_EQ(blocks(true, c.encodeBlock + 1), 2);
  EXPECT_EQ(blocks(false, c.decodeBlock), 1);
  EXPECT_EQ(blocks(false, c.decodeBlock + 1), 2);
}

INSTANTIATE_TEST_SUITE_P(Table, NBase64BlockSize,
                         ::testing::Values(BlockCase{1, 54, 584}, BlockCase{54, 54, 584}, BlockCase{55, 108, 584},
                                           BlockCase{584, 594, 584}, BlockCase{585, 594, 1168},
                                           BlockCase{1048576, 1048626, 1048864}, BlockCase{4194304, 4194342, 4194872},
                                           BlockCase{-1, 54, 584}));

TEST(NBase64BlockSizeDefault, IsOneMebibyteRounded) {
  ScratchFolder dir;
  // 1048576 is no multiple of 54; the next one is 19419 x 54 = 1048626, which still fits into one
  // block.
  WriteAll(dir.Path("in"), std::string(1048626, 'z'));
  NBase64 codec;
  Recorder rec;
  codec.AddListener(&rec);
  ASSERT_TRUE(codec.EncodeFile(dir.WidePath("in"), dir.WidePath("out")));
  EXPECT_EQ(rec.Count("BlockRead"), 1);
  WriteAll(dir.Path("in"), std::string(1048627, 'z'));
  rec.events.clear();
  ASSERT_TRUE(codec.EncodeFile(dir.WidePath("in"), dir.WidePath("out")));
  EXPECT_EQ(rec.Count("BlockRead"), 2);
}

// Zero is refused when a run starts and not when it is set, and each run reports it anew. The
// output is not created.
TEST_F(NBase64Files, BlockSizeZeroMakesTheRunFail) {
  WriteAll(dir.Path("in.bin"), "ABC");
  codec.BlockSize(0);
  EXPECT_FALSE(codec.EncodeFile(In(), Out()));
  EXPECT_FALSE(codec.DecodeFile(In(), Out()));
  EXPECT_EQ(codec.LastErrorCode(), NBase64::kErrorBlockSize);
  EXPECT_EQ(rec.Count("ErrorOccured " + std::to_string(NBase64::kErrorBlockSize)), 2);
  EXPECT_EQ(rec.Count("BlockRead"), 0);
  EXPECT_EQ(rec.Count("AfterFileClose"), 0);
  EXPECT_FALSE(testing_support::Exists(dir.Path("out.b64")));
}

TEST_F(NBase64Files, BlockSizeAtTheTopOfTheRangeStillWorks) {
  WriteAll(dir.Path("in.bin"), "ABC");
  // Rounded up to a multiple of 54 this would be 2147483664, which no longer fits into an int32_t,
  // so the rounding has to cope with the top of the range.
  codec.BlockSize(INT_MAX);
  EXPECT_TRUE(codec.EncodeFile(In(), Out()));
  EXPECT_EQ(ReadAll(dir.Path("out.b64")), "QUJD");
}

// --- file runs --------------------------------------------------------------

TEST_F(NBase64Files, EmptyInputGivesEmptyOutputAndTheClosingEvents) {
  WriteAll(dir.Path("in.bin"), "");
  ASSERT_TRUE(codec.EncodeFile(In(), Out()));
  EXPECT_TRUE(testing_support::Exists(dir.Path("out.b64")));
  EXPECT_EQ(ReadAll(dir.Path("out.b64")), "");
  const std::vector<std::string> expected = {"BeforeFileOpenIn " + InN(), "BeforeFileOpenOut " + OutN(),
                                             "AfterFileCloseOut " + OutN(), "AfterFileCloseIn " + InN(),
                                             "FileEncodeComplete " + InN() + " " + OutN()};
  EXPECT_EQ(rec.events, expected);
}

TEST_F(NBase64Files, TwoWholeBlocksAreJoinedByOneLineBreak) {
  std::mt19937 rng(1);
  const std::string data = testing_support::RandomBytes(rng, 108);
  WriteAll(dir.Path("in.bin"), data);
  codec.BlockSize(54);
  ASSERT_TRUE(codec.EncodeFile(In(), Out()));
  // The text of a block does not end in a line break, so the run itself has to put one between two
  // blocks. Without it the second block would continue the first line.
  EXPECT_EQ(ReadAll(dir.Path("out.b64")), Text(data.substr(0, 54)) + "\n" + Text(data.substr(54)));
  // BlockRead carries the block number from 1, the total, and the mode, which is 0 for encoding
  // and 1 for decoding.
  const std::vector<std::string> expected = {"BeforeFileOpenIn " + InN(),
                                             "BeforeFileOpenOut " + OutN(),
                                             "BlockRead 1 2 0",
                                             "BlockRead 2 2 0",
                                             "AfterFileCloseOut " + OutN(),
                                             "AfterFileCloseIn " + InN(),
                                             "FileEncodeComplete " + InN() + " " + OutN()};
  EXPECT_EQ(rec.events, expected);
}

TEST_F(NBase64Files, FullBlocksAndAShortOneBothWays) {
  std::mt19937 rng(2);
  // 881 bytes: eight full blocks and 17 bytes over. A full block gives two lines of 72 with an LF
  // each, 146 characters, and the rest gives 24.
  const std::string data = testing_support::RandomBytes(rng, 8 * 108 + 17);
  WriteAll(dir.Path("in.bin"), data);
  codec.BlockSize(108);  // encode blocks of 108 bytes, decode blocks of 584 characters
  ASSERT_TRUE(codec.EncodeFile(In(), Out()));
  std::string expectedText;
  std::vector<std::string> expectedBlocks;
  for (int k = 0; k < 9; ++k) {
    expectedText += Text(data.substr(108 * k, 108)) + (k < 8 ? "\n" : "");
    expectedBlocks.push_back("BlockRead " + std::to_string(k + 1) + " 9 0");
  }
  EXPECT_EQ(ReadAll(dir.Path("out.b64")), expectedText);
  // Leaves out the two opening events at the front and the two closing events and the completion
  // at the end.
  EXPECT_EQ(std::vector<std::string>(rec.events.begin() + 2, rec.events.end() - 3), expectedBlocks);

  // 8 x 146 + 24 = 1192 characters: two full decode blocks and a short one.
  ASSERT_EQ(expectedText.size(), 1192u);
  rec.events.clear();
  ASSERT_TRUE(codec.DecodeFile(Out(), dir.WidePath("back.bin")));
  EXPECT_EQ(ReadAll(dir.Path("back.bin")), data);
  const std::vector<std::string> decodeBlocks = {"BlockRead 1 3 1", "BlockRead 2 3 1", "BlockRead 3 3 1"};
  EXPECT_EQ(std::vector<std::string>(rec.events.begin() + 2, rec.events.end() - 3), decodeBlocks);
  EXPECT_EQ(rec.events.back(), "FileDecodeComplete " + OutN() + " " + Narrow(dir.WidePath("back.bin")));
}

// The file is looked for before BeforeFileOpenIn is raised, so the error is the only event.
TEST_F(NBase64Files, MissingInputIsError90002WithThePath) {
  EXPECT_FALSE(codec.EncodeFile(In(), Out()));
  EXPECT_EQ(codec.LastErrorCode(), 90002);
  EXPECT_EQ(codec.LastErrorDescription(), L"File does not exist / error opening file:" + In());
  const std::vector<std::string> expected = {"ErrorOccured 90002 File does not exist / error opening file:" + InN()};
  EXPECT_EQ(rec.events, expected);
  EXPECT_FALSE(testing_support::Exists(dir.Path("out.b64")));
}

TEST_F(NBase64Files, AFolderIsNotAnInputFile) {
  EXPECT_FALSE(codec.EncodeFile(dir.WidePath(""), Out()));
  EXPECT_EQ(codec.LastErrorCode(), 90002);
}

#if defined(_WIN32)
// A plain directory listing does not show hidden or system files.
TEST_F(NBase64Files, HiddenAndSystemFilesCountAsMissing) {
  for (DWORD attribute : {FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_SYSTEM}) {
    WriteAll(dir.Path("in.bin"), "ABC");
    ASSERT_TRUE(SetFileAttributesW(In().c_str(), attribute));
    EXPECT_FALSE(codec.EncodeFile(In(), Out()));
    EXPECT_EQ(codec.LastErrorCode(), 90002);
    // Taking the attribute away and encoding the same path again shows that the attribute alone
    // caused the refusal.
    ASSERT_TRUE(SetFileAttributesW(In().c_str(), FILE_ATTRIBUTE_NORMAL));
    EXPECT_TRUE(codec.EncodeFile(In(), Out()));
  }
}
#endif

// A cancel at this point makes the run return false but is not an error: no code is set, and
// neither closing nor completion events follow.
TEST_F(NBase64Files, CancelBeforeOpeningTheInputOpensNothing) {
  WriteAll(dir.Path("in.bin"), "ABC");
  rec.cancelAt = "BeforeFileOpenIn " + InN();
  EXPECT_FALSE(codec.EncodeFile(In(), Out()));
  EXPECT_EQ(rec.events, std::vector<std::string>{rec.cancelAt});
  EXPECT_FALSE(testing_support::Exists(dir.Path("out.b64")));
  EXPECT_EQ(codec.LastErrorCode(), 0);
}

TEST_F(NBase64Files, CancelBeforeOpeningTheOutputCreatesNoOutput) {
  WriteAll(dir.Path("in.bin"), "ABC");
  codec.Decode(L"bad!");  // an earlier error must survive the cancelled run
  // The failed Decode has already recorded an ErrorOccured line, which would spoil the comparison
  // below.
  rec.events.clear();
  rec.cancelAt = "BeforeFileOpenOut " + OutN();
  EXPECT_FALSE(codec.EncodeFile(In(), Out()));
  const std::vector<std::string> expected = {"BeforeFileOpenIn " + InN(), rec.cancelAt};
  EXPECT_EQ(rec.events, expected);
  EXPECT_FALSE(testing_support::Exists(dir.Path("out.b64")));
  EXPECT_EQ(codec.LastErrorCode(), kBase64InvalidCharacter);
}

// A cancel during the blocks ends the run early but still returns true and raises the completion
// event. Neither of them proves that the whole input was converted.
TEST_F(NBase64Files, CancelInTheFirstBlockKeepsThatBlockAndCompletes) {
  std::mt19937 rng(3);
  const std::string data = testing_support::RandomBytes(rng, 54 * 3);
  WriteAll(dir.Path("in.bin"), data);
  codec.BlockSize(54);
  rec.cancelAt = "BlockRead 1 3 0";
  EXPECT_TRUE(codec.EncodeFile(In(), Out()));
  // The line break is there because more blocks were due when this one was written.
  EXPECT_EQ(ReadAll(dir.Path("out.b64")), Text(data.substr(0, 54)) + "\n");
  const std::vector<std::string> expected = {"BeforeFileOpenIn " + InN(), "BeforeFileOpenOut " + OutN(),
                                             "BlockRead 1 3 0",           "AfterFileCloseOut " + OutN(),
                                             "AfterFileCloseIn " + InN(), "FileEncodeComplete " + InN() + " " + OutN()};
  EXPECT_EQ(rec.events, expected);
}

TEST_F(NBase64Files, CancelInTheLastFullBlockSkipsTheShortBlock) {
  std::mt19937 rng(6);
  // 118 bytes make two full blocks and one of 10 bytes, so the total is 3 and the cancel falls on
  // the last full one.
  const std::string data = testing_support::RandomBytes(rng, 54 * 2 + 10);
  WriteAll(dir.Path("in.bin"), data);
  codec.BlockSize(54);
  rec.cancelAt = "BlockRead 2 3 0";
  EXPECT_TRUE(codec.EncodeFile(In(), Out()));
  EXPECT_EQ(ReadAll(dir.Path("out.b64")), Text(data.substr(0, 54)) + "\n" + Text(data.substr(54, 54)) + "\n");
  EXPECT_EQ(rec.Count("BlockRead 3"), 0);
  EXPECT_EQ(rec.Count("FileEncodeComplete"), 1);
}

TEST_F(NBase64Files, CancelIsClearedForTheNextRun) {
  WriteAll(dir.Path("in.bin"), std::string(200, 'q'));
  codec.BlockSize(54);
  rec.cancelAt = "BlockRead 1 4 0";
  // 200 bytes are three blocks of 54 and one of 38. The codec must not carry the cancel of this
  // run into the next, which has to read all four.
  ASSERT_TRUE(codec.EncodeFile(In(), Out()));
  rec.cancelAt.clear();
  rec.events.clear();
  ASSERT_TRUE(codec.EncodeFile(In(), Out()));
  EXPECT_EQ(rec.Count("BlockRead"), 4);
}

TEST_F(NBase64Files, TheInputIsNeverItsOwnOutput) {
  WriteAll(dir.Path("in.bin"), "ABC");
  // The path differs as text but leads to the same file, so comparing the two names would not be
  // enough. Opening the output would otherwise destroy the input.
  const std::wstring sameFileOtherSpelling = dir.WidePath("") + L"./in.bin";
  EXPECT_FALSE(codec.EncodeFile(In(), sameFileOtherSpelling));
  EXPECT_EQ(codec.LastErrorCode(), NBase64::kErrorSameFile);
  EXPECT_EQ(ReadAll(dir.Path("in.bin")), "ABC");
  EXPECT_EQ(rec.Count("AfterFileClose"), 0);
}

TEST_F(NBase64Files, AnExistingLongerOutputIsReplaced) {
  WriteAll(dir.Path("in.bin"), "ABC");
  WriteAll(dir.Path("out.b64"), std::string(5000, '#'));
  ASSERT_TRUE(codec.EncodeFile(In(), Out()));
  EXPECT_EQ(ReadAll(dir.Path("out.b64")), "QUJD");
}

TEST_F(NBase64Files, ABadBlockIsReportedSkippedAndTheRunFails) {
  // Three decode blocks of 584 characters; the middle one holds a "*".
  const std::string line(72, 'Q');
  std::string block;
  for (int i = 0; i < 8; ++i) block += line + "\n";
  std::string bad = block;
  // Index 100 lies in the second line, 27 characters in, so it replaces a Q and not a line break.
  bad[100] = '*';
  WriteAll(dir.Path("in.bin"), block + bad + block.substr(0, 583));
  codec.BlockSize(584);
  // The run goes on after the bad block and even raises the completion event, so only the return
  // value and the error tell that the output has a gap.
  EXPECT_FALSE(codec.DecodeFile(In(), Out()));
  EXPECT_EQ(rec.Count("ErrorOccured " + std::to_string(kBase64InvalidCharacter)), 1);
  EXPECT_EQ(rec.Count("BlockRead"), 3);
  EXPECT_EQ(rec.Count("FileDecodeComplete"), 1);
  std::string good;
  ASSERT_TRUE(AppendBase64Bytes(block, good, nullptr));
  // The last block lacks just its final LF, which is ignored in decoding, so it gives the same
  // bytes as the first.
  EXPECT_TRUE(ReadAll(dir.Path("out.b64")) == good + good);
}

TEST_F(NBase64Files, DecodesLinesOfAnyLengthAcrossBlockEnds) {
  // 76-character lines with CR LF, as other mailers write: groups straddle
  // the 584-character block ends.
  std::mt19937 rng(4);
  const std::string data = testing_support::RandomBytes(rng, 5000);
  std::string text = Text(data), wrapped;
  text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
  for (size_t i = 0; i < text.size(); i += 76) wrapped += text.substr(i, 76) + "\r\n";
  WriteAll(dir.Path("in.bin"), wrapped);
  codec.BlockSize(584);
  // A line takes 78 characters with its CR LF, so the first block ends 38 characters into the
  // eighth line, in the middle of a group of four. The start of that group has to be kept for the
  // next block. The 6844 characters make 12 blocks.
  ASSERT_TRUE(codec.DecodeFile(In(), Out()));
  EXPECT_GT(rec.Count("BlockRead"), 10);
  EXPECT_EQ(ReadAll(dir.Path("out.b64")), data);
}

// Two characters are left over after "QUJD". Base64DecodeToFile in Module2 accepts such an end,
// but here it is an error.
TEST_F(NBase64Files, AnUnfinishedLastGroupFailsTheRun) {
  WriteAll(dir.Path("in.bin"), "QUJDQQ");
  EXPECT_FALSE(codec.DecodeFile(In(), Out()));
  EXPECT_EQ(codec.LastErrorCode(), kBase64IncompleteGroup);
}

TEST_F(NBase64Files, UnwritableOutputIsReportedWithoutClosingEvents) {
  WriteAll(dir.Path("in.bin"), "ABC");
  const std::wstring outInMissingFolder = dir.WidePath("no-such-folder") + L"/out.b64";
  EXPECT_FALSE(codec.EncodeFile(In(), outInMissingFolder));
  EXPECT_EQ(codec.LastErrorCode(), NBase64::kErrorCreateOutput);
  // Files that were never both open get no closing events, so a listener can't count on one for
  // each opening event.
  EXPECT_EQ(rec.Count("AfterFileClose"), 0);
  EXPECT_EQ(rec.Count("FileEncodeComplete"), 0);
}

TEST_F(NBase64Files, AListenerMayDetachWhileHandlingAnEvent) {
  // Overrides just the one event it needs; NBase64Events supplies the others.
  struct Leaver : NBase64Events {
    NBase64* codec = nullptr;
    int seen = 0;
    void BlockRead(int32_t, int32_t, int32_t, bool&) override {
      ++seen;
      // Removes itself while the codec is calling its listeners, so the codec must not lose its
      // place in the list. It also means that the codec no longer points to this local object when
      // the test ends.
      codec->RemoveListener(this);
    }
  } leaver;
  leaver.codec = &codec;
  codec.AddListener(&leaver);
  WriteAll(dir.Path("in.bin"), std::string(200, 'q'));
  codec.BlockSize(54);
  ASSERT_TRUE(codec.EncodeFile(In(), Out()));
  EXPECT_EQ(leaver.seen, 1);
  // The recorder still receives all four blocks, so the removal neither skips nor stops the other
  // listener.
  EXPECT_EQ(rec.Count("BlockRead"), 4);
}

}  // namespace
}  // namespace vqmail
