// Where VS Code and the editors built on it keep their command-line layer:
// the cli.js that the editor's own bin\<name>.cmd runs its program on. The
// folder that holds it is renamed at every update of a versioned install,
// so the script, rewritten with it, is the one place that knows.
#include "editor.h"

#include <strsafe.h>

// A script longer than this is not one of the family's three-line scripts.
static const DWORD kMaxScriptBytes = 16 * 1024;
// How many scripts of a folder are looked at before giving up.
static const int kMaxScripts = 16;
static const WCHAR kLayerTail[] = L"\\resources\\app\\out\\cli.js";
static const WCHAR kScriptFolder[] = L"%~dp0";

static const WCHAR* SkipBlanks(const WCHAR* p)
{
    while (*p == L' ' || *p == L'\t')
        p++;
    return p;
}

// A quoted path that starts at the script's own folder ("%~dp0..\Code.exe"),
// resolved against folder (the script's, with its backslash) into full
// (MAX_PATH characters) and only then held to its tail: Cursor's script, in
// resources\app\bin, names its layer "%~dp0..\out\cli.js". *p moves past
// the closing quote.
static BOOL ScriptPath(const WCHAR** p, const WCHAR* folder, const WCHAR* tail, WCHAR* full)
{
    const WCHAR* at = *p;
    if (*at != L'"' || !StartsAsciiText(at + 1, kScriptFolder))
        return FALSE;
    const WCHAR* start = at + 1 + ARRAYSIZE(kScriptFolder) - 1;
    const WCHAR* end = start;
    while (*end != L'"' && *end != L'\0')
        end++;
    if (*end != L'"')
        return FALSE;
    WCHAR joined[MAX_PATH];
    if (FAILED(StringCchCopyW(joined, ARRAYSIZE(joined), folder)) ||
        FAILED(StringCchCatNW(joined, ARRAYSIZE(joined), start, (size_t)(end - start))))
        return FALSE;
    DWORD got = GetFullPathNameW(joined, MAX_PATH, full, NULL);
    if (got == 0 || got >= MAX_PATH || !EndsAsciiText(full, got, tail))
        return FALSE;
    *p = end + 1;
    return TRUE;
}

// Only what a layer's own flags look like is passed on: a script's %VARS%,
// quotes or redirections mean nothing outside cmd.exe.
static BOOL PlainFlags(const WCHAR* flags, size_t length)
{
    for (size_t i = 0; i < length; i++) {
        WCHAR c = flags[i];
        BOOL plain = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') ||
                     c == L'-' || c == L'_' || c == L'=' || c == L'.' || c == L' ' || c == L'\t';
        if (!plain)
            return FALSE;
    }
    return TRUE;
}

// One line of the script: "set ELECTRON_RUN_AS_NODE=1" sets *node; the line
// that runs the program on its layer ("%~dp0..\X.exe" "%~dp0..\...\cli.js"
// FLAGS %*) fills found. FALSE for a run line that can't be taken whole.
static BOOL ReadLine(const WCHAR* line, const WCHAR* folder, BOOL* node, LayerScript* found, BOOL* run)
{
    const WCHAR* p = SkipBlanks(line);
    if (*p == L'@')
        p = SkipBlanks(p + 1);
    if (StartsAsciiText(p, L"set ")) {
        p = SkipBlanks(p + 4);
        BOOL quoted = *p == L'"';
        p += quoted ? 1 : 0;
        if (StartsAsciiText(p, L"ELECTRON_RUN_AS_NODE=1")) {
            p = SkipBlanks(p + 22);
            if (quoted && *p == L'"')
                p = SkipBlanks(p + 1);
            if (*p == L'\0')
                *node = TRUE;
        }
        return TRUE;
    }
    if (*run)
        return TRUE;  // the first run line is the one
    if (StartsAsciiText(p, L"call "))
        p = SkipBlanks(p + 5);
    LayerScript script;
    if (!ScriptPath(&p, folder, L".exe", script.program))
        return TRUE;  // not a run line: "rem", "if", "endlocal"...
    p = SkipBlanks(p);
    if (!ScriptPath(&p, folder, kLayerTail, script.layer))
        return TRUE;
    p = SkipBlanks(p);
    size_t length = (size_t)lstrlenW(p);
    while (length > 0 && (p[length - 1] == L' ' || p[length - 1] == L'\t'))
        length--;
    if (!EndsAsciiText(p, length, L"%*"))
        return FALSE;
    length -= 2;
    while (length > 0 && (p[length - 1] == L' ' || p[length - 1] == L'\t'))
        length--;
    if (!PlainFlags(p, length) || FAILED(StringCchCopyNW(script.flags, ARRAYSIZE(script.flags), p, length)))
        return FALSE;
    *found = script;
    *run = TRUE;
    return TRUE;
}

