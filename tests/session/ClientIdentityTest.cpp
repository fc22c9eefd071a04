// Who the client is and what the server machine is: the MAC address choice
// over an interface list, the operating system description from release
// files under a temporary root, the language table's lines, and the
// stored-password key's machine identity as settings.

#include "SessionTestSupport.h"

#include "session/ClientIdentity.h"
#include "session/SessionSetupHost.h"
#include "settings/PasswordCipher.h"
#include "settings/ISetupHost.h"
#include "shell/ProcessHelpers.h"

#include <QDir>
#include <QFileInfo>

#include <vector>

namespace {

// Checks the facts a session states about its client and its machine, mostly with tables of cases
// run through functions that take their input as arguments: interface lists, a root folder,
// language lines. The later tests use the real surroundings instead, namely files beside the
// executable, the HOME variable and the installed setup host. Those are shared by the whole
// process, so the tests that change HOME or the setup host put them back or remove them at their
// end.
class ClientIdentityTest : public SessionTest {};

// Without a human-readable name the interface name serves as both. The loopback flag and the
// address entries keep their defaults, and a case that needs them otherwise changes the result.
NetworkInterfaceFacts nic(const char* name, const char* address, const char* human = nullptr)
{
    NetworkInterfaceFacts f;
    f.name = QString::fromLatin1(name);
    f.hardwareAddress = QString::fromLatin1(address);
    f.humanReadableName = QString::fromLatin1(human ? human : name);
    return f;
}

TEST_F(ClientIdentityTest, FirstMacAddress)
{
    NetworkInterfaceFacts loopback = nic("lo", "00:00:00:00:00:00");
    loopback.loopback = true;
    NetworkInterfaceFacts unaddressed = nic("eth1", "52:54:00:00:00:01");
    unaddressed.hasAddressEntries = false;
    struct Case {
        const char* name;
        QList<NetworkInterfaceFacts> list;
        bool preferPlain;
        const char* address;
    };
    // The order of the list decides, except that "eth" with one digit wins from any place and an
    // address starting "00:FF" waits until nothing else is left. In the skipping case "ib0" has 23
    // characters, while "x" has the usual 17 but dashes for colons, so length alone does not make
    // an address usable. With plain names preferred, "Card #1" gives way to "Wireless", but "Card"
    // keeps its place.
    const std::vector<Case> cases = {
        {"nothing gives the placeholder", {}, false, kPlaceholderMacAddress},
        {"the first usable one", {nic("enp1s0", "52:54:00:aa:00:01"), nic("wlp2s0", "52:54:00:aa:00:02")}, false,
         "52:54:00:aa:00:01"},
        {"eth with one digit wins over an earlier one",
         {nic("enp1s0", "52:54:00:aa:00:01"), nic("eth0", "52:54:00:aa:00:02")}, false, "52:54:00:aa:00:02"},
        {"eth with two digits is no eth", {nic("enp1s0", "52:54:00:aa:00:01"), nic("eth10", "52:54:00:aa:00:02")},
         false, "52:54:00:aa:00:01"},
        {"ethx is no eth", {nic("enp1s0", "52:54:00:aa:00:01"), nic("ethx", "52:54:00:aa:00:02")}, false,
         "52:54:00:aa:00:01"},
        {"00:FF only as the fallback", {nic("tap0", "00:FF:11:22:33:44"), nic("enp1s0", "52:54:00:aa:00:01")}, false,
         "52:54:00:aa:00:01"},
        {"00:FF when nothing else", {nic("tap0", "00:FF:11:22:33:44"), nic("tap1", "00:FF:11:22:33:55")}, false,
         "00:FF:11:22:33:44"},
        {"00:ff in small letters is an ordinary one", {nic("tap0", "00:ff:11:22:33:44"), nic("enp1s0", "52:54:00:aa:00:01")},
         false, "00:ff:11:22:33:44"},
        {"an eth that starts 00:FF is still the fallback", {nic("eth0", "00:FF:11:22:33:44")}, false,
         "00:FF:11:22:33:44"},
        {"loopback, unaddressed and short addresses are skipped",
         {loopback, unaddressed, nic("ib0", "80:00:00:48:fe:80:00:00"), nic("x", "52-54-00-aa-00-01")}, false,
         kPlaceholderMacAddress},
        {"plain names preferred", {nic("enp1s0", "52:54:00:aa:00:01", "Card #1"), nic("wl", "52:54:00:aa:00:02", "Wireless")},
         true, "52:54:00:aa:00:02"},
        {"plain names not asked for", {nic("enp1s0", "52:54:00:aa:00:01", "Card #1"), nic("wl", "52:54:00:aa:00:02", "Wireless")},
         false, "52:54:00:aa:00:01"},
        {"a plain first candidate stays", {nic("a", "52:54:00:aa:00:01", "Card"), nic("b", "52:54:00:aa:00:02", "Other")},
         true, "52:54:00:aa:00:01"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(firstMacAddress(c.list, c.preferPlain), QString::fromLatin1(c.address)) << c.name;
    // Six pairs of digits and five colons make 17, so the placeholder has the form of a real
    // address.
    EXPECT_EQ(QString::fromLatin1(kPlaceholderMacAddress).size(), 17);
}

TEST_F(ClientIdentityTest, OperatingSystemFromReleaseFiles)
{
    struct Case {
        const char* name;
        const char* file;     // under etc/ of the root; null: none
        QByteArray content;
        const char* system;
        const char* expected;
    };
    // A description is taken as it stands after the equals sign, quotes included. Without one, the
    // answer depends on which file was found: a Red Hat file gives the fixed text "Red Hat Linux",
    // not its own first line, and an lsb-release file gives the system name.
    const std::vector<Case> cases = {
        {"lsb-release keeps the quotes", "lsb-release",
         "DISTRIB_ID=Debian\nDISTRIB_DESCRIPTION=\"Debian GNU/Linux 12\"\n", "Linux", "\"Debian GNU/Linux 12\""},
        {"the last description line wins", "lsb-release", "DISTRIB_DESCRIPTION=one\nDISTRIB_DESCRIPTION=two\n",
         "Linux", "two"},
        {"lsb-release without a description", "lsb-release", "DISTRIB_ID=Debian\n", "Linux", "Linux"},
        {"an empty lsb-release", "lsb-release", "", "Linux", "Linux"},
        {"no release file at all", nullptr, "", "Linux", "Linux"},
        {"a Red Hat file without a description", "redhat-release", "Red Hat Enterprise Linux release 9.3\n", "Linux",
         "Red Hat Linux"},
        {"a SuSE file with one", "SuSE-release", "DISTRIB_DESCRIPTION=SuSE 9\n", "Linux", "SuSE 9"},
        {"another kernel: the uname line", nullptr, "", "FreeBSD", "FreeBSD box 14.0 GENERIC amd64"},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh root, so a release file from an earlier case cannot answer for a
        // later one.
        QTemporaryDir root;
        ASSERT_TRUE(root.isValid());
        QDir(root.path()).mkpath(QStringLiteral("etc"));
        if (c.file) {
            QFile f(root.filePath(QStringLiteral("etc/") + QString::fromLatin1(c.file)));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.content);
        }
        // The third argument is the uname line. It is the answer for the FreeBSD case, while the
        // Linux cases without a description must not show it.
        EXPECT_EQ(unixVersionIn(root.path(), QString::fromLatin1(c.system),
                                QStringLiteral("FreeBSD box 14.0 GENERIC amd64")),
                  QString::fromLatin1(c.expected))
            << c.name;
    }
    // The machine's own answer is made once.
    EXPECT_EQ(osInfo(), unixVersion());
    EXPECT_FALSE(unixVersion().isEmpty());
}

TEST_F(ClientIdentityTest, LanguageTableLines)
{
    struct Case {
        const char* line;
        const char* language;
        unsigned id;
    };
    // The id is read as hexadecimal, so "407" is 0x407, or 1031 in decimal, and text from the
    // slash on is dropped. Zero means no match: the name must agree in full and in case, and "4O7"
    // with a letter O is refused as a whole, not read as 4.
    const std::vector<Case> cases = {
        {"\"German\", 407", "German", 0x407},
        {"\"German\",407 / Germany", "German", 0x407},
        {"  \"French (Canada)\" , 00000c0c /fr-CA", "French (Canada)", 0},  // leading blanks shift the name
        {"\"French (Canada)\", 00000c0c /fr-CA", "French (Canada)", 0xc0c},
        {"\"German\", 407", "german", 0},
        {"\"German\", 407", "Germ", 0},
        {"\"German\", xyz", "German", 0},
        {"\"German\", 4O7", "German", 0},
        {"\"German\",", "German", 0},
        {"no comma here", "no comma here", 0},
        {"", "", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(processLangLine(QString::fromLatin1(c.language), QString::fromLatin1(c.line)), c.id) << c.line;
    // Blanks inside the quotes are trimmed as well as the quotes themselves, and the id comes back
    // as text, not yet as a number.
    EXPECT_EQ(splitLangLine(QStringLiteral("\" Japanese \", 411 / jp")),
              qMakePair(QStringLiteral("Japanese"), QStringLiteral("411")));
    EXPECT_TRUE(getLangsPath().endsWith(QLatin1String("/lang.txt")));
}

TEST_F(ClientIdentityTest, ProductTexts)
{
    EXPECT_EQ(_CorvanFerrowClient(), QStringLiteral("Corvan Nimbrel Client"));
    EXPECT_EQ(CorvanPortavo(), QStringLiteral("Corvan Portavo"));
    EXPECT_EQ(GetSubfolder(QStringLiteral("/a"), QStringLiteral("b")), QStringLiteral("/a/b"));
    // If either part is empty the result is empty, so a missing base folder never turns into a
    // path such as "/b".
    EXPECT_EQ(GetSubfolder(QString(), QStringLiteral("b")), QString());
    EXPECT_EQ(GetSubfolder(QStringLiteral("/a"), QString()), QString());
    EXPECT_FALSE(is_mobile());
}

TEST_F(ClientIdentityTest, FilesBesideTheExecutableMayLieInFolders)
{
    // As the keyboard tables do ("kbl/<id>.kbl").
    QTemporaryDir folder(QFileInfo(executableFilePath()).absolutePath() + QStringLiteral("/identity-XXXXXX"));
    ASSERT_TRUE(folder.isValid());
    const QString sub = QFileInfo(folder.path()).fileName();
    QFile f(folder.filePath(QStringLiteral("00000407.kbl")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The length is given because the second byte is zero; without it the text would end after the
    // first byte.
    f.write(QByteArray("\x01\x00\r\n\x02", 5));
    f.close();
    const QString name = sub + QStringLiteral("/00000407.kbl");
    EXPECT_TRUE(file_exists(name));
    EXPECT_EQ(readBinaryFile(name), QByteArray("\x01\x00\r\n\x02", 5));
    EXPECT_EQ(readAllFileData(name, true), QByteArray("\x01\x00\n\x02", 4)) << "text mode drops the carriage return";
    EXPECT_FALSE(file_exists(sub + QStringLiteral("/missing.kbl")));
    // Reading a missing file gives an empty result and no error, so a caller that must tell it
    // from an empty file has to ask file_exists.
    EXPECT_EQ(readBinaryFile(sub + QStringLiteral("/missing.kbl")), QByteArray());
}

TEST_F(ClientIdentityTest, DataFoldersLiveUnderTheHomeFolder)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QByteArray previous = qgetenv("HOME");
    // HOME is changed before the machine is made, so that no folder under the real home is used.
    // The checks up to the restoring line are EXPECTs, which carry on after a failure; an ASSERT
    // there could leave the test with HOME still pointing at the deleted folder.
    qputenv("HOME", home.path().toLocal8Bit());
    auto m = makeMachine();
    RdpSession& s = *m->session();
    const QString folder = s.hostFacts().GetFerrowFolder();
    EXPECT_EQ(folder, QDir(home.path()).absoluteFilePath(QStringLiteral("Corvan/.Ferrow")));
    // Asking for the folder's path also creates the folder, as nothing else in the test does.
    EXPECT_TRUE(QDir(folder).exists());
    EXPECT_EQ(s.hostFacts().GetDataFolder(QStringLiteral("Ferrow")), folder);
    qputenv("HOME", previous);
}

TEST_F(ClientIdentityTest, TheStoredPasswordKeyIdentityIsASetting)
{
    installSetupHost(std::make_shared<SessionSetupHost>());
    const QString old = oldDeviceId();
    // The old identity is the machine's first usable MAC address, without the preference for plain
    // names.
    EXPECT_EQ(old, firstMacAddress(false));
    EXPECT_EQ(setupHost()->oldDeviceId(), old);

    // Built-in defaults, the same on every call.
    EXPECT_FALSE(deviceId().isEmpty());
    EXPECT_FALSE(sysUser().isEmpty());
    EXPECT_EQ(setupHost()->deviceId(), deviceId());
    EXPECT_EQ(setupHost()->sysUser(), sysUser());
    // This value is kept to be tried again once the identity has changed below.
    const QByteArray stored = PasswordEncrypt(QStringLiteral("pw-1"), true, true);
    EXPECT_EQ(PasswordDecrypt(stored, true, true), QStringLiteral("pw-1"));

    // A deployment's own identity: a value stored under the built-in one no
    // longer opens, and the configured texts are never logged.
    LogCapture log;
    useConfiguration(QStringLiteral("[General]\nManagedModeOnly=false\n[Setup Secrets]\nDeviceId = dev-site-42\n"
                                    "SysUser = site-user-7\n"));
    EXPECT_EQ(deviceId(), QStringLiteral("dev-site-42"));
    EXPECT_EQ(sysUser(), QStringLiteral("site-user-7"));
    EXPECT_EQ(setupHost()->deviceId(), QStringLiteral("dev-site-42"));
    // Under another identity the value decrypts to an empty string, not to garbled text.
    EXPECT_EQ(PasswordDecrypt(stored, true, true), QString());
    const QByteArray mine = PasswordEncrypt(QStringLiteral("pw-2"), true, true);
    EXPECT_EQ(PasswordDecrypt(mine, true, true), QStringLiteral("pw-2"));
    EXPECT_FALSE(log.all().contains(QLatin1String("dev-site-42")));
    EXPECT_FALSE(log.all().contains(QLatin1String("site-user-7")));
    // The setup host is shared by the process, so it is removed here to keep later tests from
    // finding this one.
    installSetupHost(nullptr);
}

} // namespace
