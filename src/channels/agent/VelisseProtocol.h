#pragma once

// The server's side of the seamless-window agent protocol: an agent program
// inside the remote Windows session writes lines on "ZODAZOR", the server
// writes lines on "RIRUZAD" (each line made of fields, see
// channels/seamless/AsciiStream.h). One object per browser session, for the
// session's whole life across reconnects and redirects. Requests made before
// the agent has said hello wait in a pending queue (AgentRequestQueue); the
// agent's hello releases it and from then on requests are written at once.
// The client's monitor layout is kept in a ClientMonitorLayout.
//
// It plays two contracts: the browser gateway's requests (ISeamlessAgent)
// and the session's (ISessionSeamless), which also carries the messages of
// the agent's channel to it.
//
// Everything runs on the browser session's connection thread.

#include "channels/agent/IAgentSession.h"
#include "channels/agent/AgentRequestQueue.h"
#include "channels/agent/ClientMonitorLayout.h"
#include "channels/seamless/AsciiInStream.h"
#include "channels/seamless/AsciiOutStream.h"
#include "gateway/session/ChannelContract.h"
#include "runtime/WarningEpisode.h"
#include "session/ChannelContract.h"

#include <QByteArray>
#include <QChar>
#include <QRect>
#include <QString>

#include <cstdint>
#include <vector>

struct wStreamView;

// Category of an agent error line; only 0 ends the session.
enum ERROR_CATEGORY : unsigned int {
    ERROR_CATEGORY_FATAL = 0,
};

// The longest URL the agent may have the browser open.
constexpr int kAgentUrlMaxLength = 2048;

class VelisseProtocol final : public ISeamlessAgent, public ISessionSeamless {
public:
    explicit VelisseProtocol(AgentSessionLock session);
    ~VelisseProtocol() override;
    VelisseProtocol(const VelisseProtocol&) = delete;
    VelisseProtocol& operator=(const VelisseProtocol&) = delete;

    // One complete message of "ZODAZOR", from the view's position to its
    // end: split into lines at NUL, LF and CR, each non-empty line handled.
    void ProcessChannelData(wStreamView* s) override;

    // ---- requests of the browser gateway and the session (queued until
    // the agent's hello)
    void StartApp(const QString& program, const QString& arguments, const QString& workingDirectory,
                  const QChar& showWindow, const QString& title) override;
    void StartFileAssoc(const QString& program, const QString& commandLine, const QString& title);
    void FileTransfer(const QString& commandLine) override;
    void OpenUrls(const QString& urls) override;
    void SetLocale(uint32_t localeId) override;
    // The client's monitor layout, stored only.
    void SaveScreenCount(int count) override;
    // Stores the rectangle (inclusive right and bottom) at index, which must
    // be below the count.
    void SaveClientMonitorMetrics(const QRect& rect, int index) override;

    // Answers a variable query at once ("v" line); 0.
    int SendLvVar(const QString& name, const QString& value) override;

    static unsigned int get_window_drag_value(const QChar& c);
    static unsigned int get_show_window_value(const QChar& c);
    // Whether the agent may have the browser open this URL: http, https and
    // mailto only, at most kAgentUrlMaxLength characters.
    static bool isAllowedAgentUrl(const QString& url);

    // ---- state, for the session and tests
    bool appsStarted() const { return m_requests.appsStarted(); }
    bool firstAppSent() const { return m_firstAppSent; }
    const QByteArray& pending() const { return m_requests.pending(); }
    const std::vector<tagRECT>& monitors() const { return m_monitors.monitors(); }

private:
    void pass_msg_from_ts(const QByteArray& line);
    void pt_seamless_process_line(const QByteArray& line);
    void OnAgentMessage(const CAsciiInStream& message);

    void OnSessionLock();
    void OnSessionUnlock();
    void OnStateMessage(CAsciiInStream& in);
    void OnRemoteCaretPos(CAsciiInStream& in);
    void OnErrorMessage(CAsciiInStream& in);
    void OnHelloMessage(CAsciiInStream& in);
    void OnQueryMessage(CAsciiInStream& in);
    void OnSetVariableMessage(CAsciiInStream& in);
    void OnExecuteMessage(CAsciiInStream& in);
    void process_tsagent_text_message(ERROR_CATEGORY category, unsigned int code, const QString& text);

    void SendHelloMessage();
    void RequireCaretPos();
    void SendClientMonitorMetrics() {}
    int getSeamlessType();
    void StartApps();

    AgentSessionLock m_session;
    bool m_firstAppSent = false;
    AgentRequestQueue m_requests;
    ClientMonitorLayout m_monitors;
    // The agent's URLs refused in a row: the first is logged, and the next
    // URL taken ends the run, so an agent that repeats a refused URL costs
    // one log line, not one a message.
    WarningEpisode m_refusedUrls;
};
