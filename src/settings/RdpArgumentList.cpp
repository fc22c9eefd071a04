/*
 * Turns a loaded setup into the client argument list by a long run of option writers, and gives up
 * only when no computer name is known. Local helpers leave out an empty text or a zero number, so
 * such an option appears in the list only if there is something to say. The program to start is
 * settled early because that step can change the setup: it may clear the remote-application mode
 * and set the connection name, which is written further down. A separate function appends the
 * graphics option of the server configuration afterwards.
 */
#include "settings/RdpArgumentList.h"

#include "runtime/HexText.h"
#include "settings/ClientOptionEffects.h"
#include "settings/ClientOptions.h"
#include "settings/RdpSetup.h"
#include "shell/ProcessHelpers.h"

namespace {

// An empty value leaves the option out altogether instead of writing it with nothing behind the
// colon.
void addText(QStringList& args, const RdpCmdLineOption& option, const QString& value)
{
    if (!value.isEmpty())
        addOption(args, option, value);
}

// Zero counts as not given here. An option whose zero has a meaning of its own, such as the
// heartbeat or mouse delay values, is written with addOption directly.
void addNumber(QStringList& args, const RdpCmdLineOption& option, int value)
{
    if (value != 0)
        addOption(args, option, value);
}

QString hex8(quint32 value)
{
    return hexValue(value, 8);
}

// The program to start: a shell, a remote application through the seamless
// agent, or the desktop.
void addProgramToStart(QStringList& args, RdpSetup& setup)
{
    QString seamlessWord;
    QString agentSwitch;
    // The setup reader turns the words corvan, none and microsoft into 0, 1 and 3 and an unknown
    // word into -1, so both 3 and -1 take the default branch.
    switch (setup.seamlessType) {
    case 0:
        seamlessWord = STR_VALUE_CORVAN;
        agentSwitch = QStringLiteral("shared");
        break;
    case 1:
        seamlessWord = STR_VALUE_NONE;
        agentSwitch = QStringLiteral("shared");
        break;
    default:
        seamlessWord = STR_VALUE_MICROSOFT;
        agentSwitch = QStringLiteral("rdp6");
        break;
    }
    // Gives "ZvTSAgent.exe -shared" or "ZvTSAgent.exe -rdp6". The text is used only when the
    // program is started through the agent, where a -s part may still be added.
    QString agent = QStringLiteral("%1 -%2").arg(QStringLiteral("ZvTSAgent.exe"), agentSwitch);

    QString shell = normalizedInput(setup.alternateShell);
    const QString workingDir = normalizedInput(setup.shellWorkingDirectory);
    // The match is exact, letter case included, on the normalized text. A working directory keeps
    // the explorer an ordinary remote application.
    if (setup.remoteApplicationMode && workingDir.isEmpty()
        && (shell == QLatin1String("%systemroot%\\explorer.exe")
            || shell == QLatin1String("\"%systemroot%\\explorer.exe\""))) {
        // The explorer as a remote application is the desktop. The setup
        // forgets the shell with the mode, so that the list of a reconnect,
        // built from the same setup, starts the desktop too.
        setup.remoteApplicationMode = false;
        setup.alternateShell.clear();
        // The local copy must go too, since the desktop branch right below would otherwise still
        // write it as the shell.
        shell.clear();
    }

    if (!setup.remoteApplicationMode) {
        addText(args, RDP_CMDLINE_OPTION_SHELL, shell);
        addRaw(args, setup.getScreenSizeQrdpText());
        addText(args, RDP_CMDLINE_OPTION_SHELL_DIR, workingDir);
        return;
    }
    // Remote-application mode without a program writes the screen size alone and leaves the
    // connection name as it is.
    if (shell.isEmpty()) {
        addRaw(args, setup.getScreenSizeQrdpText());
        return;
    }

    QString program = shell;
    QString arguments;
    QString prefix;
    // Splits the shell text into program and arguments. For |"C:\a b.exe" /x the prefix is |, the
    // closing quote sits at index 11 of the rest, the program becomes |C:\a b.exe and the
    // arguments become /x.
    QString rest = shell;
    // The double bar has to be tested first, because a text that starts with two bars also starts
    // with one.
    if (rest.startsWith(QLatin1String("||")))
        prefix = QStringLiteral("||");
    else if (rest.startsWith(QLatin1Char('|')))
        prefix = QStringLiteral("|");
    rest.remove(0, prefix.size());
    // At least one character must stand between the quotes: an empty pair puts the closing quote
    // at 1 and is not taken as a quoted program.
    const int closingQuote = rest.startsWith(QLatin1Char('"')) ? rest.indexOf(QLatin1Char('"'), 1) : -1;
    // The search starts at 1 so that a blank at the very front cannot split off an empty program
    // name.
    const int blank = rest.indexOf(QLatin1Char(' '), 1);
    if (closingQuote >= 2) {
        program = prefix + rest.mid(1, closingQuote - 1);
        arguments = rest.mid(closingQuote + 1).trimmed();
    } else if (prefix == QLatin1String("||")) {
        // An unquoted name after two bars is kept whole, blanks included, and its arguments come
        // from the setup's own command line key.
        arguments = setup.remoteApplicationCmdLine;
    } else if (blank > 0) {
        // For "notepad.exe a.txt" the blank is at 11, which gives the program notepad.exe and the
        // arguments a.txt.
        program = prefix + rest.left(blank);
        arguments = rest.mid(blank + 1);
    }
    // An LV client already had its connection name set before this function was called. For others
    // the program name becomes the connection name, which the agent's -s part and the connection
    // name option then use.
    if (!setup.lvClient)
        setup.connectionName = program;

    // A program that starts with # or two bars is itself the shell. Others are handed to the
    // agent, which becomes the shell while the program travels in its own option.
    if (program.startsWith(QLatin1Char('#')) || program.startsWith(QLatin1String("||"))) {
        addOption(args, RDP_CMDLINE_OPTION_SHELL, program);
    } else {
        if (!setup.reuseSession)
            agent += QStringLiteral(" -s \"%1\"").arg(setup.connectionName);
        // Doubles a single bar, so |calc.exe is written as ||calc.exe. This has to come after the
        // test above, or the program would be started without the agent.
        if (program.startsWith(QLatin1Char('|')))
            program.prepend(QLatin1Char('|'));
        addOption(args, RDP_CMDLINE_OPTION_SHELL, agent);
        addOption(args, RDP_CMDLINE_OPTION_REMOTE_APP, program);
        addOption(args, RDP_CMDLINE_OPTION_SEAMLESS_TYPE, seamlessWord);
    }
    addOption(args, RDP_CMDLINE_OPTION_REMOTE_SHOW_WINDOW, "+");
    addText(args, RDP_CMDLINE_OPTION_REMOTE_APP_CMD_LINE, arguments);
    addRaw(args, setup.getScreenSizeQrdpText());
    addText(args, RDP_CMDLINE_OPTION_SHELL_DIR, workingDir);
}

} // namespace

