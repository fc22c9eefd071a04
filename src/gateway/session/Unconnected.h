#pragma once

// The one null behaviour of each contract the browser session declares:
// what a session without a host connection, a drawing surface or sound
// coders does. The real implementations live in the layers above and
// implement their contracts whole; a null object stands only where its
// layer is absent (each is final: nothing inherits its answers).

#include "gateway/session/ChannelContract.h"
#include "gateway/session/DisplayContract.h"
#include "gateway/session/SessionContract.h"
#include "gateway/session/UnconnectedDebugSwitches.h"
#include "gateway/session/UnconnectedFrameDetection.h"
#include "gateway/session/UnconnectedImageCompressor.h"
#include "gateway/session/UnconnectedLifecycle.h"
#include "gateway/session/UnconnectedRdpSide.h"
#include "gateway/session/UnconnectedSoundCoding.h"
#include "gateway/session/UnconnectedOutputPacing.h"
