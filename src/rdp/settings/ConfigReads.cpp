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

}  // namespace

int rdp_config_get_int(const rdpConfigIntReader& reader, const char* section, const char* key, int def) {
    return reader ? reader(section, key, def) : builtin_reader(section, key, def);
}
