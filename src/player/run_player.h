#pragma once

#include <cstdint>
#include <string_view>

#include "console/line_reader.h"
#include "console/output.h"
#include "media/wait_watch.h"

namespace velmora::player {

// The whole run: banner, the open of the launch argument (when there is one),
// then one command a line until EXIT or QUIT, or until input ends. Returns
// the exit status. A waiting PLAY shows itself through the watch, where there
// is one.
std::int32_t RunPlayer(const char* launch_argument, console::LineReader& reader, console::Output& out,
                       media::WaitWatch* watch = nullptr);

}  // namespace velmora::player
