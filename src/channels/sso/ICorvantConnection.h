#pragma once

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>

// The connection settings the answer reads ("sso-kerberos-t1" … "sso-saml-t2").
struct SsoCredentials {
    QString kerberosServiceTicket;  // sso-kerberos-t1
    QString kerberosTgt;            // sso-kerberos-t2
    QString oauthToken;             // sso-oauth-t1
    QString oauthRefreshToken;      // sso-oauth-t2
    QString oauthUsernameClaim;     // sso-oauth-username-claim
    QString samlUsername;           // sso-saml-t1
    QString samlAssertion;          // sso-saml-t2
};

// What answering one message needs of the connection; the plugin
// implements it over its channel manager, tests and fuzzing over fakes.
class ICorvantConnection {
public:
    virtual ~ICorvantConnection() = default;
    // Locks the session; false when it is gone.
    virtual bool sessionAlive() = 0;
    // The connection settings as they are now; false when they are gone.
    virtual bool credentials(SsoCredentials& out) = 0;
    // Sends one message on the channel; false when the send failed.
    virtual bool send(const QByteArray& message) = 0;
    // One line of the channel's log, already formed ("SSO-DEBUG: …").
    virtual void debug(const QString& line) = 0;
};
