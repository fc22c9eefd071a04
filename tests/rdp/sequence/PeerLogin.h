#pragma once

// The peer's login on a connection's settings, for the tests that run the
// connection sequence against xrdp: its port, the desktop user and
// password, and the backend (the domain names the xrdp.ini section).

#include "harness/PeerConnection.h"
#include "rdp/settings/Settings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

// The peer's port, with its user, password and backend set on `settings`;
// empty, with a test failure, when the peer or its user is missing.
inline std::optional<std::uint16_t> usePeerLogin(rdpSettings& settings)
{
    std::string error;
    const auto port = portavo::test::peerPort(&error);
    const auto user = portavo::test::peerSetting("user", &error);
    const auto password = portavo::test::peerSetting("password", &error);
    if (!port || !user || !password) {
        ADD_FAILURE() << "peer settings: " << error;
        return std::nullopt;
    }
    settings.ServerPort = *port;
    settings.Username = QString::fromStdString(*user);
    settings.Password = QString::fromStdString(*password);
    settings.Domain = QString::fromStdString(portavo::test::peerSetting("backend").value_or("Xorg"));
    return port;
}
