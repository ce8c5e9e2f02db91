#pragma once

#include "clap/abi/include/kelvo/clap_abi/version.h"

namespace kelvo::clap {

struct Host {
    Version clapVersion;
    void* hostData;
    const char* name;
    const char* vendor;
    const char* url;
    const char* version;
    const void* (*getExtension)(const Host* host, const char* extensionId);
    void (*requestRestart)(const Host* host);
    void (*requestProcess)(const Host* host);
    // asks for a call of Plugin::onMainThread; callable from any thread
    void (*requestCallback)(const Host* host);
};

} // namespace kelvo::clap
