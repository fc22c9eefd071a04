#pragma once

// The contracts of the RDP core toward the virtual channels, one header
// each; this header gathers them for those who include them all.

#include "rdp/core/ChannelDef.h"
#include "rdp/core/IRdpChannels.h"
#include "rdp/core/IRdpClipboardChannel.h"
#include "rdp/core/IRdpDisplayControl.h"
#include "rdp/core/IRdpLogonEvents.h"
#include "rdp/core/IRdpSoundChannel.h"
#include "rdp/core/IRdpTouchInput.h"
