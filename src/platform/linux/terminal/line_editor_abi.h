/* What a line editor module exports, in plain C so that the program and the
 * module need not share a C++ runtime. A line editor module exports exactly
 * two functions:
 *   uint32_t velmora_line_editor_abi_version(void);
 *     VELMORA_LINE_EDITOR_ABI_VERSION as the module was built; the program
 *     loads nothing else from a module whose number differs from its own.
 *   const velmora_line_editor_module* velmora_get_line_editor_module(void);
 *     The module's operations, valid for as long as the module is loaded.
 * An editor is destroyed, and a line freed, by the module that made it. No
 * function lets an exception out, and the callback must not let one in. */
#ifndef VELMORA_LINE_EDITOR_ABI_H
#define VELMORA_LINE_EDITOR_ABI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifndef VELMORA_MODULE_EXPORT
#define VELMORA_MODULE_EXPORT __attribute__((visibility("default")))
#endif

/* Raise it whenever anything below changes shape or meaning. */
#define VELMORA_LINE_EDITOR_ABI_VERSION 1u
#define VELMORA_LINE_EDITOR_ABI_VERSION_FUNCTION "velmora_line_editor_abi_version"
#define VELMORA_LINE_EDITOR_MODULE_FUNCTION "velmora_get_line_editor_module"

/* One line editor at the terminal, opaque to the program. */
typedef struct velmora_line_editor velmora_line_editor;

/* Called before each prompt, so that what the program wrote shows first. */
typedef void (*velmora_before_read_function)(void* context);

typedef struct velmora_line_editor_module {
  /* NULL when no editor can be had. */
  velmora_line_editor* (*create)(velmora_before_read_function before_read, void* context);
  void (*destroy)(velmora_line_editor* editor);
  /* Shows the prompt and reads a line, without its newline; NULL once input
   * has ended. The line is freed with free_line(). */
  char* (*read_line)(velmora_line_editor* editor);
  void (*free_line)(char* line);
} velmora_line_editor_module;

/* A module defines these two; the program finds them with dlsym. */
VELMORA_MODULE_EXPORT uint32_t velmora_line_editor_abi_version(void);
VELMORA_MODULE_EXPORT const velmora_line_editor_module* velmora_get_line_editor_module(void);

#ifdef __cplusplus
}
#endif

#endif
