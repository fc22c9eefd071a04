#pragma once

#include <QString>

#include <stdexcept>

// Thrown where a holding is refused in the middle of handling a message;
// the connection's socket closes the connection with 1009.
class BudgetExceeded : public std::runtime_error {
public:
    explicit BudgetExceeded(const QString& text) : std::runtime_error(text.toStdString()) {}
};
