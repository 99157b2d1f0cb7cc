// VelbrookClient: starts Velbrook.exe and checks its window, its commands and
// its boxes as any Windows program sees them, through the public Win32 API.
//
//   VelbrookClient.exe [--exe PATH] [--lang en|zh] [SCENARIO...]
//
// Scenarios: window, layout, start, start-without-media-foundation (for a
// Velbrook.exe that cannot load MFPlat.DLL), close-during-error, session-end,
// browse, close-idle (default: all but start-without-media-foundation). The
// language to expect comes from --lang, else from the user's default UI
// language, as Velbrook chooses it. Exit code 0 when every check passed, 1
// when one failed, 2 on a usage error.

#include "checks.h"
#include "scenarios.h"

#include <windows.h>

#include <cstdio>
#include <fcntl.h>
#include <io.h>

namespace
{

const struct
{
    const wchar_t* name;
    bool (*run)(const ClientConfig&);
    bool byDefault;  // one that needs a system set up for it is run only by name
} kScenarios[] = {
    {L"window", CheckWindowAtStart, true},
    {L"layout", CheckLayoutAtThisDpi, true},
    {L"start", CheckStartShowsErrorBox, true},
    {L"start-without-media-foundation", CheckStartWithoutMediaFoundation, false},
    {L"close-during-error", CheckCloseDuringErrorBox, true},
    {L"session-end", CheckSessionEndDuringErrorBox, true},
    {L"browse", CheckBrowseCancel, true},
    {L"close-idle", CheckCloseIdle, true},
};

int Usage()
{
    fprintf(stderr,
            "usage: VelbrookClient.exe [--exe PATH] [--lang en|zh] "
            "[window|layout|start|start-without-media-foundation|close-during-error|session-end|browse|"
            "close-idle]...\n");
    return 2;
}

// Velbrook.exe in the client's own folder.
std::wstring DefaultExePath()
{
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(NULL, path, MAX_PATH);
    std::wstring folder(path);
    size_t slash = folder.find_last_of(L"\\/");
    folder.resize(slash == std::wstring::npos ? 0 : slash + 1);
    return folder + L"Velbrook.exe";
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    _setmode(_fileno(stdout), _O_BINARY);  // UTF-8 bytes, "\n" as is
    SetConsoleOutputCP(CP_UTF8);
    // Device pixels, as Velbrook (which is DPI-aware) lays itself out.
    SetProcessDPIAware();

    LANGID uiLanguage = GetUserDefaultUILanguage();
    ClientConfig config = {DefaultExePath(),
                           PRIMARYLANGID(uiLanguage) == LANG_CHINESE ? &g_expectedChinese : &g_expectedEnglish};
    bool chosen[sizeof kScenarios / sizeof kScenarios[0]] = {};
    bool anyChosen = false;
    for (int i = 1; i < argc; ++i)
    {
        std::wstring arg = argv[i];
        if (arg == L"--exe" && i + 1 < argc)
        {
            config.exePath = argv[++i];
        }
        else if (arg == L"--lang" && i + 1 < argc)
        {
            std::wstring lang = argv[++i];
            if (lang == L"en")
                config.texts = &g_expectedEnglish;
            else if (lang == L"zh")
                config.texts = &g_expectedChinese;
            else
                return Usage();
        }
        else
        {
            size_t s = 0;
            while (s < sizeof kScenarios / sizeof kScenarios[0] && arg != kScenarios[s].name)
                ++s;
            if (s == sizeof kScenarios / sizeof kScenarios[0])
                return Usage();
            chosen[s] = anyChosen = true;
        }
    }

    fprintf(stdout, "Velbrook.exe: %s\nexpected language: %s (this client's UI language is 0x%04X)\n",
            Utf8(config.exePath).c_str(), config.texts->language, static_cast<unsigned>(uiLanguage));
    bool uiChinese = PRIMARYLANGID(uiLanguage) == LANG_CHINESE;
    if (uiChinese != (config.texts == &g_expectedChinese))
        fprintf(stdout,
                "note: the expected language differs from the user's UI language, which Velbrook "
                "follows; is the locale set up?\n");
    int passed = 0;
    int failed = 0;
    for (size_t s = 0; s < sizeof kScenarios / sizeof kScenarios[0]; ++s)
    {
        if (anyChosen ? !chosen[s] : !kScenarios[s].byDefault)
            continue;
        if (kScenarios[s].run(config))
            ++passed;
        else
            ++failed;
    }
    fprintf(stdout, "client: %d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