BOOL ReadLayerScript(const WCHAR* path, LayerScript* script)
{
    BOOL ok = FALSE, node = FALSE, run = FALSE;
    HANDLE file = INVALID_HANDLE_VALUE;
    char* bytes = NULL;
    WCHAR* text = NULL;
    WCHAR folder[MAX_PATH];
    LARGE_INTEGER size;
    DWORD got = 0;
    int units = 0;
    const WCHAR* name = FileNameOf(path);
    if (FAILED(StringCchCopyNW(folder, ARRAYSIZE(folder), path, (size_t)(name - path))))
        goto out;
    file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE || !GetFileSizeEx(file, &size) || size.QuadPart <= 0 ||
        size.QuadPart > kMaxScriptBytes)
        goto out;
    bytes = (char*)AllocBlock((SIZE_T)size.QuadPart);
    if (bytes == NULL || !ReadFile(file, bytes, (DWORD)size.QuadPart, &got, NULL) || got != (DWORD)size.QuadPart)
        goto out;
    // cmd.exe reads a script in the console's code page; the paths that
    // matter are the script's own folder, so the host's code page serves.
    units = MultiByteToWideChar(CP_ACP, 0, bytes, (int)got, NULL, 0);
    if (units <= 0)
        goto out;
    text = (WCHAR*)AllocBlock(((SIZE_T)units + 1) * sizeof(WCHAR));
    if (text == NULL || MultiByteToWideChar(CP_ACP, 0, bytes, (int)got, text, units) != units)
        goto out;
    text[units] = L'\0';
    ok = TRUE;
    for (WCHAR* line = text; ok && line != NULL;) {
        WCHAR* next = line;
        while (*next != L'\0' && *next != L'\n' && *next != L'\r')
            next++;
        WCHAR* after = *next != L'\0' ? next + 1 : NULL;
        *next = L'\0';
        ok = ReadLine(line, folder, &node, script, &run);
        line = after;
    }
    ok = ok && node && run;

out:
    FreeBlock(text);
    FreeBlock(bytes);
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    return ok;
}

