#include "fakes/call_log.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "fakes/fake_clock.h"

namespace fakes {

HRESULT CallLog::Call(const std::string& name, const std::string& entry, HRESULT normal) {
    int number;
    HRESULT result = normal;
    std::function<void(int)> hook;
    std::function<void(int)> everyCall;
    DWORD cost = 0;
    FakeClock* clock;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        entries_.push_back(entry);
        number = ++counts_[name];
        auto script = scripts_.find(name);
        auto from = fromScripts_.find(name);
        bool scripted = false;
        if (script != scripts_.end()) {
            auto exact = script->second.find(number);
            if (exact != script->second.end()) {
                result = exact->second;
                scripted = true;
            }
        }
        if (!scripted && from != fromScripts_.end()) {
            // The latest fault that began at or before this call.
            auto after = from->second.upper_bound(number);
            if (after != from->second.begin()) {
                result = std::prev(after)->second;
                scripted = true;
            }
        }
        if (!scripted && script != scripts_.end()) {
            auto every = script->second.find(0);
            if (every != script->second.end()) result = every->second;
        }
        auto hooks = hooks_.find(name);
        if (hooks != hooks_.end()) {
            auto exact = hooks->second.find(number);
            if (exact != hooks->second.end()) hook = exact->second;
            auto every = hooks->second.find(0);
            if (every != hooks->second.end()) everyCall = every->second;
        }
        auto found = costs_.find(name);
        if (found != costs_.end()) cost = found->second;
        clock = clock_;
    }
    if (cost != 0 && clock != nullptr) clock->Advance(cost);
    if (everyCall) everyCall(number);
    if (hook) hook(number);
    return result;
}

void CallLog::Note(const std::string& entry) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_back(entry);
}

void CallLog::Script(const std::string& name, int callNumber, HRESULT result) {
    std::lock_guard<std::mutex> lock(mutex_);
    scripts_[name][callNumber] = result;
}

void CallLog::ScriptFrom(const std::string& name, int firstCall, HRESULT result) {
    std::lock_guard<std::mutex> lock(mutex_);
    fromScripts_[name][firstCall] = result;
}

void CallLog::SetCost(const std::string& name, DWORD milliseconds) {
    std::lock_guard<std::mutex> lock(mutex_);
    costs_[name] = milliseconds;
}

// The pointer is not owned, so the clock must outlive the calls that use it. Null turns costs and
// time-outs off.
void CallLog::SetClock(FakeClock* clock) {
    std::lock_guard<std::mutex> lock(mutex_);
    clock_ = clock;
}

void CallLog::WaitOut(DWORD milliseconds) {
    FakeClock* clock;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        clock = clock_;
    }
    if (clock != nullptr) clock->WaitOut(milliseconds);
}

void CallLog::OnCall(const std::string& name, int callNumber, std::function<void(int)> hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    hooks_[name][callNumber] = std::move(hook);
}

int CallLog::Count(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = counts_.find(name);
    // Uses find rather than operator[], which would insert a name and cannot be used in a const
    // method.
    return found == counts_.end() ? 0 : found->second;
}

std::map<std::string, int> CallLog::Counts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return counts_;
}

std::vector<std::string> CallLog::Entries() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
}

std::vector<std::string> CallLog::Matching(std::initializer_list<const char*> prefixes) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> matching;
    for (const std::string& entry : entries_) {
        for (const char* prefix : prefixes) {
            // compare shortens the range to the entry's length, so an entry shorter than the
            // prefix simply does not match.
            if (entry.compare(0, std::string(prefix).size(), prefix) == 0) {
                matching.push_back(entry);
                // Stops at the first match, so an entry that fits two prefixes is listed once.
                break;
            }
        }
    }
    return matching;
}

// Scripts, costs, hooks and the clock stay. As the counts restart, a result scripted for call 1
// applies again to the next call.
void CallLog::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.clear();
    counts_.clear();
}

std::vector<std::string> After(const std::vector<std::string>& entries, const std::string& entry, int occurrence) {
    auto it = entries.begin();
    for (int seen = 0; it != entries.end(); ++it) {
        // seen goes up only on equal entries. In a, b, a, c with occurrence 2 for a, the result is
        // c alone.
        if (*it == entry && ++seen == occurrence) return std::vector<std::string>(it + 1, entries.end());
    }
    return {};
}

std::vector<std::string> First(const std::vector<std::string>& entries, size_t count) {
    // The min keeps the end iterator within the vector when count is larger than its size.
    return std::vector<std::string>(entries.begin(), entries.begin() + std::min(count, entries.size()));
}

std::vector<std::string> Last(const std::vector<std::string>& entries, size_t count) {
    return std::vector<std::string>(entries.end() - std::min(count, entries.size()), entries.end());
}

std::vector<std::string> Without(const std::vector<std::string>& entries, const std::string& prefix) {
    std::vector<std::string> kept;
    for (const std::string& entry : entries)
        if (entry.compare(0, prefix.size(), prefix) != 0) kept.push_back(entry);
    return kept;
}

bool Contains(const std::vector<std::string>& entries, const std::string& entry) {
    return std::find(entries.begin(), entries.end(), entry) != entries.end();
}

std::string HexCode(HRESULT code) {
    char text[16];
    // The cast gives %X the unsigned argument it expects. The text takes ten characters and a
    // terminator, which fits the buffer.
    std::snprintf(text, sizeof(text), "0x%08X", static_cast<unsigned>(code));
    return text;
}

::testing::AssertionResult SameSequence(const std::vector<std::string>& actual,
                                        const std::vector<std::string>& expected) {
    size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
    // Both ends must be reached: a sequence that is only the beginning of the other one fails at
    // the shorter one's length.
    if (at == actual.size() && at == expected.size()) return ::testing::AssertionSuccess();
    ::testing::AssertionResult result = ::testing::AssertionFailure();
    result << "the sequences part at entry " << at << " (of " << actual.size() << " made, " << expected.size()
           << " expected)\n";
    // Shows at most three entries of shared context. With at = 5 these are entries 2, 3 and 4; the
    // test against 3 keeps the unsigned subtraction from wrapping.
    for (size_t i = at > 3 ? at - 3 : 0; i < at; ++i) result << "    same:     " << actual[i] << "\n";
    result << "    made:     " << (at < actual.size() ? actual[at] : "(nothing more)") << "\n";
    result << "    expected: " << (at < expected.size() ? expected[at] : "(nothing more)");
    return result;
}

}  // namespace fakes
