// The editors installed on this machine, found where their setups register
// them, for the user to choose from when the editor can't be found; and
// Windows' redirection of a program's start to a packaged app.
#include "editor.h"

#include <string.h>
#include <strsafe.h>

static const WCHAR kUninstallKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
static const WCHAR kAppPathsKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\";
static const WCHAR kApplicationsKey[] = L"SOFTWARE\\Classes\\Applications\\";
static const WCHAR* const kVerbs[] = {L"\\shell\\open\\command", L"\\shell\\edit\\command"};
static const WCHAR kRedirectKey[] =
    L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Image File Execution Options\\";
static const WCHAR kScrivletProgram[] = L"Scrivlet.exe";
static const WCHAR kJetBrainsInfo[] = L"product-info.json";
// More entries than any machine has: a registry that someone filled on
// purpose costs the user a moment, not a hang.
static const int kMaxEntries = 4096;
// A value longer than a path and its quotes, flags or icon index.
static const DWORD kValueChars = MAX_PATH + 64;

// The walk: what it found, each with its identity, and what it read.
struct Walk {
    InstalledEditor* editors;
    FileIdentity* found;
    int room;
    int count;
    int read;
};

// Where a setup registers a program: the machine's registry in the
// module's own view, then the 64-bit view where Windows has one (a 64-bit
// setup writes there only), then the user's (a setup run "just for me").
struct Place {
    HKEY root;
    REGSAM view;
};

static int Places(Place* places)
{
    int count = 0;
    WCHAR folder[MAX_PATH];
    places[count++] = {HKEY_LOCAL_MACHINE, 0};
    // Answered only on 64-bit Windows: elsewhere the flag would read the
    // same view twice.
    UINT got = GetSystemWow64DirectoryW(folder, ARRAYSIZE(folder));
    if (got != 0 && got < ARRAYSIZE(folder))
        places[count++] = {HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY};
    places[count++] = {HKEY_CURRENT_USER, 0};
    return count;
}

static BOOL IsBlank(WCHAR c)
{
    return c == L' ' || c == L'\t';
}

// A full path: a drive's ("C:\...") or a share's ("\\server\...").
static BOOL IsFullPath(const WCHAR* path)
{
    return (path[0] != L'\0' && path[1] == L':' && path[2] == L'\\') || (path[0] == L'\\' && path[1] == L'\\');
}

// The program a registry value names, into program (MAX_PATH characters):
// a quoted path, or the text up to the first ".exe" that a blank, a comma
// (an icon's ",0") or the end follows, so that a path with blanks needs no
// quotes. FALSE for anything else (an icon file, a DLL, a relative name).
static BOOL ProgramOf(const WCHAR* value, WCHAR* program)
{
    const WCHAR* start = value;
    while (IsBlank(*start))
        start++;
    const WCHAR* end = NULL;
    if (*start == L'"') {
        start++;
        for (end = start; *end != L'"' && *end != L'\0'; end++)
            ;
    } else {
        for (const WCHAR* p = start; *p != L'\0' && end == NULL; p++) {
            if (StartsAsciiText(p, L".exe") && (p[4] == L'\0' || p[4] == L',' || IsBlank(p[4])))
                end = p + 4;
        }
        if (end == NULL)
            return FALSE;
    }
    size_t length = (size_t)(end - start);
    return length < MAX_PATH && EndsAsciiText(start, length, L".exe") &&
           SUCCEEDED(StringCchCopyNW(program, MAX_PATH, start, length)) && IsFullPath(program);
}

// A string value, REG_EXPAND_SZ expanded, into value (kValueChars): FALSE
// when there is none, it can't be read or it does not fit.
static BOOL ReadValue(HKEY key, const WCHAR* name, WCHAR* value)
{
    WCHAR raw[kValueChars];
    DWORD type = REG_NONE;
    if (ReadRegText(key, name, raw, sizeof(raw), &type) == 0 || raw[0] == L'\0')
        return FALSE;
    if (type == REG_SZ)
        return SUCCEEDED(StringCchCopyW(value, kValueChars, raw));
    DWORD got = ExpandEnvironmentStringsW(raw, value, kValueChars);
    return got != 0 && got <= kValueChars;
}

// The program offered once: a file there, the same file as none before it
// (one program under two entries, or two spellings), known to the module
// unless the caller knows it. TRUE when it is in the list, new or not.
static BOOL Offer(Walk* walk, const WCHAR* program, const WCHAR* name, BOOL known)
{
    FileIdentity identity;
    if (!IdentifyFile(program, &identity))
        return FALSE;
    for (int i = 0; i < walk->count; i++) {
        if (walk->found[i].volume == identity.volume && walk->found[i].high == identity.high &&
            walk->found[i].low == identity.low)
            return TRUE;
    }
    if (walk->count >= walk->room || (!known && !IsKnownEditor(program)))
        return FALSE;
    InstalledEditor* editor = &walk->editors[walk->count];
    if (FAILED(StringCchCopyW(editor->program, ARRAYSIZE(editor->program), program)))
        return FALSE;
    if (name != NULL)
        StringCchCopyW(editor->name, ARRAYSIZE(editor->name), name);  // fits: the callers' are short
    else
        EditorDisplayName(program, editor->name, ARRAYSIZE(editor->name));
    if (editor->name[0] == L'\0')
        return FALSE;
    walk->found[walk->count++] = identity;
    return TRUE;
}

