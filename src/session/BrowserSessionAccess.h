#pragma once

// How the session's adapters reach the families of the browser session they
// serve: locked per use, and nothing happens when it is gone.

#include <memory>

namespace sessionadapters {

// f(family), or `otherwise` when the family is gone.
template <typename Family, typename F, typename T>
T withFamily(const std::weak_ptr<Family>& weak, F f, T otherwise)
{
    const std::shared_ptr<Family> family = weak.lock();
    return family ? f(*family) : otherwise;
}

// f(family), when the family is there.
template <typename Family, typename F>
void withFamily(const std::weak_ptr<Family>& weak, F f)
{
    if (const std::shared_ptr<Family> family = weak.lock())
        f(*family);
}

} // namespace sessionadapters
