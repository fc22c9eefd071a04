#pragma once

// A record of the dynamic virtual channel plugin API (DvcContract.h tells
// how the records work).

// A listener for one dynamic channel name, made and owned by the manager.
struct IWTSListener {
    virtual ~IWTSListener() = default;
    // Always 1, with no configuration.
    int (*GetConfiguration)(IWTSListener* listener, void** configuration) = nullptr;
};
