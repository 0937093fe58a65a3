#pragma once

#include <istream>
#include <optional>
#include <ostream>
#include <string>

namespace cli {

// Asks on the terminal at `fd` (standard input) with echo off, writing the prompt to `err`.
// The terminal's settings are restored before returning, whatever happens. Returns the line as
// typed (without its line feed); none at end of input or when Ctrl-C interrupts the read.
std::optional<std::string> readPasswordFromTerminal(int fd, const std::string& prompt,
                                                    std::ostream& err);

// The first line of a piped input, without its line feed; empty input gives the empty text.
std::string readPasswordLine(std::istream& in);

}  // namespace cli
