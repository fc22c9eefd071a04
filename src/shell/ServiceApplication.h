/*
 * Supplies the application object for ServiceLayer: runService calls createApplication first, then
 * executeApplication, which stays in the event loop until the application quits.
 */
#pragma once

#include "shell/ServiceLayer.h"

#include <memory>

// The service over a QCoreApplication.
template <typename Application>
class ServiceApplication : public ServiceLayer {
public:
    ServiceApplication(int& argc, char** argv, const QString& name) : ServiceLayer(argc, argv, name) {}

protected:
    void createApplication(int& argc, char** argv) override { m_app.reset(new Application(argc, argv)); }
    int executeApplication() override { return m_app->exec(); }
    // Null until createApplication has run; the service keeps ownership.
    Application* application() const { return m_app.get(); }

private:
    std::unique_ptr<Application> m_app;
};
