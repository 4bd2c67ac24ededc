// The editors people point "EditorPath" at, known by the module: how each is
// recognised, what is started so that the edit ends when the user closes
// the file, and the form it reads text in. A program no row knows is
// started as it is, on the file alone, the whole of what it starts watched.
#include "editor.h"

#include <strsafe.h>
#include <string.h>

// What is started for a row.
enum {
    kStartProgram,    // the program itself
    kStartNodeLayer,  // the program run as node on its command-line layer (VS Code)
    kStartHelper,     // a helper beside the program (Sublime Text's subl.exe)
};

// Each fact rests on the editor's own documentation or code:
// - VS Code: bin\code.cmd sets ELECTRON_RUN_AS_NODE=1, clears VSCODE_DEV and
//   runs "<dir>\Code.exe" on its command-line layer, cli.js: at
//   <dir>\resources\app\out\cli.js with --ms-enable-electron-run-as-node,
//   or, in a versioned install, in a folder named after the build with no
//   flag; that layer waits for the file's tab to close (--wait), the window
//   it starts stays. Code.exe --wait alone does not wait. A file without a
//   mark is read as UTF-8 (files.encoding), code-page bytes as U+FFFD. The
//   editors built on it keep its layout and its script under their own name
//   in bin, or, as Cursor does, in resources\app\bin. The script copies
//   NODE_OPTIONS and NODE_REPL_EXTERNAL_MODULE to VSCODE_* names, which
//   Electron's clearing of the two leaves for its terminal.
// - Sublime Text: subl.exe --new-window --wait returns once the file is
//   closed; a file that is not UTF-8 is read as Windows-1252
//   (fallback_encoding), whatever the system's code page.
// - Notepad++: without -multiInst a second start hands the file to the open
//   window and ends at once; -nosession keeps its session out of the edit.
// - gVim: does not fork on Windows; 'fileencodings' starts with ucs-bom.
// - JetBrains IDEs (LightEdit): <name>64.exe -e --wait hands the file to the
//   IDE already open and waits until it is closed; with none open the
//   launcher is the IDE. A file without a mark is read as UTF-8. Known by
//   its maker's name and its layout: product-info.json names it launcher.
// Each honours a UTF-8 mark, so each is given UTF-8 with its mark.
static const struct Row {
    const WCHAR* editor;       // its name, for the reader
    const WCHAR* products[3];  // VERSIONINFO ProductName
    const WCHAR* files[3];     // the program's file name, or its OriginalFilename
    const WCHAR* company;      // VERSIONINFO CompanyName, for a maker's IDE launchers
    int start;
    const WCHAR* helper;       // kStartHelper: its file name, beside the program
    const WCHAR* arguments;    // %1 the file; NULL: the file alone
    BOOL processAlone;         // the started process's end is the edit's end
} kRows[] = {
    {L"Visual Studio Code",
     {L"Visual Studio Code", L"Visual Studio Code - Insiders", L"VSCodium"},
     {L"Code.exe", L"Code - Insiders.exe", L"VSCodium.exe"},
     NULL, kStartNodeLayer, NULL, L"--new-window --wait \"%1\"", TRUE},
    {L"Sublime Text", {NULL}, {L"sublime_text.exe", L"subl.exe"}, NULL,
     kStartHelper, L"subl.exe", L"--new-window --wait \"%1\"", TRUE},
    {L"Notepad++", {L"Notepad++"}, {L"notepad++.exe"}, NULL,
     kStartProgram, NULL, L"-multiInst -nosession \"%1\"", FALSE},
    {L"gVim", {L"Vim"}, {L"gvim.exe"}, NULL, kStartProgram, NULL, NULL, FALSE},
    {L"a JetBrains IDE", {NULL}, {NULL}, L"JetBrains s.r.o.", kStartProgram, NULL, L"-e --wait \"%1\"", FALSE},
};
static const Row* const kNodeLayerRow = &kRows[0];

static const WCHAR kNodeLayer[] = L"resources\\app\\out\\cli.js";
// The flag the classic bin\code.cmd passes before the user's.
static const WCHAR kNodeLayerFlags[] = L"--ms-enable-electron-run-as-node";
static const WCHAR kRunAsNode[] = L"ELECTRON_RUN_AS_NODE";
static const WCHAR kDevMode[] = L"VSCODE_DEV";

