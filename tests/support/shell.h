// Shell helpers for tests that drive real terminals (tmux) and shells.
#pragma once

#include <string>
#include <utility>

namespace testing_support {

// `text` as one word for /bin/sh: in single quotes, a quote inside written as '\''.
std::string ShellQuoted(const std::string& text);

// Runs `command` with /bin/sh; its exit status (-1 when it did not exit) and its stdout.
std::pair<int, std::string> Shell(const std::string& command);

}  // namespace testing_support