BOOL IdentifyFile(const WCHAR* path, FileIdentity* identity)
{
    BY_HANDLE_FILE_INFORMATION info;
    // No access asked: a file another program holds open is identified too.
    HANDLE file = CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return FALSE;
    BOOL ok = GetFileInformationByHandle(file, &info);
    CloseHandle(file);
    // A folder is no program, whatever opened it.
    if (!ok || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return FALSE;
    identity->volume = info.dwVolumeSerialNumber;
    identity->high = info.nFileIndexHigh;
    identity->low = info.nFileIndexLow;
    return TRUE;
}

BOOL SameFile(const WCHAR* a, const WCHAR* b)
{
    FileIdentity first, second;
    return IdentifyFile(a, &first) && IdentifyFile(b, &second) && first.volume == second.volume &&
           first.high == second.high && first.low == second.low;
}

// The folders of an install that hold the family's scripts: bin (VS Code
// and most editors built on it) and resources\app\bin (Cursor).
static const WCHAR* const kScriptFolders[] = {L"bin\\", L"resources\\app\\bin\\"};
// What a pending background update of a versioned install writes beside
// the script it will replace at the next start: it names the build to come.
static const WCHAR kPendingPrefix[] = L"new_";

// folder of the install (dir characters of program), then name, into path
// (MAX_PATH characters).
static BOOL InstallPath(WCHAR* path, const WCHAR* program, size_t dir, const WCHAR* folder, const WCHAR* name)
{
    return SUCCEEDED(StringCchCopyNW(path, MAX_PATH, program, dir)) &&
           SUCCEEDED(StringCchCatW(path, MAX_PATH, folder)) && SUCCEEDED(StringCchCatW(path, MAX_PATH, name));
}

static BOOL RunsProgram(const WCHAR* path, const WCHAR* program, LayerScript* script)
{
    return ReadLayerScript(path, script) && SameFile(script->program, program);
}

BOOL FindLayerScript(const WCHAR* program, LayerScript* script)
{
    WCHAR named[MAX_PATH];  // the script named after the program: code.cmd for Code.exe
    WCHAR path[MAX_PATH];
    WIN32_FIND_DATAW entry;
    const WCHAR* name = FileNameOf(program);
    size_t dir = (size_t)(name - program);
    const WCHAR* dot = NULL;
    for (const WCHAR* p = name; *p != L'\0'; p++) {
        if (*p == L'.')
            dot = p;
    }
    size_t base = dot != NULL ? (size_t)(dot - name) : (size_t)lstrlenW(name);
    if (FAILED(StringCchCopyNW(named, ARRAYSIZE(named), name, base)) ||
        FAILED(StringCchCatW(named, ARRAYSIZE(named), L".cmd")))
        return FALSE;
    for (const WCHAR* folder : kScriptFolders) {
        if (InstallPath(path, program, dir, folder, named) && RunsProgram(path, program, script))
            return TRUE;
    }
    for (const WCHAR* folder : kScriptFolders) {
        BOOL found = FALSE;
        if (!InstallPath(path, program, dir, folder, L"*.cmd"))
            continue;
        HANDLE search = FindFirstFileW(path, &entry);
        if (search == INVALID_HANDLE_VALUE)
            continue;
        int seen = 0;
        do {
            seen++;
            if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
                StartsAsciiText(entry.cFileName, kPendingPrefix) || SameAsciiText(entry.cFileName, named) ||
                !InstallPath(path, program, dir, folder, entry.cFileName))
                continue;
            found = RunsProgram(path, program, script);
        } while (!found && seen < kMaxScripts && FindNextFileW(search, &entry));
        FindClose(search);
        if (found)
            return TRUE;
    }
    return FALSE;
}

BOOL IsLayerScriptName(const WCHAR* path)
{
    const WCHAR* name = FileNameOf(path);
    size_t length = (size_t)lstrlenW(name);
    if (!EndsAsciiText(name, length, L".cmd") || name - path < 5)
        return FALSE;
    return StartsAsciiText(name - 5, L"\\bin\\") || StartsAsciiText(name - 5, L"/bin/");
}

BOOL IsConsoleProgram(const WCHAR* program)
{
    BOOL console = FALSE;
    IMAGE_DOS_HEADER dos;
    BYTE nt[4 + sizeof(IMAGE_FILE_HEADER) + 70];
    DWORD got = 0;
    HANDLE file = CreateFileW(program, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return FALSE;
    if (!ReadFile(file, &dos, sizeof(dos), &got, NULL) || got != sizeof(dos) || dos.e_magic != IMAGE_DOS_SIGNATURE ||
        dos.e_lfanew <= 0 || dos.e_lfanew > 64 * 1024 ||
        SetFilePointer(file, dos.e_lfanew, NULL, FILE_BEGIN) == INVALID_SET_FILE_POINTER ||
        !ReadFile(file, nt, sizeof(nt), &got, NULL) || got != sizeof(nt))
        goto out;
    {
        // The optional header's Subsystem stands at the same offset in
        // PE32 and PE32+.
        const BYTE* optional = nt + 4 + sizeof(IMAGE_FILE_HEADER);
        WORD magic = (WORD)(optional[0] | (optional[1] << 8));
        WORD subsystem = (WORD)(optional[68] | (optional[69] << 8));
        console = memcmp(nt, "PE\0\0", 4) == 0 &&
                  (magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC || magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC) &&
                  subsystem == IMAGE_SUBSYSTEM_WINDOWS_CUI;
    }

out:
    CloseHandle(file);
    return console;
}
