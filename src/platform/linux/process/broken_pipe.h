#pragma once

namespace velmora::process {

// A reader that goes away (the player piped into head, say) must not end the
// player: writes then fail quietly and EXIT still returns its status.
void IgnoreBrokenPipe();

}  // namespace velmora::process
