// The faults of VELBROOK_FAULTS: read once, counted per operation.
#include "compat/faults.h"

#include <windows.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "core_internal.h"

namespace compat {
namespace {

struct Rule {
    std::string operation;
    uint64_t firstCall = 0;
    bool onwards = false;
    int32_t code = 0;
    bool said = false;
};

struct Faults {
    std::mutex mutex;
    std::vector<Rule> rules;
    std::map<std::string, uint64_t> calls;
};

// One rule, "NAME:N[+]:CODE"; false when it does not read so.
bool ReadRule(const std::string& text, Rule& rule) {
    size_t first = text.find(':');
    size_t second = first == std::string::npos ? first : text.find(':', first + 1);
    if (first == 0 || second == std::string::npos) return false;
    rule.operation = text.substr(0, first);
    std::string number = text.substr(first + 1, second - first - 1);
    rule.onwards = !number.empty() && number.back() == '+';
    if (rule.onwards) number.pop_back();
    std::string code = text.substr(second + 1);
    if (number.empty() || code.empty() || number.find_first_not_of("0123456789") != std::string::npos) return false;
    char* end = nullptr;
    rule.firstCall = std::strtoull(number.c_str(), &end, 10);
    unsigned long long value = std::strtoull(code.c_str(), &end, 0);
    if (*end != '\0' || rule.firstCall == 0 || value == 0 || value > 0xffffffffull) return false;
    rule.code = static_cast<int32_t>(static_cast<uint32_t>(value));
    return true;
}

// Every rule of the list; false, with nothing read, when one does not read.
bool ReadRules(const char* list, std::vector<Rule>& rules) {
    std::vector<Rule> read;
    std::stringstream items(list);
    for (std::string text; std::getline(items, text, ',');) {
        Rule rule;
        if (!ReadRule(text, rule)) return false;
        read.push_back(rule);
    }
    rules.swap(read);
    return true;
}

// Never destroyed: threads may still ask at exit.
Faults& TheFaults() {
    static Faults* faults = new Faults;
    return *faults;
}

// Set once VELBROOK_FAULTS or a test asked for faults: without, no call waits
// for the lock. A list that does not read ends the process, so that a test
// never runs without the faults it meant.
std::atomic<bool> g_asked{false};
std::once_flag g_environmentRead;

void ReadEnvironment() {
    const char* variable = std::getenv("VELBROOK_FAULTS");
    if (variable == nullptr || *variable == '\0') return;
    Faults& faults = TheFaults();
    std::lock_guard<std::mutex> lock(faults.mutex);
    if (!ReadRules(variable, faults.rules)) {
        std::fprintf(stderr, "velbrook: VELBROOK_FAULTS: cannot read \"%s\" (NAME:N[+]:CODE,...)\n", variable);
        _exit(2);
    }
    g_asked = true;
}

}  // namespace

bool SetFaults(const char* list) {
    std::call_once(g_environmentRead, ReadEnvironment);
    Faults& faults = TheFaults();
    std::lock_guard<std::mutex> lock(faults.mutex);
    if (!ReadRules(list, faults.rules)) return false;
    faults.calls.clear();
    g_asked = !faults.rules.empty();
    return true;
}

int32_t InjectedFault(const char* operation) {
    std::call_once(g_environmentRead, ReadEnvironment);
    if (!g_asked) return 0;
    Faults& faults = TheFaults();
    std::lock_guard<std::mutex> lock(faults.mutex);
    uint64_t call = ++faults.calls[operation];
    for (Rule& rule : faults.rules) {
        if (rule.operation != operation || call < rule.firstCall || (!rule.onwards && call != rule.firstCall)) continue;
        if (!rule.said) {
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            std::fprintf(stderr, "velbrook: injected fault at %lld.%03ld: %s call %llu fails with 0x%08X\n",
                         static_cast<long long>(now.tv_sec), now.tv_nsec / 1000000, operation,
                         static_cast<unsigned long long>(call), static_cast<unsigned>(rule.code));
            rule.said = true;
        }
        return rule.code;
    }
    return 0;
}

namespace detail {

bool Win32FaultInjected(const char* operation) {
    int32_t code = InjectedFault(operation);
    if (code == 0) return false;
    // A Win32 error as HRESULT_FROM_WIN32 made it; any other code as it is,
    // which HRESULT_FROM_WIN32 gives back unchanged.
    uint32_t value = static_cast<uint32_t>(code);
    SetLastError((value & 0xffff0000u) == 0x80070000u ? value & 0xffffu : value);
    return true;
}

}  // namespace detail
}  // namespace compat
