#pragma once

// The browser's text frames are JSON; this small reader turns one byte range
// into one QVariant tree (objects as QVariantHash, arrays as QVariantList,
// strings as QString, every number as a double, null as the invalid QVariant).
// Numbers follow the JSON grammar exactly; one too large for a double is an
// error.
// Errors are thrown through ThrowException, which logs the message at debug
// level and throws a plain std::exception.

#include "gateway/instructions/JsonException.h"
#include "gateway/instructions/JsonLexer.h"
#include "gateway/instructions/JsonParser.h"
#include "gateway/instructions/JsonToken.h"
