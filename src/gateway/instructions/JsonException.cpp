#include "gateway/instructions/JsonException.h"

#include <QDebug>

namespace CrvJson {

void ThrowException(const char* message)
{
    const JsonException logged(message);
    ThrowException(static_cast<const std::exception&>(logged));
}

void ThrowException(const std::exception&)
{
    throw std::exception();
}

JsonException::JsonException(const char* message)
{
    qDebug() << "CrvJson::JsonException::JsonException(const char*)" << message;
}

void JsonException::Assert(bool condition, const char* message)
{
    if (!condition)
        ThrowException(message);
}

// The position and the token are accepted for the callers' convenience; the
// message does not report them.
void JsonException::Assert(bool condition, const char* message, const char*)
{
    Assert(condition, message);
}

void JsonException::Assert(bool condition, const char* message, const JsonToken&)
{
    Assert(condition, message);
}

} // namespace CrvJson
