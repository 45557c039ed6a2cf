#include "terminal/name_completion.h"

#include <gtest/gtest.h>
#include <locale.h>

#include <filesystem>

#include "player.h"

namespace velmora::terminal {
namespace {

// Runs the test thread in UTF-8, as a terminal's line editor runs.
class InUtf8 {
 public:
  InUtf8() : locale_(newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr)), previous_(uselocale(locale_)) {}
  ~InUtf8() {
    uselocale(previous_);
    freelocale(locale_);
  }

 private:
  locale_t locale_;
  locale_t previous_;
};

std::wstring Widen(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

// The line as Tab leaves it, when the cursor stood at its end.
std::wstring Completed(const std::wstring& line, std::vector<std::wstring>* choices = nullptr) {
  const auto completion = CompleteName(line);
  if (choices != nullptr) *choices = completion.choices;
  std::wstring result = line;
  if (completion.open_quote) result.insert(completion.word_start, L"\"");
  return result + completion.insert;
}

class NameCompletionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"My Song.wav", "tone-unique.wav", "a\"b.wav", ".hidden.wav",
                             "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE6\x9B\xB2.wav"}) {
      dir_.Write(name, "x");
    }
    std::filesystem::create_directory(dir_.path() / "My Folder");
    dir_.Write("My Folder/inside one.wav", "x");
    std::filesystem::create_directory(dir_.path() / "music");
    dir_.Write("music/x.flac", "x");
    // A name that is no UTF-8 cannot be typed, so it is never offered.
    dir_.Write("caf\xE9.wav", "x");
  }

  test::TempDir dir_;
  std::wstring at_ = Widen(dir_.path().string() + "/");
  InUtf8 utf8_;
};

TEST_F(NameCompletionTest, CompletesAsOpenReadsNames) {
  struct Case {
    std::wstring typed, completed;
  };
  const std::wstring& p = at_;
  const Case cases[] = {
      // A single file gets a blank after it; a folder its slash, and no more.
      {L"open " + p + L"tone-u", L"open " + p + L"tone-unique.wav "},
      {L"open " + p + L"mu", L"open " + p + L"music/"},
      {L"open " + p + L"music/", L"open " + p + L"music/x.flac "},
      // Names with a blank go between double quotes, closed once one name is left.
      {L"open " + p + L"My", L"open \"" + p + L"My "},
      {L"open \"" + p + L"My S", L"open \"" + p + L"My Song.wav\" "},
      {L"open \"" + p + L"My F", L"open \"" + p + L"My Folder/"},
      {L"open \"" + p + L"My Folder/", L"open \"" + p + L"My Folder/inside one.wav\" "},
      // Inside double quotes OPEN would end the name at its double quote.
      {L"open " + p + L"a", L"open " + p + L"a\"b.wav "},
      {L"open " + p + L"\x65E5\x672C", L"open " + p + L"\x65E5\x672C\x8A9E\x306E\x66F2.wav "},
      {L"open " + p + L".h", L"open " + p + L".hidden.wav "},
      // After a quoted name, the next word is a word of its own.
      {L"open \"" + p + L"My Song.wav\" " + p + L"tone-u",
       L"open \"" + p + L"My Song.wav\" " + p + L"tone-unique.wav "},
      {L"open " + p + L"nothing", L"open " + p + L"nothing"},
      {L"open " + p + L"caf", L"open " + p + L"caf"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Completed(c.typed), c.completed) << "typed: " << testing::PrintToString(c.typed);
}

TEST_F(NameCompletionTest, OffersTheChoicesWhenNothingMoreFits) {
  std::vector<std::wstring> choices;
  // Inside the quotes nothing more is common to both names.
  EXPECT_EQ(Completed(L"open \"" + at_ + L"My ", &choices), L"open \"" + at_ + L"My ");
  EXPECT_EQ(choices, (std::vector<std::wstring>{L"My Folder/", L"My Song.wav"}));
  // Without a start every name but the hidden ones.
  Completed(L"open " + at_, &choices);
  EXPECT_EQ(choices.size(), 6u);
  EXPECT_EQ(std::count(choices.begin(), choices.end(), L".hidden.wav"), 0);
}

TEST_F(NameCompletionTest, FindsNamesInTheWorkingFolder) {
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir_.path());
  const auto completed = Completed(L"open tone");
  std::filesystem::current_path(previous);
  EXPECT_EQ(completed, L"open tone-unique.wav ");
}

}  // namespace
}  // namespace velmora::terminal
