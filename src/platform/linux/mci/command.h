#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace velmora::mci {

enum class Verb { kOpen, kClose, kPlay, kPause, kResume, kStop, kSeek, kStatus, kSet };

enum class StatusItem { kLength, kPosition, kMode, kReady };

enum class SeekTarget { kStart, kEnd, kMilliseconds };

// Milliseconds are the only time format the device keeps.
enum class TimeFormat { kMilliseconds };

// One command text as the verb table reads it: everything a handler needs,
// with no words left to look at. Only the fields of the verb's own keywords
// are set.
struct Command {
  Verb verb = Verb::kClose;
  // The alias the command is for ("all" for close, as written); for open, the
  // element name: the file to open.
  std::string device;

  // Flags.
  bool wait = false;       // every verb
  bool shareable = false;  // open

  // Values.
  std::optional<std::string> alias = {};  // open; the element name when not given
  std::optional<std::string> type = {};   // open; taken and not looked at
  StatusItem status_item = StatusItem::kMode;
  SeekTarget seek_target = SeekTarget::kStart;
  std::int64_t seek_ms = 0;  // with SeekTarget::kMilliseconds
  TimeFormat time_format = TimeFormat::kMilliseconds;

  bool operator==(const Command&) const = default;
};

}  // namespace velmora::mci