// A NULL entry ends the list.
static BOOL InList(const WCHAR* const* list, const WCHAR* text)
{
    for (int i = 0; i < 3 && list[i] != NULL; i++) {
        if (SameAsciiText(list[i], text))
            return TRUE;
    }
    return FALSE;
}

// One string of the program's VERSIONINFO, in the language it lists first
// (US English when it lists none), into value (MAX_PATH characters); FALSE
// when there is none or it does not fit.
static BOOL VersionString(const void* info, const WCHAR* name, WCHAR* value)
{
    const WORD* languages = NULL;
    UINT size = 0;
    WORD language = 0x0409, codePage = 0x04B0;
    // VerQueryValueW writes the found pointer through a void**.
    if (VerQueryValueW(info, L"\\VarFileInfo\\Translation", (void**)&languages, &size) &&
        languages != NULL && size >= 2 * sizeof(WORD)) {
        language = languages[0];
        codePage = languages[1];
    }
    WCHAR query[64];
    WCHAR* found = NULL;
    UINT chars = 0;
    if (FAILED(StringCchPrintfW(query, ARRAYSIZE(query), L"\\StringFileInfo\\%04x%04x\\%s", language, codePage,
                                name)) ||
        !VerQueryValueW(info, query, (void**)&found, &chars) || found == NULL || chars == 0)
        return FALSE;
    return SUCCEEDED(StringCchCopyNW(value, MAX_PATH, found, chars));
}

// Each of the IDE's launchers is listed by the systems it runs on: the
// Windows one is the one that ends in ".exe".
BOOL ReadIdeLauncher(const WCHAR* folder, WCHAR* program)
{
    static const char kKey[] = "\"launcherPath\"";
    // A product-info.json is a few kilobytes.
    static const DWORD kMaxInfoBytes = 64 * 1024;
    BOOL found = FALSE;
    HANDLE file = INVALID_HANDLE_VALUE;
    char* text = NULL;
    LARGE_INTEGER size;
    DWORD got = 0;
    WCHAR path[MAX_PATH];
    if (FAILED(StringCchPrintfW(path, ARRAYSIZE(path), L"%s\\product-info.json", folder)))
        goto out;
    file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE || !GetFileSizeEx(file, &size) || size.QuadPart <= 0 ||
        size.QuadPart > kMaxInfoBytes)
        goto out;
    text = (char*)AllocBlock((SIZE_T)size.QuadPart + 1);
    if (text == NULL || !ReadFile(file, text, (DWORD)size.QuadPart, &got, NULL) || got != (DWORD)size.QuadPart)
        goto out;
    text[got] = '\0';
    for (const char* at = strstr(text, kKey); at != NULL && !found; at = strstr(at + 1, kKey)) {
        const char* p = at + sizeof(kKey) - 1;
        while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n' || *p == ':')
            p++;
        if (*p != '"')
            continue;
        const char* end = strchr(++p, '"');
        int length = end != NULL ? (int)(end - p) : 0;
        WCHAR relative[MAX_PATH];
        // A relative path of plain letters: no escapes, no drive.
        if (length < 5 || length >= MAX_PATH || memchr(p, '\\', length) != NULL || memchr(p, ':', length) != NULL)
            continue;
        int chars = MultiByteToWideChar(CP_UTF8, 0, p, length, relative, ARRAYSIZE(relative) - 1);
        if (chars == 0 || !EndsAsciiText(relative, (size_t)chars, L".exe"))
            continue;
        relative[chars] = L'\0';
        for (WCHAR* c = relative; *c != L'\0'; c++) {
            if (*c == L'/')
                *c = L'\\';
        }
        found = SUCCEEDED(StringCchPrintfW(program, MAX_PATH, L"%s\\%s", folder, relative));
    }

out:
    FreeBlock(text);
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    return found;
}

