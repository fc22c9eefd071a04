#pragma once

#include <QString>

// A value word: its length and text.
struct RdpCmdLineWord {
    int length;
    QString text;
    operator const QString&() const { return text; }
};
