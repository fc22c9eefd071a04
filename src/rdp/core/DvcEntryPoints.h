#pragma once

// A record of the dynamic virtual channel plugin API (DvcContract.h tells
// how the records work).

#include <QStringList>

#include <memory>

class rdpSettings;

// The static channel manager of the connection (virtual channels); passed
// to dynamic channel entry functions without being looked into here.
class rdpChannels;

struct IWTSPlugin;
struct IWTSVirtualChannelManager;

// What every dynamic channel entry function is handed.
struct IDRDYNVC_ENTRY_POINTS {
    virtual ~IDRDYNVC_ENTRY_POINTS() = default;
    // Registers a plugin under a name; 0, or 1 when the manager holds its
    // maximum of plugins. The manager owns nothing of the plugin: it calls
    // its Terminated, where the plugin deletes itself.
    int (*RegisterPlugin)(IDRDYNVC_ENTRY_POINTS* entryPoints, const char* name, IWTSPlugin* plugin) = nullptr;
    // The first plugin registered under exactly that name, or null.
    IWTSPlugin* (*GetPlugin)(IDRDYNVC_ENTRY_POINTS* entryPoints, const char* name) = nullptr;
    // The add-in's argument list (first element the plugin name).
    const QStringList* (*GetPluginData)(IDRDYNVC_ENTRY_POINTS* entryPoints) = nullptr;
    IWTSVirtualChannelManager* dvcman = nullptr;
    QStringList args;
    rdpChannels* channels = nullptr;
    // The connection's settings (graphics decoding's pipeline plugin keeps
    // them); empty when the connection has none.
    std::weak_ptr<rdpSettings> settings;
};

// The entry function of a dynamic channel add-in; 0 on success.
using PDVC_PLUGIN_ENTRY = int (*)(IDRDYNVC_ENTRY_POINTS* entryPoints);
