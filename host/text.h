// Text a host shows of what it was given.
#pragma once

#include <string>

namespace norbhost {

// Bytes of the input as shown in a message: printable ASCII as is, every
// other byte (terminal control sequences above all) and the backslash as \xNN.
std::string Shown(const std::string &bytes);

}  // namespace norbhost
