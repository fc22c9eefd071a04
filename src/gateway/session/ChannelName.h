/*
 * Pairs the two names of a channel and offers five ready-made channels as shared constants.
 */
#pragma once

// The long and the short name of a channel.
class ChannelName {
public:
    ChannelName(const char* longName, const char* shortName) : m_long(longName), m_short(shortName) {}
    const char* longName() const { return m_long; }
    const char* shortName() const { return m_short; }

    static const ChannelName& protocol();
    static const ChannelName& control();
    static const ChannelName& display();
    static const ChannelName& audio();
    static const ChannelName& clipboard();

private:
    // Only the pointers are kept, so the strings must outlive the object, as literals do.
    const char* m_long;
    const char* m_short;
};
