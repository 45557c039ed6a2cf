#include "terminal/name_completion.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cwchar>
#include <optional>

namespace velmora::terminal {
namespace {

struct Word {
  std::size_t start = 0;
  bool quoted = false;
};

// Finds the word the cursor ends, as OPEN cuts its argument: a word runs to
// the next blank, unless it begins with a double quote, which makes it run to
// the next double quote.
Word FindWord(std::wstring_view line) {
  Word word;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (word.quoted) {
      if (line[i] == L'"') word = {i + 1, false};
    } else if (line[i] == L' ') {
      word.start = i + 1;
    } else if (line[i] == L'"' && i == word.start) {
      word = {i + 1, true};
    }
  }
  return word;
}

std::optional<std::string> ToBytes(std::wstring_view text) {
  std::string bytes;
  std::mbstate_t state{};
  char buffer[MB_LEN_MAX];
  for (const wchar_t c : text) {
    const std::size_t length = std::wcrtomb(buffer, c, &state);
    if (length == static_cast<std::size_t>(-1)) return std::nullopt;
    bytes.append(buffer, length);
  }
  return bytes;
}

std::optional<std::wstring> ToCharacters(std::string_view bytes) {
  std::wstring text;
  std::mbstate_t state{};
  while (!bytes.empty()) {
    wchar_t c = 0;
    const std::size_t length = std::mbrtowc(&c, bytes.data(), bytes.size(), &state);
    if (length == static_cast<std::size_t>(-1) || length == static_cast<std::size_t>(-2)) return std::nullopt;
    // A NUL byte cannot be in a name; anything else is one character or more.
    if (length == 0) return std::nullopt;
    text += c;
    bytes.remove_prefix(length);
  }
  return text;
}

bool IsFolder(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The names in `folder` that begin with `start`, a folder's with its slash.
// Hidden names are offered only when asked for with a leading dot.
std::vector<std::wstring> NamesStartingWith(const std::string& folder, const std::string& start) {
  std::vector<std::wstring> names;
  DIR* listing = opendir(folder.empty() ? "." : folder.c_str());
  if (listing == nullptr) return names;
  while (const dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    if (name == "." || name == ".." || name.compare(0, start.size(), start) != 0) continue;
    if (name[0] == '.' && (start.empty() || start[0] != '.')) continue;
    auto text = ToCharacters(name);
    if (!text) continue;
    if (IsFolder(folder + name)) *text += L'/';
    names.push_back(std::move(*text));
  }
  closedir(listing);
  std::sort(names.begin(), names.end());
  return names;
}

std::size_t CommonPrefixLength(const std::vector<std::wstring>& names) {
  std::size_t length = names.front().size();
  for (const auto& name : names) {
    const auto differ = std::mismatch(
        names.front().begin(), names.front().begin() + static_cast<std::ptrdiff_t>(length), name.begin(), name.end());
    length = std::min(length, static_cast<std::size_t>(differ.first - names.front().begin()));
  }
  return length;
}

}  // namespace

NameCompletion CompleteName(std::wstring_view before_cursor) {
  NameCompletion completion;
  const Word word = FindWord(before_cursor);
  completion.word_start = word.start;
  const std::wstring_view typed = before_cursor.substr(word.start);
  const auto slash = typed.rfind(L'/');
  const std::size_t folder_length = slash == std::wstring_view::npos ? 0 : slash + 1;
  const auto folder = ToBytes(typed.substr(0, folder_length));
  const auto start = ToBytes(typed.substr(folder_length));
  if (!folder || !start) return completion;
  const auto names = NamesStartingWith(*folder, *start);
  if (names.empty()) return completion;
  completion.found = true;

  // OPEN cuts a name at a blank unless it stands between double quotes. A
  // double quote inside them would end the name, so one without a blank goes
  // without them.
  const bool blank = std::any_of(names.begin(), names.end(),
                                 [](const std::wstring& name) { return name.find(L' ') != std::wstring::npos; });
  completion.open_quote = blank && !word.quoted;

  const std::size_t typed_length = typed.size() - folder_length;
  const std::size_t common = CommonPrefixLength(names);
  completion.insert = names.front().substr(typed_length, common - typed_length);
  if (names.size() == 1) {
    if (names.front().back() != L'/') completion.insert += word.quoted || blank ? L"\" " : L" ";
  } else if (completion.insert.empty()) {
    completion.choices = names;
  }
  return completion;
}

}  // namespace velmora::terminal
