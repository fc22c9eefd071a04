#pragma once

// The contracts of the RDP core toward graphics decoding, one header each;
// this header gathers them for those who include them all.

#include "rdp/core/IRdpBulkDecompressor.h"
#include "rdp/core/IRdpGraphicsFactory.h"
#include "rdp/core/IRdpPointerReceiver.h"
#include "rdp/core/IRdpUpdate.h"
