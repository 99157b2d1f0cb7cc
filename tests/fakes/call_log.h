// The log of calls that reach the graphics and media fakes, with results
// scripted by call number, a virtual-time cost per call and hooks that run
// at a given call (to pause or stop a recording at a known point).
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace fakes {

class FakeClock;

class CallLog {
public:
    // Records a call of `name` as `entry`, runs the hooks for this call
    // number, moves the clock by the call's cost, and returns the scripted
    // result for this call number, else `normal`.
    HRESULT Call(const std::string& name, const std::string& entry, HRESULT normal = S_OK);
    // Records an entry that is neither counted nor scripted (releases).
    void Note(const std::string& entry);

    // The n-th call of `name` (counting from 1) returns `result`; n = 0
    // scripts every call that has no result of its own.
    void Script(const std::string& name, int callNumber, HRESULT result);
    // Every call of `name` from the n-th on (counting from 1) that has no
    // result of its own returns `result`: a fault that does not go away.
    void ScriptFrom(const std::string& name, int firstCall, HRESULT result);
    // Each call of `name` advances the virtual clock by `milliseconds`.
    void SetCost(const std::string& name, DWORD milliseconds);
    void SetClock(FakeClock* clock);
    // A call's time-out runs out on the virtual clock, when one is set.
    void WaitOut(DWORD milliseconds);
    // Runs `hook` when the n-th call of `name` is made (n = 0: every call,
    // with the call number as argument).
    void OnCall(const std::string& name, int callNumber, std::function<void(int)> hook);

    int Count(const std::string& name) const;
    // How often each name was called.
    std::map<std::string, int> Counts() const;
    std::vector<std::string> Entries() const;
    // The entries that begin with one of the prefixes, in order.
    std::vector<std::string> Matching(std::initializer_list<const char*> prefixes) const;
    void Clear();

private:
    mutable std::mutex mutex_;
    std::vector<std::string> entries_;
    std::map<std::string, int> counts_;
    std::map<std::string, std::map<int, HRESULT>> scripts_;
    std::map<std::string, std::map<int, HRESULT>> fromScripts_;
    std::map<std::string, DWORD> costs_;
    std::map<std::string, std::map<int, std::function<void(int)>>> hooks_;
    FakeClock* clock_ = nullptr;
};

// Parts of a log's entries, to check one stretch of it as a sequence.
// The entries after the n-th (from 1) that equals `entry`; none when it
// occurs fewer times.
std::vector<std::string> After(const std::vector<std::string>& entries, const std::string& entry, int occurrence = 1);
// The first or the last `count` entries; all of them when there are fewer.
std::vector<std::string> First(const std::vector<std::string>& entries, size_t count);
std::vector<std::string> Last(const std::vector<std::string>& entries, size_t count);
// The entries that do not begin with `prefix`.
std::vector<std::string> Without(const std::vector<std::string>& entries, const std::string& prefix);
bool Contains(const std::vector<std::string>& entries, const std::string& entry);

// Whether two sequences of entries are the same; where they part, the message
// names the first entry that differs, with the entries before it.
::testing::AssertionResult SameSequence(const std::vector<std::string>& actual,
                                        const std::vector<std::string>& expected);

// "0x887A0026" and the like, for log entries and messages.
std::string HexCode(HRESULT code);

}  // namespace fakes
