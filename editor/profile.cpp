// The editors people point "EditorPath" at, known by the module: how each is
// recognised, what is started so that the edit ends when the user closes
// the file, and the form it reads text in. A program no row knows is
// started as it is, on the file alone, the whole of what it starts watched.
#include "editor.h"

#include <strsafe.h>

// What is started for a row.
enum {
    kStartProgram,    // the program itself
    kStartNodeLayer,  // the program run as node on its command-line layer (VS Code)
    kStartHelper,     // a helper beside the program (Sublime Text's subl.exe)
};

// Each fact rests on the editor's own documentation or code:
// - VS Code: bin\code.cmd runs "<dir>\Code.exe" "<dir>\resources\app\out\cli.js"
//   --ms-enable-electron-run-as-node with ELECTRON_RUN_AS_NODE=1 and VSCODE_DEV
//   cleared; that layer waits for the file's tab to close (--wait), the window
//   it starts stays. Code.exe --wait alone does not wait. A file without a
//   mark is read as UTF-8 (files.encoding), code-page bytes as U+FFFD.
// - Sublime Text: subl.exe --new-window --wait returns once the file is
//   closed; a file that is not UTF-8 is read as Windows-1252
//   (fallback_encoding), whatever the system's code page.
// - Notepad++: without -multiInst a second start hands the file to the open
//   window and ends at once; -nosession keeps its session out of the edit.
// - gVim: does not fork on Windows; 'fileencodings' starts with ucs-bom.
// Each honours a UTF-8 mark, so each is given UTF-8 with its mark.
static const struct Row {
    const WCHAR* editor;       // its name, for the reader
    const WCHAR* products[3];  // VERSIONINFO ProductName
    const WCHAR* files[3];     // the program's file name, or its OriginalFilename
    int start;
    const WCHAR* helper;       // kStartHelper: its file name, beside the program
    const WCHAR* arguments;    // %1 the file; NULL: the file alone
    BOOL processAlone;         // the started process's end is the edit's end
} kRows[] = {
    {L"Visual Studio Code",
     {L"Visual Studio Code", L"Visual Studio Code - Insiders", L"VSCodium"},
     {L"Code.exe", L"Code - Insiders.exe", L"VSCodium.exe"},
     kStartNodeLayer, NULL, L"--ms-enable-electron-run-as-node --new-window --wait \"%1\"", TRUE},
    {L"Sublime Text", {NULL}, {L"sublime_text.exe", L"subl.exe"},
     kStartHelper, L"subl.exe", L"--new-window --wait \"%1\"", TRUE},
    {L"Notepad++", {L"Notepad++"}, {L"notepad++.exe"},
     kStartProgram, NULL, L"-multiInst -nosession \"%1\"", FALSE},
    {L"gVim", {L"Vim"}, {L"gvim.exe"}, kStartProgram, NULL, NULL, FALSE},
};

static const WCHAR kNodeLayer[] = L"resources\\app\\out\\cli.js";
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

// The row the program's VERSIONINFO names, by its ProductName or its
// OriginalFilename; NULL when it names none or can't be read.
static const Row* RowByVersionInfo(const WCHAR* program)
{
    const Row* row = NULL;
    void* info = NULL;
    WCHAR product[MAX_PATH];
    WCHAR original[MAX_PATH];
    BOOL hasProduct, hasOriginal;
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeW(program, &ignored);
    if (size == 0)
        goto out;
    info = AllocBlock(size);
    if (info == NULL || !GetFileVersionInfoW(program, 0, size, info))
        goto out;
    hasProduct = VersionString(info, L"ProductName", product);
    hasOriginal = VersionString(info, L"OriginalFilename", original);
    for (size_t i = 0; i < ARRAYSIZE(kRows) && row == NULL; i++) {
        if ((hasProduct && InList(kRows[i].products, product)) ||
            (hasOriginal && InList(kRows[i].files, original)))
            row = &kRows[i];
    }

out:
    FreeBlock(info);
    return row;
}

static const WCHAR* FileNameOf(const WCHAR* path)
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

static BOOL IsName(const WCHAR* entry, const WCHAR* name)
{
    // An entry is NAME=VALUE; Windows keeps "=C:=C:\..." entries whose name
    // starts with its "=".
    size_t length = (size_t)lstrlenW(name);
    for (size_t i = 0; i < length; i++) {
        if (AsciiUpper(entry[i]) != name[i])
            return FALSE;
    }
    return entry[length] == L'=';
}

// The host's environment as VS Code's own bin\code.cmd makes it for its
// command-line layer: ELECTRON_RUN_AS_NODE=1, VSCODE_DEV cleared. A block
// (FreeBlock) in the order of the host's, or NULL.
static WCHAR* NodeLayerEnvironment(void)
{
    static const WCHAR kSet[] = L"ELECTRON_RUN_AS_NODE=1";
    WCHAR* block = NULL;
    WCHAR* host = GetEnvironmentStringsW();
    if (host == NULL)
        return NULL;
    SIZE_T units = 0;
    const WCHAR* entry = host;
    for (; *entry != L'\0'; entry += lstrlenW(entry) + 1)
        ;
    units = (SIZE_T)(entry - host) + ARRAYSIZE(kSet) + 1;  // the new entry and the block's end
    block = (WCHAR*)AllocBlock(units * sizeof(WCHAR));
    if (block != NULL) {
        WCHAR* at = block;
        for (entry = host; *entry != L'\0'; entry += lstrlenW(entry) + 1) {
            if (IsName(entry, kRunAsNode) || IsName(entry, kDevMode))
                continue;
            SIZE_T length = (SIZE_T)lstrlenW(entry) + 1;
            CopyMemory(at, entry, length * sizeof(WCHAR));
            at += length;
        }
        CopyMemory(at, kSet, sizeof(kSet));
        at += ARRAYSIZE(kSet);
        *at = L'\0';
    }
    FreeEnvironmentStringsW(host);
    return block;
}

void PlanLaunch(const WCHAR* program, LaunchPlan* plan)
{
    ZeroMemory(plan, sizeof(*plan));
    StringCchCopyW(plan->named, ARRAYSIZE(plan->named), program);  // fits: same size
    StringCchCopyW(plan->program, ARRAYSIZE(plan->program), program);  // fits: same size
    const Row* row = RowByVersionInfo(program);
    if (row == NULL)
        row = RowByFileName(program);
    if (row == NULL)
        return;

    // A row whose layer is not where the editor keeps it (another layout, a
    // portable copy) is not that row: the program starts as it is.
    if (row->start == kStartNodeLayer) {
        if (!BesideProgram(program, kNodeLayer, plan->lead))
            goto unknown;
        plan->environment = NodeLayerEnvironment();
        if (plan->environment == NULL)
            goto unknown;
    } else if (row->start == kStartHelper) {
        if (!BesideProgram(program, row->helper, plan->program))
            goto unknown;
    }
    plan->arguments = row->arguments;
    plan->processAlone = row->processAlone;
    plan->utf8 = TRUE;
    return;

unknown:
    FreeBlock(plan->environment);
    plan->environment = NULL;
    plan->lead[0] = L'\0';
    StringCchCopyW(plan->program, ARRAYSIZE(plan->program), program);  // fits: same size
}

void ReleasePlan(LaunchPlan* plan)
{
    FreeBlock(plan->environment);
    ZeroMemory(plan, sizeof(*plan));
}
