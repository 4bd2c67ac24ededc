// "startEdit", "getEdit" and "endEdit": the host's source text goes through
// a temporary file in a directory the host names.
#include "source.h"

#include <strsafe.h>

#include "../frame/frame.h"

const char kTempName[] = "QuillhavenTemp.html";
static const char kNotStarted[] = "Scrivlet was not started; try again once that program lets the file go.";
static const char kEditInUse[] =
    "A document's source in this folder is already being edited in Scrivlet.\n\n"
    "Finish that edit first, then try again.";

char g_workDir[MAX_PATH] = "";
// The module's edit: from the moment a "startEdit" has its text in the file
// whole until "endEdit", or a "startEdit" that is refused. Without one,
// "getEdit" and "endEdit" act on nothing: not on a file of an edit before,
// of another host, or of the current directory.
static BOOL g_editLive = FALSE;
// What the latest "startEdit" knew of the text, for reading it back.
static TextOrigin g_origin = {FALSE, FALSE};
// What the host read back since: nothing asked (an "endEdit" then is the
// host's cancel, and removes its own text); the text delivered whole, its
// bytes' size and hash recorded; or nothing delivered, or not all of it (a
// read-back cut at a zero byte, as the host's strings end there). "endEdit"
// removes only a file whose bytes are still those of a text the host has.
enum { kNothingAsked, kDelivered, kNotDelivered };
static int g_readBack = kNothingAsked;
static ULONGLONG g_deliveredSize = 0;
static ULONGLONG g_deliveredHash = 0;
// The bytes the live edit's "startEdit" wrote, which the host has; and
// whether a "startEdit" was refused since. An "endEdit" right after such a
// refusal ends, to the host, the call it just made: a save of the live edit
// it never asked for is not a declined edit, and is kept.
static ULONGLONG g_writtenSize = 0;
static ULONGLONG g_writtenHash = 0;
static BOOL g_refusedSince = FALSE;
// The read's room after the file's bytes, for a NUL and a cut UTF-16 unit:
// with the block's own 8 bytes, the file's size + 32 from the heap.
static const DWORD kReadRoom = 24;
// A piece of the read, small enough to stay in the processor's cache
// while it is fingerprinted, large enough that the calls cost nothing.
static const DWORD kReadPiece = 1024 * 1024;

// The temporary file of the live edit, in full, so that reading it back or
// removing it leaves the process's current directory alone. A work
// directory that has vanished since names no file: a file of that name
// elsewhere is another document's.
static void EditedTempFile(char* path)
{
    StringCchPrintfA(path, MAX_PATH, "%s\\%s", g_workDir, kTempName);  // fits: startEdit checked
}

static void DropEdit(void)
{
    g_editLive = FALSE;
    g_readBack = kNothingAsked;
    g_refusedSince = FALSE;
}

BOOL HashOpenFile(HANDLE file, BYTE* chunk, ULONGLONG* size, ULONGLONG* hash)
{
    TextHash text;
    *size = 0;
    *hash = 0;
    if (SetFilePointer(file, 0, NULL, FILE_BEGIN) == INVALID_SET_FILE_POINTER)
        return FALSE;
    BeginTextHash(&text);
    for (;;) {
        DWORD moved = 0;
        if (!ReadEditFile(file, chunk, kHashChunk, &moved))
            return FALSE;
        if (moved == 0)
            break;
        *size += moved;
        AddTextHash(&text, chunk, moved);
    }
    *hash = EndTextHash(&text);
    return TRUE;
}

// Marks the open file for deletion when its last handle closes (remove), or
// takes the mark back. Until then Windows lets no new open of it succeed
// (Wine 8 does); a handle open already keeps reading and writing. Both calls are looked up:
// SetFileInformationByHandle is Windows Vista's, and on XP ntdll's
// NtSetInformationFile does the same.
static BOOL DeleteThroughHandle(HANDLE file, BOOL remove)
{
    struct Disposition {
        BOOLEAN deleteFile;
    } disposition = {(BOOLEAN)(remove ? TRUE : FALSE)};
    typedef BOOL(WINAPI * SetInfoCall)(HANDLE, int, LPVOID, DWORD);
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    SetInfoCall setInfo = kernel != NULL ? (SetInfoCall)(void*)GetProcAddress(kernel, "SetFileInformationByHandle")
                                         : NULL;
    if (setInfo != NULL)
        return setInfo(file, 4 /* FileDispositionInfo */, &disposition, sizeof(disposition));
    struct IoStatus {
        LONG_PTR status;
        ULONG_PTR information;
    } io;
    typedef LONG(WINAPI * NtSetInfoCall)(HANDLE, IoStatus*, PVOID, ULONG, int);
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    NtSetInfoCall ntSetInfo =
        ntdll != NULL ? (NtSetInfoCall)(void*)GetProcAddress(ntdll, "NtSetInformationFile") : NULL;
    return ntSetInfo != NULL &&
           ntSetInfo(file, &io, &disposition, sizeof(disposition), 13 /* FileDispositionInformation */) >= 0;
}

