#include "mci/run_command.h"

#include "audio/open_media.h"
#include "console/ascii.h"
#include "mci/command.h"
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
  return kHardware;
}

Result Open(AliasTable& devices, const Command& command) {
  const std::string& alias = command.alias ? *command.alias : command.device;
  if (devices.Find(alias) != nullptr) return kDuplicateAlias;
  auto opened = audio::OpenMedia(command.device);
  if (!opened.device) return ToResult(opened.outcome);
  devices.Add(alias, std::move(opened.device));
  return kOk;
}

Result Close(AliasTable& devices, const Command& command) {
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

Result Run(AliasTable& devices, const Command& command, std::string& reply) {
  if (command.verb == Verb::kOpen) return Open(devices, command);
  if (command.verb == Verb::kClose) return Close(devices, command);
  MediaDevice* device = devices.Find(command.device);
  if (device == nullptr) return kInvalidDeviceName;
  switch (command.verb) {
    case Verb::kPlay: return ToResult(device->Play(command.wait));
    case Verb::kResume: return device->mode() == Mode::kPaused ? ToResult(device->Play(command.wait)) : kOk;
    case Verb::kPause: return ToResult(device->Pause());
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

}  // namespace

Result RunCommand(AliasTable& devices, std::string_view text, std::string& reply) {
  const auto parsed =
      ParseCommand(text, [&devices](std::string_view alias) { return devices.Find(alias) != nullptr; });
  if (const auto* error = std::get_if<Result>(&parsed)) return *error;
  return Run(devices, std::get<Command>(parsed), reply);
}

}  // namespace velmora::mci
