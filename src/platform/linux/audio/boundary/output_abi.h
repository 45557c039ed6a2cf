/* What an output module exports, in plain C so that the program and the
 * module need not share a C++ runtime. An output module exports exactly two
 * functions:
 *   uint32_t velmora_output_abi_version(void);
 *     VELMORA_OUTPUT_ABI_VERSION as the module was built; the program loads
 *     nothing else from a module whose number differs from its own.
 *   const velmora_output_module* velmora_get_output_module(void);
 *     The module's operations, valid for as long as the module is loaded.
 * A module fills them through audio/outputs/output_export.h. An output is
 * destroyed by the module that created it. No function lets an exception
 * out, and the callbacks must not let one in. Where a function takes a
 * `reason` buffer, a failure writes there, zero-terminated, what went wrong
 * in plain words. */
#ifndef VELMORA_OUTPUT_ABI_H
#define VELMORA_OUTPUT_ABI_H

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
#define VELMORA_OUTPUT_ABI_VERSION 7u
#define VELMORA_OUTPUT_ABI_VERSION_FUNCTION "velmora_output_abi_version"
#define VELMORA_OUTPUT_MODULE_FUNCTION "velmora_get_output_module"

/* One sound output, opaque to the program. */
typedef struct velmora_output velmora_output;

/* What an open output calls back, each with `context`. All three are called
 * on the output's own thread, or on the caller's from within open() or
 * resume(), with the output library's lock held.
 *   pull:  fills at least `at_least` and at most `frames` interleaved frames,
 *          as many as are ready now, and returns how many it filled; sets
 *          `*ended` to 1 when the sound ends with them (and to 0 otherwise):
 *          only then may it fill fewer than `at_least`. It never waits: an
 *          output that got fewer than it asked for, the sound not ended,
 *          pulls again once `ready` is readable, or once it must have more
 *          at once, and then asks for that much at least (what is not ready
 *          by then is silence, heard as a gap).
 *   ended: the last frame of the sound has been heard; not after halt() or
 *          close().
 *   lost:  at most once an open(), the output has gone away under us.
 * ready: an eventfd that becomes readable once frames are ready for a pull
 * that came up short; the output reads it (8 bytes) to wait anew, and looks
 * at it only between open() and close(). */
typedef struct velmora_output_callbacks {
  size_t (*pull)(void* context, float* interleaved, size_t frames, size_t at_least, int* ended);
  void (*ended)(void* context);
  void (*lost)(void* context);
  void* context;
  int ready;
} velmora_output_callbacks;

typedef struct velmora_output_module {
  /* NULL when the output cannot be had at all (no server, no device). */
  velmora_output* (*create)(char* reason, size_t reason_size);
  void (*destroy)(velmora_output* output);
  /* 1 when the output can play the format, every channel on its own
   * speaker; 0 when it cannot. */
  int (*takes)(const velmora_output* output, const velmora_audio_format* format);
  /* Opens for the format and starts pulling at once: 1 when open, 0 when it
   * could not be opened. */
  int (*open)(velmora_output* output, const velmora_audio_format* format, const velmora_output_callbacks* callbacks,
              char* reason, size_t reason_size);
  /* Silences the output at once but keeps it open; resume() goes on. Frames
   * pulled but not heard are dropped where the output can drop them, and the
   * pulls after resume() go on from the first frame not heard. */
  void (*halt)(velmora_output* output);
  void (*resume)(velmora_output* output);
  /* Stops pulling and releases the output; no callback runs after it
   * returns. */
  void (*close)(velmora_output* output);
  /* 0 once the output has gone away under us. */
  int (*alive)(velmora_output* output);
  /* How many of the frames pulled since open() have been heard: while it
   * plays, up to the one at the speakers now; once halted, all that will be. */
  int64_t (*heard_frames)(velmora_output* output);
  /* 1 when heard_frames() is known to be right; 0 while it counts frames
   * that an output could not confirm, such as after a halt that a sound
   * server never answered: heard_frames() settles the count once the server
   * answers again, or once the output knows it has gone. */
  int (*count_settled)(velmora_output* output);
  /* At most how many frames are held between a pull and the speakers. */
  size_t (*buffered_frames)(const velmora_output* output);
} velmora_output_module;

/* A module defines these two; the program finds them with dlsym. */
VELMORA_MODULE_EXPORT uint32_t velmora_output_abi_version(void);
VELMORA_MODULE_EXPORT const velmora_output_module* velmora_get_output_module(void);

#ifdef __cplusplus
}
#endif

#endif
