// A slow disk on demand, for tests: preloaded into a program (LD_PRELOAD),
// this library makes a read of one chosen file sleep once the read reaches a
// given offset of it, as a read from a disk spinning up or a busy network
// share would. It stands between the program and the C library at every call
// by which the decoders' libraries open and read their files (checked with
// objdump -T on each: libsndfile, libFLAC, vorbisfile, libmpg123, FFmpeg's
// file protocol, FluidSynth, libinstpatch and libstdc++'s file streams).
//
// Set by the environment:
//   VELMORA_STALL_FILE     the file: its path as the program opens it, or the
//                          end of that path after a slash ("song.flac")
//   VELMORA_STALL_OFFSET   the byte whose read stalls: the first read that
//                          takes it or any byte after it; unset, the first
//                          read wherever it is
//   VELMORA_STALL_ARMED_BY a file: no read stalls before it exists. A test
//                          makes it once the file is open: opening a small
//                          file, the libraries read it through, some twice,
//                          and decode its first packets
//   VELMORA_STALL_SECONDS  how long a stall lasts (default 5)
//   VELMORA_STALL_TIMES    how many stalls in all (default 1)
//   VELMORA_STALL_EVERY    after a stall, the next one waits for the byte
//                          that many further on (default 0: at the same byte)
//   VELMORA_STALL_NOTE     a file that gets the line "stalled OFFSET" as a
//                          stall begins and "resumed OFFSET" as it ends
//   VELMORA_STALL_TRACE    a file that gets a line for every call on the
//                          chosen file: the call, the offset, the byte count
// Without VELMORA_STALL_FILE the library passes every call through.
//
// Every call goes on to the next definition of its name (dlsym RTLD_NEXT):
// the C library, or a sanitizer's runtime preloaded before this library.
#undef _FORTIFY_SOURCE
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

// An optimised build may make this a macro over the stream's buffer.
#undef fread_unlocked

// The descriptors open on the chosen file; one past this bound goes unwatched.
#define WATCHED_FDS 4096

static atomic_bool watched[WATCHED_FDS];

static pthread_once_t settings_once = PTHREAD_ONCE_INIT;
static const char* chosen_file;
static long long stall_offset;
static long long stall_every;
static long long stalls_left = 1;
static double stall_seconds = 5;
static const char* note_path;
static const char* trace_path;
static const char* arming_path;

static pthread_mutex_t stall_mutex = PTHREAD_MUTEX_INITIALIZER;  // the counters and the offset

#define NEXT(name) next_##name
// One lookup a name, whichever function asks first: every caller of a name
// goes through the same once, which orders the lookup before every use.
#define DECLARE_NEXT(ret, name, ...)                            \
  static ret (*next_##name)(__VA_ARGS__);                       \
  static pthread_once_t next_##name##_once = PTHREAD_ONCE_INIT; \
  static void find_##name(void) { *(void**)(&next_##name) = dlsym(RTLD_NEXT, #name); }
#define FIND(name) pthread_once(&next_##name##_once, find_##name)

DECLARE_NEXT(int, open, const char*, int, ...)
DECLARE_NEXT(int, open64, const char*, int, ...)
DECLARE_NEXT(int, __open_2, const char*, int)
DECLARE_NEXT(int, __open64_2, const char*, int)
DECLARE_NEXT(int, openat, int, const char*, int, ...)
DECLARE_NEXT(int, openat64, int, const char*, int, ...)
DECLARE_NEXT(int, __openat_2, int, const char*, int)
DECLARE_NEXT(int, __openat64_2, int, const char*, int)
DECLARE_NEXT(FILE*, fopen, const char*, const char*)
DECLARE_NEXT(FILE*, fopen64, const char*, const char*)
DECLARE_NEXT(int, close, int)
DECLARE_NEXT(int, fclose, FILE*)
DECLARE_NEXT(ssize_t, read, int, void*, size_t)
DECLARE_NEXT(ssize_t, __read_chk, int, void*, size_t, size_t)
DECLARE_NEXT(ssize_t, pread, int, void*, size_t, off_t)
DECLARE_NEXT(ssize_t, pread64, int, void*, size_t, off64_t)
DECLARE_NEXT(ssize_t, __pread_chk, int, void*, size_t, off_t, size_t)
DECLARE_NEXT(ssize_t, __pread64_chk, int, void*, size_t, off64_t, size_t)
DECLARE_NEXT(ssize_t, readv, int, const struct iovec*, int)
DECLARE_NEXT(ssize_t, preadv, int, const struct iovec*, int, off_t)
DECLARE_NEXT(ssize_t, preadv64, int, const struct iovec*, int, off64_t)
DECLARE_NEXT(size_t, fread, void*, size_t, size_t, FILE*)
DECLARE_NEXT(size_t, fread_unlocked, void*, size_t, size_t, FILE*)
DECLARE_NEXT(size_t, __fread_chk, void*, size_t, size_t, size_t, FILE*)
DECLARE_NEXT(size_t, __fread_unlocked_chk, void*, size_t, size_t, size_t, FILE*)

static long long NumberFrom(const char* name, long long fallback) {
  const char* text = getenv(name);
  return text != NULL && *text != '\0' ? strtoll(text, NULL, 10) : fallback;
}

static void ReadSettings(void) {
  const char* file = getenv("VELMORA_STALL_FILE");
  if (file == NULL || *file == '\0') return;
  stall_offset = NumberFrom("VELMORA_STALL_OFFSET", -1);
  stall_every = NumberFrom("VELMORA_STALL_EVERY", 0);
  stalls_left = NumberFrom("VELMORA_STALL_TIMES", 1);
  const char* seconds = getenv("VELMORA_STALL_SECONDS");
  if (seconds != NULL && *seconds != '\0') stall_seconds = strtod(seconds, NULL);
  note_path = getenv("VELMORA_STALL_NOTE");
  trace_path = getenv("VELMORA_STALL_TRACE");
  arming_path = getenv("VELMORA_STALL_ARMED_BY");
  chosen_file = file;
}

static bool Chosen(const char* path) {
  pthread_once(&settings_once, ReadSettings);
  if (chosen_file == NULL || path == NULL) return false;
  const size_t length = strlen(path);
  const size_t chosen_length = strlen(chosen_file);
  if (length < chosen_length || strcmp(path + length - chosen_length, chosen_file) != 0) return false;
  return length == chosen_length || path[length - chosen_length - 1] == '/';
}

static void Watch(int fd, bool on) {
  if (fd >= 0 && fd < WATCHED_FDS) atomic_store(&watched[fd], on);
}

static bool Watched(int fd) { return fd >= 0 && fd < WATCHED_FDS && atomic_load(&watched[fd]); }

// Appends one line to a file, with the calls of the C library beneath this one.
static void Append(const char* path, const char* line) {
  if (path == NULL || *path == '\0') return;
  FIND(open);
  FIND(close);
  const int fd = NEXT(open)(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const ssize_t written = write(fd, line, strlen(line));
  (void)written;
  NEXT(close)(fd);
}

static void SleepFor(double seconds) {
  struct timespec until;
  clock_gettime(CLOCK_MONOTONIC, &until);
  const long long nanos = (long long)(seconds * 1e9) + until.tv_nsec;
  until.tv_sec += (time_t)(nanos / 1000000000);
  until.tv_nsec = (long)(nanos % 1000000000);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, NULL) == EINTR) {
  }
}