// A JetBrains IDE's launcher: bin\<name>64.exe (or the 32-bit bin\<name>.exe
// beside it) named by a "launcherPath" of the product-info.json one folder
// up, as "bin/idea64.exe". The maker signs other programs too (its Toolbox
// app, bin\fsnotifier.exe), which know no -e --wait.
static BOOL IsIdeLauncher(const WCHAR* program)
{
    WCHAR folder[MAX_PATH];
    WCHAR launcher[MAX_PATH];
    const WCHAR* name = FileNameOf(program);
    size_t dir = (size_t)(name - program);
    // The program's folder is named bin; product-info.json is beside it.
    if (dir < 5 || (program[dir - 5] != L'\\' && program[dir - 5] != L'/') ||
        !StartsAsciiText(program + dir - 4, L"bin") ||
        FAILED(StringCchCopyNW(folder, ARRAYSIZE(folder), program, dir - 5)) || !ReadIdeLauncher(folder, launcher))
        return FALSE;
    WCHAR* named = (WCHAR*)FileNameOf(launcher);
    size_t units = (size_t)lstrlenW(named);
    if (named - launcher < 5 || !StartsAsciiText(named - 5, L"\\bin\\"))
        return FALSE;
    if (SameAsciiText(named, name))
        return TRUE;
    // idea64.exe named, idea.exe started: its 32-bit launcher.
    if (units > 6 && SameAsciiText(named + units - 6, L"64.exe")) {
        MoveMemory(named + units - 6, named + units - 4, 5 * sizeof(WCHAR));
        return SameAsciiText(named, name);
    }
    return FALSE;
}

// The row the program's VERSIONINFO names, by its ProductName, its
// OriginalFilename or its CompanyName; NULL when it names none or can't be
// read.
static const Row* RowByVersionInfo(const WCHAR* program)
{
    const Row* row = NULL;
    void* info = NULL;
    WCHAR product[MAX_PATH];
    WCHAR original[MAX_PATH];
    WCHAR company[MAX_PATH];
    BOOL hasProduct, hasOriginal, hasCompany;
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeW(program, &ignored);
    if (size == 0)
        goto out;
    info = AllocBlock(size);
    if (info == NULL || !GetFileVersionInfoW(program, 0, size, info))
        goto out;
    hasProduct = VersionString(info, L"ProductName", product);
    hasOriginal = VersionString(info, L"OriginalFilename", original);
    hasCompany = VersionString(info, L"CompanyName", company);
    for (size_t i = 0; i < ARRAYSIZE(kRows) && row == NULL; i++) {
        if ((hasProduct && InList(kRows[i].products, product)) ||
            (hasOriginal && InList(kRows[i].files, original)) ||
            (hasCompany && kRows[i].company != NULL && SameAsciiText(kRows[i].company, company) &&
             IsIdeLauncher(program)))
            row = &kRows[i];
    }

out:
    FreeBlock(info);
    return row;
}

const WCHAR* FileNameOf(const WCHAR* path)
{
    const WCHAR* name = path;
    for (const WCHAR* p = path; *p != L'\0'; p++) {
        if (*p == L'\\' || *p == L'/')
            name = p + 1;
    }
    return name;
}

static const Row* RowByFileName(const WCHAR* program)
{
    for (size_t i = 0; i < ARRAYSIZE(kRows); i++) {
        if (InList(kRows[i].files, FileNameOf(program)))
            return &kRows[i];
    }
    return NULL;
}

// name in the program's folder, into path (MAX_PATH characters), when it
// is a file there.
static BOOL BesideProgram(const WCHAR* program, const WCHAR* name, WCHAR* path)
{
    size_t folder = (size_t)(FileNameOf(program) - program);
    if (folder >= MAX_PATH || FAILED(StringCchCopyNW(path, MAX_PATH, program, folder)) ||
        FAILED(StringCchCatW(path, MAX_PATH, name)))
        return FALSE;
    return IsFileW(path);
}

// An entry is NAME=VALUE; Windows keeps "=C:=C:\..." entries whose name
// starts with its "=". Their order is by name, case-blind, as CreateProcess
// asks of a block: below zero when the entry's name sorts before name.
static int CompareName(const WCHAR* entry, const WCHAR* name)
{
    const WCHAR* end = entry + 1;
    while (*end != L'\0' && *end != L'=')
        end++;
    for (; entry < end && *name != L'\0'; entry++, name++) {
        WCHAR a = AsciiUpper(*entry), b = AsciiUpper(*name);
        if (a != b)
            return a < b ? -1 : 1;
    }
    return entry < end ? 1 : *name != L'\0' ? -1 : 0;
}

