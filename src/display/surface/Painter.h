#pragma once

// The painter that glyph runs draw through: a QPainter on the session's
// screen image, handed out by the drawing surface between its glyph hooks.

#include <QPainter>

class Painter : public QPainter {
public:
    Painter() = default;
    virtual ~Painter() = default;
    Painter(const Painter&) = delete;
    Painter& operator=(const Painter&) = delete;
};
