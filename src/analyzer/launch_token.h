// The text that the host passes as the analyzer's first argument when it starts it. The host
// and the analyzer share it; it is compared exactly, case and length included.
#pragma once

#include <string_view>

inline constexpr std::string_view LaunchToken = "OmbraHost143";
static_assert(LaunchToken.size() == 12);
