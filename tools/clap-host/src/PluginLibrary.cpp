/*
 * Loads a CLAP plug-in library with dlopen and keeps its clap_entry and plug-in factory until the
 * object is destroyed. open checks things in order: the symbol, the version, the entry functions,
 * init, then the factory's functions. Any failure after dlopen closes the handle again, and a
 * failure after a successful init calls deinit first. The destructor undoes this in reverse,
 * deinit and then dlclose, and descriptors queries the stored factory one index at a time.
 */
#include <kelvo/clap_host/PluginLibrary.h>

#include <dlfcn.h>

namespace kelvo::clap::host {

std::unique_ptr<PluginLibrary> PluginLibrary::open(const std::string& path, std::string& error)
{
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        // dlerror can return null, so a message naming the path is used instead.
        error = why != nullptr ? why : "cannot load " + path;
        return nullptr;
    }
    const auto* entry = static_cast<const PluginEntry*>(dlsym(handle, kEntrySymbol));
    // Shared failure path: prefixes the path, unloads the library and yields a null pointer for
    // open to return.
    const auto fail = [&](const std::string& why) {
        error = path + ": " + why;
        dlclose(handle);
        return nullptr;
    };
    if (entry == nullptr)
        return fail("no clap_entry symbol");
    if (!isCompatible(entry->clapVersion))
        return fail("CLAP version " + std::to_string(entry->clapVersion.major) + "."
                    + std::to_string(entry->clapVersion.minor) + " is not supported");
    if (entry->init == nullptr || entry->deinit == nullptr || entry->getFactory == nullptr)
        return fail("incomplete clap_entry");
    if (!entry->init(path.c_str()))
        return fail("clap_entry.init failed");
    const auto* factory = static_cast<const PluginFactory*>(entry->getFactory(kPluginFactoryId));
    if (factory == nullptr || factory->getPluginCount == nullptr || factory->getPluginDescriptor == nullptr
        || factory->createPlugin == nullptr) {
        // init has already succeeded here, so it is balanced with deinit before the library is
        // closed.
        entry->deinit();
        return fail("no usable plug-in factory");
    }
    std::unique_ptr<PluginLibrary> library(new PluginLibrary());
    library->handle_ = handle;
    library->entry_ = entry;
    library->factory_ = factory;
    library->path_ = path;
    return library;
}

PluginLibrary::~PluginLibrary()
{
    if (entry_ != nullptr)
        entry_->deinit();
    if (handle_ != nullptr)
        dlclose(handle_);
}

std::vector<const PluginDescriptor*> PluginLibrary::descriptors() const
{
    std::vector<const PluginDescriptor*> result;
    const std::uint32_t n = factory_->getPluginCount(factory_);
    for (std::uint32_t i = 0; i < n; ++i)
        if (const auto* d = factory_->getPluginDescriptor(factory_, i))
            result.push_back(d);
    return result;
}

} // namespace kelvo::clap::host
