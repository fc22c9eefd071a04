#pragma once

// What the device redirection channel tells the session: the host's user
// logged on (MS-RDPEFS 2.2.2.5), on which the session reports the logon to
// the browser. The session implements it.
class IRdpLogonEvents {
public:
    virtual ~IRdpLogonEvents() = default;
    virtual void mark_logged_in() = 0;
};
