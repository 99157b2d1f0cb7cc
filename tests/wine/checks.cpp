#include "checks.h"

#include <cstdarg>
#include <cstdio>

namespace
{

const char* g_scenario = "";
int g_failures = 0;

void Print(const char* prefix, const char* format, va_list args)
{
    char line[4096];
    vsnprintf(line, sizeof line, format, args);
    fprintf(stdout, "%s%s\n", prefix, line);
    fflush(stdout);
}

}  // namespace

void BeginScenario(const char* name)
{
    g_scenario = name;
    g_failures = 0;
    fprintf(stdout, "--- %s\n", name);
    fflush(stdout);
}

bool EndScenario()
{
    if (g_failures == 0)
        fprintf(stdout, "PASS %s\n", g_scenario);
    else
        fprintf(stdout, "FAIL %s (%d mismatches)\n", g_scenario, g_failures);
    fflush(stdout);
    return g_failures == 0;
}

void Fail(const char* format, ...)
{
    ++g_failures;
    va_list args;
    va_start(args, format);
    Print("  mismatch: ", format, args);
    va_end(args);
}

void Note(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    Print("  ", format, args);
    va_end(args);
}

bool ExpectTrue(bool condition, const char* what)
{
    if (!condition)
        Fail("%s", what);
    return condition;
}

bool ExpectText(const char* what, const std::wstring& actual, const std::wstring& expected)
{
    if (actual == expected)
        return true;
    size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at])
        ++at;
    char units[64] = "end of text";
    if (at < actual.size() || at < expected.size())
        snprintf(units, sizeof units, "U+%04X, expected U+%04X",
                 at < actual.size() ? static_cast<unsigned>(actual[at]) : 0u,
                 at < expected.size() ? static_cast<unsigned>(expected[at]) : 0u);
    Fail("%s is %s, expected %s (first difference at code unit %u: %s)", what, Quoted(actual).c_str(),
         Quoted(expected).c_str(), static_cast<unsigned>(at), units);
    return false;
}

bool ExpectNumber(const char* what, long long actual, long long expected)
{
    if (actual == expected)
        return true;
    Fail("%s is %lld, expected %lld", what, actual, expected);
    return false;
}

bool ExpectHex(const char* what, DWORD actual, DWORD expected)
{
    if (actual == expected)
        return true;
    Fail("%s is 0x%08lX, expected 0x%08lX", what, static_cast<unsigned long>(actual),
         static_cast<unsigned long>(expected));
    return false;
}

std::string Utf8(const std::wstring& text)
{
    if (text.empty())
        return std::string();
    int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), NULL, 0, NULL, NULL);
    std::string result(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &result[0], size, NULL, NULL);
    return result;
}

std::string Quoted(const std::wstring& text)
{
    std::wstring shown;
    for (wchar_t c : text)
    {
        if (c == L'\n')
        {
            shown += L"\\n";
        }
        else if (c == L'\r')
        {
            shown += L"\\r";
        }
        else if (c < 0x20)
        {
            static const wchar_t digits[] = L"0123456789ABCDEF";
            shown += L"\\x";
            shown += digits[(c >> 4) & 0xF];
            shown += digits[c & 0xF];
        }
        else
        {
            shown += c;
        }
    }
    return "\"" + Utf8(shown) + "\"";
}
