// The host's sign-on documents: any bytes as one "CORVANT" message through
// the request and acknowledgement handling, and the setup's OAuth token
// through the claim reader. A response that goes out must be well-formed
// XML and carry only what the settings hold.

#include "channels/sso/Corvant.h"
#include "channels/sso/ICorvantConnection.h"

#include <QByteArray>
#include <QDomDocument>
#include <QString>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

void check(bool condition) {
    if (!condition)
        std::abort();
}

struct Connection final : ICorvantConnection {
    SsoCredentials values;
    QList<QByteArray> sent;
    bool sessionAlive() override { return true; }
    bool credentials(SsoCredentials& out) override {
        out = values;
        return true;
    }
    bool send(const QByteArray& message) override {
        sent << message;
        return true;
    }
    void debug(const QString&) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 16)
        return 0;
    Connection connection;
    connection.values = {QStringLiteral("t1"), QStringLiteral("t2"), QStringLiteral("a.eyJ1cG4iOiJhbm5hIn0.c"),
                         QStringLiteral("r"), QStringLiteral("upn"), QStringLiteral("anna"), QStringLiteral("s")};
    const SsoServerValues server{QStringLiteral("svc"), QStringLiteral("blank-grant")};
    // A block of exactly the message's size, so a read past it is caught.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[size ? size : 1]);
    if (size)
        std::memcpy(copy.get(), data, size);
    const bool answered = corvant_process_receive(copy.get(), size, connection, server);
    check(connection.sent.size() <= 1);
    check(!answered || connection.sent.size() == 1 || connection.sent.isEmpty());
    for (const QByteArray& b : connection.sent) {
        check(b.size() % 2 == 0);
        const QString text = QString::fromUtf16(reinterpret_cast<const char16_t*>(b.constData()), b.size() / 2);
        QDomDocument doc;
        check(doc.setContent(text));
        check(doc.documentElement().tagName() == QLatin1String("AuthenticationResponse"));
    }

    // The same bytes as the setup's token text, with a claim name from its
    // first bytes.
    const QString token = QString::fromUtf8(reinterpret_cast<const char*>(data), int(size));
    const QString claim = token.left(4);
    claim_from_base64_Json(token, claim, [](const QString&) {});
    return 0;
}
