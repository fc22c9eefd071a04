/*
 * Turns a decoded browser instruction into a call on the session's RdpApi: the channel's first
 * letter picks the group, the name picks the operation, and the arguments are converted by
 * position. The browser-side Send operations all end in refuse(), which throws.
 */
#include "gateway/session/SessionEndpoint.h"

#include "gateway/instructions/JsonReader.h"
#include "gateway/session/PortavoSession.h"

namespace {

// A missing argument becomes an invalid QVariant, which converts to 0 or an empty string, so a
// short list does not read past its end.
QVariant argument(const QList<QVariant>& args, int index)
{
    return index < args.size() ? args.at(index) : QVariant();
}

} // namespace

void SessionEndpoint::refuse(const char* operation)
{
    const QByteArray text =
        QByteArray("should not get to NB_instructions_server::") + operation + " on the server side";
    CrvJson::ThrowException(text.constData());
}

bool SessionEndpoint::ExecuteInstruction(const QString& channel, const QString& name, const QList<QVariant>& args)
{
    // Holding the shared pointer keeps the api alive until the call below has returned.
    std::shared_ptr<RdpApi> api = m_session->rdpApi();
    if (!api || channel.isEmpty())
        return false;
    const QChar letter = channel.at(0);
    if (letter == QLatin1Char('p')) {
        if (name == QLatin1String("h")) {
            api->protocol.OnHello(argument(args, 0).toString(), argument(args, 1).toUInt(),
                                  argument(args, 2).toUInt(), argument(args, 3).toUInt(), argument(args, 4).toUInt(),
                                  argument(args, 5).toString(), argument(args, 6).toInt(),
                                  argument(args, 7).toInt(), argument(args, 8).toString());
        } else if (name == QLatin1String("k")) {
            api->protocol.OnKeepAlive1();
        } else if (name == QLatin1String("g")) {
            api->protocol.OnGoodbye(argument(args, 0).toString());
        }
    } else if (letter == QLatin1Char('c')) {
        if (name == QLatin1String("s")) {
            api->control.OnPacketSize(argument(args, 0).toUInt(), argument(args, 1).toUInt(),
                                      argument(args, 2).toUInt(), argument(args, 3).toULongLong());
        } else if (name == QLatin1String("c")) {
            api->control.OnConfig(argument(args, 0).toString().toUtf8());
        }
    }
    // Handled and ignored instructions both give false, so the result does not tell them apart.
    return false;
}
