// The Linux program's entry point. At a terminal it brings line editing,
// history and completion, the Japanese texts in the terminal's own character
// set, and a waiting PLAY that shows its progress and gives way to Ctrl+C.
// Through pipes and files every byte stays as it is.
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "console/line_reader.h"
#include "console/output.h"
#include "player/run_player.h"
#include "process/broken_pipe.h"
#include "process/one_heap.h"
#include "process/standard_streams.h"
#include "terminal/line_editor_module.h"
#include "terminal/terminal_wait_watch.h"
#include "terminal/utf8_text.h"

namespace {

int Play(int argc, char** argv) {
  velmora::process::IgnoreBrokenPipe();
  velmora::process::UseOneHeap();
  velmora::process::StandardOutput standard_output;
  velmora::process::StandardInput standard_input;
  velmora::console::Output out(standard_output);
  if (isatty(STDOUT_FILENO) && velmora::terminal::EnvironmentWantsUtf8()) {
    out.SetFixedTextConverter(velmora::terminal::Cp932ToUtf8);
  }
  // The line editor is a module of its own: programs that drive the player
  // through pipes never load it.
  std::unique_ptr<velmora::console::LineReader> reader;
  if (isatty(STDIN_FILENO) && isatty(STDOUT_FILENO)) reader = velmora::terminal::MakeEditorLineReader(out);
  std::unique_ptr<velmora::terminal::TerminalWaitWatch> watch;
  if (reader) watch = std::make_unique<velmora::terminal::TerminalWaitWatch>(out);
  if (!reader) reader = std::make_unique<velmora::console::StreamLineReader>(standard_input, out);
  return velmora::player::RunPlayer(argc >= 2 ? argv[1] : nullptr, *reader, out, watch.get());
}

}  // namespace

int main(int argc, char** argv) {
  const int status = Play(argc, argv);
  // The media is closed, the terminal is as it was, and only what the C
  // library still buffers is left to write. What the libraries do at exit
  // (a dozen of them, most brought in by the sound server's client library)
  // would only give back memory that the process is about to give back
  // anyway, after first paging in their clean-up code.
  std::fflush(nullptr);
#ifdef VELMORA_CHECK_LEAKS_AT_EXIT
  return status;
#else
  _exit(status);
#endif
}
