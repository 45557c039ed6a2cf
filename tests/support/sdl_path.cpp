/*
 * Builds SDL's environment around a leak suppression file written once a run.
 */
#include "sdl_path.h"

#include "player.h"

namespace velmora::test {

std::map<std::string, std::string> SdlPulseAudioEnv() {
  // Static, so that the file outlives this call and players can read it.
  static const TempDir dir;
  static const auto suppressions = dir.Write("sdl-leaks", "leak:libSDL2\n").string();
  return {{"SDL_AUDIODRIVER", "pulseaudio"},
          {"LSAN_OPTIONS", "fast_unwind_on_malloc=0:print_suppressions=0:suppressions=" + suppressions}};
}

}  // namespace velmora::test