// Before a read of `count` bytes at `position` of a watched file: stalls when
// the read reaches the byte waited for or goes past it.
static void BeforeRead(const char* call, long long position, size_t count) {
  char line[128];
  if (trace_path != NULL) {
    snprintf(line, sizeof line, "%s %lld %zu\n", call, position, count);
    Append(trace_path, line);
  }
  if (arming_path != NULL && *arming_path != '\0' && access(arming_path, F_OK) != 0) return;
  pthread_mutex_lock(&stall_mutex);
  const long long offset = stall_offset < 0 ? position : stall_offset;
  const bool reaches = stalls_left > 0 && position >= 0 && offset < position + (long long)count;
  if (reaches) {
    --stalls_left;
    if (stall_offset >= 0) stall_offset += stall_every;
  }
  pthread_mutex_unlock(&stall_mutex);
  if (!reaches) return;
  snprintf(line, sizeof line, "stalled %lld\n", offset);
  Append(note_path, line);
  SleepFor(stall_seconds);
  snprintf(line, sizeof line, "resumed %lld\n", offset);
  Append(note_path, line);
}

static long long PositionOf(int fd) { return (long long)lseek(fd, 0, SEEK_CUR); }

static size_t Total(const struct iovec* parts, int count) {
  size_t total = 0;
  for (int i = 0; i < count; ++i) total += parts[i].iov_len;
  return total;
}

static int Opened(const char* path, int fd) {
  if (fd >= 0) Watch(fd, Chosen(path));
  return fd;
}

static FILE* OpenedStream(const char* path, FILE* stream) {
  if (stream != NULL) Watch(fileno(stream), Chosen(path));
  return stream;
}

// The mode argument of the open calls, there only with O_CREAT or O_TMPFILE.
#define MODE_ARGUMENT(flags, last)                             \
  mode_t mode = 0;                                             \
  if (((flags)&O_CREAT) || ((flags)&O_TMPFILE) == O_TMPFILE) { \
    va_list arguments;                                         \
    va_start(arguments, last);                                 \
    mode = va_arg(arguments, mode_t);                          \
    va_end(arguments);                                         \
  }

int open(const char* path, int flags, ...) {
  MODE_ARGUMENT(flags, flags);
  FIND(open);
  return Opened(path, NEXT(open)(path, flags, mode));
}

int open64(const char* path, int flags, ...) {
  MODE_ARGUMENT(flags, flags);
  FIND(open64);
  return Opened(path, NEXT(open64)(path, flags, mode));
}

int __open_2(const char* path, int flags) {
  FIND(__open_2);
  return Opened(path, NEXT(__open_2)(path, flags));
}

int __open64_2(const char* path, int flags) {
  FIND(__open64_2);
  return Opened(path, NEXT(__open64_2)(path, flags));
}

