#pragma once

// The microphone's sound on the host's audio input channel (MS-RDPEAI),
// which the browser serves itself: it answers the host's version and format
// PDUs and opens the format; the server only writes the sound data.

#include <QByteArray>

#include <cstdint>

class drdynvcPlugin;

// Writes one piece of sound on the dynamic channel channelId: a Data
// Incoming PDU, then a Data PDU with the bytes (MS-RDPEAI 2.2.3.3, 2.2.3.4).
// False when either write fails (no Data PDU after a failed Data Incoming)
// or there is no dynamic channel plugin.
bool audin_receive_wave_data(drdynvcPlugin* plugin, uint32_t channelId, const QByteArray& data);