// What the file holds beside a text the host has (size and hash), read
// through the open handle: the same bytes, other bytes, or not known (a
// read that failed).
enum { kSame, kOther, kUnknown };
static int Compare(HANDLE file, BYTE* chunk, ULONGLONG size, ULONGLONG hash)
{
    ULONGLONG got = 0, gotHash = 0;
    if (!HashOpenFile(file, chunk, &got, &gotHash))
        return kUnknown;
    return got == size && gotHash == hash ? kSame : kOther;
}

// Removes the file when its bytes are still those of a text the host has
// (size and hash). The one open shares reading and writing, so that a
// program that keeps the file open (a sync client, an editor) is let be;
// so a save may land between the comparison and the mark for deletion, and
// the bytes are compared again once the mark stops any new open: changed,
// the mark is taken back. The delete completes when the last handle
// closes. kDone (removed, gone already, or marked to go), kChanged (a save
// the host lacks, left alone), kLeft (not opened, read or removed, for a
// reason other than a hold: left as it is, and no box claims a save; the
// next "startEdit" there compares it with the host's text), or kHeld
// (another program holds it, sharing nothing, past the bound).
enum { kDone, kChanged, kLeft, kHeld };
static int RemoveIfHostsText(const char* path, ULONGLONG size, ULONGLONG hash)
{
    int outcome = kLeft;
    int tries = 0;
    int again = kUnknown;
    BYTE* chunk = NULL;
    HANDLE file = INVALID_HANDLE_VALUE;
    do {
        file = CreateFileA(path, GENERIC_READ | DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, NULL);
    } while (file == INVALID_HANDLE_VALUE && HeldAgain(&tries));
    if (file == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return kDone;  // nothing there to keep
        return IsHeldError(error) ? kHeld : kLeft;
    }
    chunk = (BYTE*)AllocBlock(kHashChunk);
    if (chunk == NULL)
        goto out;
    switch (Compare(file, chunk, size, hash)) {
    case kOther:
        outcome = kChanged;
        goto out;
    case kUnknown:
        goto out;
    }
    if (!DeleteThroughHandle(file, TRUE))
        goto out;  // the host's text, which could not be removed
    again = Compare(file, chunk, size, hash);
    if (again == kSame) {
        outcome = kDone;
        goto out;
    }
    // A save between the two looks, or one that can't be read back: kept.
    // Where the mark can't be taken back, the file goes with the last
    // handle: what it holds is copied out through this one first.
    if (!DeleteThroughHandle(file, FALSE)) {
        KeepCopyOf(g_workDir, path, file);
        outcome = kDone;
    } else {
        outcome = again == kOther ? kChanged : kLeft;
    }

out:
    FreeBlock(chunk);
    CloseHandle(file);
    return outcome;
}

// FALSE with the last error set: a short write is a full disk, never an
// error an earlier call left behind.
static BOOL WriteWholeFile(HANDLE file, const BYTE* bytes, DWORD length)
{
    DWORD written = 0;
    if (SetFilePointer(file, 0, NULL, FILE_BEGIN) == INVALID_SET_FILE_POINTER ||
        !SetEndOfFile(file) || !WriteFile(file, bytes, length, &written, NULL))
        return FALSE;
    if (written != length) {
        SetLastError(ERROR_HANDLE_DISK_FULL);
        return FALSE;
    }
    return TRUE;
}

// "C:\Docs\" and "C:\Docs" are one folder, and must give one temporary
// file path and one mark: the separators a full path keeps at its end go,
// but a drive's root keeps its own ("C:\"). Characters, not bytes: a
// double-byte character's trail byte may equal a backslash.
static void StripTrailingSeparators(char* path)
{
    for (;;) {
        char* end = path + lstrlenA(path);
        char* last = CharPrevA(path, end);
        if (last == end || (*last != '\\' && *last != '/'))
            return;
        if (last == path || (last == path + 2 && path[1] == ':'))
            return;
        *last = '\0';
    }
}

