#pragma once

// The fixture the picture tests against xrdp on loopback share: a browser
// session whose every frame goes to a model browser, every packet
// acknowledged at once, served until a condition, until it is quiet, or
// while a step of the peer script runs.

#include "SessionTestSupport.h"

#include "BrowserPackets.h"
#include "ModelBrowser.h"
#include "harness/EventLoopWait.h"
#include "harness/HarnessStep.h"
#include "session/SessionStateMachine.h"

#include <QElapsedTimer>
#include <QMap>
#include <QSize>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>
#include <string>
#include <vector>

class PeerPictureTest : public SessionTest {
protected:
    explicit PeerPictureTest(const QSize& desktop) : m_model(desktop) {}

    // Serves the connection and hands everything the browser was sent to
    // the model browser, until `done` or the bound.
    bool spin(const std::function<bool()>& done, int boundMs)
    {
        return portavo::test::spinUntil(done, boundMs, 20, [this] { deliver(); });
    }
    void deliver()
    {
        if (!browser)
            return;
        const QList<sessiontest::SentFrame> frames = socketLog->written;
        socketLog->written.clear();
        for (const sessiontest::SentFrame& frame : frames) {
            m_model.receive(frame.binary, frame.bytes);
            m_bytes += frame.bytes.size();
            if (frame.binary)
                continue;
            ++m_messages;
            browserpackets::acknowledge(*browser, frame.bytes);
        }
    }
    // Serves the connection until nothing has reached the browser for
    // `quietMs`.
    void settle(int quietMs = 1500, int boundMs = 30000)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < boundMs && !machine().isCancelled()) {
            const int before = m_messages;
            spin([] { return false; }, quietMs);
            if (m_messages == before)
                return;
        }
    }
    // A step of the peer script while the connection is served.
    bool step(const std::vector<std::string>& args, std::string* output)
    {
        portavo::test::HarnessStep child(HARNESS_SCRIPT, args, m_files.filePath(QStringLiteral("step.log")));
        spin([&] { return child.finished(); }, 60000);
        *output = child.output();
        return child.finished() && child.succeeded();
    }

    // Counts by name, as " name count" each.
    static std::string countsText(const QMap<QString, int>& counts)
    {
        std::string text;
        for (auto it = counts.begin(); it != counts.end(); ++it)
            text += " " + it.key().toStdString() + " " + std::to_string(it.value());
        return text;
    }

    std::string report()
    {
        deliver();
        return QString::fromUtf8(texts().join('\n')).toStdString();
    }

    model_browser::ModelBrowser m_model;
    QTimer m_tick;
    // The text messages the browser was sent, and all the bytes.
    int m_messages = 0;
    qint64 m_bytes = 0;
    QTemporaryDir m_files;
};
