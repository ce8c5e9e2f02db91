#pragma once

// Runs a shell command line for tests of the command-line tools and collects
// what it prints on standard output and standard error.

#include <string>

namespace kelvo::test {

struct CommandResult {
    int status; // the exit code; -1 when the command could not run or did not exit
    std::string out; // standard output and standard error, interleaved
};

CommandResult runCommand(const std::string& commandLine);

} // namespace kelvo::test