// The value of the host's entry named name, or NULL when it has none.
static const WCHAR* ValueOf(const WCHAR* block, const WCHAR* name)
{
    for (const WCHAR* entry = block; *entry != L'\0'; entry += lstrlenW(entry) + 1) {
        if (CompareName(entry, name) == 0)
            return entry + lstrlenW(name) + 1;
    }
    return NULL;
}

// The host's environment as VS Code's own script makes it for its
// command-line layer: ELECTRON_RUN_AS_NODE=1, VSCODE_DEV cleared, and
// NODE_OPTIONS and NODE_REPL_EXTERNAL_MODULE kept as VSCODE_NODE_OPTIONS
// and VSCODE_NODE_REPL_EXTERNAL_MODULE (which its terminal gives back) and
// cleared, as Electron clears them. Each new entry in its place by name. A
// block (FreeBlock), or NULL.
static WCHAR* NodeLayerEnvironment(void)
{
    static const WCHAR* const kCleared[] = {kDevMode, L"NODE_OPTIONS", L"NODE_REPL_EXTERNAL_MODULE"};
    WCHAR* block = NULL;
    WCHAR* host = GetEnvironmentStringsW();
    if (host == NULL)
        return NULL;
    // By name, in the block's order.
    const struct {
        const WCHAR* name;
        const WCHAR* value;  // NULL: not set, the host's entry kept
    } set[] = {{kRunAsNode, L"1"},
               {L"VSCODE_NODE_OPTIONS", ValueOf(host, L"NODE_OPTIONS")},
               {L"VSCODE_NODE_REPL_EXTERNAL_MODULE", ValueOf(host, L"NODE_REPL_EXTERNAL_MODULE")}};
    SIZE_T units = 1;  // the block's end
    const WCHAR* entry = host;
    for (; *entry != L'\0'; entry += lstrlenW(entry) + 1)
        ;
    units += (SIZE_T)(entry - host);
    for (const auto& s : set) {
        if (s.value != NULL)
            units += (SIZE_T)lstrlenW(s.name) + 1 + (SIZE_T)lstrlenW(s.value) + 1;
    }
    block = (WCHAR*)AllocBlock(units * sizeof(WCHAR));
    if (block == NULL)
        goto out;
    {
        WCHAR* at = block;
        size_t next = 0;
        for (entry = host;; entry += lstrlenW(entry) + 1) {
            for (; next < ARRAYSIZE(set) && (*entry == L'\0' || CompareName(entry, set[next].name) > 0); next++) {
                if (set[next].value == NULL)
                    continue;
                // Sized above: the copies fit.
                SIZE_T name = (SIZE_T)lstrlenW(set[next].name), value = (SIZE_T)lstrlenW(set[next].value);
                CopyMemory(at, set[next].name, name * sizeof(WCHAR));
                at += name;
                *at++ = L'=';
                CopyMemory(at, set[next].value, (value + 1) * sizeof(WCHAR));
                at += value + 1;
            }
            if (*entry == L'\0')
                break;
            BOOL dropped = FALSE;
            for (const WCHAR* name : kCleared)
                dropped = dropped || CompareName(entry, name) == 0;
            for (const auto& s : set)
                dropped = dropped || (s.value != NULL && CompareName(entry, s.name) == 0);
            if (dropped)
                continue;
            SIZE_T length = (SIZE_T)lstrlenW(entry) + 1;
            CopyMemory(at, entry, length * sizeof(WCHAR));
            at += length;
        }
        *at = L'\0';
    }

out:
    FreeEnvironmentStringsW(host);
    return block;
}

// The row that knows the program, with its layer script when one names it:
// by VERSIONINFO, by file name, or, for an editor built on VS Code under
// any name, by the script in its bin folder that runs it on a cli.js.
static const Row* RecogniseProgram(const WCHAR* program, LayerScript* script, BOOL* scripted)
{
    if (*scripted)
        return kNodeLayerRow;
    const Row* row = RowByVersionInfo(program);
    if (row == NULL)
        row = RowByFileName(program);
    if ((row == NULL || row == kNodeLayerRow) && FindLayerScript(program, script)) {
        *scripted = TRUE;
        return kNodeLayerRow;
    }
    return row;
}

