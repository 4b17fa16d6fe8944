#pragma once

#include <QThreadPool>

#include <memory>
#include <tuple>
#include <utility>

namespace ovk {

// Drops the given values (large implicitly shared lists a result replaces)
// on a pool thread. Freeing hundreds of thousands of rows or targets takes
// long enough to stall the window; a value still shared elsewhere only loses
// a reference. Pass values whose other holders may live on any thread.
template <typename... Values>
void releaseElsewhere(Values&&... values)
{
    auto held = std::make_shared<std::tuple<std::decay_t<Values>...>>(std::forward<Values>(values)...);
    QThreadPool::globalInstance()->start([held = std::move(held)]() mutable { held.reset(); });
}

} // namespace ovk
