/*
 * Loads the MIDI module once and keeps the result, even a null one, for later opens.
 */
#include "audio/decoders/midi_module.h"

#include "audio/decoders/module_decoder.h"

namespace velmora::audio {

std::unique_ptr<Decoder> OpenMidiDecoder(const std::string& path) {
  static const velmora_decoder_module* const module = LoadDecoderModule("velmora-midi.so");
  return OpenModuleDecoder(module, path);
}

}  // namespace velmora::audio
