#pragma once

#include <string>
#include <string_view>

namespace velmora::windows {

// Text from one code page to another through UTF-16. Characters the target
// cannot spell become its default character.
std::wstring ToWide(std::string_view bytes, unsigned code_page);
std::string FromWide(std::wstring_view text, unsigned code_page);

}  // namespace velmora::windows