BOOL IsKnownEditor(const WCHAR* program)
{
    LayerScript script;
    BOOL scripted = FALSE;
    return RecogniseProgram(program, &script, &scripted) != NULL;
}

const WCHAR* KnownProgramName(int index)
{
    for (size_t i = 0; i < ARRAYSIZE(kRows); i++) {
        for (int j = 0; j < 3 && kRows[i].files[j] != NULL; j++) {
            if (index-- == 0)
                return kRows[i].files[j];
        }
    }
    return NULL;
}

void EditorDisplayName(const WCHAR* program, WCHAR* name, size_t room)
{
    WCHAR product[MAX_PATH];
    BOOL named = FALSE;
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeW(program, &ignored);
    void* info = size != 0 ? AllocBlock(size) : NULL;
    if (info != NULL && GetFileVersionInfoW(program, 0, size, info) && VersionString(info, L"ProductName", product))
        named = product[0] != L'\0' && SUCCEEDED(StringCchCopyW(name, room, product));
    FreeBlock(info);
    // A name too long for the list is no name: the file's stands instead.
    if (!named && FAILED(StringCchCopyW(name, room, FileNameOf(program))))
        name[0] = L'\0';
}

void PlanLaunch(const WCHAR* named, LaunchPlan* plan)
{
    LayerScript script;
    BOOL scripted = FALSE;
    const WCHAR* program = named;
    ZeroMemory(plan, sizeof(*plan));
    StringCchCopyW(plan->named, ARRAYSIZE(plan->named), named);  // fits: same size
    // "EditorPath" naming the family's script (what "where code" answers):
    // the edit is the program's it runs.
    if (IsLayerScriptName(named) && ReadLayerScript(named, &script) && IsFileW(script.program)) {
        program = script.program;
        scripted = TRUE;
    }
    StringCchCopyW(plan->program, ARRAYSIZE(plan->program), program);  // fits: same size
    const Row* row = RecogniseProgram(program, &script, &scripted);
    const WCHAR* flags = L"";
    if (row == NULL)
        goto unknown;

    // A layer is started only where the editor keeps it now: the one its
    // script names, else the classic place when it has no script. A build
    // an update left behind, or another layout, is not that row: the
    // program starts as it is.
    if (row->start == kStartNodeLayer) {
        if (scripted) {
            if (!IsFileW(script.layer) ||
                FAILED(StringCchCopyW(plan->lead, ARRAYSIZE(plan->lead), script.layer)))
                goto unknown;
            flags = script.flags;
        } else {
            if (!BesideProgram(program, kNodeLayer, plan->lead))
                goto unknown;
            flags = kNodeLayerFlags;
        }
        plan->environment = NodeLayerEnvironment();
        if (plan->environment == NULL)
            goto unknown;
    } else if (row->start == kStartHelper) {
        if (!BesideProgram(program, row->helper, plan->program))
            goto unknown;
    }
    plan->arguments = row->arguments;
    if (flags[0] != L'\0') {
        if (FAILED(StringCchPrintfW(plan->argumentText, ARRAYSIZE(plan->argumentText), L"%s %s", flags,
                                    row->arguments)))
            goto unknown;
        plan->arguments = plan->argumentText;
    }
    plan->processAlone = row->processAlone;
    plan->utf8 = TRUE;
    // A command-line helper started from the host would get a console
    // window of its own, and a user who closes it ends the edit.
    plan->console = IsConsoleProgram(plan->program);
    return;

unknown:
    FreeBlock(plan->environment);
    ZeroMemory(plan, sizeof(*plan));
    StringCchCopyW(plan->named, ARRAYSIZE(plan->named), named);  // fits: same size
    StringCchCopyW(plan->program, ARRAYSIZE(plan->program), named);  // fits: same size
}

void PlanChoice(LaunchPlan* plan, EditorChoice* choice)
{
    plan->chosen = choice->made;
    plan->chosenArguments = choice->arguments;
    choice->arguments = NULL;
}

void ReleasePlan(LaunchPlan* plan)
{
    FreeBlock(plan->environment);
    FreeBlock(plan->chosenArguments);
    ZeroMemory(plan, sizeof(*plan));
}
