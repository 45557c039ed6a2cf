#pragma once

#include <string_view>

namespace velmora::mci {

// Why a command failed, for whoever wants to know: when VELMORA_LOG names a
// file, one line is appended there, "<local time> <command> <file>: <reason>".
// Unset or empty, nothing is written anywhere. Standard output and standard
// error never change.
void LogFailure(std::string_view command, std::string_view file, std::string_view reason);

}  // namespace velmora::mci
