/*
 * Takes a command text through to its answer: RunCommand has ParseCommand turn it into a Command
 * or an error number, Run picks the work for the verb, and ToResult turns the audio engine's
 * outcome into an MCI result. Open and close change the alias table itself, while the other verbs
 * act on a device found in it. A reason string is passed down beside the command, and RunCommand
 * logs it when a verb listed in kLogged fails.
 */
#include "mci/run_command.h"

#include <utility>

#include "audio/engine/open_media.h"
#include "console/ascii.h"
#include "mci/command.h"
#include "mci/failure_log.h"
#include "mci/parse_command.h"

namespace velmora::mci {
namespace {

using audio::MediaDevice;
using audio::Mode;
using audio::Outcome;

Result ToResult(Outcome outcome) {
  switch (outcome) {
    case Outcome::kOk: return kOk;
    case Outcome::kNoSuchFile: return kFileNotFound;
    case Outcome::kNotPlayable: return kCannotPlayFile;
    case Outcome::kOutputFailed: return kHardware;
    case Outcome::kOutOfRange: return kOutOfRange;
    case Outcome::kWrongMode: return kNotApplicable;
  }
  // An outcome without a case above is answered as a hardware error.
  return kHardware;
}

Result Open(AliasTable& devices, const Command& command, std::string& reason) {
  // Without an alias the file name as written becomes the alias, so a file opened as "a.mp3" is
  // then played as "a.mp3".
  const std::string& alias = command.alias ? *command.alias : command.device;
  // Checked before the file is opened, so a duplicate leaves the device already open under that
  // alias alone.
  if (devices.Find(alias) != nullptr) {
    reason = "the alias \"" + alias + "\" is already open";
    return kDuplicateAlias;
  }
  auto opened = audio::OpenMedia(command.device);
  if (!opened.device) {
    reason = opened.reason;
    return ToResult(opened.error);
  }
  // Why play ended early where no command was waiting to say it.
  opened.device->SetTroubleLog([file = command.device](const std::string& why) { LogFailure("PLAY", file, why); });
  // The table takes the device over here, so whatever has to be set on it must be set before this
  // line. The file name goes along for later log lines.
  devices.Add(alias, std::move(opened.device), command.device);
  return kOk;
}

Result Close(AliasTable& devices, const Command& command) {
  // "all" succeeds even when nothing is open. It is tested before the table, so it never means a
  // single alias of that name.
  if (AsciiEqualsLower(command.device, "all")) {
    devices.Clear();
    return kOk;
  }
  return devices.Remove(command.device) ? kOk : kInvalidDeviceName;
}

Result Status(MediaDevice& device, const Command& command, std::string& reply) {
  switch (command.status_item) {
    case StatusItem::kLength: reply = std::to_string(device.LengthMs()); break;
    case StatusItem::kPosition: reply = std::to_string(device.PositionMs()); break;
    case StatusItem::kReady: reply = "true"; break;
    case StatusItem::kMode:
      switch (device.mode()) {
        case Mode::kPlaying: reply = "playing"; break;
        case Mode::kPaused: reply = "paused"; break;
        case Mode::kStopped: reply = "stopped"; break;
      }
      break;
  }
  return kOk;
}

Result Seek(MediaDevice& device, const Command& command) {
  switch (command.seek_target) {
    case SeekTarget::kStart: return ToResult(device.SeekToStart());
    case SeekTarget::kEnd: return ToResult(device.SeekToEnd());
    case SeekTarget::kMilliseconds: return ToResult(device.SeekMs(command.seek_ms));
  }
  return kOutOfRange;
}

Result Run(AliasTable& devices, const Command& command, std::string& reply, std::string& reason) {
  // Open and close go first because their device word need not be in the table: it may be a new
  // file, or "all".
  if (command.verb == Verb::kOpen) return Open(devices, command, reason);
  if (command.verb == Verb::kClose) return Close(devices, command);
  MediaDevice* device = devices.Find(command.device);
  if (device == nullptr) {
    reason = "no file is open as \"" + command.device + "\"";
    return kInvalidDeviceName;
  }
  switch (command.verb) {
    case Verb::kPlay: return ToResult(device->Play(command.wait, &reason));
    // Resuming a device that is not paused succeeds and does nothing, so it cannot start a stopped
    // one.
    case Verb::kResume: return device->mode() == Mode::kPaused ? ToResult(device->Play(command.wait, &reason)) : kOk;
    case Verb::kPause: {
      const Result result = ToResult(device->Pause());
      if (result != kOk) reason = "nothing is playing to pause";
      return result;
    }
    case Verb::kStop: return ToResult(device->Stop());
    case Verb::kSeek: return Seek(*device, command);
    case Verb::kStatus: return Status(*device, command, reply);
    // Milliseconds are the only time format, and the table takes no other.
    case Verb::kSet: return kOk;
    case Verb::kOpen:
    case Verb::kClose: break;
  }
  return kUnrecognizedCommand;
}

// The commands whose failures are worth a line in the log, by name.
constexpr std::pair<Verb, const char*> kLogged[] = {
    {Verb::kOpen, "OPEN"}, {Verb::kPlay, "PLAY"}, {Verb::kPause, "PAUSE"}, {Verb::kStop, "STOP"}};

const char* LoggedName(Verb verb) {
  for (const auto& [logged, name] : kLogged) {
    if (logged == verb) return name;
  }
  return nullptr;
}

// A command that could not be read, by its first word.
const char* LoggedName(std::string_view text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return nullptr;
  // For "  play x" first is 2 and the next blank is at 6, giving 4 letters. With no later blank
  // the count is huge and substr cuts it at the end of the text.
  const auto word = text.substr(first, text.find(' ', first) - first);
  for (const auto& [logged, name] : kLogged) {
    // The names are stored in capitals for the log and lowered here, since the comparison expects
    // its second argument in lower case.
    if (AsciiEqualsLower(word, AsciiLower(name))) return name;
  }
  return nullptr;
}

}  // namespace

Result RunCommand(AliasTable& devices, std::string_view text, std::string& reply) {
  // The parser sees the table only through this question, which lets it refuse a name that is not
  // open before Run is reached.
  const auto parsed = ParseCommand(text, [&devices](std::string_view alias) { return devices.Find(alias) != nullptr; });
  if (const auto* error = std::get_if<Result>(&parsed)) {
    if (const char* name = LoggedName(text)) {
      // The file is left empty because no Command exists to name one.
      LogFailure(
          name, {},
          "the command \"" + std::string(text) + "\" could not be read (MCI error " + std::to_string(*error) + ")");
    }
    return *error;
  }
  const Command& command = std::get<Command>(parsed);
  std::string reason;
  const Result result = Run(devices, command, reply, reason);
  if (result != kOk) {
    if (const char* name = LoggedName(command.verb)) {
      // A failed open names its file itself; asking the table could give the other file that
      // already holds the alias. For the other verbs the device is an alias, which the table turns
      // into its file.
      const std::string file = command.verb == Verb::kOpen ? command.device : devices.File(command.device);
      LogFailure(name, file, reason);
    }
  }
  return result;
}

}  // namespace velmora::mci
