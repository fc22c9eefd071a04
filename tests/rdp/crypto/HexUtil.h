/*
 * Turns bytes into lowercase hex and back for comparison, and exposes QByteArray storage as
 * uint8_t pointers without copying.
 */
#pragma once

#include <QByteArray>

#include <cstdint>
#include <vector>

// Hex helpers for known-answer tables: spaces in the text are ignored.
inline QByteArray hexBytes(const char* text) {
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

inline QByteArray toHex(const QByteArray& bytes) {
    return bytes.toHex();
}

inline QByteArray toHex(const uint8_t* data, int length) {
    return QByteArray(reinterpret_cast<const char*>(data), length).toHex();
}

inline const uint8_t* u8(const QByteArray& bytes) {
    return reinterpret_cast<const uint8_t*>(bytes.constData());
}

inline uint8_t* u8(QByteArray& bytes) {
    // data() detaches a shared array first, so in-place writes leave its copies unchanged;
    // resizing the array invalidates the pointer.
    return reinterpret_cast<uint8_t*>(bytes.data());
}
