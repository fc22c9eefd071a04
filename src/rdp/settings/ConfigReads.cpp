#include "rdp/settings/ConfigReads.h"

#include "shell/ServerConfiguration.h"

namespace {

// The service configuration file, where a missing key takes the default.
int builtin_reader(const char* section, const char* key, int def) {
    int value = def;
    ServerConfiguration::GetValue(QString::fromLatin1(section), QString::fromLatin1(key), value,
                                  static_cast<quint32>(def));
    return value;
}

rdpConfigIntReader& installed_reader() {
    static rdpConfigIntReader reader;
    return reader;
}

}  // namespace

void rdp_set_config_reader(rdpConfigIntReader reader) {
    installed_reader() = std::move(reader);
}

int rdp_config_get_int(const char* section, const char* key, int def) {
    const rdpConfigIntReader& reader = installed_reader();
    return reader ? reader(section, key, def) : builtin_reader(section, key, def);
}
