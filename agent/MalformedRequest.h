#pragma once

#include <stdexcept>

// A request whose fields do not add up to its declared total.
class MalformedRequest : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
