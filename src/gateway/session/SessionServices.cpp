/*
 * Builds the wiring for a server with no lifecycle layer, from two factories that ignore their
 * session argument and return a new null object on each call.
 */
#include "gateway/session/SessionServices.h"

#include "gateway/session/UnconnectedLifecycle.h"
#include "gateway/session/UnconnectedOutputPacing.h"

SessionServices SessionServices::unconnected()
{
    // The compressor factory, sound coding, clock and output stock stay empty.
    SessionServices services;
    services.makeStateMachine = [](std::shared_ptr<PortavoSession>) -> std::shared_ptr<ISessionLifecycle> {
        return std::make_shared<UnconnectedLifecycle>();
    };
    services.makeFlowControl = [](PortavoSession*) -> std::unique_ptr<IOutputPacing> {
        return std::make_unique<UnconnectedOutputPacing>();
    };
    return services;
}
