#pragma once

// The header every rail PDU starts with (MS-RDPERP 2.2.2.1): orderType and
// orderLength, 16 bits each. Shared by the framing of Rail.cpp and the
// plugin's senders.

#include <cstdint>

constexpr uint32_t kHeaderLength = 4;
