#pragma once

// The records through which dynamic virtual channel plugins (MS-RDPEDYC,
// carried by the static channel "drdynvc") meet the dynamic channel
// manager of a connection. They live here, below graphics decoding, because
// its graphics pipeline plugin implements them; the virtual channels build
// the manager, its listeners and channels, and the other plugins.
//
// Each record is a table of operations as function fields (named after the
// interfaces of the Remote Desktop dynamic virtual channel API) with the
// owner's data in the record that derives from it. An operation takes its
// own record first; an empty field is an operation the owner does not
// offer, and callers check before calling. Results: 0 success, other values
// failure, unless an operation says otherwise.
//
// One header per record; this one gathers them.

#include "rdp/core/DvcChannelManager.h"
#include "rdp/core/DvcEntryPoints.h"
#include "rdp/core/DvcListener.h"
#include "rdp/core/DvcListenerCallback.h"
#include "rdp/core/DvcPlugin.h"
#include "rdp/core/DvcVirtualChannel.h"
#include "rdp/core/DvcVirtualChannelCallback.h"
