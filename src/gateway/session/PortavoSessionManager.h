/*
 * Stateless entry points that take the session as a shared pointer by value, which keeps it alive
 * for the length of each call even if another owner lets go meanwhile.
 */
#pragma once

#include <memory>

class PortavoSession;

// Entry points of the connection code that take the session by pointer.
class PortavoSessionManager {
public:
    static void OnClientData(std::shared_ptr<PortavoSession> session, const void* data, unsigned long length,
                             bool binary);
    static void CloseClient(std::shared_ptr<PortavoSession> session, const char* reason);
    // Deletes nothing: the session lives until its last shared owner lets go, and this parameter
    // is just one owner during the call.
    static void DeletePortavoSession(std::shared_ptr<PortavoSession>) {}
    static void OnKeepAlive(std::shared_ptr<PortavoSession> session);
    static void OnRdpServerLost(std::shared_ptr<PortavoSession> session);
    static void UserMessage(std::shared_ptr<PortavoSession> session, const char* text, bool error);
    static void OnAudioTraining(std::shared_ptr<PortavoSession> session, unsigned short timestamp,
                                unsigned short packSize);
    static void OnAudioPlay(std::shared_ptr<PortavoSession> session, unsigned short timestamp,
                            unsigned char blockNo);
};
