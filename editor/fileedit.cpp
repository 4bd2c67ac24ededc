// "run" and "updated": edit a file the host names, and tell afterwards
// whether its last-write time moved since the launch.
#include "editor.h"

#include <strsafe.h>

#include "../frame/frame.h"

char g_editedPath[MAX_PATH] = "";
FILETIME g_savedWriteTime = {0, 0};

// From the directory entry, so the file is never opened and the time can be
// read while the editor holds it open. A missing file reads as 0.
FILETIME GetWriteTime(const char* path)
{
    FILETIME time = {0, 0};
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA(path, &entry);
    if (search != INVALID_HANDLE_VALUE) {
        time = entry.ftLastWriteTime;
        FindClose(search);
    }
    return time;
}

int __cdecl OnRun(void* unused, JSAArg* args, JSAResult result)
{
    (void)unused;
    const char* path = g_host->GetArgString(g_host, args[0]);
    if (FAILED(StringCchLengthA(path, ARRAYSIZE(g_editedPath), NULL)))
        return g_host->ReturnBool(g_host, 0, result);

    // The record names the file the editor opens, made full now: the watcher
    // and "updated" ask about it later, whatever the current directory has
    // become by then. The editor gets the path as the host gave it, started
    // in the same current directory. A path that can't be made full (an
    // empty one; one too long once full) is recorded as given.
    char full[MAX_PATH];
    DWORD got = GetFullPathNameA(path, ARRAYSIZE(full), full, NULL);
    if (got == 0 || got >= ARRAYSIZE(full))
        StringCchCopyA(full, ARRAYSIZE(full), path);  // fits: its length was checked

    // Where none is found, or Shift is held, the user chooses one; a
    // choice declined answers as a miss, with no box.
    WCHAR program[MAX_PATH];
    EditorMiss miss;
    EditorChoice choice;
    int found = FindEditorOrAsk(program, &miss, &choice);
    if (found != kEditorFound) {
        if (found == kEditorMissing)
            ReportMiss(&miss);
        return g_host->ReturnBool(g_host, 0, result);
    }
    g_savedWriteTime = GetWriteTime(full);
    StringCchCopyA(g_editedPath, ARRAYSIZE(g_editedPath), full);  // fits: same size
    // The file is the host's own: whatever the editor reads, it is never
    // converted.
    LaunchPlan plan;
    PlanLaunch(program, &plan);
    PlanChoice(&plan, &choice);
    BOOL launched = OpenInEditor(&plan, path);
    ReleasePlan(&plan);
    return g_host->ReturnBool(g_host, launched ? 1 : 0, result);
}

int __cdecl OnUpdated(void* unused, JSAArg* args, JSAResult result)
{
    (void)unused;
    (void)args;
    FILETIME now = GetWriteTime(g_editedPath);
    BOOL changed = now.dwLowDateTime != g_savedWriteTime.dwLowDateTime ||
                   now.dwHighDateTime != g_savedWriteTime.dwHighDateTime;
    return g_host->ReturnBool(g_host, changed ? 1 : 0, result);
}