static BOOL IsDirectory(const char* path)
{
    DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

int __cdecl OnStartEdit(void* unused, JSAArg* args, JSAResult result)
{
    (void)unused;
    const char* dirArg = g_host->GetArgString(g_host, args[0]);
    const char* text = g_host->GetArgString(g_host, args[1]);
    const DWORD length = (DWORD)lstrlenA(text);

    BOOL ok = FALSE;
    int encoding = kEncodingUnset;
    int found = kEditorMissing;
    EditorChoice choice = {FALSE, L"", NULL};
    BOOL hostUtf8 = FALSE;
    EditorMiss miss;
    LaunchPlan plan;
    BYTE* converted = NULL;
    const BYTE* bytes = (const BYTE*)text;  // what the file is to hold
    DWORD size = length;
    HANDLE file = INVALID_HANDLE_VALUE;
    int tries = 0;
    DWORD error = ERROR_SUCCESS;
    WCHAR program[MAX_PATH];
    EditMark mark = {NULL, "", FALSE};
    BOOL written = FALSE;
    BOOL replaced = FALSE;
    ZeroMemory(&plan, sizeof(plan));
    // A call refused changes nothing: the edit before it stays live, its
    // folder's mark held, until this one has its text in the file.

    // A relative directory is resolved once, so that the file written, the
    // path the editor gets and the edited-file record name the same file.
    char workDir[MAX_PATH];
    char tempPath[MAX_PATH];
    DWORD got = GetFullPathNameA(dirArg, ARRAYSIZE(workDir), workDir, NULL);
    if (got != 0 && got < ARRAYSIZE(workDir))
        StripTrailingSeparators(workDir);
    if (got == 0 || got >= ARRAYSIZE(workDir) ||
        FAILED(StringCchPrintfA(tempPath, ARRAYSIZE(tempPath), "%s\\%s", workDir, kTempName)) ||
        !IsDirectory(workDir))
        goto out;
    // An encoding the module doesn't know starts nothing and changes nothing.
    if (!ReadEditorEncoding(&encoding))
        goto out;
    // The editor decides the text's form, so it is found, or chosen, first;
    // a missing one is told once the text is in the file, where the host
    // may find it. A choice declined is that road without the box.
    found = FindEditorOrAsk(program, &miss, &choice);
    if (found == kEditorFound) {
        PlanLaunch(program, &plan);
        PlanChoice(&plan, &choice);
    }
    hostUtf8 = IsUtf8Page(text, length);
    // "EditorEncoding" as the user set it; else the form of the editor the
    // module knows, where a host text that is UTF-8 already goes as it is.
    // A UTF-8 page is never read as the code page's bytes: with the setting
    // it goes after the mark as its own bytes.
    if (encoding == kEncodingUtf8 ||
        (encoding == kEncodingUnset && plan.utf8 && !hostUtf8)) {
        converted = hostUtf8 ? Utf8WithMark(text, length, &size) : FileBytesInUtf8(text, length, &size);
        if (converted == NULL)
            goto out;
        bytes = converted;
    }
    // Another host's live edit here shares the file: nothing of it, nor of
    // this module's own edit, is touched.
    if (!MakeEditMark(workDir, &mark)) {
        MessageBoxA(NULL, kEditInUse, NULL, MB_OK | MB_ICONERROR);
        goto out;
    }
    // An edit saved there that no host read back is kept first, or nothing
    // is written at all.
    if (!KeepLeftover(workDir, tempPath, bytes, size))
        goto out;

    file = OpenEditFile(tempPath, GENERIC_WRITE, OPEN_ALWAYS, FILE_ATTRIBUTE_ARCHIVE);
    if (file == INVALID_HANDLE_VALUE) {
        if (IsHeldError(GetLastError()))
            ReportHeld(tempPath, "written", kNotStarted);
        goto out;
    }
    do {
        written = WriteWholeFile(file, bytes, size);
    } while (!written && HeldAgain(&tries));
    error = written ? ERROR_SUCCESS : GetLastError();
    CloseHandle(file);
    // A disk that filled up, a quota: what part of the text was written is
    // not left for the editor, nor for a host, to take for the whole.
    if (!written) {
        DeleteEditFile(tempPath);
        if (IsHeldError(error))
            ReportHeld(tempPath, "written", kNotStarted);
        goto out;
    }
    // This edit replaces the one before it.
    AdoptEditMark(&mark);
    DropEdit();
    replaced = TRUE;
    g_editLive = TRUE;
    StringCchCopyA(g_workDir, ARRAYSIZE(g_workDir), workDir);  // fits: same size
    g_origin.hostTextUtf8 = hostUtf8;
    g_origin.wroteUtf8 = converted != NULL;

    g_writtenSize = size;
    g_writtenHash = HashOf(bytes, size);
    g_savedWriteTime = GetWriteTime(tempPath);
    NoteOwnText(tempPath, g_writtenSize, g_writtenHash);
    StringCchCopyA(g_editedPath, ARRAYSIZE(g_editedPath), tempPath);  // fits: checked above

    if (found != kEditorFound) {
        if (found == kEditorMissing)
            ReportMiss(&miss);
        goto out;
    }
    // The work directory is the editor's own current directory; the host's
    // stays as it is.
    ok = OpenInEditor(&plan, tempPath, workDir);

out:
    if (!replaced && g_editLive)
        g_refusedSince = TRUE;
    // A refused edit holds no new folder's mark: another host may take it.
    DropEditMark(&mark);
    ReleasePlan(&plan);
    FreeBlock(choice.arguments);
    FreeBlock(converted);
    return g_host->ReturnBool(g_host, ok ? 1 : 0, result);
}

int __cdecl OnGetEdit(void* unused, JSAArg* args, JSAResult result)
{
    (void)unused;
    (void)args;
    if (!g_editLive)
        return 0;
    char path[MAX_PATH];
    EditedTempFile(path);

    int delivered = 0;
    BOOL handed = FALSE, whole = FALSE;
    TextHash hash;
    char* bytes = NULL;  // the file's bytes, then the host's text
    LARGE_INTEGER size;
    DWORD got = 0;
    DWORD error = ERROR_SUCCESS;
    HANDLE file = OpenEditFile(path, GENERIC_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
    if (file == INVALID_HANDLE_VALUE) {
        error = GetLastError();
        goto out;
    }
    if (!GetFileSizeEx(file, &size) || size.QuadPart > (LONGLONG)(MAXDWORD - kReadRoom))
        goto out;
    bytes = (char*)AllocBlock((SIZE_T)size.QuadPart + kReadRoom);
    if (bytes == NULL)
        goto out;
    // A failed read delivers nothing rather than an empty text the host
    // would take for the edit. A read may move fewer bytes than asked (a
    // network file, a file being written): the rest is read on until the
    // end, and only a file that ended sooner delivers less than its size.
    // The bytes are read a piece at a time and fingerprinted while the
    // piece is still in the processor's cache.
    BeginTextHash(&hash);
    while (got < (DWORD)size.QuadPart) {
        DWORD moved = 0;
        DWORD ask = (DWORD)size.QuadPart - got;
        if (!ReadEditFile(file, bytes + got, ask < kReadPiece ? ask : kReadPiece, &moved)) {
            error = GetLastError();
            goto out;
        }
        if (moved == 0)
            break;
        AddTextHash(&hash, (const BYTE*)bytes + got, moved);
        got += moved;
    }
    // In whatever form the editor saved it, the host gets its own text.
    bytes = HostTextFromFile(bytes, got, &g_origin, &whole);
    if (bytes == NULL)
        goto out;
    delivered = g_host->ReturnString(g_host, bytes, result);
    // A text the host got only part of is not its own: a next edit there
    // keeps it, as it keeps any save no host read back.
    handed = whole;
    g_deliveredSize = got;
    g_deliveredHash = EndTextHash(&hash);
    if (whole)
        NoteOwnText(path, got, g_deliveredHash);

out:
    FreeBlock(bytes);
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    // A file that is there but was not read, or not whole, holds a save the
    // host lacks, and so may one that comes after a look that found none.
    g_readBack = handed ? kDelivered : kNotDelivered;
    if (IsHeldError(error))
        ReportHeld(path, "read back", "The host was given nothing; the edit stays in the file and is kept "
                                      "when the host ends the edit.");
    return delivered;
}

int __cdecl OnEndEdit(void* unused, JSAArg* args, JSAResult result)
{
    (void)unused;
    (void)args;
    (void)result;
    if (!g_editLive)
        return 0;
    // Removed only when it is a text the host has, or the host read nothing
    // back and refused nothing since its "startEdit" (the user declined the
    // edit); any other save there is kept. The mark goes only once the file
    // is dealt with: another host may take the folder from then on.
    static const char kStays[] = "It stays in the folder; delete it yourself once that program lets it go.";
    char path[MAX_PATH];
    EditedTempFile(path);
    if (g_readBack == kNothingAsked && !g_refusedSince) {
        if (!DeleteEditFile(path) && IsHeldError(GetLastError()))
            ReportHeld(path, "removed", kStays);
    } else {
        int outcome = kChanged;
        int why = kUnreadNotRead;
        if (g_readBack == kDelivered) {
            outcome = RemoveIfHostsText(path, g_deliveredSize, g_deliveredHash);
            why = kUnreadLater;
        } else if (g_readBack == kNothingAsked) {
            outcome = RemoveIfHostsText(path, g_writtenSize, g_writtenHash);
            why = kUnreadAfterRefusal;
        }
        if (outcome == kHeld)
            ReportHeld(path, "removed", kStays);
        else if (outcome == kChanged)
            KeepUnreadEdit(g_workDir, path, why);
    }
    DropEdit();
    ReleaseEditMark();
    return 0;
}
