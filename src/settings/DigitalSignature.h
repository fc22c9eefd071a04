#pragma once

// The signature and expiry of a session's setup data. The issuing party signs
// user, host and application with an expiry time, so that the server runs
// only sessions that were issued for it and not edited by the browser.
//
// Signature = MD5(UTF-8(user + server + application + expiry) + salt), as 32
// hex digits; the salt is a shared setting (SetupSecrets.h).

#include <QByteArray>
#include <QDateTime>
#include <QString>

class DigitalSignature {
public:
    // From the setup keys "expiration time:s:", "digital signature:s:" and
    // "digital signature version:s:" (or the matching client options).
    QString expirationTime;
    QString signature;
    QString version; // only tested for presence
    // Set by Calculate: true when the data is accepted.
    bool result = false;
    // Filled by the client option parser from the arguments built from the setup.
    QString signedUser;
    QString signedServer;
    QString signedApplication;
    // Kept for the connection; it does not affect the expiry: a cookie is
    // not signed, so anyone could add one. Only a reconnect of a session
    // this server holds may skip the expiry (see check()).
    QString autoReconnectCookie;

    // Marks the connection as one that this server was redirected to by the
    // RDP host (the state machine's redirect), whose data the first
    // connection already checked. Never set from the setup text or the
    // client arguments: those come from the browser.
    void setServerRedirected(bool redirected) { m_redirected = redirected; }
    bool serverRedirected() const { return m_redirected; }

    // Both the signature and the version are present.
    bool Exists() const;
    // The expiry lies before now (UTC). An empty expiry never expires; one
    // that cannot be read counts as expired.
    bool Expired() const;
    bool Expired(const QDateTime& nowUtc) const;
    // user + server + application + expiry.
    QString signedText() const;
    // MD5 of the UTF-8 text followed by the salt (16 bytes).
    QByteArray Sign(const QString& text) const;
    // Sets result.
    void Calculate();

    // What the session does with the data (managed mode from "General" /
    // "ManagedModeOnly"; reconnecting from the session's own state machine).
    enum class Verdict { Accepted, Expired, Invalid, ManagedModeUnsigned };
    // Runs Calculate when the data is signed, so result is up to date.
    Verdict check(bool managedModeOnly, bool reconnecting);
    Verdict check(bool managedModeOnly, bool reconnecting, const QDateTime& nowUtc);
    // The user text with which a session of that verdict is closed; empty
    // for Accepted.
    static QString closeReason(Verdict verdict);

private:
    bool m_redirected = false;
};
