// swprintf_s with the Windows meaning of wide-format conversions, and the
// translation of text and paths at the file system.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "compat/text.h"

namespace {

struct FormatCase {
    std::function<int(wchar_t*, size_t)> format;
    const wchar_t* expected;
};

TEST(SwprintfS, ConversionsKeepTheirWindowsMeaningInAWideFormat) {
    const FormatCase cases[] = {
        {[](wchar_t* b, size_t n) { return swprintf_s(b, n, L"%s", L"wide"); }, L"wide"},
        {[](wchar_t* b, size_t n) { return swprintf_s(b, n, L"%S", "narrow"); }, L"narrow"},
        {[](wchar_t* b, size_t n) { return swprintf_s(b, n, L"%ls|%hs|%ws", L"l", "h", L"w"); }, L"l|h|w"},
        {[](wchar_t* b, size_t n) { return swprintf_s(b, n, L"0x%08X", 0x80070005u); }, L"0x80070005"},
        {[](wchar_t* b, size_t n) { return swprintf_s(b, n, L"0x%08X", 0x1Au); }, L"0x0000001A"},
        {[](wchar_t* b, size_t n) { return swprintf_s(b, n, L"%02d:%02d:%02d  |  %s", 100, 0, 5, L"\u5f55\u5236"); },
         L"100:00:05  |  \u5f55\u5236"},
        {[](wchar_t* b, size_t n) { return swprintf_s(b, n, L"%-4s|%5.2s|", L"ab", L"xyz"); }, L"ab  |   xy|"},
        {[](wchar_t* b, size_t n) { return swprintf_s(b, n, L"%c%C%%", L'\u25b6', 'n'); }, L"\u25b6n%"},
        {[](wchar_t* b, size_t n) { return swprintf_s(b, n, L"%I64d %Iu", -5000000000LL, size_t{7}); },
         L"-5000000000 7"},
        {[](wchar_t* b, size_t n) { return swprintf_s(b, n, L"%*d|%.*s", 4, 42, 1, L"xy"); }, L"  42|x"},
    };
    for (const FormatCase& c : cases) {
        wchar_t buffer[64];
        int written = c.format(buffer, 64);
        EXPECT_STREQ(buffer, c.expected);
        EXPECT_EQ(written, static_cast<int>(std::wcslen(c.expected))) << compat::ToUtf8(c.expected);
    }
}

TEST(SwprintfS, TextThatDoesNotFitGivesMinusOneAndAnEmptyBuffer) {
    wchar_t buffer[8];
    EXPECT_EQ(swprintf_s(buffer, 8, L"%s", L"1234567"), 7);  // exactly fits with its NUL
    EXPECT_STREQ(buffer, L"1234567");
    EXPECT_EQ(swprintf_s(buffer, 8, L"%s", L"12345678"), -1);
    EXPECT_EQ(buffer[0], L'\0');
    EXPECT_EQ(swprintf_s(buffer, 0, L"x"), -1);
    EXPECT_EQ(swprintf_s(buffer, 8, L"%n", nullptr), -1);  // the safe formatter refuses %n
    EXPECT_EQ(buffer[0], L'\0');
}

TEST(Text, Utf8RoundTripIncludingSurrogatePairsAndMalformedBytes) {
    EXPECT_EQ(compat::ToUtf8(L"Rec \u5f55\u5236 \u25b6"), "Rec \xe5\xbd\x95\xe5\x88\xb6 \xe2\x96\xb6");
    EXPECT_EQ(compat::FromUtf8("Rec \xe5\xbd\x95\xe5\x88\xb6 \xe2\x96\xb6"), L"Rec \u5f55\u5236 \u25b6");
    const wchar_t pair[] = {0xD83D, 0xDE00, 0};  // U+1F600 as UTF-16
    EXPECT_EQ(compat::ToUtf8(pair), "\xf0\x9f\x98\x80");
    const wchar_t lone[] = {L'a', 0xD800, L'b', 0};
    EXPECT_EQ(compat::ToUtf8(lone),
              "a\xef\xbf\xbd"
              "b");
    EXPECT_EQ(compat::FromUtf8("a\xff"
                               "b\xe5\xbd"),
              L"a\uFFFDb\uFFFD\uFFFD");
    EXPECT_EQ(compat::ToUtf8(static_cast<const wchar_t*>(nullptr)), "");
}

TEST(Paths, LinuxPathsStayAsWrittenAndBackslashesSeparateAtTheFileSystem) {
    struct Case {
        const char* linux;      // from the file system
        const wchar_t* shown;   // what the program gets and shows
        const wchar_t* joined;  // the program's folder + "\\" + name
        const char* opened;     // what the file functions open
    };
    const Case cases[] = {
        {"/home/u/Videos", L"/home/u/Videos", L"/home/u/Videos\\Rec_20240131_235959.mp4",
         "/home/u/Videos/Rec_20240131_235959.mp4"},
        {"/tmp/\xe5\xbd\x95\xe5\x88\xb6", L"/tmp/\u5f55\u5236", L"/tmp/\u5f55\u5236\\Rec.mp4",
         "/tmp/\xe5\xbd\x95\xe5\x88\xb6/Rec.mp4"},
        {"/", L"/", L"/\\Rec.mp4", "//Rec.mp4"},
        {"", L"", L"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(compat::FromFileSystemPath(c.linux), c.shown);
        EXPECT_EQ(compat::ToFileSystemPath(c.shown), c.linux);
        EXPECT_EQ(compat::ToFileSystemPath(c.joined), c.opened);
    }
    EXPECT_EQ(compat::ToFileSystemPath(nullptr), "");
}

}  // namespace
