/* What a decoder module exports, in plain C so that the program and the
 * module need not share a C++ runtime. A decoder module exports exactly two
 * functions:
 *   uint32_t velmora_decoder_abi_version(void);
 *     VELMORA_DECODER_ABI_VERSION as the module was built; the program loads
 *     nothing else from a module whose number differs from its own.
 *   const velmora_decoder_module* velmora_get_decoder_module(void);
 *     The module's operations, valid for as long as the module is loaded.
 * A decoder is closed by the module that opened it; nothing a function gets
 * or returns is owned by the other side. No function lets an exception out.
 * A module fills the table through audio/decoders/decoder_export.h. */
#ifndef VELMORA_DECODER_ABI_H
#define VELMORA_DECODER_ABI_H

#include <stddef.h>
#include <stdint.h>

#include "audio/boundary/audio_format_abi.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifndef VELMORA_MODULE_EXPORT
#define VELMORA_MODULE_EXPORT __attribute__((visibility("default")))
#endif

/* Raise it whenever anything below changes shape or meaning. */
#define VELMORA_DECODER_ABI_VERSION 2u
#define VELMORA_DECODER_ABI_VERSION_FUNCTION "velmora_decoder_abi_version"
#define VELMORA_DECODER_MODULE_FUNCTION "velmora_get_decoder_module"

/* One open media file, opaque to the program. */
typedef struct velmora_decoder velmora_decoder;

typedef struct velmora_decoder_module {
  /* Opens a file; NULL when this module cannot play it, and then, where it
   * knows, what was wrong in plain words in `reason`, zero-terminated. */
  velmora_decoder* (*open)(const char* path, char* reason, size_t reason_size);
  void (*close)(velmora_decoder* decoder);
  velmora_audio_format (*format)(const velmora_decoder* decoder);
  /* Length in frames, possibly an estimate. */
  int64_t (*frames)(const velmora_decoder* decoder);
  /* Reads up to `frames` interleaved frames; fewer only at the end, 0 past
   * it, negative on a read error. */
  int64_t (*read)(velmora_decoder* decoder, float* interleaved, int64_t frames);
  /* Moves to a frame: 1 when done, 0 when that failed. */
  int (*seek)(velmora_decoder* decoder, int64_t frame);
} velmora_decoder_module;

/* A module defines these two; the program finds them with dlsym. */
VELMORA_MODULE_EXPORT uint32_t velmora_decoder_abi_version(void);
VELMORA_MODULE_EXPORT const velmora_decoder_module* velmora_get_decoder_module(void);

#ifdef __cplusplus
}
#endif

#endif
