/*
 * Turns a token kind into readable text by using the enum's number as an index into a fixed table.
 */
#include "gateway/instructions/JsonToken.h"

namespace CrvJson {

const char* JsonToken::TokenName(JsonTokenType type)
{
    // The order must match JsonTokenType: index 7 is "String".
    static const char* const names[] = {"Invalid",   "Eof",         "Null",       "True",      "False",
                                        "Number",    "Comma",       "String",     "Colon",     "OpenSquare",
                                        "CloseSquare", "OpenCurly", "CloseCurly"};
    const int index = int(type);
    // A number cast from outside the enum, such as 13, ends here.
    if (index < 0 || index > CloseCurly)
        return "Illegal Token Value";
    return names[index];
}

} // namespace CrvJson
