#pragma once

// The few reads of the server configuration file that the RDP core makes,
// kept behind one function so that the core does not depend on how the
// service shell stores its configuration.

#include <functional>

// Answers the integer of `key` in `section`, `def` when the key is absent.
using rdpConfigIntReader = std::function<int(const char* section, const char* key, int def)>;

// Installs the reader (the server wires it to the service configuration);
// an empty function restores the built-in one.
void rdp_set_config_reader(rdpConfigIntReader reader);

// Reads through the installed reader.
int rdp_config_get_int(const char* section, const char* key, int def);