// folder\name, offered.
static BOOL OfferIn(Walk* walk, const WCHAR* folder, const WCHAR* name)
{
    WCHAR program[MAX_PATH];
    return SUCCEEDED(StringCchPrintfW(program, ARRAYSIZE(program), L"%s\\%s", folder, name)) &&
           Offer(walk, program, NULL, FALSE);
}

// A JetBrains IDE: the launcher its product-info.json names, else the
// first bin\*64.exe the module knows, else the first bin\*.exe.
static BOOL OfferJetBrains(Walk* walk, const WCHAR* folder)
{
    static const WCHAR* const kPatterns[] = {L"\\bin\\*64.exe", L"\\bin\\*.exe"};
    WCHAR path[MAX_PATH];
    if (ReadIdeLauncher(folder, path))
        return Offer(walk, path, NULL, FALSE);
    if (FAILED(StringCchPrintfW(path, ARRAYSIZE(path), L"%s\\%s", folder, kJetBrainsInfo)) || !IsFileW(path))
        return FALSE;
    BOOL offered = FALSE;
    for (size_t i = 0; i < ARRAYSIZE(kPatterns) && !offered; i++) {
        WIN32_FIND_DATAW entry;
        if (FAILED(StringCchPrintfW(path, ARRAYSIZE(path), L"%s%s", folder, kPatterns[i])))
            return FALSE;
        HANDLE search = FindFirstFileW(path, &entry);
        if (search == INVALID_HANDLE_VALUE)
            continue;
        int seen = 0;
        do {
            WCHAR bin[MAX_PATH];
            offered = SUCCEEDED(StringCchPrintfW(bin, ARRAYSIZE(bin), L"%s\\bin", folder)) &&
                      OfferIn(walk, bin, entry.cFileName);
        } while (!offered && ++seen < 64 && FindNextFileW(search, &entry));
        FindClose(search);
    }
    return offered;
}

// One uninstall entry: its "DisplayIcon", else its "InstallLocation" with
// the names of the programs the module knows, or a JetBrains IDE's layout.
static void ReadEntry(Walk* walk, HKEY entry)
{
    WCHAR value[kValueChars];
    WCHAR program[MAX_PATH];
    if (ReadValue(entry, L"DisplayIcon", value) && ProgramOf(value, program) && Offer(walk, program, NULL, FALSE))
        return;
    if (!ReadValue(entry, L"InstallLocation", value))
        return;
    // Some setups quote it, most end it with a backslash.
    WCHAR* folder = value;
    if (*folder == L'"')
        folder++;
    size_t length = (size_t)lstrlenW(folder);
    while (length > 0 && (folder[length - 1] == L'\\' || folder[length - 1] == L'"' || IsBlank(folder[length - 1])))
        folder[--length] = L'\0';
    if (!IsFullPath(folder) || length >= MAX_PATH)
        return;
    // A folder gone (a stale entry) has none of them: one look, not one per name.
    DWORD attributes = GetFileAttributesW(folder);
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return;
    for (int i = 0; KnownProgramName(i) != NULL; i++) {
        if (OfferIn(walk, folder, KnownProgramName(i)))
            return;
    }
    OfferJetBrains(walk, folder);
}

// Every entry under Uninstall in one place, until the walk's bound.
static void ReadUninstallEntries(Walk* walk, const Place& place)
{
    HKEY entries = NULL;
    if (RegOpenKeyExW(place.root, kUninstallKey, 0, KEY_READ | place.view, &entries) != ERROR_SUCCESS)
        return;
    for (DWORD index = 0; walk->read < kMaxEntries; index++) {
        WCHAR name[256];  // a key's name has at most 255 characters
        DWORD length = ARRAYSIZE(name);
        LONG rc = RegEnumKeyExW(entries, index, name, &length, NULL, NULL, NULL, NULL);
        if (rc == ERROR_MORE_DATA)
            continue;
        if (rc != ERROR_SUCCESS)
            break;
        walk->read++;
        HKEY entry = NULL;
        if (RegOpenKeyExW(entries, name, 0, KEY_QUERY_VALUE | place.view, &entry) != ERROR_SUCCESS)
            continue;
        ReadEntry(walk, entry);
        RegCloseKey(entry);
    }
    RegCloseKey(entries);
}

