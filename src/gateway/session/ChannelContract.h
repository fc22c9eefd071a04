#pragma once

// What the browser session needs of the virtual channels layer above the
// gateway: the browser-facing part of the seamless-window agent protocol
// (ISeamlessAgent), reached through the RDP side, and the sound coders
// (ISoundCoding) for the host's sound and the browser's microphone, which
// the server hands every session in its SessionServices. The channels layer
// implements them; without sound coders a session uses the unconnected ones
// (gateway/session/Unconnected.h), which make nothing and convert nothing.
//
// All samples are signed 16-bit little-endian, interleaved by channel. Opus
// sound travels as length-prefixed packets: per packet its length as 4 bytes
// little-endian, then the packet.

#include "gateway/session/IOpusSoundDecoder.h"
#include "gateway/session/IOpusSoundEncoder.h"
#include "gateway/session/ISeamlessAgent.h"
#include "gateway/session/ISoundCoding.h"
