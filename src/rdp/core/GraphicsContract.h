#pragma once

// The contracts of the RDP core toward graphics decoding, one header each;
// this header gathers them for those who include them all.

#include "rdp/core/BulkDecompressorContract.h"
#include "rdp/core/GraphicsFactoryContract.h"
#include "rdp/core/PointerReceiverContract.h"
#include "rdp/core/UpdateContract.h"
