#pragma once

// What the browser session needs of the display layer above the gateway:
// the session's debug and tuning switches (DebugSwitches), the frame
// detector (FrameDetection), the drawing surface as the debug commands use
// it (DrawingSurface) and the flow control of the browser stream
// (OutputPacing), with the packet record the gateway hands the flow control
// (PacketCreationInfo), and the JPEG encoder of the image payloads
// (ImageCompressor). The display layer implements them; the RDP side
// hands out the switches, the detector and the surface
// (gateway/session/SessionContract.h), the server's SessionServices makes
// the flow control and the image compressor. The gateway's unconnected
// implementations (gateway/session/Unconnected.h) stand for a session
// without them.

#include "gateway/session/DebugSwitches.h"
#include "gateway/session/DrawingSurface.h"
#include "gateway/session/FrameDetection.h"
#include "gateway/session/ImageCompressor.h"
#include "gateway/session/OutputPacing.h"
