// Which output a file gets, as the environment chooses it, and why playing
// fails where nothing can play.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "audio/host/audio_output.h"
#include "player.h"

namespace velmora::audio {
namespace {

// Sets environment variables for one test and puts them back after it.
class Environment {
 public:
  void Set(const char* name, const std::string& value) {
    const char* before = getenv(name);
    saved_.emplace_back(name, before == nullptr ? nullptr : new std::string(before));
    setenv(name, value.c_str(), 1);
  }
  ~Environment() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        setenv(it->first, it->second->c_str(), 1);
      } else {
        unsetenv(it->first);
      }
    }
  }

 private:
  std::vector<std::pair<const char*, std::unique_ptr<std::string>>> saved_;
};

// No sound server the player can reach, and ALSA's default device a card
// that is not there: each choice fails to play, and says why.
TEST(ChooseOutput, WhereNothingCanPlayTheReasonIsGiven) {
  const test::TempDir no_server;
  const test::TempDir home;
  home.Write(".asoundrc", "pcm.!default { type hw card 57 }\n");
  const struct {
    const char* chosen;
    const char* reason;
  } cases[] = {
      {"", "no PulseAudio or PipeWire sound server answered, and ALSA's default device cannot be opened"},
      {"alsa", "ALSA's default device cannot be opened"},
      {"pulse", "no PulseAudio or PipeWire sound server answered, and VELMORA_OUTPUT=pulse chooses no other output"},
      {"speakers", "VELMORA_OUTPUT names no output (pulse, alsa or silent): speakers"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chosen);
    Environment environment;
    environment.Set("VELMORA_OUTPUT", c.chosen);
    environment.Set("XDG_RUNTIME_DIR", no_server.path().string());
    environment.Set("PULSE_SERVER", "");
    environment.Set("HOME", home.path().string());
    const auto output = MakeAudioOutput();
    const AudioFormat format{44100, 2, 0, true};
    ASSERT_TRUE(output->Takes(format));
    std::string reason;
    EXPECT_FALSE(output->Open(format,
                              {[](float*, std::size_t, std::size_t) {
                                 return AudioOutput::Pulled{0, true};
                               },
                               [] {}, [] {}},
                              reason));
    EXPECT_EQ(reason.rfind(c.reason, 0), 0u) << reason;
  }
}

// The silent output plays whatever a sound card could, chosen by name or,
// as earlier versions' scripts choose it, by SDL_AUDIODRIVER=dummy.
TEST(ChooseOutput, TheSilentOutputIsChosenByEitherName) {
  for (const auto& [name, value] : {std::pair{"VELMORA_OUTPUT", "silent"}, std::pair{"SDL_AUDIODRIVER", "dummy"}}) {
    SCOPED_TRACE(name);
    Environment environment;
    environment.Set("VELMORA_OUTPUT", "");
    environment.Set(name, value);
    const auto output = MakeAudioOutput();
    const AudioFormat format{8000, 2, 0, false};
    std::string reason;
    std::size_t pulled = 0;
    ASSERT_TRUE(output->Open(format,
                             {[&pulled](float*, std::size_t frames, std::size_t) {
                                pulled += frames;
                                return AudioOutput::Pulled{frames, false};
                              },
                              [] {}, [] {}},
                             reason));
    EXPECT_TRUE(output->Alive());
    output->Close();
    EXPECT_GT(pulled, 0u);
  }
}

}  // namespace
}  // namespace velmora::audio
