/*
 * Runs the command line through popen with standard error merged into the pipe, reads all it
 * prints, and turns the wait status into an exit code.
 */
#include "tests/support/RunCommand.h"

#include <cstdio>

#include <sys/wait.h>

namespace kelvo::test {

CommandResult runCommand(const std::string& commandLine)
{
    FILE* pipe = popen((commandLine + " 2>&1").c_str(), "r");
    CommandResult r{-1, {}};
    if (pipe == nullptr)
        return r;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
        r.out += buffer;
    const int status = pclose(pipe);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

} // namespace kelvo::test
