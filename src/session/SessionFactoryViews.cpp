/*
 * Builds three views of a session, so that their receivers work with pointers and functions
 * instead of the session class. Some members are fixed when the view is built; others are
 * functions that look the value up at each call and so follow later changes. In the seamless and
 * channel views these functions lock a weak pointer first and answer empty, or do nothing, once
 * the session is gone. The surface view's functions hold a plain reference and need a living
 * session.
 */
#include "session/SessionFactoryViews.h"

#include "gateway/session/RdpApi.h"
#include "session/RdpSession.h"

namespace {

// A pointer to one of the session's owners that shares the session's life.
template <typename Owner>
std::shared_ptr<Owner> sharingSession(const std::shared_ptr<RdpSession>& session, Owner* owner)
{
    // The aliasing constructor points at owner but counts references on the session, so no second
    // count tries to delete a member, and a weak pointer made from the result expires with the
    // session.
    return session && owner ? std::shared_ptr<Owner>(session, owner) : nullptr;
}

// One family of the browser session's RdpApi object, reached through the
// session for one use: null once either is gone.
template <typename Family>
std::function<std::shared_ptr<Family>()> familyThroughSession(std::weak_ptr<RdpSession> session,
                                                              Family RdpApi::*member)
{
    return [session, member]() -> std::shared_ptr<Family> {
        const std::shared_ptr<RdpSession> s = session.lock();
        // The api is read from the session at call time, so a function made earlier returns the
        // family of the api the session has now.
        return s ? rdpApiFamily(s->browser().api.lock(), member) : nullptr;
    };
}

// An answer of the session for one use; the empty answer once it is gone.
template <typename Answer, typename Ask>
std::function<Answer()> askSession(std::weak_ptr<RdpSession> session, Ask ask)
{
    return [session, ask]() -> Answer {
        const std::shared_ptr<RdpSession> s = session.lock();
        // Answer() is 0 for an int and false for a bool, so a caller cannot tell a session that is
        // gone from one that holds such a value.
        return s ? Answer(ask(*s)) : Answer();
    };
}

// A call of the session for one use; nothing once it is gone.
template <typename Argument, typename Tell>
std::function<void(Argument)> tellSession(std::weak_ptr<RdpSession> session, Tell tell)
{
    return [session, tell](Argument argument) {
        if (const std::shared_ptr<RdpSession> s = session.lock())
            tell(*s, argument);
    };
}

} // namespace

SessionSurfaceView sessionSurfaceView(RdpSession& session, const std::shared_ptr<RdpSession>& self)
{
    SessionSurfaceView view;
    view.session = self;
    view.thread = session.thread();
    view.debugFlags = &session.debugFlags();
    view.browser = session.browser().display;
    const std::shared_ptr<RdpApi> api = session.browser().api.lock();
    // Looked up once: an api the session gets later does not reach this view.
    view.display = rdpApiFamily(api, &RdpApi::display);
    view.control = rdpApiFamily(api, &RdpApi::control);
    // The display lives inside the session and calls these only while it
    // holds the session.
    view.context = [&session] { return session.context(); };
    view.resizeWindow = [&session] { session.window().ui_resize_window(); };
    return view;
}

SessionSeamlessView sessionSeamlessView(const std::shared_ptr<RdpSession>& self)
{
    // Captured in place of self, which would let a stored function keep the session alive.
    const std::weak_ptr<RdpSession> weak = self;
    SessionSeamlessView view;
    view.session = self;
    view.corvanFerrowClient = askSession<QString>(weak, [](const RdpSession& s) { return s.hostFacts().CorvanFerrowClient(); });
    view.seamlessType = askSession<int>(weak, [](const RdpSession& s) { return s.record().seamlessType; });
    view.showWindow = askSession<QChar>(weak, [](const RdpSession& s) { return s.record().showWindow; });
    view.uploadAllowed = askSession<bool>(weak, [](const RdpSession& s) { return s.record().uploadAllowed; });
    view.downloadAllowed = askSession<bool>(weak, [](const RdpSession& s) { return s.record().downloadAllowed; });
    view.lvClient = askSession<bool>(weak, [](const RdpSession& s) { return s.record().setup.lvClient; });
    view.settings = askSession<std::shared_ptr<rdpSettings>>(weak, [](const RdpSession& s) { return s.settings(); });
    view.queryLvVar = tellSession<const QString&>(weak, [](RdpSession& s, const QString& name) { s.hostFacts().QueryLvVar(name); });
    view.reportRdpState =
        tellSession<const QString&>(weak, [](RdpSession& s, const QString& state) { s.reports().ReportRdpState(state); });
    view.enableRemoteDesktopResize =
        tellSession<bool>(weak, [](RdpSession& s, bool enable) { s.record().remoteResizeEnabled = enable; });
    view.rdpError = tellSession<const QString&>(weak, [](RdpSession& s, const QString& text) { s.rdp_error(text); });
    // The calls below dereference self before sharingSession can test it for null, so a null self
    // skips them and leaves these members at their defaults.
    if (self) {
        view.channelRelay = sharingSession(self, &self->channelRelay());
        view.browser = self->browser().life;
        view.client = self->browser().client;
        view.connection = self->browser().connection;
        const std::shared_ptr<RdpApi> api = self->browser().api.lock();
        view.display = rdpApiFamily(api, &RdpApi::display);
        view.control = rdpApiFamily(api, &RdpApi::control);
    }
    return view;
}

SessionChannelsView sessionChannelsView(const std::shared_ptr<RdpSession>& self)
{
    const std::weak_ptr<RdpSession> weak = self;
    SessionChannelsView view;
    view.protocol = familyThroughSession(weak, &RdpApi::protocol);
    view.audio = familyThroughSession(weak, &RdpApi::audio);
    view.clipboard = familyThroughSession(weak, &RdpApi::clipboard);
    // Both the session and its connection are locked per call; the answer is null when either is
    // gone.
    view.connection = askSession<std::shared_ptr<IBrowserConnection>>(
        weak, [](const RdpSession& s) { return s.browser().connection.lock(); });
    if (self) {
        view.debugFlags = sharingSession(self, &self->debugFlags());
        view.channelRelay = sharingSession(self, &self->channelRelay());
        view.logon = self->rdpLogonEventsAdapter();
        // Shares the session's life, not the protocol object's, so it holds only while the session
        // keeps this same object; a session without one gives null.
        view.seamless = sharingSession(self, self->velisseProtocol().get());
    }
    return view;
}
