#pragma once

// What the order tests of the update dispatcher share: the published
// samples (vectors/, UPDATE_VECTORS_DIR) and orders fed to a connection.

#include "UpdateTestSupport.h"
#include "harness/HexFile.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace update_test {

// The bytes of a sample file ('#' lines describe them).
inline QByteArray hexFile(const std::string& path)
{
    const std::vector<uint8_t> bytes = portavo::test::hexFileBytes(path);
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), int(bytes.size()));
}

// A published sample of vectors/, by name.
inline QByteArray sample(const std::string& name)
{
    return hexFile(std::string(UPDATE_VECTORS_DIR) + "/" + name + ".hex");
}

// Orders through the dispatcher: whether they were taken, and the bytes
// left after them.
struct Fed {
    bool ok;
    size_t left;
};

inline Fed feedOrders(Connection& c, const QByteArray& orders, int count = 1)
{
    size_t left = 0;
    const bool ok = c.feed(orders, [&](wStreamView* s) {
        const bool result = c.update->update_recv_orders(s, count);
        left = Stream_Left(s);
        return result;
    });
    return {ok, left};
}

// Whether the dispatcher took the orders.
inline bool orders(Connection& c, const QByteArray& bytes, int count = 1)
{
    return c.feed(bytes, [&](wStreamView* s) { return c.update->update_recv_orders(s, count); });
}

// An alternate secondary order: its type in the control byte, then its body.
inline QByteArray altsec(uint8_t type, const QByteArray& body)
{
    return QByteArray(1, char(type << 2 | 0x02)) + body;
}

} // namespace update_test
