/*
 * Carries one lexical JSON token: its kind, plus the text of a string or the value of a number.
 */
#pragma once

#include <QString>
#include <QVariant>

namespace CrvJson {

class JsonToken {
public:
    // The numbers index TokenName's table, and CloseCurly is its upper bound, so a new kind needs
    // changes there too.
    enum JsonTokenType {
        Invalid = 0,
        Eof = 1,
        Null = 2,
        True = 3,
        False = 4,
        Number = 5,
        Comma = 6,
        String = 7,
        Colon = 8,
        OpenSquare = 9,
        CloseSquare = 10,
        OpenCurly = 11,
        CloseCurly = 12,
    };

    static const char* TokenName(JsonTokenType type);

    JsonTokenType type = Invalid;
    QString text;       // String tokens
    double value = 0.0; // Number tokens
};

} // namespace CrvJson
