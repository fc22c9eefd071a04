#pragma once

// What the browser session needs of the display layer above the gateway:
// the session's debug and tuning switches (IDebugSwitches), the frame
// detector (IFrameDetection), the drawing surface as the debug commands use
// it (IDrawingSurface) and the flow control of the browser stream
// (IOutputPacing), with the packet record the gateway hands the flow control
// (PacketCreationInfo), and the JPEG encoder of the image payloads
// (IImageCompressor). The display layer implements them; the RDP side
// hands out the switches, the detector and the surface
// (gateway/session/SessionContract.h), the server's SessionServices makes
// the flow control and the image compressor. The gateway's unconnected
// implementations (gateway/session/Unconnected.h) stand for a session
// without them.

#include "gateway/session/IDebugSwitches.h"
#include "gateway/session/IDrawingSurface.h"
#include "gateway/session/IFrameDetection.h"
#include "gateway/session/IImageCompressor.h"
#include "gateway/session/IOutputPacing.h"
