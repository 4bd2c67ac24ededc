// The mark on a temporary file in a live source edit, for the hosts in other
// processes to see: two hosts editing the source of documents in one folder
// would share one temporary file, and the later one would overwrite the
// text the other's editor shows.
#include "source.h"

#include <strsafe.h>

// A named event held open for the edit's life: the system drops the name
// when the holding process ends, however it ends, so no mark outlives its
// host. A file on disk would be left behind by a crash. It is made in the
// global namespace, so that a host in another session (a second user, a
// terminal server) sees it, or in the session's own where Windows refuses
// that (a user without the right to make global objects).
static HANDLE g_mark = NULL;
static char g_markName[64] = "";
static const char* const kNamespaces[] = {"Global\\", ""};

// Folds ASCII letters into the hash as capitals, UTF-16 unit by unit.
static void Hash(unsigned long long* hash, const WCHAR* text)
{
    for (; *text != L'\0'; text++) {
        WCHAR c = AsciiUpper(*text);
        *hash = (*hash ^ (c & 0xFF)) * 1099511628211ULL;
        *hash = (*hash ^ (c >> 8)) * 1099511628211ULL;
    }
}

// The folder as the file system itself names it: the same for every way to
// reach it (a SUBST drive or a mapped one beside its UNC path, a junction,
// a short name, other letters).
static BOOL FinalFolderPath(const char* workDir, WCHAR* path, DWORD size)
{
    WCHAR wide[MAX_PATH];
    if (MultiByteToWideChar(CP_ACP, 0, workDir, -1, wide, ARRAYSIZE(wide)) == 0)
        return FALSE;
    // Opened for its attributes alone, sharing everything: nobody's use of
    // the folder is disturbed.
    // Looked up, not imported: Windows XP has no such call, and the module
    // loads there; the long path serves it.
    typedef DWORD(WINAPI * FinalPathCall)(HANDLE, LPWSTR, DWORD, DWORD);
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    FinalPathCall finalPath =
        kernel != NULL ? (FinalPathCall)(void*)GetProcAddress(kernel, "GetFinalPathNameByHandleW") : NULL;
    if (finalPath == NULL)
        return FALSE;
    HANDLE folder = CreateFileW(wide, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                NULL, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
    if (folder == INVALID_HANDLE_VALUE)
        return FALSE;
    DWORD got = finalPath(folder, path, size, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    CloseHandle(folder);
    return got != 0 && got < size;
}

// The name derives from the folder's final path and the file's name. Where
// that can't be had, from the full path in its long form, case-folded, as
// before. A kernel object's name holds no backslash and is shorter than a
// path may be, so the path is hashed (64-bit FNV-1a).
static BOOL MarkName(const char* workDir, char* name, size_t size)
{
    unsigned long long hash = 14695981039346656037ULL;
    WCHAR final[MAX_PATH + 8];
    if (FinalFolderPath(workDir, final, ARRAYSIZE(final))) {
        Hash(&hash, final);
        Hash(&hash, L"\\QuillhavenTemp.html");
    } else {
        char path[MAX_PATH];
        DWORD length = GetLongPathNameA(workDir, path, ARRAYSIZE(path));
        if (length == 0 || length >= ARRAYSIZE(path)) {
            if (FAILED(StringCchCopyA(path, ARRAYSIZE(path), workDir)))
                return FALSE;
        }
        if (FAILED(StringCchCatA(path, ARRAYSIZE(path), "\\")) ||
            FAILED(StringCchCatA(path, ARRAYSIZE(path), kTempName)))
            return FALSE;
        length = (DWORD)lstrlenA(path);
        CharUpperBuffA(path, length);
        for (DWORD i = 0; i < length; i++) {
            hash ^= (unsigned char)path[i];
            hash *= 1099511628211ULL;
        }
    }
    return SUCCEEDED(StringCchPrintfA(name, size, "Quillhaven.SourceEdit.%08lX%08lX",
                                      (unsigned long)(hash >> 32), (unsigned long)hash));
}

// What an open of the full name answers: ERROR_SUCCESS when an object is
// there and this process may open it (the handle is let go at once), else
// the open's error.
static DWORD OpenAnswer(const char* full)
{
    HANDLE other = OpenEventA(SYNCHRONIZE, FALSE, full);
    DWORD error = GetLastError();
    if (other == NULL)
        return error;
    CloseHandle(other);
    return ERROR_SUCCESS;
}

// Another program's object of that name in either namespace: a mark this
// process may open, one it may not (an elevated host's), or an object of
// another kind.
static BOOL MarkedByAnother(const char* name)
{
    for (size_t i = 0; i < ARRAYSIZE(kNamespaces); i++) {
        char full[96];
        if (FAILED(StringCchPrintfA(full, ARRAYSIZE(full), "%s%s", kNamespaces[i], name)))
            continue;  // no name that long is made
        DWORD answer = OpenAnswer(full);
        if (answer == ERROR_SUCCESS || answer == ERROR_ACCESS_DENIED || answer == ERROR_INVALID_HANDLE)
            return TRUE;
    }
    return FALSE;
}

BOOL MakeEditMark(const char* workDir, EditMark* mark)
{
    mark->handle = NULL;
    mark->name[0] = '\0';
    mark->ours = FALSE;
    char name[ARRAYSIZE(g_markName)];
    if (!MarkName(workDir, name, ARRAYSIZE(name)))
        return TRUE;  // no path that long reaches here: the caller checked it
    if (g_mark != NULL && lstrcmpA(name, g_markName) == 0) {
        mark->ours = TRUE;  // this module's own edit, replaced by the new one
        return TRUE;
    }
    if (MarkedByAnother(name))
        return FALSE;

    HANDLE made = NULL;
    for (size_t i = 0; i < ARRAYSIZE(kNamespaces); i++) {
        char full[96];
        if (FAILED(StringCchPrintfA(full, ARRAYSIZE(full), "%s%s", kNamespaces[i], name)))
            continue;
        made = CreateEventA(NULL, TRUE, FALSE, full);
        DWORD error = GetLastError();
        // Made by another host since the look above.
        if (made != NULL && error == ERROR_ALREADY_EXISTS) {
            CloseHandle(made);
            return FALSE;
        }
        if (made == NULL && error == ERROR_INVALID_HANDLE)
            return FALSE;
        if (made != NULL || error != ERROR_ACCESS_DENIED)
            break;
        // Denied: a namespace Windows refuses this user, or a mark another
        // user's host made since the look, which this one may not open.
        // Only a name that is not there gives way to the next namespace.
        if (OpenAnswer(full) != ERROR_FILE_NOT_FOUND)
            return FALSE;
    }
    if (made != NULL) {
        mark->handle = made;
        StringCchCopyA(mark->name, ARRAYSIZE(mark->name), name);  // fits: same size
    }
    return TRUE;
}

void AdoptEditMark(EditMark* mark)
{
    if (mark->ours)
        return;
    ReleaseEditMark();
    g_mark = mark->handle;
    StringCchCopyA(g_markName, ARRAYSIZE(g_markName), mark->name);  // fits: same size
    mark->handle = NULL;
    mark->name[0] = '\0';
}

void DropEditMark(EditMark* mark)
{
    if (mark->handle != NULL)
        CloseHandle(mark->handle);
    mark->handle = NULL;
    mark->name[0] = '\0';
}

void ReleaseEditMark(void)
{
    if (g_mark != NULL)
        CloseHandle(g_mark);
    g_mark = NULL;
    g_markName[0] = '\0';
}
