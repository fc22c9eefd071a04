/*
 * Gives a test its own temporary directory with a server.ini in it, and an ISetupHost whose
 * answers are plain public fields. SetUp installs the host and then writes an empty configuration;
 * a test adjusts `host` or calls useConfiguration again before running the code under test.
 * TearDown withdraws both, because they are reached through global functions and would otherwise
 * carry over into the next test.
 */
#pragma once

// Shared fixture of the settings tests: a private server configuration file,
// a fixed machine identity and a capture of every log message.

#include "ShellFakes.h"

#include "settings/ISetupHost.h"
#include "shell/ServerConfiguration.h"

#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

// Readable failure messages.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

class FakeSetupHost : public ISetupHost {
public:
    QString user = QStringLiteral("portavo-svc");
    QString device = QStringLiteral("DEVICE-CURRENT-7781");
    QString oldDevice = QStringLiteral("00:1A:2B:3C:4D:5E");
    bool mobile = false;
    bool generic = false;
    bool customer = false;

    QString sysUser() const override { return user; }
    QString deviceId() const override { return device; }
    QString oldDeviceId() const override { return oldDevice; }
    bool isMobile() const override { return mobile; }
    bool isGenericConfiguration() const override { return generic; }
    bool customerSetupActive() const override { return customer; }
};

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // The fixture keeps a pointer to the installed object, and its getters read the fields at
        // call time, so a test can change them after SetUp.
        host = std::make_shared<FakeSetupHost>();
        installSetupHost(host);
        useConfiguration(QString());
    }
    void TearDown() override
    {
        installSetupHost(nullptr);
        ServerConfiguration::Reset();
    }

    // Replaces the server configuration with this INI text.
    void useConfiguration(const QString& ini)
    {
        const QString path = m_dir.filePath(QStringLiteral("server.ini"));
        QFile file(path);
        // A failed ASSERT returns from this helper only; the calling test is marked failed but
        // runs on.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(ini.toUtf8());
        // Closing flushes the text to disk before the configuration is pointed at the file.
        file.close();
        ServerConfiguration::Reset();
        ServerConfiguration::SetFilename(path);
    }

    std::shared_ptr<FakeSetupHost> host;

private:
    QTemporaryDir m_dir;
};
