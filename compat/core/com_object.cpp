#include "compat/com_object.h"

namespace compat {

namespace detail {
std::atomic<long>& LiveComObjectCounter() {
    static std::atomic<long> counter{0};
    return counter;
}
}  // namespace detail

long LiveComObjects() { return detail::LiveComObjectCounter().load(std::memory_order_relaxed); }

}  // namespace compat
