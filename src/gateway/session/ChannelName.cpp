/*
 * Hands out one shared name pair per channel, made on the first call and kept until the program
 * ends, so callers may hold the reference.
 */
#include "gateway/session/ChannelName.h"

const ChannelName& ChannelName::protocol()
{
    // C++ initialises a local static once, even when threads race here.
    static const ChannelName name("protocol", "P");
    return name;
}

const ChannelName& ChannelName::control()
{
    static const ChannelName name("control", "C");
    return name;
}

const ChannelName& ChannelName::display()
{
    static const ChannelName name("display", "D");
    return name;
}

const ChannelName& ChannelName::audio()
{
    static const ChannelName name("audio", "A");
    return name;
}

const ChannelName& ChannelName::clipboard()
{
    static const ChannelName name("clipboard", "B");
    return name;
}
