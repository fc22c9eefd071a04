#pragma once

// The sound coders of the browser sessions, on top of the audio coding
// routines and libopus: the server program hands them to the gateway.

#include "gateway/session/ChannelContract.h"

#include <memory>

std::shared_ptr<ISoundCoding> makeBrowserSoundCoding();
