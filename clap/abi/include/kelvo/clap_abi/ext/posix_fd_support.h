/*
 * Lets a plug-in have the host watch file descriptors on its main thread. The plug-in registers a
 * descriptor with the kPosixFd conditions of interest, may change or drop them later, and the host
 * calls onFd with the conditions that occurred.
 */
#pragma once

#include <cstdint>

#include "clap/abi/include/kelvo/clap_abi/host.h"
#include "clap/abi/include/kelvo/clap_abi/plugin.h"

namespace kelvo::clap {

inline constexpr char kExtPosixFdSupport[] = "clap.posix-fd-support";

// what a descriptor is watched for, and what happened to it
inline constexpr std::uint32_t kPosixFdRead = 1u << 0;
inline constexpr std::uint32_t kPosixFdWrite = 1u << 1;
inline constexpr std::uint32_t kPosixFdError = 1u << 2;

// flags holds the kPosixFd bits that occurred on fd.
struct PluginPosixFdSupport {
    void (*onFd)(const Plugin* plugin, int fd, std::uint32_t flags);
};

// Each call returns false when the host did not take the registration or change.
struct HostPosixFdSupport {
    bool (*registerFd)(const Host* host, int fd, std::uint32_t flags);
    bool (*modifyFd)(const Host* host, int fd, std::uint32_t flags);
    bool (*unregisterFd)(const Host* host, int fd);
};

} // namespace kelvo::clap