// The default value of path + name + tail in one place, offered as the
// program it names.
static void ReadRegistration(Walk* walk, const Place& place, const WCHAR* path, const WCHAR* name,
                             const WCHAR* tail)
{
    WCHAR key[MAX_PATH];
    WCHAR value[kValueChars];
    WCHAR program[MAX_PATH];
    HKEY opened = NULL;
    if (walk->read >= kMaxEntries ||
        FAILED(StringCchPrintfW(key, ARRAYSIZE(key), L"%s%s%s", path, name, tail)))
        return;
    walk->read++;
    if (RegOpenKeyExW(place.root, key, 0, KEY_QUERY_VALUE | place.view, &opened) != ERROR_SUCCESS)
        return;
    BOOL named = ReadValue(opened, NULL, value) && ProgramOf(value, program);
    RegCloseKey(opened);
    if (named)
        Offer(walk, program, NULL, FALSE);
}

int FindInstalledEditors(InstalledEditor* editors, int room)
{
    Place places[3];
    int placeCount = Places(places);
    WCHAR path[MAX_PATH];
    Walk walk = {editors, NULL, room, 0, 0};
    if (room <= 0)
        return 0;
    walk.found = (FileIdentity*)AllocBlock((SIZE_T)room * sizeof(FileIdentity));
    if (walk.found == NULL)
        return 0;

    if (FindEditorDir(path) && path[0] != L'\0') {
        WCHAR program[MAX_PATH];
        if (SUCCEEDED(StringCchPrintfW(program, ARRAYSIZE(program), L"%s\\%s", path, kScrivletProgram)))
            Offer(&walk, program, NULL, TRUE);
    }
    for (int i = 0; i < placeCount; i++)
        ReadUninstallEntries(&walk, places[i]);
    for (int n = 0; KnownProgramName(n) != NULL; n++) {
        for (int i = 0; i < placeCount; i++)
            ReadRegistration(&walk, places[i], kAppPathsKey, KnownProgramName(n), L"");
        // Classes are one for both views: the user's, then the machine's.
        for (size_t v = 0; v < ARRAYSIZE(kVerbs); v++) {
            ReadRegistration(&walk, places[placeCount - 1], kApplicationsKey, KnownProgramName(n), kVerbs[v]);
            ReadRegistration(&walk, places[0], kApplicationsKey, KnownProgramName(n), kVerbs[v]);
        }
    }
    // Windows' own Notepad, wherever the system folder is.
    UINT got = GetSystemDirectoryW(path, ARRAYSIZE(path));
    if (got != 0 && got < ARRAYSIZE(path) && SUCCEEDED(StringCchCatW(path, ARRAYSIZE(path), L"\\notepad.exe")))
        Offer(&walk, path, L"Notepad", TRUE);

    FreeBlock(walk.found);
    return walk.count;
}

// The filter names the program: by its full path, letters compared in
// ASCII or, for another spelling of the same file (a 32-bit module sees
// System32 as SysWOW64), by identity; or by its file name alone.
static BOOL FilterNames(const WCHAR* filter, const WCHAR* program)
{
    if (SameAsciiText(filter, program))
        return TRUE;
    if (FileNameOf(filter) == filter)
        return SameAsciiText(filter, FileNameOf(program));
    return SameFile(filter, program);
}

// A DWORD value that is 1.
static BOOL IsOne(HKEY key, const WCHAR* name)
{
    DWORD value = 0, type = REG_NONE, size = sizeof(value);
    return RegQueryValueExW(key, name, NULL, &type, (BYTE*)&value, &size) == ERROR_SUCCESS && type == REG_DWORD &&
           size == sizeof(value) && value == 1;
}

// Windows 11 keeps the key under both views' names of SOFTWARE; either
// counts.
BOOL IsRedirectedToApp(const WCHAR* program)
{
    static const REGSAM kViews[] = {KEY_WOW64_32KEY, KEY_WOW64_64KEY};
    WCHAR path[MAX_PATH];
    BOOL redirected = FALSE;
    if (FAILED(StringCchPrintfW(path, ARRAYSIZE(path), L"%s%s", kRedirectKey, FileNameOf(program))))
        return FALSE;
    for (size_t v = 0; v < ARRAYSIZE(kViews) && !redirected; v++) {
        HKEY key = NULL;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ | kViews[v], &key) != ERROR_SUCCESS)
            continue;
        // The filters hang under numbered keys; Windows 11 writes three.
        BOOL filtered = IsOne(key, L"UseFilter");
        for (DWORD index = 0; filtered && index < 64 && !redirected; index++) {
            WCHAR name[256];
            WCHAR filter[kValueChars];
            DWORD length = ARRAYSIZE(name);
            LONG rc = RegEnumKeyExW(key, index, name, &length, NULL, NULL, NULL, NULL);
            if (rc == ERROR_MORE_DATA)
                continue;
            if (rc != ERROR_SUCCESS)
                break;
            HKEY filterKey = NULL;
            if (RegOpenKeyExW(key, name, 0, KEY_QUERY_VALUE | kViews[v], &filterKey) != ERROR_SUCCESS)
                continue;
            redirected = IsOne(filterKey, L"AppExecutionAliasRedirect") &&
                         ReadValue(filterKey, L"FilterFullPath", filter) && FilterNames(filter, program);
            RegCloseKey(filterKey);
        }
        RegCloseKey(key);
    }
    return redirected;
}
