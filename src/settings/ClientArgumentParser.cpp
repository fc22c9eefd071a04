/*
 * Turns one connection's argument list into a finished settings record. The option step parses the
 * list into a table and applies the present rows; the rest checks the signature, chooses host and
 * port, and derives settings that depend on several options. The order matters, because later
 * steps read what earlier ones stored in the settings, the session and the table. A failed check
 * returns at once and leaves the settings written so far in place.
 */
#include "settings/ClientArgumentParser.h"

#include "rdp/core/Redirection.h"
#include "rdp/core/IRdpSession.h"
#include "rdp/settings/Settings.h"
#include "settings/IClientBrowser.h"
#include "settings/ClientOptionEffects.h"
#include "settings/ClientOptions.h"
#include "settings/PostFilter.h"
#include "settings/RdpSetup.h"
#include "settings/IClientSession.h"
#include "shell/ServerConfiguration.h"

#include <QDebug>

#include <cstdio>

int rdpc_client_print_version()
{
    std::printf("\nCorvan Portavo RDP client version 9.2.2.59404\nBuilt %s %s\n", __DATE__, __TIME__);
    return 1;
}

int rdpc_client_parse_and_apply_options(const QStringList& arguments, const std::shared_ptr<rdpSettings>& settings,
                                        const std::shared_ptr<IClientSession>& session,
                                        QVector<COMMAND_LINE_ARGUMENT>& table)
{
    table.clear();
    // The rows are cloned so that what the parser records for this connection stays out of the
    // shared option table.
    CommandLineCloneArguments(rdpClientOptionTable, table);
    const int status = CommandLineParseArguments(
        arguments, table, kRdpClientParseFlags, settings, rdpc_client_session_check,
        [](const std::shared_ptr<rdpSettings>&, int, const QStringList&) { return 0; },
        [&session](const std::shared_ptr<rdpSettings>& st, COMMAND_LINE_ARGUMENT* row) {
            return rdpc_client_command_line_post_filter(st, session, row);
        });
    if (status == PARSE_PRINT_HELP || status == PARSE_PRINT_VERSION)
        return status;
    // Unknown or malformed elements were reported by the table parser; the
    // rows it read still apply.
    return rdpc_client_apply_options(settings, session, table);
}

int rdpc_client_parse_command_line_arguments(const QStringList& arguments, const std::shared_ptr<rdpSettings>& settings,
                                             const std::shared_ptr<IClientSession>& clientSession)
{
    // The link owns both session pointers until this function returns, which keeps the references
    // taken from it below valid.
    const ClientSessionLink link = rdpc_client_session(settings, clientSession);
    const std::shared_ptr<IClientSession>& session = link.client;
    if (!session) {
        qWarning().noquote() << "lock not acquired: " << "fr_cmdline" << __LINE__ << __func__;
        return kClientParseFailed;
    }
    IRdpSession& rdp = *link.rdp;
    rdpSettings& s = *settings;
    // Must come before the option step: the seamless type option overwrites this mark, and
    // rdpc_client_final_remote_app later decides the type from what it finds.
    rdp.setSeamlessType(kSeamlessNotGiven);

    QVector<COMMAND_LINE_ARGUMENT> table;
    const int status = rdpc_client_parse_and_apply_options(arguments, settings, session, table);
    if (status == PARSE_PRINT_HELP)
        return kClientParseHelp; // the help printer prints nothing here
    if (status == PARSE_PRINT_VERSION) {
        rdpc_client_print_version();
        return kClientParseVersion;
    }
    if (status != 0)
        return kClientParseFailed;

    // Comes after the option step, because the redirection options write into this same record.
    if (const rdpRedirection* redirection = rdp.redirection())
        rdp_apply_redirection(s, *redirection);

    RdpSetup& setup = session->setup();
    // Starting with true means that a lookup which leaves the variable untouched counts as managed
    // mode.
    bool managed = true;
    ServerConfiguration::GetValue(QStringLiteral("General"), QStringLiteral("ManagedModeOnly"), managed, true);
    setup.managedModeOnly = managed;
    // The check needs the signed texts that the option handlers collected, so it cannot move ahead
    // of the option step.
    const DigitalSignature::Verdict verdict = setup.digitalSignature.check(managed, session->isReconnecting());
    if (verdict != DigitalSignature::Verdict::Accepted) {
        session->closeBrowserSession(DigitalSignature::closeReason(verdict));
        return kClientParseFailed;
    }

    if (!rdpc_client_choose_host_and_port(settings, session, table)) {
        session->canceller().Cancel(eCmdLineMissingParamater, QString(), 0);
        return kClientParseFailed;
    }

    s.NonBlockingTransport = true;
    s.CompressionEnabled = false;
    rdpc_client_final_show_window(*session, table);
    const QSize size = session->requestedDesktopSize();
    // A size requested by the session replaces the width and height options, but only when both
    // sides are positive.
    if (size.width() > 0 && size.height() > 0) {
        s.DesktopWidth = static_cast<uint32_t>(size.width());
        s.DesktopHeight = static_cast<uint32_t>(size.height());
    }
    s.PerformanceFlags = 0;
    s.DisableCursorShadow = true;

    // Has to run before the performance flags are computed, since it can switch off themes,
    // wallpaper and desktop composition, which those flags encode.
    rdp.setSeamlessType(rdpc_client_final_remote_app(s, rdp.seamlessType()));

    if (!s.XrdpApplicationProgram.isEmpty() && (!s.RemoteApplicationProgram.isEmpty() || !s.AlternateShell.isEmpty())) {
        session->canceller().Cancel(eCmdLineArgError, QObject::tr("Conflicting remote application types"), 0);
        return kClientParseFailed;
    }

    rdpc_client_final_performance_flags(s);
    rdpc_client_final_server_name_text(s);
    rdpc_client_final_keyboard(s, session->keyboard());
    rdpc_client_final_gfx(s);

    if (session->isLvClient() && s.GatewayUsageMethod != 2 && session->configlibGetBoolValue(QByteArrayLiteral("gateway")))
        session->setGatewayFlag(true);

    s.RemoteApplicationCmdLine = rdpc_client_substitute_placeholders(s.RemoteApplicationCmdLine, s.ClientAddress,
                                                                     session->socketAddress(), session->browserFacts());

    if (session->browserFacts().present())
        session->enableClipboard(s.RedirectClipboard);
    session->setLocale(s.KeyboardLayout, s.UseScancodes);
    rdpc_client_final_reconnect_allowed(*session, table);

    // The graphics option turns H.264 on without asking the session, so support is settled here.
    if (s.GfxH264 && !session->isH264Supported())
        s.GfxH264 = false;
    return 0;
}
