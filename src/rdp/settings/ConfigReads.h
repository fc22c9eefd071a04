#pragma once

// The few reads of the server configuration file that the RDP core makes,
// kept behind one function so that the core does not depend on how the
// service shell stores its configuration.

#include <functional>

// Answers the integer of `key` in `section`, `def` when the key is absent.
using rdpConfigIntReader = std::function<int(const char* section, const char* key, int def)>;

// Reads through `reader`; an empty reader reads the service configuration
// file, where a missing key takes the default.
int rdp_config_get_int(const rdpConfigIntReader& reader, const char* section, const char* key, int def);
