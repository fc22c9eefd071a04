#pragma once

// For the client-option tests: the shared session double that is both the
// protocol core's session (so that a real RDP context and settings record
// can be built over it) and the settings' session, and the base fixture.

#include "SettingsFakes.h"
#include "SettingsTestSupport.h"

#include "rdp/core/Context.h"
#include "rdp/core/Rdp.h"
#include "rdp/core/Redirection.h"
#include "rdp/settings/Settings.h"
#include "settings/ClientArgumentParser.h"
#include "settings/ClientOptionEffects.h"
#include "settings/ClientOptions.h"
#include "settings/PostFilter.h"
#include "settings/RdpSetup.h"

#include <QStringList>
#include <QVector>

#include <memory>

using OptionsSession = FakeSettingsSession;

// Base fixture: a configuration and a session with its settings.
class ClientOptionsTest : public SettingsTest {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        session = std::make_shared<OptionsSession>();
        settings = session->makeSettings();
        ASSERT_TRUE(settings);
    }
    void TearDown() override {
        settings.reset();
        session.reset();
        SettingsTest::TearDown();
    }

    // Parses "portavo" + the arguments and applies them.
    int parse(const QStringList& arguments) {
        QStringList list{QStringLiteral("portavo")};
        list << arguments;
        return rdpc_client_parse_and_apply_options(list, settings, session->clientSession(), table);
    }

    std::shared_ptr<OptionsSession> session;
    std::shared_ptr<rdpSettings> settings;
    QVector<COMMAND_LINE_ARGUMENT> table;
};
