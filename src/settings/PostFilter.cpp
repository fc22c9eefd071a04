/*
 * Turns parsed command line rows into settings, channels and devices. The post filter handles one
 * row at a time: plain values are stored, device options go through filterDevice to
 * rdpc_client_add_device_channel, and channel texts are only kept. rdpc_client_load_addins splits
 * those texts, adds the built-in channels and loads the static add-ins, so it must run after the
 * rows have been filtered. Both steps ask whether the client is of the new accelerated kind, for
 * which the built-in channels are left out. Separately, AddRuntimeUserScript writes a small shell
 * script and puts an option naming it in front of the given text.
 */
#include "settings/PostFilter.h"

#include "rdp/core/IRdpChannels.h"
#include "rdp/core/Context.h"
#include "rdp/core/Rdp.h"
#include "rdp/core/IRdpSession.h"
#include "rdp/settings/Settings.h"
#include "settings/ChannelNames.h"
#include "settings/ClientOptionEffects.h"
#include "settings/ClientOptions.h"
#include "settings/IClientSession.h"
#include "shell/ServerConfiguration.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool equalsAnyWord(const QString& value, const RdpCmdLineWord* const* words) {
    for (; *words; ++words)
        if (value.compare((*words)->text, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

QStringList splitNonEmpty(const QString& text, QChar separator) {
    return text.split(separator, Qt::SkipEmptyParts);
}

// Null while the settings have no context; the client checks below then answer false.
rdpRdp* engineOf(const std::shared_ptr<rdpSettings>& settings) {
    if (!settings || !settings->hasContext())
        return nullptr;
    return settings->context().rdp();
}

// The device options: drive, serial, smartcard and printer.
int filterDevice(const std::shared_ptr<rdpSettings>& settings, const std::shared_ptr<IClientSession>& session,
                 const QString& value, const char* feature, const QString& word) {
    QStringList parameters = splitNonEmpty(value, QLatin1Char(','));
    if (!parameters.isEmpty() && !isFeatureEnabled(feature, rdpc_client_session(settings, session).client))
        return PARSE_ERROR;
    parameters.prepend(word);
    // With the word in front, a value of "home,/data" arrives as the word, "home" and "/data". An
    // empty value leaves the word alone, which is below the two entries the callee wants, so no
    // device is added.
    rdpc_client_add_device_channel(settings, session, parameters);
    return 0;
}

// Needs at least two parameters, since the name is read unconditionally; the caller's size check
// ensures it. The third, if given, becomes the text, and further ones are ignored.
void addDevice(const std::shared_ptr<rdpSettings>& settings, RDPDR_DEVICE* device, uint32_t type,
               const QStringList& parameters) {
    device->Type = type;
    device->Name = parameters.at(1).toUtf8();
    device->Settings = settings;
    if (parameters.size() > 2)
        device->Text = parameters.at(2);
    settings->rdpc_device_collection_add(device);
    settings->DeviceRedirection = true;
}

const char kCreateScriptFailed[] = "Could not create temporary script (create_temporary_file)";

// The private folder of the run-time scripts, made on first use. Refused
// when something else already sits at the path: a link, another user's
// folder, or one that others can enter.
QString privateScriptDirectory() {
    const QString path = QDir::tempPath() + QStringLiteral("/corvan-portavo-") + QString::number(geteuid());
    const QByteArray native = QFile::encodeName(path);
    if (mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return QString();
    struct stat info {};
    // lstat looks at a link itself; stat would follow it and report the folder behind it.
    if (lstat(native.constData(), &info) != 0)
        return QString();
    // A mode of 0755 leaves 055 under the mask and is refused; 0700 leaves 0.
    if (!S_ISDIR(info.st_mode) || info.st_uid != geteuid() || (info.st_mode & 077) != 0)
        return QString();
    return path;
}

}  // namespace

bool parseBoolOptionValue(const QString& value) {
    static const RdpCmdLineWord* const kOn[] = {&STR_VALUE_ON, &STR_VALUE_YES, &STR_VALUE_TRUE, &STR_VALUE_ONE,
                                                nullptr};
    return equalsAnyWord(value, kOn);
}

// Not the opposite of parseBoolOptionValue: a text in neither list is neither on nor off, so
// options tested with this one stay on for an unknown word.
bool isFalseOptionValue(const QString& value) {
    static const RdpCmdLineWord* const kOff[] = {&STR_VALUE_OFF, &STR_VALUE_NO, &STR_VALUE_FALSE, &STR_VALUE_ZERO,
                                                 nullptr};
    return equalsAnyWord(value, kOff);
}

// A boolean option that was given with an empty value means off, so it is turned into the false
// word for the tests that follow.
QString rdpc_option_value(const COMMAND_LINE_ARGUMENT& row) {
    if ((row.flags & ARG_VALUE_BOOL) && (row.flags & ARG_PRESENT) && row.value.isEmpty())
        return STR_VALUE_FALSE.text;
    return row.value;
}

// Asking has an effect: for a disabled feature the browser session is closed, with the feature's
// name in the reason. If the session is already gone, only the answer remains.
bool isFeatureEnabled(const char* name, const std::weak_ptr<IClientSession>& session) {
    bool enabled = true;
    ServerConfiguration::GetValue(QStringLiteral("Features"), QString::fromLatin1(name), enabled, true);
    if (!enabled) {
        if (auto owner = session.lock())
            owner->closeBrowserSession(QStringLiteral("Unsupported feature : %1").arg(QString::fromLatin1(name)));
    }
    return enabled;
}

bool rdpc_is_accelerated_client(const std::shared_ptr<rdpSettings>& settings) {
    const rdpRdp* rdp = engineOf(settings);
    return rdp && rdp->type1;
}

// Narrower than the check above: an accelerated client in pass-through mode is not a new one, and
// so still gets the built-in channels.
bool rdpc_is_new_accelerated_client(const std::shared_ptr<rdpSettings>& settings) {
    const rdpRdp* rdp = engineOf(settings);
    return rdp && rdp->type1 && !rdp->passThrough;
}

// Matches the row by name and applies its effect. The answer is 0 also for names not handled here;
// only a device option whose feature is disabled gives PARSE_ERROR.
int rdpc_client_command_line_post_filter(const std::shared_ptr<rdpSettings>& settings,
                                         const std::shared_ptr<IClientSession>& session, COMMAND_LINE_ARGUMENT* row) {
    if (!settings || !row)
        return 0;
    const QString& name = row->name;
    const QString value = rdpc_option_value(*row);
    const bool newAccelerated = rdpc_is_new_accelerated_client(settings);

    if (name == RDP_CMDLINE_OPTION_STATIC_VCHANNEL.name()) {
        settings->StaticChannelText = value;
    } else if (name == RDP_CMDLINE_OPTION_DYNAMIC_VCHANNEL.name()) {
        settings->DynamicChannelText = value;
    } else if (name == RDP_CMDLINE_OPTION_DRIVE.name()) {
        return filterDevice(settings, session, value, "DriveRedirection", argDrive);
    } else if (name == RDP_CMDLINE_OPTION_SERIAL.name()) {
        return filterDevice(settings, session, value, "SerialRedirection", argSerial);
    } else if (name == RDP_CMDLINE_OPTION_SMARTCARD.name()) {
        return filterDevice(settings, session, value, "SmartcardRedirection", argSmartCard);
    } else if (name == RDP_CMDLINE_OPTION_PRINTER.name()) {
        return filterDevice(settings, session, value, "PrinterRedirection", argPrinter);
    } else if (name == RDP_CMDLINE_OPTION_UPRINTER_USE_HP.name()) {
        // Stricter than the boolean options: just the exact text of STR_VALUE_ONE turns it on.
        settings->UniversalPrinterUsesHp = value == STR_VALUE_ONE.text;
    } else if (name == RDP_CMDLINE_OPTION_UPRINTER_DRIVER.name()) {
        settings->UniversalPrinterDriver = value;
    } else if (name == RDP_CMDLINE_OPTION_UPRINTER_POSTSCRIPT_REGEX.name()) {
        settings->UniversalPrinterPostScriptRegex = value;
    } else if (name == RDP_CMDLINE_OPTION_MULTI_TOUCH_ENABLE.name()) {
        if (!newAccelerated && !isFalseOptionValue(value))
            rdpc_client_add_dynamic_channel(settings, {QStringLiteral("touch")});
    } else if (name == RDP_CMDLINE_OPTION_NB_MINIFY_WORKAROUND.name()) {
        settings->BrowserMinifyWorkaround = parseBoolOptionValue(value);
    } else if (name == RDP_CMDLINE_OPTION_SSO_KERBEROS_SPN.name()) {
        settings->SsoKerberosSpn = value;
    } else if (name == RDP_CMDLINE_OPTION_SSO_KERBEROS_T1.name()) {
        settings->SsoKerberosToken1 = value;
    } else if (name == RDP_CMDLINE_OPTION_SSO_KERBEROS_T2.name()) {
        settings->SsoKerberosToken2 = value;
    } else if (name == RDP_CMDLINE_OPTION_SSO_OAUTH_T1.name()) {
        settings->SsoOauthToken1 = value;
    } else if (name == RDP_CMDLINE_OPTION_SSO_OAUTH_T2.name()) {
        settings->SsoOauthToken2 = value;
    } else if (name == RDP_CMDLINE_OPTION_SSO_OAUTH_USERNAME_CLAIM.name()) {
        settings->SsoOauthUsernameClaim = value;
    } else if (name == RDP_CMDLINE_OPTION_SSO_SAML_T1.name()) {
        settings->SsoSamlToken1 = value;
    } else if (name == RDP_CMDLINE_OPTION_SSO_SAML_T2.name()) {
        settings->SsoSamlToken2 = value;
    } else if (name == RDP_CMDLINE_FLAG_ECHO.name()) {
        if (!newAccelerated)
            rdpc_client_add_dynamic_channel(settings, {QStringLiteral("echo")});
    } else if (name == RDP_CMDLINE_OPTION_AUTO_RESIZE.name()) {
        if (!newAccelerated && !isFalseOptionValue(value))
            rdpc_client_add_dynamic_channel(settings, {QStringLiteral("disp")});
    } else if (name == RDP_CMDLINE_OPTION_MICROPHONE.name()) {
        if (!newAccelerated && !isFalseOptionValue(value))
            rdpc_client_add_dynamic_channel(settings, {QStringLiteral("audin")});
    } else if (name == RDP_CMDLINE_OPTION_MULTIMEDIA.name()) {
        if (!newAccelerated) {
            QStringList description = splitNonEmpty(value, QLatin1Char(','));
            description.prepend(QStringLiteral("tsmf"));
            rdpc_client_add_dynamic_channel(settings, description);
        }
    }
    return 0;
}

// Answers -1 for unusable input, 0 for an unknown device word and 1 when the request was handled.
int rdpc_client_add_device_channel(const std::shared_ptr<rdpSettings>& settings,
                                   const std::shared_ptr<IClientSession>& session, const QStringList& parameters) {
    if (!settings || parameters.size() < 2)
        return -1;
    const QString& word = parameters.at(0);
    if (word == argDrive) {
        const QString& name = parameters.at(1);
        // These two names are no drives but file-transfer permissions. They add no device and
        // leave DeviceRedirection as it is, and the answer is 1 even when no client session is
        // found. The comparison is case-sensitive, so "u" becomes an ordinary drive.
        if (name == QLatin1String("U") || name == QLatin1String("D")) {
            if (auto client = rdpc_client_session(settings, session).client) {
                if (name == QLatin1String("U"))
                    client->setUploadAllowed(true);
                else
                    client->setDownloadAllowed(true);
            }
            return 1;
        }
        addDevice(settings, new RDPDR_DEVICE(), RDPDR_DTYP_FILESYSTEM, parameters);
        return 1;
    }
    if (word == argPrinter) {
        addDevice(settings, new RDPDR_PRINTER(), RDPDR_DTYP_PRINT, parameters);
        return 1;
    }
    if (word == argSmartCard) {
        addDevice(settings, new RDPDR_DEVICE(), RDPDR_DTYP_SMARTCARD, parameters);
        return 1;
    }
    if (word == argSerial) {
        addDevice(settings, new RDPDR_DEVICE(), RDPDR_DTYP_SERIAL, parameters);
        return 1;
    }
    return 0;
}

void rdpc_client_load_addins(const std::shared_ptr<rdpContext>& context) {
    if (!context || !context->rdp())
        return;
    const std::shared_ptr<rdpSettings> settings = context->rdp()->settings();
    if (!settings)
        return;
    const std::shared_ptr<IRdpChannels> manager = context->channels;
    if (!manager) {
        if (auto session = context->session().lock())
            session->rdp_error(QStringLiteral("%1 version 3 can't connect to older version of Ferrow Server")
                                   .arg(session->CorvanFerrowClient()));
        return;
    }
    manager->setSession(context->session());

    const bool accelerated = rdpc_is_accelerated_client(settings);
    if (!rdpc_is_new_accelerated_client(settings)) {
        settings->DeviceRedirection = true;
        rdpc_client_add_static_channel(settings, {QStringLiteral("rdpsnd")});
        rdpc_client_add_static_channel(settings, {QStringLiteral("rdpdr")});
        if (settings->RedirectClipboard)
            rdpc_client_add_static_channel(settings, {QStringLiteral("cliprdr")});
        if (settings->RemoteApplicationMode)
            rdpc_client_add_static_channel(settings, {QStringLiteral("rail")});
        if (settings->SupportGraphicsPipeline)
            rdpc_client_add_dynamic_channel(settings, {QStringLiteral("rdpgfx")});
        // Comes after the graphics pipeline step, so that a dynamic channel added there is
        // counted; dynamic channels travel over this static one.
        if (!settings->DynamicChannelArray.isEmpty())
            rdpc_client_add_static_channel(settings, {QStringLiteral("drdynvc")});
        rdpc_client_add_static_channel(settings, {QStringLiteral("ZODAZOR")});
        rdpc_client_add_static_channel(settings, {QStringLiteral("RIRUZAD")});
        rdpc_client_add_static_channel(settings, {QStringLiteral("CORVANT")});
    }

    const QString proxy = QStringLiteral("proxy");
    for (const QString& entry : splitNonEmpty(settings->StaticChannelText, QLatin1Char(';'))) {
        QStringList parts = splitNonEmpty(entry, QLatin1Char(','));
        if (parts.isEmpty())
            continue;
        // For an accelerated client each entry is rebuilt as name, options, "proxy". Options given
        // in the text are taken as they are; otherwise the known number is converted to
        // hexadecimal, so 255 would become "ff". Parts after the second are dropped.
        if (accelerated) {
            const QString options =
                parts.size() > 1 ? parts.at(1) : QString::number(getKnownSvcOptions(parts.at(0)), 16);
            parts = QStringList{parts.at(0), options, proxy};
        }
        rdpc_client_add_static_channel(settings, parts);
    }
    for (const QString& entry : splitNonEmpty(settings->DynamicChannelText, QLatin1Char(';'))) {
        QStringList parts = splitNonEmpty(entry, QLatin1Char(','));
        if (parts.isEmpty())
            continue;
        if (accelerated) {
            const QString listener = parts.size() > 1 ? parts.at(1) : getKnownDvcListenerName(parts.at(0));
            parts = QStringList{parts.at(0), listener, proxy};
        }
        rdpc_client_add_dynamic_channel(settings, parts);
    }

    // The channel may come from the microphone option or from the text just read, so the search
    // waits for both.
    if (settings->rdpc_dynamic_channel_collection_find(QStringLiteral("audin")))
        settings->AudioCapture = true;

    // A copy: loading an add-in may touch the settings.
    const QList<QStringList> statics = settings->StaticChannelArray;
    for (const QStringList& description : statics)
        manager->rdpc_client_load_static_channel_addin(description);
}

// Gives the MD5 of the file's content as 32 hex characters, reading through the device rather than
// into one array; empty on failure.
QString fileChecksum(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning() << "QString fileChecksum(const QString&)" << "Could not open file (fileChecksum) " << path;
        return QString();
    }
    QCryptographicHash hash(QCryptographicHash::Md5);
    if (!hash.addData(&file)) {
        qWarning() << "QString fileChecksum(const QString&)" << "Could not compute hash";
        return QString();
    }
    return QString::fromLatin1(hash.result().toHex());
}

// Writes an executable bash script and answers its path, or an empty text on failure. On success
// the file stays until someone else removes it.
QString createTemporaryFile(const QString& text) {
    const QString directory = privateScriptDirectory();
    if (directory.isEmpty()) {
        qWarning() << "QString createTemporaryFile(const QString&)" << kCreateScriptFailed;
        return QString();
    }
    // mkstemp writes the chosen name over the six X characters in place, so the array holds the
    // real path afterwards.
    QByteArray pattern = QFile::encodeName(directory + QStringLiteral("/Ferrow.XXXXXX"));
    const int fd = mkstemp(pattern.data());
    if (fd < 0) {
        qWarning() << "QString createTemporaryFile(const QString&)" << kCreateScriptFailed;
        return QString();
    }
    const QByteArray content = QByteArrayLiteral("#!/bin/bash\n") + text.toUtf8();
    // mkstemp gives the file read and write rights only; running it needs the execute bit too.
    bool ok = fchmod(fd, 0700) == 0;
    // A write may take only part of the bytes, so the loop goes on from where it stopped. An
    // interrupted call is repeated, and any other result of zero or less ends it as a failure.
    for (qint64 done = 0; ok && done < content.size();) {
        const ssize_t n = ::write(fd, content.constData() + done, static_cast<size_t>(content.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        done += n > 0 ? n : 0;
    }
    // close stands first so that it also runs after a failed write; its own failure counts as
    // well, since a write error may surface only there.
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        ::unlink(pattern.constData());
        qWarning() << "QString createTemporaryFile(const QString&)" << kCreateScriptFailed;
        return QString();
    }
    return QFile::decodeName(pattern);
}

// At most 64 UTF-16 units, without control, format or line-separating characters: "PC-01" passes,
// but the same name with a line feed in it does not. Quotes and blanks are allowed, because
// shellSingleQuoted deals with them.
bool isValidScriptClientName(const QString& name) {
    if (name.isEmpty() || name.size() > 64)
        return false;
    for (const QChar c : name)
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format ||
            c.category() == QChar::Separator_Line || c.category() == QChar::Separator_Paragraph)
            return false;
    return true;
}

// Nothing but a single quote is special inside single quotes. Each one closes the text, adds an
// escaped quote and opens it again, so it's becomes 'it'\''s'.
QString shellSingleQuoted(const QString& text) {
    QString quoted = text;
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

// The given name wins over the browser's client id. When the script cannot be made, out stays as
// it was.
void AddRuntimeUserScript(const QString& name, const std::shared_ptr<IClientSession>& session, QString& out) {
    QString clientName = name;
    if (clientName.isEmpty() && session)
        clientName = session->browserClientId();
    if (!clientName.isEmpty() && !isValidScriptClientName(clientName)) {
        qWarning() << "void AddRuntimeUserScript(const QString&, std::shared_ptr<IClientSession>, QString&)"
                   << "client name refused for the run-time script";
        clientName.clear();
    }
    // The script sets the variable only where it is still empty, so a name already present is
    // kept.
    const QString script = QStringLiteral("if [ -z \"$CLIENTNAME\" ]; then\n    export CLIENTNAME=") +
                           shellSingleQuoted(clientName) + QStringLiteral("\nfi\n");
    const QString path = createTemporaryFile(script);
    if (path.isEmpty())
        return;
    if (session)
        session->addTemporaryFile(path);
    // Goes in front of the existing text, with a trailing blank to keep the two apart: option,
    // checksum, path.
    out.prepend(QStringLiteral("-userscript ") + fileChecksum(path) + QLatin1Char(' ') + path + QLatin1Char(' '));
}
