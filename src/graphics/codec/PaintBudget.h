#pragma once

// The work one host message may make the painting paths do. A host PDU (an
// update, a surface command, a graphics pipeline PDU, a RemoteFX message)
// is a few KB on the wire but can ask for any amount of drawing: a one-byte
// order that repeats a whole-screen blit, a fill with 65,535 rectangles, a
// cache entry copied to 65,535 points. Each painting path opens a budget
// when the message starts and spends it as it draws, in pixels (what a paint
// touches, cut to the session image) and in steps (orders, rectangles,
// points, glyphs, clipped tile paints, rectangle x tile tests: the fixed cost
// of each paint however small). Once a message has spent its budget the rest
// of it is refused; what was drawn stays and the session goes on.
//
// A run of messages that overspend is one episode: its first refusal gives
// one warning (warn() answers true once), and a message that draws within
// its budget ends it. Nothing here reads a clock or logs: the caller
// writes the line.

#include <algorithm>
#include <cstdint>

// The pixels of a w x h paint at (x, y) that fall on a session image of
// width x height; 0 for an empty or outside paint. In 64 bits throughout.
inline uint64_t paintedPixels(int64_t x, int64_t y, int64_t w, int64_t h, int64_t width, int64_t height)
{
    const int64_t left = std::max<int64_t>(x, 0), top = std::max<int64_t>(y, 0);
    const int64_t right = std::min<int64_t>(x + w, width), bottom = std::min<int64_t>(y + h, height);
    if (right <= left || bottom <= top)
        return 0;
    return uint64_t(right - left) * uint64_t(bottom - top);
}

class PaintBudget {
public:
    // Pixels: this many screens' worth of the session image per message. A
    // real host paints the screen at most a few times over in one message
    // (a whole-screen bitmap update, a fill of the desktop, a handful of
    // whole-screen cache entries); eight screens leave room for that and
    // still cost a core only milliseconds.
    static constexpr uint64_t kScreensPerMessage = 8;
    // The screen the pixel budget is counted on is never smaller than
    // this (1024 x 768), so that a small desktop keeps a usable budget.
    static constexpr uint64_t kMinScreenPixels = 1024 * 768;
    // Steps per message: a 64 KB message of the smallest orders or
    // rectangles holds about 16,000 of them; a real host's busiest
    // updates hold a few thousand. Each step is a paint call (or, for
    // RemoteFX, 64 rectangle x tile tests) of its own.
    static constexpr uint64_t kMaxStepsPerMessage = 16384;

    // A new message on a session image of width x height pixels.
    void begin(int64_t width, int64_t height)
    {
        m_width = std::max<int64_t>(width, 0);
        m_height = std::max<int64_t>(height, 0);
        const uint64_t screenPixels = uint64_t(m_width) * uint64_t(m_height);
        // The message before ended the episode if it drew within its
        // budget.
        if (m_spent && !m_refused)
            m_episode = false;
        m_pixelLimit = kScreensPerMessage * std::max(screenPixels, kMinScreenPixels);
        m_pixels = 0;
        m_steps = 0;
        m_spent = false;
        m_refused = false;
    }

    // Takes `pixels` and `steps` from the message's budget: true when the
    // paint may go ahead. Once false, false for the rest of the message.
    bool spend(uint64_t pixels, uint64_t steps = 1)
    {
        if (m_refused)
            return false;
        m_spent = true;
        if (pixels > m_pixelLimit - m_pixels || steps > kMaxStepsPerMessage - m_steps) {
            m_refused = true;
            ++m_refusedMessages;
            return false;
        }
        m_pixels += pixels;
        m_steps += steps;
        return true;
    }

    // A paint of w x h pixels at (x, y), counted by what of it falls on
    // the session image.
    bool spendRect(int64_t x, int64_t y, int64_t w, int64_t h, uint64_t steps = 1)
    {
        return spend(paintedPixels(x, y, w, h, m_width, m_height), steps);
    }

    // The rest of this message is refused.
    bool refused() const { return m_refused; }
    // True for the first refusal of an episode: the caller writes its one
    // warning then.
    bool warn()
    {
        if (!m_refused || m_episode)
            return false;
        m_episode = true;
        return true;
    }

    uint64_t pixelLimit() const { return m_pixelLimit; }
    uint64_t pixels() const { return m_pixels; }
    uint64_t steps() const { return m_steps; }
    // Messages refused part-way since the connection began.
    uint64_t refusedMessages() const { return m_refusedMessages; }

private:
    int64_t m_width = 0;
    int64_t m_height = 0;
    uint64_t m_pixelLimit = kScreensPerMessage * kMinScreenPixels;
    uint64_t m_pixels = 0;
    uint64_t m_steps = 0;
    uint64_t m_refusedMessages = 0;
    bool m_spent = false;
    bool m_refused = false;
    bool m_episode = false;
};
