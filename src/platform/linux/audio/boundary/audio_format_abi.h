/* The shape of samples as it crosses a module boundary: plain C, the same
 * meaning as audio::AudioFormat (interleaved 32-bit floats in -1..1; the
 * channel mask holds WAV's speaker bits, 0 for the usual layout; fits_16_bits
 * is 1 where 16-bit samples carry the sound as well as the file does). */
#ifndef VELMORA_AUDIO_FORMAT_ABI_H
#define VELMORA_AUDIO_FORMAT_ABI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct velmora_audio_format {
  int32_t rate;
  int32_t channels;
  uint64_t channel_mask;
  int32_t fits_16_bits;
} velmora_audio_format;

#ifdef __cplusplus
}
#endif

#endif
