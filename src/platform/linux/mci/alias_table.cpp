/*
 * Keeps devices in a map whose lookups, insertions and removals all go through Key, so Song and
 * SONG name one entry.
 */
#include "mci/alias_table.h"

#include "console/ascii.h"

namespace velmora::mci {
namespace {

std::string Key(std::string_view alias) { return AsciiLower(alias); }

}  // namespace

// The table keeps ownership: the pointer is good only until Remove or Clear.
audio::MediaDevice* AliasTable::Find(std::string_view alias) {
  const auto found = devices_.find(Key(alias));
  return found == devices_.end() ? nullptr : found->second.device.get();
}

std::string AliasTable::File(std::string_view alias) const {
  const auto found = devices_.find(Key(alias));
  return found == devices_.end() ? std::string() : found->second.file;
}

// A taken alias keeps its entry; the device passed in is then destroyed.
bool AliasTable::Add(std::string_view alias, std::unique_ptr<audio::MediaDevice> device, std::string file) {
  return devices_.emplace(Key(alias), Entry{std::move(device), std::move(file)}).second;
}

bool AliasTable::Remove(std::string_view alias) { return devices_.erase(Key(alias)) > 0; }

}  // namespace velmora::mci
