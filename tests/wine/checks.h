// Reporting for the test client: every mismatch is printed at once, with
// what was expected and what was found, and counted against the scenario.
#pragma once

#include <windows.h>

#include <string>

void BeginScenario(const char* name);
// Prints "PASS <name>" or "FAIL <name>" and returns whether it passed.
bool EndScenario();

void Fail(const char* format, ...);  // printf format, UTF-8 arguments
void Note(const char* format, ...);

bool ExpectTrue(bool condition, const char* what);
bool ExpectText(const char* what, const std::wstring& actual, const std::wstring& expected);
bool ExpectNumber(const char* what, long long actual, long long expected);
bool ExpectHex(const char* what, DWORD actual, DWORD expected);

std::string Utf8(const std::wstring& text);
// The text in quotes, with line breaks and other control characters escaped.
std::string Quoted(const std::wstring& text);
