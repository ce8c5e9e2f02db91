/*
 * Starts a private Xvfb server for the test binary as a gtest global environment and points
 * DISPLAY at it, then offers small measures the gui tests use: whether a host window opens, how
 * many descriptors the process holds, how much of a captured image differs from the window
 * background, how many colours it has, and the size in a PNG header. gtest runs SetUp before the
 * first test and TearDown after the last, so every helper that opens a window meets the private
 * display whenever Xvfb could be started.
 */
#include "tests/clap/GuiTestSupport.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace kelvo::clap::test {

namespace {

// A virtual X display of this process's own, for as long as the tests run.
class PrivateDisplay final : public testing::Environment {
public:
    void SetUp() override
    {
        // The first number depends on the pid, so test processes started side by side seldom try
        // the same one: pid 1234 gives 150 + 34 = 184, and then 184 to 203 are tried. A lock file
        // or a socket for a number means another server holds it.
        for (int n = 150 + static_cast<int>(getpid() % 400), tries = 0; tries < 20; ++n, ++tries) {
            const std::string name = ":" + std::to_string(n);
            if (access(("/tmp/.X" + std::to_string(n) + "-lock").c_str(), F_OK) == 0
                || access(("/tmp/.X11-unix/X" + std::to_string(n)).c_str(), F_OK) == 0)
                continue;
            char xvfb[] = "Xvfb";
            char screen[] = "-screen", zero[] = "0", geometry[] = "1920x1200x24", nolisten[] = "-nolisten",
                 tcp[] = "tcp";
            std::string display = name;
            char* argv[] = {xvfb, display.data(), screen, zero, geometry, nolisten, tcp, nullptr};
            posix_spawn_file_actions_t quiet;
            posix_spawn_file_actions_init(&quiet);
            // Both of the server's output streams go to /dev/null so its messages stay out of the
            // test log; posix_spawnp looks up Xvfb on PATH.
            posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
            posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
            const bool spawned = posix_spawnp(&server_, "Xvfb", &quiet, nullptr, argv, environ) == 0;
            posix_spawn_file_actions_destroy(&quiet);
            if (!spawned)
                return; // no Xvfb: the current display serves
            // DISPLAY is set only once the socket exists, so no window tries to connect to a
            // server that is still starting.
            if (waitForSocket(n)) {
                setenv("DISPLAY", name.c_str(), 1);
                return;
            }
            stop(); // that number was taken meanwhile
        }
    }
    void TearDown() override { stop(); }

private:
    // Checks for the socket every 20 ms, up to 100 times. If the server exits in the meantime,
    // waitpid reaps it and server_ is cleared, so stop() has nothing left to signal.
    bool waitForSocket(int n)
    {
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
        for (int i = 0; i < 100; ++i) {
            struct stat st {};
            if (stat(socket.c_str(), &st) == 0)
                return true;
            int status = 0;
            if (waitpid(server_, &status, WNOHANG) == server_) {
                server_ = 0;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    void stop()
    {
        // A server_ of 0 means this environment runs no server. The waitpid after SIGTERM reaps
        // the child before the number is forgotten.
        if (server_ <= 0)
            return;
        kill(server_, SIGTERM);
        waitpid(server_, nullptr, 0);
        server_ = 0;
    }
    pid_t server_ = 0;
};
// The environment is registered during static initialisation, and gtest takes ownership of the
// object.
const auto* const privateDisplay = testing::AddGlobalTestEnvironment(new PrivateDisplay);

} // namespace

bool haveDisplay()
{
    std::string error;
    // Opens an 8 by 8 window and drops it at once. Only whether it opened is kept.
    return host::HostWindow::open(0, 0, 8, 8, error) != nullptr;
}

// Counts every entry of /proc/self/fd, including "." and ".." and the descriptor opendir holds, so
// the result is a fixed amount above the true count. Tests compare counts taken before and after.
// The result is 0 where /proc cannot be opened.
std::size_t openDescriptors()
{
    std::size_t n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d) != nullptr)
            ++n;
        closedir(d);
    }
    return n;
}

// With 100 pixels of which 25 differ from kBackground, the result is 0.25. An empty image gives 0
// rather than a division by zero.
double coverage(const host::Image& image)
{
    std::size_t covered = 0;
    for (auto p : image.pixels)
        covered += p != host::HostWindow::kBackground ? 1 : 0;
    return image.pixels.empty() ? 0.0 : static_cast<double>(covered) / static_cast<double>(image.pixels.size());
}

std::size_t distinctColours(const host::Image& image)
{
    return std::set<std::uint32_t>(image.pixels.begin(), image.pixels.end()).size();
}

// Bytes 1 to 3 of the PNG signature spell "PNG". The IHDR chunk follows the 8-byte signature and
// its 8-byte length and type, so the width sits big-endian at byte 16 and the height at byte 20. A
// width of 1920 is stored as 00 00 07 80.
std::pair<std::uint32_t, std::uint32_t> pngSize(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (bytes.size() < 24 || std::string(bytes.begin() + 1, bytes.begin() + 4) != "PNG")
        return {0, 0};
    const auto be32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        for (std::size_t i = 0; i < 4; ++i)
            v = (v << 8) | static_cast<std::uint8_t>(bytes[at + i]);
        return v;
    };
    return {be32(16), be32(20)};
}

} // namespace kelvo::clap::test
