// The little JSON that info --json needs: string literals from arbitrary file-name bytes.
#pragma once

#include <string>
#include <string_view>

namespace morvane::cli {

// `text` as a quoted JSON string. Quotes, backslashes and control characters are escaped;
// bytes that are not valid UTF-8 (a Linux file name may hold any) become U+FFFD, so the
// result is always valid JSON.
std::string JsonString(std::string_view text);

} // namespace morvane::cli
