/*
 * Resolves a channel add-in name to its entry function by asking the registered provider first,
 * then a fallback that yields an empty entry. The provider sits in one atomic pointer, so
 * registration and lookup on different threads need no lock.
 */
#include "settings/AddinProvider.h"

#include <atomic>

namespace {

// Registered once at start and read by every connection thread.
std::atomic<rdpAddinProvider> g_provider{nullptr};

}  // namespace

int rdpc_register_addin_provider(rdpAddinProvider provider, uint32_t) {
    g_provider.store(provider);
    return 0;
}

rdpAddinEntry rdpc_load_channel_addin_entry(const QString& name, const QString& subsystem, const QString& type,
                                            uint32_t flags) {
    // One load serves both the test and the call, so a registration in between cannot swap the
    // pointer.
    if (const rdpAddinProvider provider = g_provider.load()) {
        const rdpAddinEntry entry = provider(name, subsystem, type, flags);
        if (entry.found())
            return entry;
    }
    return rdpc_load_dynamic_channel_addin_entry(name, type, flags);
}

rdpAddinEntry rdpc_load_dynamic_channel_addin_entry(const QString& name, const QString&, uint32_t flags) {
    QString entryName;
    if (flags & RDPC_ADDIN_CHANNEL_DYNAMIC)
        entryName = QStringLiteral("DVCPluginEntry");
    else if (flags & RDPC_ADDIN_CHANNEL_DEVICE)
        entryName = QStringLiteral("DeviceServiceEntry");
    else
        entryName = QStringLiteral("VirtualChannelEntry");
    return rdpc_load_dynamic_addin(name, entryName);
}

rdpAddinEntry rdpc_load_dynamic_addin(const QString&, const QString&) {
    return {};
}
