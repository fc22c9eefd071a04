#pragma once

// What the static channel manager of a connection reaches of its RDP
// session, built by the session from its owners for each manager. Nothing
// here holds the session: every member shares its life (a weak pointer
// that expires with it) or locks it for one call.

#include <functional>
#include <memory>

class IBrowserConnection;
class IDebugSwitches;
class IRdpLogonEvents;
class ISessionSeamless;
class RdpApiAudio;
class RdpApiClipboard;
class RdpApiProtocol;
class SessionChannelRelay;

struct SessionChannelsView {
    // The families of the browser session's RdpApi object the channels send
    // into; each locks the session, then the object: null once either is
    // gone.
    std::function<std::shared_ptr<RdpApiProtocol>()> protocol;
    std::function<std::shared_ptr<RdpApiAudio>()> audio;
    std::function<std::shared_ptr<RdpApiClipboard>()> clipboard;
    // The browser session's connection (its log), locked through the
    // session in the same way.
    std::function<std::shared_ptr<IBrowserConnection>()> connection;
    // The session's owners, each sharing the session's life.
    std::weak_ptr<IDebugSwitches> debugFlags;
    std::weak_ptr<SessionChannelRelay> channelRelay;
    std::weak_ptr<IRdpLogonEvents> logon;
    // The seamless-window protocol; never null while the session lives.
    std::weak_ptr<ISessionSeamless> seamless;
};
