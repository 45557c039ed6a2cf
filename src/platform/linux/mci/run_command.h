#pragma once

#include <string>
#include <string_view>

#include "mci/alias_table.h"
#include "mci/errors.h"

namespace velmora::mci {

// Reads one command text against the verb table and carries it out on the
// devices in the alias table. The reply, for commands that have one, goes to
// reply.
Result RunCommand(AliasTable& devices, std::string_view text, std::string& reply);

}  // namespace velmora::mci