// The setup keeps the changes made here, so a later build starts from them. On failure ok stays
// false, the list holds only its first entry and must not be used, and the cancel text says why.
ArgumentListResult buildSetupArgumentList(RdpSetup& setup, const ArgumentListContext& context)
{
    ArgumentListResult result;
    QStringList& args = result.arguments;

    // Has to stay the first entry, because it takes the place of the program name.
    addRaw(args, QStringLiteral("Application path: ") + context.applicationDir);
    if (setup.lvClient)
        setup.setConnectionName(setup.GetLvVar(QStringLiteral("RDP_LVConnectionName")));

    // The server host name wins over the full address. Either may carry a port.
    const QString computer = !setup.serverHostname.isEmpty() ? setup.serverHostname : setup.fullAddress;
    if (computer.isEmpty()) {
        result.cancelText = QStringLiteral("Missing computer name");
        return result;
    }
    result.seamlessFullscreen = setup.seamlessFullscreenMode;
    // The DNS name is a name: a port that the computer text carries stays
    // with "v", or the server name text would show it twice.
    QString dnsName = setup.hostDnsName;
    if (dnsName.isEmpty()) {
        // Works on a copy, since the computer text must still have its port when the host name
        // option is written near the end.
        dnsName = computer;
        unsigned ignoredPort = 0;
        parse_server_and_port(dnsName, ignoredPort, 0);
    }

    // Written even when zero, so the reader of the list gets the setup's value in any case.
    addOption(args, RDP_CMDLINE_OPTION_SESSION_HEARTBEAT_SEC, setup.sessionHeartbeatSeconds);
    addOption(args, RDP_CMDLINE_OPTION_SESSION_HEARTBEAT_PROBES, setup.sessionHeartbeatProbes);

    const QString user = normalizedInput(setup.username);
    const QString password = normalizedInput(setup.password);
    addText(args, RDP_CMDLINE_OPTION_USERNAME, user);
    // When the user is to be asked for credentials, a password from the setup is held back.
    if (!password.isEmpty() && !setup.promptForCredentials)
        addOption(args, RDP_CMDLINE_OPTION_PASSWORD, password);

    setup.useCorvanWardlink = false;
    addText(args, RDP_CMDLINE_OPTION_REMOTE_APP_XRDP, setup.xrdpAlternateShell);

    // An LV client with a file association gets no program options. The screen size is written by
    // the same helper, so it is left out as well.
    if (!(setup.lvClient && !setup.fileAssoc.isEmpty()))
        addProgramToStart(args, setup);

    if (setup.smartSizing)
        addOption(args, RDP_CMDLINE_OPTION_SMART_SIZING, true);
    addOption(args, RDP_CMDLINE_OPTION_COLOR_DEPTH, setup.sessionBpp);

    addText(args, RDP_CMDLINE_OPTION_CLIENT_NAME, setup.clientName);
    addText(args, RDP_CMDLINE_OPTION_CORE_CLIENT_NAME, setup.coreClientName);
    addText(args, RDP_CMDLINE_OPTION_RDPDR_COMPUTER_NAME, setup.rdpdrComputerName);
    addText(args, RDP_CMDLINE_OPTION_LICENSE_CLIENT_MACHINE_NAME, setup.licenseClientMachineName);
    addText(args, RDP_CMDLINE_OPTION_KQ_ID, setup.kqId);
    addNumber(args, RDP_CMDLINE_OPTION_CLIENT_BUILD, setup.clientBuild);
    // The flag tells a delay of 0 that the setup asked for from a key that was absent. A test of
    // the number alone would lose the 0.
    if (setup.mouseDelayGiven)
        addOption(args, RDP_CMDLINE_OPTION_MOUSE_DELAY, setup.mouseDelay);
    if (setup.keyUpDelayGiven)
        addOption(args, RDP_CMDLINE_OPTION_KEY_UP_DELAY, setup.keyUpDelay);
    if (setup.autoKeyboardGiven)
        addOption(args, RDP_CMDLINE_OPTION_SHOW_AUTO_KEYBOARD, setup.enableAutoKeyboard);
    addText(args, RDP_CMDLINE_OPTION_LOG_SESSION_STATE, setup.sessionLogFile);

    // The text form of the key stores whatever first character it finds, so anything but these
    // three is dropped here. For a remote application this can be a second occurrence after the
    // "+" written with the program.
    if (setup.showWindow == QLatin1Char('+') || setup.showWindow == QLatin1Char('-')
        || setup.showWindow == QLatin1Char('_'))
        addOption(args, RDP_CMDLINE_OPTION_REMOTE_SHOW_WINDOW, QString(setup.showWindow));

    // A number outside 0 to 2 writes no option. For old clients the setup reader has already
    // raised 0 to 1.
    switch (setup.displayConnectionBar) {
    case 0:
        addOption(args, RDP_CMDLINE_OPTION_SHOW_CONNECTION_BAR, STR_VALUE_NO.text);
        break;
    case 1:
        addOption(args, RDP_CMDLINE_OPTION_SHOW_CONNECTION_BAR, STR_VALUE_YES.text);
        break;
    case 2:
        addOption(args, RDP_CMDLINE_OPTION_SHOW_CONNECTION_BAR, RDP_CMDLINE_STR_VALUE_PINNED.text);
        break;
    default:
        break;
    }

    switch (setup.audioMode) {
    case 0:
        addOption(args, RDP_CMDLINE_OPTION_AUDIO_MODE, RDP_CMDLINE_STR_VALUE_PLAY_ON_CLIENT.text);
        break;
    case 1:
        addOption(args, RDP_CMDLINE_OPTION_AUDIO_MODE, RDP_CMDLINE_STR_VALUE_PLAY_ON_SERVER.text);
        break;
    case 2:
        addOption(args, RDP_CMDLINE_OPTION_AUDIO_MODE, STR_VALUE_OFF.text);
        break;
    default:
        break;
    }
    if (setup.audioCaptureMode == 1)
        addOption(args, RDP_CMDLINE_OPTION_MICROPHONE, true);

    // The resize and touch options go only to a browser client whose type is not 1. The printer
    // reset below applies to both kinds and stays in the setup for later builds.
    if (context.browserSessionPresent) {
        if (context.browserClientType != 1) {
            addOption(args, RDP_CMDLINE_OPTION_AUTO_RESIZE, true);
            addOption(args, RDP_CMDLINE_OPTION_MULTI_TOUCH_ENABLE, setup.multiTouchEnable);
            addOption(args, RDP_CMDLINE_OPTION_MULTI_TOUCH_ACTIVE, setup.multiTouchActive);
            addOption(args, RDP_CMDLINE_OPTION_MULTI_TOUCH_ACTION, setup.multiTouchAction);
        }
        // Printers of a browser peer go through its own printing path.
        setup.redirectPrinters = 0;
    }

    if (setup.useHpUniversalPsPrinterDriver)
        addOption(args, RDP_CMDLINE_OPTION_UPRINTER_USE_HP, true);
    addText(args, RDP_CMDLINE_OPTION_UPRINTER_DRIVER, setup.universalPrinterDriver);
    addText(args, RDP_CMDLINE_OPTION_UPRINTER_POSTSCRIPT_REGEX, setup.universalPrinterPostscriptRegex);
    addText(args, RDP_CMDLINE_OPTION_NB_PRINTER_NAME, setup.nbPrinterName);
    // Because of the reset above, this is reached with a nonzero count only when the browser
    // session is gone.
    if (setup.redirectPrinters != 0) {
        addOption(args, RDP_CMDLINE_OPTION_PRINTER,
                  setup.redirectOnlyDefaultPrinter ? argDefault : QStringLiteral("*"),
                  QString::number(setup.redirectPrinters));
        addOption(args, RDP_CMDLINE_OPTION_SET_REMOTE_DEFAULT_PRINTER, setup.setRemoteDefaultPrinter);
    }

    // Any other number leaves the option out, so the setup expresses no wish about the clipboard.
    if (setup.redirectClipboard == 1 || setup.redirectClipboard == 0)
        addOption(args, RDP_CMDLINE_OPTION_CLIPBOARD, setup.redirectClipboard == 1);
    if (!setup.autoReconnectionEnabled)
        addOption(args, RDP_CMDLINE_OPTION_DISABLE_RECONNECT, true);

    // The range test also guards the table index; entry 0 is not used here.
    if (setup.connectionType >= 1 && setup.connectionType <= 6)
        addOption(args, RDP_CMDLINE_OPTION_NETWORK, RdpNetworkTypes[setup.connectionType].text);

    // The setup keys say "disable" (1 disables the item); the options name
    // the item and an off-word disables it. So each option carries the
    // negated setup value: "disable wallpaper:i:1" gives "/wallpaper:0".
    addOption(args, RDP_CMDLINE_OPTION_WALLPAPER, !setup.disableWallpaper);
    addOption(args, RDP_CMDLINE_OPTION_WINDOW_DRAG, !setup.disableFullWindowDrag);
    addOption(args, RDP_CMDLINE_OPTION_MENU_ANIMATION, !setup.disableMenuAnims);
    addOption(args, RDP_CMDLINE_OPTION_THEMES, !setup.disableThemes);
    // This key and the next say "allow" in the setup, so unlike the four above they are written
    // without negation.
    addOption(args, RDP_CMDLINE_OPTION_SMOOTH_FONTS, setup.allowFontSmoothing);
    addOption(args, RDP_CMDLINE_OPTION_DESKTOP_COMPOSITION, setup.allowDesktopComposition);

    addOption(args, RDP_CMDLINE_OPTION_GRAB_KEYBOARD, setup.keyboardHook);

    // The setup's own code page comes first. The session's value steps in only with acceleration;
    // otherwise nothing is written. The keyboard layout below follows the same rule.
    if (setup.codePage != 0)
        addOption(args, RDP_CMDLINE_OPTION_CODEPAGE, hex8(setup.codePage));
    else if (setup.ferrowAcceleration)
        addOption(args, RDP_CMDLINE_OPTION_CODEPAGE, hex8(context.sessionCodePage));
    if (setup.kbd != 0)
        addOption(args, RDP_CMDLINE_OPTION_KEYBOARD_LAYOUT, hex8(setup.kbd));
    else if (setup.ferrowAcceleration)
        addOption(args, RDP_CMDLINE_OPTION_KEYBOARD_LAYOUT, hex8(context.sessionKeyboardLayout));

    addOption(args, RDP_CMDLINE_OPTION_KEYBOARD_DETECT_LANGUAGES, setup.keyboardDetectLanguages);
    addOption(args, RDP_CMDLINE_OPTION_SCANCODES_TO_IGNORE, setup.scancodesToIgnore);
    addOption(args, RDP_CMDLINE_OPTION_UNICODES_TO_IGNORE, setup.unicodesToIgnore);
    addOption(args, RDP_CMDLINE_OPTION_NB_MINIFY_WORKAROUND, setup.nimbrelMinifyWorkaround);

    addText(args, RDP_CMDLINE_OPTION_SSO_KERBEROS_SPN, setup.ssoKerberosSpn);
    addText(args, RDP_CMDLINE_OPTION_SSO_KERBEROS_T1, setup.ssoKerberosT1);
    addText(args, RDP_CMDLINE_OPTION_SSO_KERBEROS_T2, setup.ssoKerberosT2);
    addText(args, RDP_CMDLINE_OPTION_SSO_OAUTH_T1, setup.ssoOauthT1);
    addText(args, RDP_CMDLINE_OPTION_SSO_OAUTH_T2, setup.ssoOauthT2);
    addText(args, RDP_CMDLINE_OPTION_SSO_OAUTH_USERNAME_CLAIM, setup.ssoOauthUsernameClaim);
    addText(args, RDP_CMDLINE_OPTION_SSO_SAML_T1, setup.ssoSamlT1);
    addText(args, RDP_CMDLINE_OPTION_SSO_SAML_T2, setup.ssoSamlT2);

    if (setup.ferrowAcceleration) {
        addOption(args, RDP_CMDLINE_OPTION_JPEG_QUALITY, setup.ferrowImageQuality);
        addOption(args, RDP_CMDLINE_OPTION_TRUE_LOSSLESS_TYPE, setup.trueLosslessType);
    }

    if (setup.connectToConsole)
        addFlag(args, RDP_CMDLINE_FLAG_CONSOLE_SESSION);
    // Must come after the program step, which may have replaced the connection name.
    addText(args, RDP_CMDLINE_OPTION_CONNECTION_NAME, setup.connectionName);

    // Mode 1 records and the other nonzero mode plays. Without a name there is nothing to record
    // to or play from, so the timeout is dropped as well.
    if (setup.sessionRecordingMode != 0 && !setup.sessionRecordingName.isEmpty()) {
        addOption(args, setup.sessionRecordingMode == 1 ? RDP_CMDLINE_OPTION_RECORD : RDP_CMDLINE_OPTION_PLAY,
                  setup.sessionRecordingName);
        addNumber(args, RDP_CMDLINE_OPTION_RECORDING_TIMEOUT, setup.sessionRecordingTimeout);
    }

    // The setup reader answers the blank cursor for a word it does not know, so blank is treated
    // as no choice and not written.
    if (setup.nullCursor != Qt::BlankCursor)
        addOption(args, RDP_CMDLINE_OPTION_NULL_CURSOR,
                  RdpSetup::QV_cursorShape(static_cast<Qt::CursorShape>(setup.nullCursor)));

    if (setup.reverseMouseWheel)
        addFlag(args, RDP_CMDLINE_FLAG_REVERSE_MOUSEWHEEL);
    addText(args, RDP_CMDLINE_OPTION_DIGITAL_SIGNATURE, setup.digitalSignature.signature);
    addText(args, RDP_CMDLINE_OPTION_DIGITAL_SIGNATURE_VER, setup.digitalSignature.version);
    addText(args, RDP_CMDLINE_OPTION_EXPIRATION_TIME, setup.digitalSignature.expirationTime);

    addNumber(args, RDP_CMDLINE_REDIRECTION_SESSION_ID, setup.redirectedSessionId);
    addNumber(args, RDP_CMDLINE_REDIRECTION_FLAGS, setup.redirectionFlags);
    addText(args, RDP_CMDLINE_OPTION_LB_INFO, setup.loadBalanceInfo);
    addText(args, RDP_CMDLINE_REDIRECTION_USERNAME, setup.redirectionUsername);
    addText(args, RDP_CMDLINE_REDIRECTION_DOMAIN, setup.redirectionDomain);
    addText(args, RDP_CMDLINE_REDIRECTION_PASSWORD, setup.redirectionPassword);
    // Takes the server host name alone, so it is absent when the computer name came from the full
    // address.
    addText(args, RDP_CMDLINE_REDIRECTION_TARGET_NETADDRESS, setup.serverHostname);
    addText(args, RDP_CMDLINE_REDIRECTION_TARGET_FQDN, setup.redirectionTargetFqdn);
    addText(args, RDP_CMDLINE_REDIRECTION_TARGET_NETBIOS_NAME, setup.redirectionTargetNetBiosName);
    addText(args, RDP_CMDLINE_REDIRECTION_TSVURL, setup.redirectionTsvUrl);

    addOption(args, RDP_CMDLINE_OPTION_RDP_HOSTNAME, computer);
    addOption(args, RDP_CMDLINE_OPTION_RDP_DNSNAME, dnsName);
    addOption(args, RDP_CMDLINE_OPTION_DESKTOP_APPLICATION, setup.desktopApplication);

    addOption(args, RDP_CMDLINE_OPTION_USE_SCANCODES, setup.convertUnicodeToScancode);
    addText(args, RDP_CMDLINE_OPTION_CODECS, setup.codecs);
    addNumber(args, RDP_CMDLINE_OPTION_SHOW_FPS, setup.showFps);

    addText(args, RDP_CMDLINE_OPTION_TIMEZONE, setup.timeZoneToCmdLineString());
    // The explicit test also keeps out negative ports, which addNumber would write.
    if (setup.defaultPortavoPort > 0)
        addOption(args, RDP_CMDLINE_OPTION_DEFAULT_PORTAVO_PORT, setup.defaultPortavoPort);
    addText(args, RDP_CMDLINE_OPTION_AUTO_RECONNECT_COOKIE, setup.autoReconnectCookie);

    result.ok = true;
    return result;
}

// Any value but 1 adds nothing. With 1 the three words are joined by commas into a single option
// value.
void appendConfigurationArguments(QStringList& arguments, int gfxEnabled)
{
    if (gfxEnabled == 1)
        addOption(arguments, RDP_CMDLINE_OPTION_GFX,
                  QStringLiteral("%1,%2,%3").arg(STR_VALUE_SMALL_CACHE.text, STR_VALUE_H264.text, STR_VALUE_THIN_CLIENT.text));
}
