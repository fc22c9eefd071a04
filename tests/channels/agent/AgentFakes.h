/*
 * Plays the session side of the agent protocol for tests. The protocol's questions are answered
 * from plain fields that a test may change at any time, and what it does in return lands in three
 * lists: writes, calls and logs. Order holds within each list but not between them. lockOf hands
 * the protocol a weak view of the session, so a test can end the session by dropping its own
 * pointer.
 */
#pragma once

// A recording session for the agent protocol: every channel write, session
// call and browser call is kept in order.

#include "channels/agent/IAgentSession.h"

#include <QByteArray>
#include <QStringList>

#include <memory>
#include <vector>

struct FakeAgentSession final : IAgentSession {
    // ---- answers
    QString client = QStringLiteral("Corvan Portavo");
    // Minus one stands for a type that is not given; the server hello carries it as 4294967295.
    int seamless = -1;
    QChar showWindow = QLatin1Char('+');
    // Null by default, which is the case of no drag character.
    QChar windowDrag;
    bool upload = true;
    bool download = true;
    int trace = 0;
    bool lvClient = false;
    bool hasContext = true;
    AgentConnectionSettings settings;
    bool hasChannel = true;
    bool browser = true;
    bool wantsCaret = false;

    // ---- records
    std::vector<QByteArray> writes;  // each channel write, bytes as sent
    QStringList calls;               // session and browser calls, in order
    QStringList logs;

    QString CorvanFerrowClient() const override { return client; }
    int seamlessType() const override { return seamless; }
    QChar showWindowCharacter() const override { return showWindow; }
    QChar windowDragCharacter() const override { return windowDrag; }
    bool uploadAllowed() const override { return upload; }
    bool downloadAllowed() const override { return download; }
    int fileTransferTrace() const override { return trace; }
    bool is_lv_client() const override { return lvClient; }
    bool connectionSettings(AgentConnectionSettings& out) const override
    {
        // Without a context the caller's struct is left untouched and false is returned.
        if (hasContext)
            out = settings;
        return hasContext;
    }
    bool sendOnAgentChannel(const char* data, unsigned int length) override
    {
        // A refused write leaves no record, so writes holds what really went out.
        if (!hasChannel)
            return false;
        // Copies by length, so a NUL inside or at the end of a write is kept.
        writes.emplace_back(data, int(length));
        return true;
    }
    void QueryLvVar(const QString& name) override { calls << QStringLiteral("QueryLvVar ") + name; }
    void ReportRdpState(const QString& state) override { calls << QStringLiteral("state ") + state; }
    void enableRemoteDesktopResize(bool enable) override
    {
        calls << (enable ? QStringLiteral("resize on") : QStringLiteral("resize off"));
    }
    void rdp_error(const QString& text) override { calls << QStringLiteral("rdp_error ") + text; }
    bool browserSessionAlive() const override { return browser; }
    bool browserWantsCaret() const override { return wantsCaret; }
    bool CaretPos(unsigned int id, const QRect& r) override
    {
        // Recorded even when the browser is gone, unlike the calls that go through record().
        // QRect's right and bottom are inclusive: position 10,20 with size 30 by 40 reads
        // 10,20,39,59.
        calls << QStringLiteral("caret %1 %2,%3,%4,%5").arg(id).arg(r.left()).arg(r.top()).arg(r.right()).arg(r.bottom());
        return browser;
    }
    bool RedirectUrl(const QString& url) override { return record(QStringLiteral("url ") + url); }
    bool DisableUpload() override { return record(QStringLiteral("DisableUpload")); }
    bool DisableDownload() override { return record(QStringLiteral("DisableDownload")); }
    bool doResizeDesktop() override { return record(QStringLiteral("doResizeDesktop")); }
    bool DoWriteToLog(const QString& text) override
    {
        logs << text;
        return browser;
    }

    // With the browser gone the call fails and leaves no entry, so a test can tell a refused call
    // from a made one.
    bool record(const QString& call)
    {
        if (browser)
            calls << call;
        return browser;
    }
};

// The lock a protocol gets: the session while the test holds it.
inline AgentSessionLock lockOf(const std::shared_ptr<FakeAgentSession>& session)
{
    // The closure must not hold a shared_ptr, or the session would outlive the test's reset().
    std::weak_ptr<FakeAgentSession> weak = session;
    return [weak]() -> std::shared_ptr<IAgentSession> { return weak.lock(); };
}
