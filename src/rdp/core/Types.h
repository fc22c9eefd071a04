#pragma once

// Vocabulary shared by every part of the protocol core: connection states,
// receive-handler results and the one continuation slot of a session.

#include <cstdint>

// The connection state of the engine: what the next received PDU is.
enum CONNECTION_STATE : uint32_t {
    CS_IDLE = 0,
    CS_AWAIT_CONNECT_RESPONSE = 1,
    CS_AWAIT_ATTACH_USER_CONFIRM = 4,
    CS_AWAIT_CHANNEL_JOIN_CONFIRM = 5,
    CS_LICENSING = 7,
    CS_AWAIT_DEMAND_ACTIVE = 8,
    CS_FINALIZATION = 9,
    CS_ACTIVE = 10,
    CS_PASS_THROUGH = 11,
};

// The result of every receive handler.
enum RDP_PROCESS_RESULTS : int32_t {
    RDP_PROCESS_DONE = 0,
    RDP_PROCESS_FAILED = -1,
    RDP_PROCESS_FORWARD = -2,  // not for the server: hand the raw PDU to the browser
};

inline int rdp_process_result(bool ok) { return ok ? RDP_PROCESS_DONE : RDP_PROCESS_FAILED; }

// Finalization flags of the engine: what the host has sent so far.
enum : uint32_t {
    FINALIZE_SC_SYNCHRONIZE_PDU = 0x01,
    FINALIZE_SC_CONTROL_COOPERATE_PDU = 0x02,
    FINALIZE_SC_CONTROL_GRANTED_PDU = 0x04,
    FINALIZE_SC_FONT_MAP_PDU = 0x08,
    FINALIZE_SC_COMPLETE = 0x0F,
};

// The one continuation slot of a session. A step of the connection sequence
// that finds no complete PDU stores itself here and returns; when bytes
// arrive the session clears the thunk and calls it with the object, and the
// step runs its loop again. The slot is empty while its thunk is null.
struct StateJumper {
    using Thunk = void (*)(void* object, StateJumper& slot);

    void* object = nullptr;
    Thunk thunk = nullptr;

    bool empty() const { return thunk == nullptr; }
    void park(void* o, Thunk t) {
        object = o;
        thunk = t;
    }
    void clear() {
        object = nullptr;
        thunk = nullptr;
    }
    // What the session does with arrived bytes when the slot is filled:
    // clear the thunk first, then resume. Returns false for an empty slot.
    bool resume() {
        if (!thunk)
            return false;
        Thunk t = thunk;
        thunk = nullptr;
        t(object, *this);
        return true;
    }
};
