#pragma once

#include <memory>
#include <string>

#include "audio/decoder.h"

namespace velmora::audio {

// Opens a standard or RIFF MIDI file with the FluidSynth decoder module
// (velmora-midi.so), loaded on first use. Nothing when the module is missing,
// no SoundFont is found, or the file does not play.
std::unique_ptr<Decoder> OpenMidiDecoder(const std::string& path);

}  // namespace velmora::audio