int openat(int folder, const char* path, int flags, ...) {
  MODE_ARGUMENT(flags, flags);
  FIND(openat);
  return Opened(path, NEXT(openat)(folder, path, flags, mode));
}

int openat64(int folder, const char* path, int flags, ...) {
  MODE_ARGUMENT(flags, flags);
  FIND(openat64);
  return Opened(path, NEXT(openat64)(folder, path, flags, mode));
}

int __openat_2(int folder, const char* path, int flags) {
  FIND(__openat_2);
  return Opened(path, NEXT(__openat_2)(folder, path, flags));
}

int __openat64_2(int folder, const char* path, int flags) {
  FIND(__openat64_2);
  return Opened(path, NEXT(__openat64_2)(folder, path, flags));
}

FILE* fopen(const char* path, const char* mode) {
  FIND(fopen);
  return OpenedStream(path, NEXT(fopen)(path, mode));
}

FILE* fopen64(const char* path, const char* mode) {
  FIND(fopen64);
  return OpenedStream(path, NEXT(fopen64)(path, mode));
}

int close(int fd) {
  FIND(close);
  Watch(fd, false);
  return NEXT(close)(fd);
}

int fclose(FILE* stream) {
  FIND(fclose);
  if (stream != NULL) Watch(fileno(stream), false);
  return NEXT(fclose)(stream);
}

ssize_t read(int fd, void* bytes, size_t count) {
  FIND(read);
  if (Watched(fd)) BeforeRead("read", PositionOf(fd), count);
  return NEXT(read)(fd, bytes, count);
}

ssize_t __read_chk(int fd, void* bytes, size_t count, size_t room) {
  FIND(__read_chk);
  if (Watched(fd)) BeforeRead("__read_chk", PositionOf(fd), count);
  return NEXT(__read_chk)(fd, bytes, count, room);
}

ssize_t pread(int fd, void* bytes, size_t count, off_t offset) {
  FIND(pread);
  if (Watched(fd)) BeforeRead("pread", (long long)offset, count);
  return NEXT(pread)(fd, bytes, count, offset);
}

ssize_t pread64(int fd, void* bytes, size_t count, off64_t offset) {
  FIND(pread64);
  if (Watched(fd)) BeforeRead("pread64", (long long)offset, count);
  return NEXT(pread64)(fd, bytes, count, offset);
}

ssize_t __pread_chk(int fd, void* bytes, size_t count, off_t offset, size_t room) {
  FIND(__pread_chk);
  if (Watched(fd)) BeforeRead("__pread_chk", (long long)offset, count);
  return NEXT(__pread_chk)(fd, bytes, count, offset, room);
}

ssize_t __pread64_chk(int fd, void* bytes, size_t count, off64_t offset, size_t room) {
  FIND(__pread64_chk);
  if (Watched(fd)) BeforeRead("__pread64_chk", (long long)offset, count);
  return NEXT(__pread64_chk)(fd, bytes, count, offset, room);
}

ssize_t readv(int fd, const struct iovec* parts, int count) {
  FIND(readv);
  if (Watched(fd)) BeforeRead("readv", PositionOf(fd), Total(parts, count));
  return NEXT(readv)(fd, parts, count);
}

ssize_t preadv(int fd, const struct iovec* parts, int count, off_t offset) {
  FIND(preadv);
  if (Watched(fd)) BeforeRead("preadv", (long long)offset, Total(parts, count));
  return NEXT(preadv)(fd, parts, count, offset);
}

ssize_t preadv64(int fd, const struct iovec* parts, int count, off64_t offset) {
  FIND(preadv64);
  if (Watched(fd)) BeforeRead("preadv64", (long long)offset, Total(parts, count));
  return NEXT(preadv64)(fd, parts, count, offset);
}

// A stream's reads go through its buffer: what counts is where the caller
// reads, which the buffer's refills from the descriptor (made inside the C
// library, out of this library's sight) run ahead of.
size_t fread(void* bytes, size_t size, size_t count, FILE* stream) {
  FIND(fread);
  if (Watched(fileno(stream))) BeforeRead("fread", (long long)ftello(stream), size * count);
  return NEXT(fread)(bytes, size, count, stream);
}

size_t fread_unlocked(void* bytes, size_t size, size_t count, FILE* stream) {
  FIND(fread_unlocked);
  if (Watched(fileno(stream))) BeforeRead("fread_unlocked", (long long)ftello(stream), size * count);
  return NEXT(fread_unlocked)(bytes, size, count, stream);
}

size_t __fread_chk(void* bytes, size_t room, size_t size, size_t count, FILE* stream) {
  FIND(__fread_chk);
  if (Watched(fileno(stream))) BeforeRead("__fread_chk", (long long)ftello(stream), size * count);
  return NEXT(__fread_chk)(bytes, room, size, count, stream);
}

size_t __fread_unlocked_chk(void* bytes, size_t room, size_t size, size_t count, FILE* stream) {
  FIND(__fread_unlocked_chk);
  if (Watched(fileno(stream))) BeforeRead("__fread_unlocked_chk", (long long)ftello(stream), size * count);
  return NEXT(__fread_unlocked_chk)(bytes, room, size, count, stream);
}
