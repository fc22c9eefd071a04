#pragma once

#include <QChar>
#include <QString>

// The seamless-window agent inside the remote session. Every request is
// held back by the agent protocol until the agent has said hello.
class ISeamlessAgent {
public:
    virtual ~ISeamlessAgent() = default;
    virtual void OpenUrls(const QString& urls) = 0;
    virtual void StartApp(const QString& program, const QString& arguments, const QString& workingDirectory,
                          const QChar& showWindow, const QString& requester) = 0;
    // The agent message "<FileTransfer>" with this command line.
    virtual void FileTransfer(const QString& commandLine) = 0;
};
