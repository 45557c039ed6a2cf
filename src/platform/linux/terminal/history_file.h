#pragma once

#include <cstddef>
#include <deque>
#include <filesystem>
#include <string>

namespace velmora::terminal {

// The lines typed at the prompt, kept across runs in a file of their own: one
// line each, oldest first, the last kLimit of them. Empty lines and repeats of
// the line before are not kept. A file that cannot be read or written leaves
// the history to this run alone, without a word and without waiting.
class HistoryFile {
 public:
  static constexpr std::size_t kLimit = 1000;

  // $XDG_STATE_HOME/velmora/history, or ~/.local/state/velmora/history; empty
  // when the environment names neither folder.
  static std::filesystem::path DefaultPath();

  // Reads what the file holds; an empty path keeps the history in memory.
  explicit HistoryFile(std::filesystem::path path);

  // Keeps a line typed; false when it is not kept.
  bool Add(const std::string& line);

  const std::deque<std::string>& lines() const { return lines_; }

 private:
  bool Keeps(const std::string& line) const;
  void Load();
  void Append(const std::string& line);
  void Rewrite();

  std::filesystem::path path_;
  std::deque<std::string> lines_;
};

}  // namespace velmora::terminal
