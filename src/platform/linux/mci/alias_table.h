#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "audio/engine/media_device.h"

namespace velmora::mci {

// The open devices by alias, one device per alias; aliases compare without
// regard to letter case.
class AliasTable {
 public:
  audio::MediaDevice* Find(std::string_view alias);
  // The file a device plays, as it was opened; empty for an alias not open.
  std::string File(std::string_view alias) const;
  bool Add(std::string_view alias, std::unique_ptr<audio::MediaDevice> device, std::string file = {});
  bool Remove(std::string_view alias);
  void Clear() { devices_.clear(); }

 private:
  struct Entry {
    std::unique_ptr<audio::MediaDevice> device;
    std::string file;
  };
  std::map<std::string, Entry> devices_;
};

}  // namespace velmora::mci
