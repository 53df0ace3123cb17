/*
 * Escapes input bytes so that a message stays printable ASCII: a newline becomes \x0A.
 */
#include "host/text.h"

#include <cstdio>

namespace norbhost {

std::string Shown(const std::string &bytes) {
    std::string text;
    for (const char ch : bytes) {
        // Where char is signed, bytes from 0x80 up would otherwise print sign-extended.
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            text.push_back(ch);
        } else {
            char hex[5];
            std::snprintf(hex, sizeof(hex), "\\x%02X", c);
            text += hex;
        }
    }
    return text;
}

}  // namespace norbhost
