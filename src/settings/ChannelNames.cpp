/*
 * Answers name questions about static and dynamic channels from two fixed tables and adds channel
 * descriptions to the settings record without duplicates. Both tables are searched from the top
 * with one case-insensitive comparison. The add functions look a channel up by the first element
 * of its description. Splitting a login text into user and domain stands apart from the rest.
 */
#include "settings/ChannelNames.h"

#include "rdp/settings/Settings.h"

namespace {
// MS-RDPBCGR 2.2.1.3.4.1 CHANNEL_DEF options.
constexpr uint32_t CHANNEL_OPTION_INITIALIZED = 0x80000000;
constexpr uint32_t CHANNEL_OPTION_ENCRYPT_RDP = 0x40000000;
constexpr uint32_t CHANNEL_OPTION_COMPRESS_RDP = 0x00800000;
constexpr uint32_t CHANNEL_OPTION_SHOW_PROTOCOL = 0x00200000;

// Each set builds on the one before it: kEncrypted is 0xC0000000, kCompressed 0xC0800000 and
// kShown 0xC0A00000.
constexpr uint32_t kEncrypted = CHANNEL_OPTION_INITIALIZED | CHANNEL_OPTION_ENCRYPT_RDP;
constexpr uint32_t kCompressed = kEncrypted | CHANNEL_OPTION_COMPRESS_RDP;
constexpr uint32_t kShown = kCompressed | CHANNEL_OPTION_SHOW_PROTOCOL;

struct KnownSvc {
    const char* name;
    uint32_t options;
};

const KnownSvc kKnownSvcs[] = {
    {"cliprdr", kShown},     {"rail", kShown},          {"CORVANT", kShown},
    {"drdynvc", kCompressed}, {"rdpdr", kCompressed},    {"rdpsnd", kEncrypted},
    {"ZODAZOR", kEncrypted},  {"RIRUZAD", CHANNEL_OPTION_SHOW_PROTOCOL},
};

struct KnownDvc {
    const char* name;
    const char* listener;
};

const KnownDvc kKnownDvcs[] = {
    {"audin", "AUDIO_INPUT"},
    {"disp", "Microsoft::Windows::RDS::DisplayControl"},
    {"echo", "ECHO"},
    {"touch", "Microsoft::Windows::RDS::Input"},
    {"tsmf", "TSMF"},
    {"rdpgfx", "Microsoft::Windows::RDS::Graphics"},
};

bool sameName(const QString& name, const char* known) {
    return name.compare(QLatin1String(known), Qt::CaseInsensitive) == 0;
}
}  // namespace

uint32_t getKnownSvcOptions(const QString& name) {
    for (const KnownSvc& svc : kKnownSvcs)
        if (sameName(name, svc.name))
            return svc.options;
    return 0;
}

QString getKnownDvcListenerName(const QString& name) {
    for (const KnownDvc& dvc : kKnownDvcs)
        if (sameName(name, dvc.name))
            return QString::fromLatin1(dvc.listener);
    return name;
}

void rdpc_client_add_static_channel(const std::shared_ptr<rdpSettings>& settings, const QStringList& description) {
    if (!settings || description.isEmpty())
        return;
    // Only the name takes part in the search, so a second description of a channel with other
    // parameters is dropped and the first one stays.
    if (!settings->rdpc_static_channel_collection_find(description.first()))
        settings->rdpc_static_channel_collection_add(description);
}

void rdpc_client_add_dynamic_channel(const std::shared_ptr<rdpSettings>& settings, const QStringList& description) {
    if (!settings || description.isEmpty())
        return;
    if (!settings->rdpc_dynamic_channel_collection_find(description.first()))
        settings->rdpc_dynamic_channel_collection_add(description);
}

int rdpc_parse_username(const QString& text, QString& user, QString& domain) {
    user.clear();
    domain.clear();
    // The backslash form is tested first, so an at sign behind it stays in the user name:
    // "CORP\ann@lab" gives domain CORP and user ann@lab.
    if (text.contains(QLatin1Char('\\'))) {
        const QStringList parts = text.split(QLatin1Char('\\'));
        domain = parts.value(0);
        user = parts.value(1);
        return 0;
    }
    const QStringList parts = text.split(QLatin1Char('@'));
    user = parts.value(0);
    if (parts.size() > 1)
        domain = parts.value(1);
    return 0;
}
