/* A decoder module for the loader's tests, in plain C as any module could be:
 * it plays a second of silence at 8 kHz for whatever file it is given. Built
 * in variants: FAKE_ABI_VERSION sets the interface version it claims, and
 * FAKE_WITHOUT_VERSION or FAKE_WITHOUT_TABLE leaves that function out. */
#include <stdlib.h>

#include "audio/boundary/decoder_abi.h"

#ifndef FAKE_ABI_VERSION
#define FAKE_ABI_VERSION VELMORA_DECODER_ABI_VERSION
#endif

enum { kRate = 8000, kFrames = 8000 };

struct velmora_decoder {
  int64_t position;
};

static velmora_decoder* fake_open(const char* path, char* reason, size_t reason_size) {
  (void)path;
  (void)reason;
  (void)reason_size;
  return calloc(1, sizeof(velmora_decoder));
}

static void fake_close(velmora_decoder* decoder) { free(decoder); }

static velmora_audio_format fake_format(const velmora_decoder* decoder) {
  velmora_audio_format format = {kRate, 1, 0, 0};
  (void)decoder;
  return format;
}

static int64_t fake_frames(const velmora_decoder* decoder) {
  (void)decoder;
  return kFrames;
}

static int64_t fake_read(velmora_decoder* decoder, float* interleaved, int64_t frames) {
  int64_t i;
  if (frames > kFrames - decoder->position) frames = kFrames - decoder->position;
  for (i = 0; i < frames; ++i) interleaved[i] = 0.0f;
  decoder->position += frames;
  return frames;
}

static int fake_seek(velmora_decoder* decoder, int64_t frame) {
  if (frame < 0 || frame > kFrames) return 0;
  decoder->position = frame;
  return 1;
}

/* A variant without a function exports it under a name the program does not
 * ask for. */
#ifdef FAKE_WITHOUT_VERSION
#define FAKE_VERSION_FUNCTION velmora_decoder_version
#else
#define FAKE_VERSION_FUNCTION velmora_decoder_abi_version
#endif
#ifdef FAKE_WITHOUT_TABLE
#define FAKE_TABLE_FUNCTION velmora_get_decoder_table
#else
#define FAKE_TABLE_FUNCTION velmora_get_decoder_module
#endif

VELMORA_MODULE_EXPORT uint32_t FAKE_VERSION_FUNCTION(void) { return FAKE_ABI_VERSION; }

VELMORA_MODULE_EXPORT const velmora_decoder_module* FAKE_TABLE_FUNCTION(void) {
  static const velmora_decoder_module fake_module = {fake_open,   fake_close, fake_format,
                                                     fake_frames, fake_read,  fake_seek};
  return &fake_module;
}
