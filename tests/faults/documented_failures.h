// The failures that Microsoft documents for each call that a recording makes,
// as the sweep injects them: one row per call name of the CallLog, each code
// with its name and exact Windows value, and the page it comes from.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace faults {

struct FailureCode {
    const char* name;
    HRESULT value;  // a Win32 error as HRESULT_FROM_WIN32 of it
};

struct DocumentedFailures {
    const char* call;
    std::vector<FailureCode> codes;
    const char* source;
};

const std::vector<DocumentedFailures>& FailureTable();
// The row of a call, or null when the table has none.
const DocumentedFailures* FailuresOf(const std::string& call);
// The name of a code of the table ("0x887A0026" for one it does not hold).
std::string CodeName(HRESULT code);

}  // namespace faults
