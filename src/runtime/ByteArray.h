#pragma once

#include <QByteArray>

// The byte-array value type in which PDU payloads pass between the layers.
// It is a QByteArray under its own name: same contents, implicit sharing, and
// free conversion either way.
using ByteArray = QByteArray;
