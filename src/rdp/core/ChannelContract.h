#pragma once

// The contracts of the RDP core toward the virtual channels, one header
// each; this header gathers them for those who include them all.

#include "rdp/core/ChannelDef.h"
#include "rdp/core/ChannelManagerContract.h"
#include "rdp/core/ClipboardChannelContract.h"
#include "rdp/core/DisplayControlContract.h"
#include "rdp/core/LogonEventsContract.h"
#include "rdp/core/SoundChannelContract.h"
#include "rdp/core/TouchInputContract.h"
