#pragma once

#include <termios.h>

#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "console/output.h"
#include "media/wait_watch.h"

namespace velmora::terminal {

// PLAY's wait at a terminal. While it lasts a line shows the media name and
// the elapsed and total time, once a second, and is erased before the wait
// ends; a terminal that cannot move its cursor back (TERM unset or "dumb")
// gets no such line. Ctrl+C ends the wait at once and leaves the media
// paused, so that the next PLAY goes on from there.
//
// Ctrl+C reaches the player as SIGINT while a command runs (at the prompt the
// line editor reads it as a key), and from the watch on that is all it does:
// outside a wait it is let go. A player started with SIGINT ignored keeps
// ignoring it.
//
// Keys typed during the wait are not echoed, which would break the line; they
// wait in the terminal and reach the prompt that follows, shown there.
//
// The watch runs a thread of its own from Begin to End, which asks the
// waited playback for its position and pauses it through typed calls
// (audio/engine/waited_play.h), while the command loop's thread waits in the device
// for the end of playback.
class TerminalWaitWatch final : public media::WaitWatch {
 public:
  explicit TerminalWaitWatch(console::Output& out);
  ~TerminalWaitWatch() override;
  TerminalWaitWatch(const TerminalWaitWatch&) = delete;
  TerminalWaitWatch& operator=(const TerminalWaitWatch&) = delete;

  void Begin(std::string_view media_name) override;
  void End() override;

 private:
  void Watch();
  bool Show();
  void StopEcho();
  void RestoreEcho();

  console::Output& out_;
  const bool show_progress_;
  int stop_[2] = {-1, -1};  // a pipe: End writes, the watch thread reads
  std::thread thread_;
  // Read and written by the watch thread alone between Begin and End.
  std::string media_name_;
  long long length_ms_ = 0;
  long long shown_ms_ = 0;
  std::string shown_line_;
  bool shown_ = false;
  bool interrupted_ = false;
  // The terminal's modes from before the wait, while its echo is off.
  std::optional<termios> echoing_;
};

}  // namespace velmora::terminal
