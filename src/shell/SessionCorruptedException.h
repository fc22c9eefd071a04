#pragma once

#include <QString>

// Thrown where a session's state is found inconsistent. It derives from no
// standard exception on purpose: a handler for std::exception must not take
// it for an ordinary failure; the places that end a session catch it by name.
class SessionCorruptedException {
public:
    explicit SessionCorruptedException(const QString& message) : m_message(message) {}
    const QString& message() const { return m_message; }

private:
    QString m_message;
};
