#pragma once
// A plug-in library loaded the way a host loads one: dlopen, the clap_entry
// record, init with the library's path, deinit and dlclose on the way out.

#include <memory>
#include <string>
#include <vector>

#include <kelvo/clap_abi/entry.h>
#include <kelvo/clap_abi/plugin_factory.h>

namespace kelvo::clap::host {

class PluginLibrary {
public:
    // null, with the reason in error, when the library cannot be used
    static std::unique_ptr<PluginLibrary> open(const std::string& path, std::string& error);
    ~PluginLibrary();
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    const PluginEntry& entry() const noexcept { return *entry_; }
    const PluginFactory* factory() const noexcept { return factory_; }
    std::vector<const PluginDescriptor*> descriptors() const;
    const std::string& path() const noexcept { return path_; }

private:
    PluginLibrary() = default;
    void* handle_ = nullptr;
    const PluginEntry* entry_ = nullptr;
    const PluginFactory* factory_ = nullptr;
    std::string path_;
};

} // namespace kelvo::clap::host
