// The walk over the editors installed, as the chooser makes it, over a
// registry of 600 uninstall entries (half the user's, half the machine's):
// editors named by their icon or by their folder, entries whose folder is
// gone, programs no editor's. Beside it, the same registry and file calls
// made inline. The walk is linked into the benchmark: it has no export.
#include "bench.h"

#include <strsafe.h>
#include <wchar.h>

#include "editor/editor.h"

// Each entry's key is this prefix followed by its index, so entry 7 is "...\Uninstall\QhBench 7";
// making and deleting both rebuild the same 600 names.
static const char kEntries[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QhBench ";
static const int kEntryCount = 600;
// Each round times both walks once, and the side that goes first alternates from round to round.
static const int kRounds = 60;
static const WCHAR kUninstall[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// Writes one REG_SZ value, counting its terminating NUL in the size. If the key cannot be created
// (under HKEY_LOCAL_MACHINE without the rights, say), nothing is written and that entry is simply
// absent from the walk.
static void SetValue(HKEY root, const std::string& key, const char* name, const std::string& data)
{
    HKEY opened = NULL;
    if (RegCreateKeyExA(root, key.c_str(), 0, NULL, 0, KEY_SET_VALUE, NULL, &opened, NULL) != ERROR_SUCCESS)
        return;
    RegSetValueExA(opened, name, 0, REG_SZ, (const BYTE*)data.c_str(), (DWORD)data.size() + 1);
    RegCloseKey(opened);
}

// One entry in ten gVim's by its icon, one in ten VS Code's by its folder,
// three in ten a program the module does not know, the rest stale.
static void MakeEntries(bool make)
{
    std::string dir = g_editorDir;
    for (int i = 0; i < kEntryCount; i++) {
        HKEY root = i % 2 == 0 ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
        std::string key = kEntries + std::to_string(i);
        if (!make) {
            RegDeleteKeyA(root, key.c_str());
            continue;
        }
        switch (i % 10) {
        case 0:
            SetValue(root, key, "DisplayIcon", dir + "\\Vim\\gvim.exe,0");
            break;
        case 1:
            // The icon is no .exe, so the walk cannot offer it directly and must fall back to
            // InstallLocation and look for a known program name in that folder.
            SetValue(root, key, "DisplayIcon", dir + "\\unins000.ico");
            SetValue(root, key, "InstallLocation", dir + "\\VS Code\\");
            break;
        case 2:
        case 3:
        case 4:
            SetValue(root, key, "DisplayIcon", dir + "\\Other\\other.exe,0");  // no editor the rows know
            break;
        default:
            // Each stale entry names its own folder, numbered by its index, that does not exist;
            // GetFileAttributes fails there and both fallbacks are skipped.
            SetValue(root, key, "DisplayIcon", dir + "\\Gone " + std::to_string(i) + "\\app.exe");
            SetValue(root, key, "InstallLocation", dir + "\\Gone " + std::to_string(i) + "\\");
            break;
        }
    }
}

// The volume serial number and the 64-bit file index identify one file however its path is
// spelled, so 60 entries naming the same gvim.exe keep it only once.
static bool SameIdentity(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b)
{
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

// The floor's program: opened for its identity, passed by when it is one
// already found, else its VERSIONINFO read and, for none the rows know by
// it, its bin\*.cmd looked for.
struct FloorWalk {
    // Programs already kept. Once 64 are kept, later ones are still checked but no longer
    // remembered, so the returned count stops at 64.
    BY_HANDLE_FILE_INFORMATION found[64];
    int count;
};

// given: the caller knows the program (Scrivlet, Notepad); named: and
// its name.
static bool OfferInline(FloorWalk* walk, const WCHAR* program, bool given = false, bool named = false)
{
    HANDLE file = CreateFileW(program, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION info;
    GetFileInformationByHandle(file, &info);
    CloseHandle(file);
    for (int i = 0; i < walk->count; i++) {
        if (SameIdentity(walk->found[i], info))
            return true;
    }
    WCHAR product[MAX_PATH] = L"";
    // A given program counts as known without its VERSIONINFO; any other program is known only
    // when its ProductName matches.
    bool known = given;
    DWORD ignored = 0, size = given ? 0 : GetFileVersionInfoSizeW(program, &ignored);
    void* data = size != 0 ? HeapAlloc(GetProcessHeap(), 0, size) : NULL;
    if (data != NULL && GetFileVersionInfoW(program, 0, size, data)) {
        WORD* languages = NULL;
        WCHAR* value = NULL;
        UINT length = 0;
        WCHAR query[64];
        VerQueryValueW(data, L"\\VarFileInfo\\Translation", (void**)&languages, &length);
        // All three strings are queried so that the cost matches the module's, but only
        // ProductName (name[0] == 'P') sets product and known.
        for (const WCHAR* name : {L"ProductName", L"OriginalFilename", L"CompanyName"}) {
            StringCchPrintfW(query, ARRAYSIZE(query), L"\\StringFileInfo\\%04x%04x\\%s", languages[0], languages[1],
                             name);
            if (VerQueryValueW(data, query, (void**)&value, &length) && name[0] == L'P') {
                StringCchCopyW(product, MAX_PATH, value);
                known = lstrcmpiW(value, L"Vim") == 0 || lstrcmpiW(value, L"Visual Studio Code") == 0;
            }
        }
    }
    if (data != NULL)
        HeapFree(GetProcessHeap(), 0, data);
    // For an unknown program the bin folder is searched only for its cost, and the function then
    // always returns false. For example, ...\Other\other.exe gives the pattern
    // ...\Other\bin\*.cmd.
    if (!known) {
        WCHAR pattern[MAX_PATH];
        StringCchCopyW(pattern, MAX_PATH, program);
        StringCchCopyW(wcsrchr(pattern, L'\\') + 1, 16, L"bin\\*.cmd");
        WIN32_FIND_DATAW entry;
        HANDLE search = FindFirstFileW(pattern, &entry);
        if (search != INVALID_HANDLE_VALUE)
            FindClose(search);
        return false;
    }
    // The name the list shows: the VERSIONINFO read again, as the module does.
    size = named ? 0 : GetFileVersionInfoSizeW(program, &ignored);
    data = size != 0 ? HeapAlloc(GetProcessHeap(), 0, size) : NULL;
    if (data != NULL) {
        GetFileVersionInfoW(program, 0, size, data);
        HeapFree(GetProcessHeap(), 0, data);
    }
    if (walk->count < 64)
        walk->found[walk->count++] = info;
    return true;
}

// value must hold MAX_PATH + 64 WCHARs; it is left empty when the value is missing or too large.
static void ReadInline(HKEY key, const WCHAR* name, WCHAR* value)
{
    DWORD size = (MAX_PATH + 64) * sizeof(WCHAR), type = REG_NONE;
    value[0] = L'\0';
    if (RegQueryValueExW(key, name, NULL, &type, (BYTE*)value, &size) != ERROR_SUCCESS)
        value[0] = L'\0';
}

// The same walk, inline: Scrivlet's entry, the uninstall entries of each
// place, App Paths and Applications for the names the rows know, Notepad.
static int WalkInline()
{
    static const WCHAR* const kNames[] = {L"Code.exe", L"Code - Insiders.exe", L"VSCodium.exe", L"sublime_text.exe",
                                          L"subl.exe", L"notepad++.exe", L"gvim.exe"};
    const struct {
        HKEY root;
        REGSAM view;
    } places[] = {{HKEY_LOCAL_MACHINE, 0}, {HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY}, {HKEY_CURRENT_USER, 0}};
    FloorWalk walk;
    walk.count = 0;
    WCHAR value[MAX_PATH + 64], path[MAX_PATH];
    HKEY key = NULL, entry = NULL;
    // This succeeds only on 64-bit Windows. Elsewhere place 1, the 64-bit view, would repeat place
    // 0, so it is skipped.
    int places64 = GetSystemWow64DirectoryW(path, MAX_PATH) != 0 ? 3 : 2;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Scrivlet", 0,
                      KEY_READ, &key) == ERROR_SUCCESS) {
        ReadInline(key, L"UninstallString", value);
        RegCloseKey(key);
        // The uninstaller's file name is replaced with Scrivlet.exe in the same folder, and the
        // program is offered as given.
        StringCchCopyW(wcsrchr(value, L'\\') + 1, 16, L"Scrivlet.exe");
        OfferInline(&walk, value, true);
    }
    for (int p = 0; p < 3; p++) {
        if (places64 == 2 && p == 1)
            continue;
        if (RegOpenKeyExW(places[p].root, kUninstall, 0, KEY_READ | places[p].view, &key) != ERROR_SUCCESS)
            continue;
        WCHAR name[256];
        // RegEnumKeyExW writes the name's length back into length, so it is reset before every
        // next index.
        DWORD length = ARRAYSIZE(name);
        for (DWORD i = 0; RegEnumKeyExW(key, i, name, &length, NULL, NULL, NULL, NULL) == ERROR_SUCCESS;
             i++, length = ARRAYSIZE(name)) {
            if (RegOpenKeyExW(key, name, 0, KEY_QUERY_VALUE | places[p].view, &entry) != ERROR_SUCCESS)
                continue;
            ReadInline(entry, L"DisplayIcon", value);
            // A DisplayIcon such as "C:\x\gvim.exe,0" loses its icon index at the last comma.
            WCHAR* comma = wcsrchr(value, L',');
            if (comma != NULL)
                *comma = L'\0';
            size_t chars = wcslen(value);
            // Only a path longer than 4 characters that ends in .exe is offered; "unins000.ico"
            // fails this test and falls through to InstallLocation.
            bool offered = chars > 4 && _wcsicmp(value + chars - 4, L".exe") == 0 && OfferInline(&walk, value);
            if (!offered) {
                ReadInline(entry, L"InstallLocation", value);
                chars = wcslen(value);
                // The trailing backslash is dropped so that "%s\\%s" joins the folder and the name
                // with a single separator.
                if (chars > 0 && value[chars - 1] == L'\\')
                    value[--chars] = L'\0';
                DWORD attributes = chars > 0 ? GetFileAttributesW(value) : INVALID_FILE_ATTRIBUTES;
                // Tries the known names in order and stops at the first one offered.
                for (size_t n = 0; attributes != INVALID_FILE_ATTRIBUTES && n < ARRAYSIZE(kNames) && !offered; n++) {
                    StringCchPrintfW(path, MAX_PATH, L"%s\\%s", value, kNames[n]);
                    offered = OfferInline(&walk, path);
                }
                // In an existing folder with no known program, product-info.json is opened and its
                // attributes read; both results are discarded.
                if (attributes != INVALID_FILE_ATTRIBUTES && !offered) {
                    StringCchPrintfW(path, MAX_PATH, L"%s\\product-info.json", value);
                    HANDLE info = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
                    if (info != INVALID_HANDLE_VALUE)
                        CloseHandle(info);
                    GetFileAttributesW(path);
                }
            }
            RegCloseKey(entry);
        }
        RegCloseKey(key);
    }
    for (const WCHAR* name : kNames) {
        // p 0 to 2 read App Paths in each place. p 3 and 5 read HKEY_CURRENT_USER, p 4 and 6
        // HKEY_LOCAL_MACHINE, under Classes\Applications: 3 and 4 the open command, 5 and 6 the
        // edit command.
        for (int p = 0; p < 3 + 4; p++) {
            if (places64 == 2 && p == 1)
                continue;
            int place = p < 3 ? p : p % 2 == 1 ? 2 : 0;
            StringCchPrintfW(path, MAX_PATH, p < 3 ? L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\%s%s"
                                                   : L"SOFTWARE\\Classes\\Applications\\%s%s",
                             name, p < 3 ? L"" : p < 5 ? L"\\shell\\open\\command" : L"\\shell\\edit\\command");
            if (RegOpenKeyExW(places[place].root, path, 0, KEY_QUERY_VALUE | places[place].view, &key) ==
                ERROR_SUCCESS) {
                // A NULL name reads the key's default value, which is then thrown away.
                ReadInline(key, NULL, value);
                RegCloseKey(key);
            }
        }
    }
    // got counts the characters without the NUL, so the name is appended exactly at the end of the
    // system path.
    UINT got = GetSystemDirectoryW(path, MAX_PATH);
    StringCchCopyW(path + got, MAX_PATH - got, L"\\notepad.exe");
    // Notepad is both given and named, so neither VERSIONINFO read happens for it.
    OfferInline(&walk, path, true, true);
    return walk.count;
}

void MeasureInstalledWalk()
{
    // A program no row knows: the plain stand-in under another name.
    std::string other = g_editorDir + "\\Other";
    CreateDirectoryA(other.c_str(), NULL);
    CopyFileA((g_editorDir + "\\Scrivlet.exe").c_str(), (other + "\\other.exe").c_str(), FALSE);
    MakeEntries(true);
    // One walk of each kind runs before the timing for the counts the row shows, and this also
    // warms both sides alike.
    InstalledEditor editors[64];
    int listed = FindInstalledEditors(editors, 64);
    int inlined = WalkInline();
    std::vector<double> module, floor, ratios;
    for (int round = 0; round < kRounds; round++) {
        double ms[2];
        for (int half = 0; half < 2; half++) {
            // Round 0 runs the module first, round 1 the floor first, and so on.
            int which = (round + half) % 2;
            double start = NowMs();
            if (which == 0)
                FindInstalledEditors(editors, 64);
            else
                WalkInline();
            ms[which] = NowMs() - start;
        }
        module.push_back(ms[0]);
        floor.push_back(ms[1]);
        // The ratio is floor time over module time, so above 1 means the module was faster; Beyond
        // marks the row only when even the lowest ratio exceeds 1.
        ratios.push_back(ms[1] / ms[0]);
    }
    // Cleans up before the row is printed, undoing the directory, copy and entries made above.
    MakeEntries(false);
    DeleteFileA((other + "\\other.exe").c_str());
    RemoveDirectoryA(other.c_str());
    Row(Format("the editors installed found over %d uninstall entries (%d listed; inline %d), %d rounds",
               kEntryCount, listed, inlined, kRounds),
        Show(SpreadOf(module), "%.2f", " ms"), Show(SpreadOf(floor), "%.2f", " ms"),
        Show(SpreadOf(ratios), "%.2f") + Beyond(SpreadOf(ratios), true, 1));
}
