#pragma once

#include <map>
#include <string>
#include <vector>

#include "interactive_player.h"
#include "media_fixtures.h"

namespace velmora::test {

// The player under test, started in the media folder with `env` added to its
// environment, to be driven line by line.
inline InteractivePlayer StartInMedia(const std::vector<std::string>& args,
                                      const std::map<std::string, std::string>& env) {
  ProcessOptions options;
  options.env = env;
  options.working_dir = MediaFixtures::Get().folder().string();
  return StartPlayer("VELMORA_TEST_PROGRAM", VELMORA_TEST_PROGRAM, args, options);
}

}  // namespace velmora::test
