#pragma once

#include <memory>

namespace platform {

// The one replaceable instance of an edge service (alerts, file panels, the
// desktop): the real implementation until a test installs its own; installing
// nothing puts the real one back.
template <typename Interface, typename RealImplementation>
class ServiceSlot {
public:
    static std::shared_ptr<Interface>& current()
    {
        static std::shared_ptr<Interface> instance = std::make_shared<RealImplementation>();
        return instance;
    }

    static void install(std::shared_ptr<Interface> service)
    {
        current() = service ? std::move(service) : std::make_shared<RealImplementation>();
    }
};

} // namespace platform
