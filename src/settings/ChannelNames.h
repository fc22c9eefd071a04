#pragma once

// Channel lookups of the client options: the static channel options of the
// channels this client knows, the listener names of the dynamic channels,
// and adding a channel description to the settings once.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

class rdpSettings;

// CHANNEL_DEF options (MS-RDPBCGR 2.2.1.3.4.1) of a static channel name,
// compared without regard to letter case; 0 for a name not known here.
uint32_t getKnownSvcOptions(const QString& name);
// The listener name under which a dynamic channel add-in registers,
// compared without regard to letter case; any other name unchanged.
QString getKnownDvcListenerName(const QString& name);

// Appends the description (name first, then its parameters) unless the
// collection already holds a channel of that name; an empty description is
// ignored.
void rdpc_client_add_static_channel(const std::shared_ptr<rdpSettings>& settings, const QStringList& description);
void rdpc_client_add_dynamic_channel(const std::shared_ptr<rdpSettings>& settings, const QStringList& description);

// "DOMAIN\user" or "user@domain"; without a domain part the domain is left
// empty. Answers 0.
int rdpc_parse_username(const QString& text, QString& user, QString& domain);
