#include "compat/display_numbers.h"

#include <map>
#include <mutex>

namespace compat {

unsigned DisplayNumber(const std::string& key) {
    static std::mutex mutex;
    static std::map<std::string, unsigned> numbers;
    std::lock_guard<std::mutex> lock(mutex);
    auto found = numbers.find(key);
    if (found != numbers.end()) return found->second;
    unsigned number = static_cast<unsigned>(numbers.size()) + 1;
    numbers.emplace(key, number);
    return number;
}

}  // namespace compat
