// File names as a terminal or an error box may show them: control characters escaped.
#pragma once

#include <string>
#include <string_view>

namespace morvane {

// `text` with every control character (C0, DEL, and the C1 range as UTF-8 writes it) escaped as
// `ls --quoting-style=escape` does: \n, \t and the other C escapes, else \ooo in octal per byte.
// A newline in a file name then cannot split a message line, nor an escape sequence reach the
// terminal. Other bytes, backslashes included, stay as they are, so ordinary names read the same.
inline std::string Printable(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    const auto octal = [&shown](unsigned char c) {
        shown += '\\';
        shown += static_cast<char>('0' + (c >> 6));
        shown += static_cast<char>('0' + ((c >> 3) & 7));
        shown += static_cast<char>('0' + (c & 7));
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const unsigned char next =
            i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : '\0';
        if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {
            octal(c);
            octal(next);
            ++i;
            continue;
        }
        if (c >= 0x20 && c != 0x7F) {
            shown += static_cast<char>(c);
            continue;
        }
        static constexpr std::string_view kLetters = "abtnvfr"; // \a (7) to \r (13)
        if (c >= 7 && c <= 13) {
            shown += '\\';
            shown += kLetters[c - 7];
        } else {
            octal(c);
        }
    }
    return shown;
}

} // namespace morvane
