// The fault injector's wrappers, one per fallible import, and the plan that
// says which call fails.
#include "faults.h"

#include <commctrl.h>
#include <commdlg.h>
#include <shellapi.h>
#include <string.h>

#include "imports.h"

namespace {

// The plan's mode, read by Turn and ShortTurn on every wrapped call. PlanFaults sets it to
// kFaultNone before resetting the counters and writes the new mode last, so a call that races a
// new plan sees either no counted plan or the whole new one, never a new mode with stale counts.
volatile LONG g_mode = kFaultNone;
// The 1-based call number the plan aims at. With kFaultNth only the call whose g_calls count
// equals it fails, with kFaultFromNth that call and every later one, and with kShortNth it is
// matched against g_shortable instead.
volatile LONG g_n = 0;
// Raised by Turn for every wrapped call of any name, failing or not, and zeroed by each plan;
// FallibleCalls reads it, so a plan with n from 1 to this count reaches each fallible call once.
volatile LONG g_calls = 0;
// Counts the points where a call can answer short, apart from g_calls: one per ReadFile or
// WriteFile of two bytes or more, and one or two per registry string read (see StringShortTurn).
volatile LONG g_shortable = 0;
// Faults of both kinds made since the last plan, failed calls and short answers alike; FaultsMade
// reads it.
volatile LONG g_faults = 0;
// Set only when AnswerShortString gives form 2, and cleared by each plan; ShortAnswerWasWhole
// reads it.
volatile LONG g_wholeShort = 0;
// These switches (read-only keys, refused breakaway, the GlobalMarks state, the missing calls of
// XP) are set by their own setters and are not reset by PlanFaults, so each holds across plans
// until it is set again.
volatile LONG g_readOnlyKeys = 0;
volatile LONG g_refuseBreakaway = 0;
volatile LONG g_globalMarks = 0;  // a GlobalMarks value
volatile LONG g_likeXp = 0;
// The creation flags of the last process CreateProcessW actually made; a refused or failed
// creation leaves it as it was.
volatile LONG g_lastCreationFlags = 0;
// Chooses which of FAIL_WITH_EITHER's two errors a failing call sets; calls with one answer ignore
// it.
volatile LONG g_answer = kAnswerFirst;
// Only Failed writes it, so a registry wrapper, which returns its status without Failed, leaves it
// at ERROR_SUCCESS even when it is the call that failed.
volatile LONG g_faultedError = ERROR_SUCCESS;  // the first fault's last error
// The milliseconds asked of W_Sleep since the last plan, counted even when the pause is skipped.
volatile LONG g_pausedMs = 0;
volatile LONG g_skipPauses = 0;

// A key the user may only read (a policy, an administrator's lock) denies
// any other access asked of it.
bool DeniedAsReadOnly(REGSAM access)
{
    // Only the read bits and the two WOW64 view bits pass. KEY_READ | KEY_WOW64_64KEY is allowed;
    // KEY_SET_VALUE, KEY_WRITE or KEY_ALL_ACCESS carry bits outside that set and are denied while
    // keys are read-only.
    return g_readOnlyKeys != 0 && (access & ~(KEY_READ | KEY_WOW64_64KEY | KEY_WOW64_32KEY)) != 0;
}
// A one-shot hook: BeforeCall writes the action and its context before publishing the name, and
// Turn claims the name by swapping it back to NULL, so one call of that name runs the action once,
// on whichever thread wins the swap.
const char* volatile g_beforeName = NULL;
void (*volatile g_beforeAction)(void*) = NULL;
void* volatile g_beforeContext = NULL;
// Every call of this name fails while it is set, whatever the counted plan says; PlanFaults clears
// it.
const char* volatile g_failName = NULL;  // PlanNamedFault's
// HoldCalls' delay: each call of this name waits this long before it is counted. PlanFaults leaves
// it set.
const char* volatile g_heldName = NULL;
volatile LONG g_heldMs = 0;
// Guards the two maps and the name below; the counters are interlocked and never take it.
SRWLOCK g_lock = SRWLOCK_INIT;
std::map<std::string, int> g_byName;
std::map<std::string, int> g_faultedByName;
// The name of the first call to fail since the last plan; later failures leave it as it is.
std::string g_faulted;

// Counts the call and answers whether it is the one to fail.
bool Turn(const char* name)
{
    // The hold and the one-shot action come before the count, so whatever the action does in the
    // program happens before this call is numbered or failed.
    const char* held = g_heldName;
    if (held != NULL && strcmp(held, name) == 0)
        Sleep((DWORD)g_heldMs);
    const char* before = g_beforeName;
    // Comparing the name and then swapping only if it still holds the same pointer lets two
    // threads calling the same name at once run the action just once.
    if (before != NULL && strcmp(before, name) == 0 &&
        InterlockedCompareExchangePointer((void* volatile*)&g_beforeName, NULL, (void*)before) == before)
        g_beforeAction(g_beforeContext);
    // One count across all names. With kFaultNth and n = 3, the third wrapped call of any kind
    // fails and the fourth goes through; with kFaultFromNth and n = 3, the third and every call
    // after it fail.
    LONG call = InterlockedIncrement(&g_calls);
    const char* failName = g_failName;
    // A named fault matches by exact, case-sensitive name and is added to the counted plan, not
    // put in its place.
    bool fail = (g_mode == kFaultNth && call == g_n) || (g_mode == kFaultFromNth && call >= g_n) ||
                (failName != NULL && strcmp(failName, name) == 0);
    // The per-name tallies are maps and need the lock; a name is counted whether or not the call
    // fails.
    AcquireSRWLockExclusive(&g_lock);
    g_byName[name]++;
    if (fail)
        g_faultedByName[name]++;
    if (fail && g_faulted.empty())
        g_faulted = name;
    ReleaseSRWLockExclusive(&g_lock);
    if (fail)
        InterlockedIncrement(&g_faults);
    return fail;
}

bool ShortTurn()
{
    // A separate count, so that short answers are numbered only among the calls that can give one;
    // only kShortNth ever answers true.
    LONG call = InterlockedIncrement(&g_shortable);
    bool answer = g_mode == kShortNth && call == g_n;
    if (answer)
        InterlockedIncrement(&g_faults);
    return answer;
}

// A registry string can answer short in two forms, each its own point: 1,
// its bytes and then more, filling the whole buffer without a NUL; 2, its
// bytes alone without their NUL, the rest of the buffer left holding
// non-zero bytes, as Windows leaves a buffer it did not fill. 0: no fault.
int StringShortTurn()
{
    // Form 1 takes one count; a read that does not take form 1 takes two. With n = 1 the first
    // string read takes form 1, with n = 2 it takes form 2, and with n = 3 the first read passes
    // and the second takes form 1.
    if (ShortTurn())
        return 1;
    return ShortTurn() ? 2 : 0;
}

// Fills what the caller's buffer holds after a string read of unit-sized
// characters (1 for ANSI, 2 for UTF-16), in the form given. got is the
// bytes the read delivered with their NUL; size the buffer's.
void AnswerShortString(BYTE* data, DWORD size, DWORD* got, int form, DWORD unit)
{
    // An ANSI read of "abc" into a 10-byte buffer delivers got = 4, so text = 3 and bytes 3 to 9
    // become '7'. Form 1 answers got = 10 with no NUL; form 2 answers got = 3, the '7's following.
    // For UTF-16 each pair of '7' bytes is one non-zero character, and form 1 rounds size down to
    // whole units, so an 11-byte buffer answers 10.
    DWORD text = *got >= unit ? *got - unit : 0;  // the string's bytes without its NUL
    // Non-zero bytes: digits for ANSI, so that a reader that runs past the
    // end reads a number or a name it must not answer.
    for (DWORD i = text; i < size; i++)
        data[i] = '7';
    *got = form == 1 ? size - size % unit : text;
    if (form == 2)
        InterlockedExchange(&g_wholeShort, 1);
}

// Declares next_X with X's own type, starting at X itself as this file sees it, so each wrapper
// calls the function and not the redirected import; WRAP passes its address as the entry's
// previous.
#define NEXT(fn) decltype(&fn) next_##fn = fn
// A failure: the call is not made.
#define FAIL_WITH(value, error)   \
    do {                          \
        Failed(error);            \
        return value;             \
    } while (0)
// A call with two answers: the first, or, when the plan asks for it, the second.
#define FAIL_WITH_EITHER(value, first, second) FAIL_WITH(value, g_answer == kAnswerSecond ? (second) : (first))

// The compare-exchange keeps only the first error since the last plan; the last error is set after
// it, so the caller reads it right after the wrapper returns.
void Failed(DWORD error)
{
    InterlockedCompareExchange(&g_faultedError, (LONG)error, ERROR_SUCCESS);
    SetLastError(error);
}

// The calls whose failure a program sees in two ways worth telling apart:
// one of them another program's hold on the file, which passes.
const char* const kTwoAnswers[] = {"CreateFileA", "ReadFile", "WriteFile", "MoveFileA", "DeleteFileA"};

// kernel32
NEXT(CreateFileA);
// Each pointer here is what its wrapper calls when the plan lets the call through.
NEXT(CreateEventA);
NEXT(OpenEventA);
NEXT(CreateFileW);
NEXT(GetFinalPathNameByHandleW);
NEXT(CreateProcessA);
NEXT(CreateProcessW);
NEXT(ExpandEnvironmentStringsW);
NEXT(GetEnvironmentStringsW);
NEXT(GetFileAttributesW);
NEXT(MultiByteToWideChar);
NEXT(WideCharToMultiByte);
NEXT(MoveFileA);
NEXT(GetFileTime);
NEXT(FileTimeToLocalFileTime);
NEXT(FileTimeToSystemTime);
NEXT(CreateThread);
NEXT(DeleteFileA);
NEXT(ExpandEnvironmentStringsA);
NEXT(FindFirstFileA);
NEXT(FindFirstFileW);
NEXT(SetFileInformationByHandle);
NEXT(GetProcAddress);
NEXT(FindNextFileW);
NEXT(GetFullPathNameW);
NEXT(GetFileInformationByHandle);
NEXT(GetExitCodeProcess);
NEXT(GetCurrentDirectoryA);
NEXT(SetCurrentDirectoryA);
NEXT(GetFileAttributesA);
NEXT(GetFileSizeEx);
NEXT(GetFullPathNameA);
NEXT(GetLongPathNameA);
NEXT(GetModuleHandleExA);
NEXT(GetProcessHeap);
NEXT(HeapAlloc);
NEXT(ReadFile);
NEXT(WriteFile);
NEXT(SetEndOfFile);
NEXT(SetFilePointer);
NEXT(SetEvent);
NEXT(WaitForSingleObject);
NEXT(WaitForMultipleObjects);
NEXT(MsgWaitForMultipleObjectsEx);
NEXT(CreateJobObjectA);
NEXT(CreateIoCompletionPort);
NEXT(SetInformationJobObject);
NEXT(QueryInformationJobObject);
NEXT(AssignProcessToJobObject);
NEXT(ResumeThread);
NEXT(TerminateProcess);
NEXT(GetQueuedCompletionStatus);
NEXT(PostQueuedCompletionStatus);
NEXT(CloseHandle);
NEXT(FindClose);
NEXT(GetSystemDirectoryW);
NEXT(GetSystemWow64DirectoryW);
NEXT(HeapFree);
NEXT(Sleep);
NEXT(LoadLibraryW);
// version
NEXT(GetFileVersionInfoSizeW);
NEXT(GetFileVersionInfoW);
NEXT(VerQueryValueW);
// user32
NEXT(FindWindowExA);
NEXT(GetWindow);
NEXT(GetParent);
NEXT(GetWindowTextA);
NEXT(GetWindowLongA);
NEXT(GetWindowThreadProcessId);
NEXT(PostMessageA);
NEXT(MessageBoxA);
NEXT(MessageBoxW);
NEXT(LoadBitmapA);
NEXT(DialogBoxParamW);
// gdi32
NEXT(CreateCompatibleDC);
NEXT(SelectObject);
NEXT(BitBlt);
NEXT(DeleteDC);
NEXT(DeleteObject);
// advapi32
NEXT(RegOpenKeyExA);
NEXT(RegOpenKeyExW);
NEXT(RegEnumKeyExW);
NEXT(RegCreateKeyExA);
NEXT(RegQueryValueExA);
NEXT(RegQueryValueExW);
NEXT(RegSetValueExA);
NEXT(RegSetValueExW);
NEXT(RegDeleteValueW);
NEXT(RegCloseKey);

HANDLE WINAPI W_CreateFileA(LPCSTR a, DWORD b, DWORD c, LPSECURITY_ATTRIBUTES d, DWORD e, DWORD f, HANDLE g)
{
    // Turn comes before any other check, so every call is counted, and a call's number is the same
    // whether or not an earlier one failed. CreateFileA is in kTwoAnswers, so with kAnswerSecond
    // it fails with the sharing violation instead.
    if (Turn("CreateFileA"))
        // A read-only folder; or a scanner holding it, sharing nothing.
        FAIL_WITH_EITHER(INVALID_HANDLE_VALUE, ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION);
    return next_CreateFileA(a, b, c, d, e, f, g);
}
// Matches only the exact "Global\\" prefix, case-sensitively; "Local\\" names and plain names pass
// through.
static bool IsGlobalName(LPCSTR name)
{
    return name != NULL && strncmp(name, "Global\\", 7) == 0;
}
HANDLE WINAPI W_OpenEventA(DWORD a, BOOL b, LPCSTR c)
{
    if (Turn("OpenEventA"))
        FAIL_WITH(NULL, ERROR_NOT_ENOUGH_MEMORY);
    // These denials set the last error directly, without Failed, so they raise no fault count and
    // leave FaultedError unchanged; the call has still been counted by Turn.
    if (IsGlobalName(c) && (g_globalMarks == kGlobalOpenDenied || g_globalMarks == kGlobalMadeSince)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return NULL;
    }
    return next_OpenEventA(a, b, c);
}
HANDLE WINAPI W_CreateFileW(LPCWSTR a, DWORD b, DWORD c, LPSECURITY_ATTRIBUTES d, DWORD e, DWORD f, HANDLE g)
{
    if (Turn("CreateFileW"))
        FAIL_WITH(INVALID_HANDLE_VALUE, ERROR_ACCESS_DENIED);
    return next_CreateFileW(a, b, c, d, e, f, g);
}
DWORD WINAPI W_GetFinalPathNameByHandleW(HANDLE a, LPWSTR b, DWORD c, DWORD d)
{
    if (Turn("GetFinalPathNameByHandleW"))
        FAIL_WITH(0, ERROR_NOT_ENOUGH_MEMORY);
    return next_GetFinalPathNameByHandleW(a, b, c, d);
}
HANDLE WINAPI W_CreateEventA(LPSECURITY_ATTRIBUTES a, BOOL b, BOOL c, LPCSTR d)
{
    if (Turn("CreateEventA"))
        FAIL_WITH(NULL, ERROR_NO_SYSTEM_RESOURCES);
    // With kGlobalMakingRaced the first Global create is refused and the state moves to
    // kGlobalMadeSince, after which W_OpenEventA denies Global names too.
    if (IsGlobalName(d) && (g_globalMarks == kGlobalRefused || g_globalMarks == kGlobalMakingRaced)) {
        // Another user's host makes it now: from here on it is there, and
        // not this user's to open.
        if (g_globalMarks == kGlobalMakingRaced)
            InterlockedExchange(&g_globalMarks, kGlobalMadeSince);
        SetLastError(ERROR_ACCESS_DENIED);
        return NULL;
    }
    return next_CreateEventA(a, b, c, d);
}
BOOL WINAPI W_CreateProcessA(LPCSTR a, LPSTR b, LPSECURITY_ATTRIBUTES c, LPSECURITY_ATTRIBUTES d, BOOL e,
                             DWORD f, LPVOID g, LPCSTR h, LPSTARTUPINFOA i, LPPROCESS_INFORMATION j)
{
    if (Turn("CreateProcessA"))
        FAIL_WITH(FALSE, ERROR_NOT_ENOUGH_MEMORY);
    return next_CreateProcessA(a, b, c, d, e, f, g, h, i, j);
}
BOOL WINAPI W_CreateProcessW(LPCWSTR a, LPWSTR b, LPSECURITY_ATTRIBUTES c, LPSECURITY_ATTRIBUTES d, BOOL e,
                             DWORD f, LPVOID g, LPCWSTR h, LPSTARTUPINFOW i, LPPROCESS_INFORMATION j)
{
    if (Turn("CreateProcessW"))
        FAIL_WITH(FALSE, ERROR_NOT_ENOUGH_MEMORY);
    // Only creations that ask to break away from the job are refused, and only while
    // RefuseBreakaway is on; like the Global denials, this is no counted fault.
    if (g_refuseBreakaway != 0 && (f & CREATE_BREAKAWAY_FROM_JOB) != 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    BOOL made = next_CreateProcessW(a, b, c, d, e, f, g, h, i, j);
    // Kept only on success, so LastCreationFlags shows the flags of a process that was really
    // made.
    if (made)
        InterlockedExchange(&g_lastCreationFlags, (LONG)f);
    return made;
}
DWORD WINAPI W_ExpandEnvironmentStringsW(LPCWSTR a, LPWSTR b, DWORD c)
{
    if (Turn("ExpandEnvironmentStringsW"))
        FAIL_WITH(0, ERROR_NOT_ENOUGH_MEMORY);
    return next_ExpandEnvironmentStringsW(a, b, c);
}
LPWCH WINAPI W_GetEnvironmentStringsW(void)
{
    if (Turn("GetEnvironmentStringsW"))
        FAIL_WITH(NULL, ERROR_NOT_ENOUGH_MEMORY);
    return next_GetEnvironmentStringsW();
}
// A program with no VERSIONINFO, one that can't be read, or one whose
// string is missing: each answers as Windows does.
DWORD WINAPI W_GetFileVersionInfoSizeW(LPCWSTR a, LPDWORD b)
{
    if (Turn("GetFileVersionInfoSizeW"))
        FAIL_WITH(0, ERROR_RESOURCE_TYPE_NOT_FOUND);
    return next_GetFileVersionInfoSizeW(a, b);
}
BOOL WINAPI W_GetFileVersionInfoW(LPCWSTR a, DWORD b, DWORD c, LPVOID d)
{
    if (Turn("GetFileVersionInfoW"))
        FAIL_WITH(FALSE, ERROR_ACCESS_DENIED);
    return next_GetFileVersionInfoW(a, b, c, d);
}
BOOL WINAPI W_VerQueryValueW(LPCVOID a, LPCWSTR b, LPVOID* c, PUINT d)
{
    if (Turn("VerQueryValueW")) {
        *d = 0;
        FAIL_WITH(FALSE, ERROR_RESOURCE_TYPE_NOT_FOUND);
    }
    return next_VerQueryValueW(a, b, c, d);
}
DWORD WINAPI W_GetFileAttributesW(LPCWSTR a)
{
    if (Turn("GetFileAttributesW"))
        FAIL_WITH(INVALID_FILE_ATTRIBUTES, ERROR_ACCESS_DENIED);
    return next_GetFileAttributesW(a);
}
int WINAPI W_MultiByteToWideChar(UINT a, DWORD b, LPCCH c, int d, LPWSTR e, int f)
{
    if (Turn("MultiByteToWideChar"))
        FAIL_WITH(0, ERROR_INSUFFICIENT_BUFFER);
    return next_MultiByteToWideChar(a, b, c, d, e, f);
}
// A conversion whose buffer is too small fails whole: it has no short answer.
int WINAPI W_WideCharToMultiByte(UINT a, DWORD b, LPCWCH c, int d, LPSTR e, int f, LPCCH g, LPBOOL h)
{
    if (Turn("WideCharToMultiByte"))
        FAIL_WITH(0, ERROR_INSUFFICIENT_BUFFER);
    return next_WideCharToMultiByte(a, b, c, d, e, f, g, h);
}
BOOL WINAPI W_MoveFileA(LPCSTR a, LPCSTR b)
{
    if (Turn("MoveFileA"))
        FAIL_WITH_EITHER(FALSE, ERROR_SHARING_VIOLATION, ERROR_ACCESS_DENIED);  // held open; a read-only file
    return next_MoveFileA(a, b);
}
BOOL WINAPI W_GetFileTime(HANDLE a, LPFILETIME b, LPFILETIME c, LPFILETIME d)
{
    if (Turn("GetFileTime"))
        FAIL_WITH(FALSE, ERROR_ACCESS_DENIED);
    return next_GetFileTime(a, b, c, d);
}
BOOL WINAPI W_FileTimeToLocalFileTime(const FILETIME* a, LPFILETIME b)
{
    if (Turn("FileTimeToLocalFileTime"))
        FAIL_WITH(FALSE, ERROR_INVALID_PARAMETER);
    return next_FileTimeToLocalFileTime(a, b);
}
BOOL WINAPI W_FileTimeToSystemTime(const FILETIME* a, LPSYSTEMTIME b)
{
    if (Turn("FileTimeToSystemTime"))
        FAIL_WITH(FALSE, ERROR_INVALID_PARAMETER);  // a time past the year 30827
    return next_FileTimeToSystemTime(a, b);
}
HANDLE WINAPI W_CreateThread(LPSECURITY_ATTRIBUTES a, SIZE_T b, LPTHREAD_START_ROUTINE c, LPVOID d, DWORD e,
                             LPDWORD f)
{
    if (Turn("CreateThread"))
        FAIL_WITH(NULL, ERROR_NOT_ENOUGH_MEMORY);
    return next_CreateThread(a, b, c, d, e, f);
}
BOOL WINAPI W_DeleteFileA(LPCSTR a)
{
    if (Turn("DeleteFileA"))
        FAIL_WITH_EITHER(FALSE, ERROR_SHARING_VIOLATION, ERROR_ACCESS_DENIED);
    return next_DeleteFileA(a);
}
DWORD WINAPI W_ExpandEnvironmentStringsA(LPCSTR a, LPSTR b, DWORD c)
{
    if (Turn("ExpandEnvironmentStringsA"))
        FAIL_WITH(0, ERROR_NOT_ENOUGH_MEMORY);
    return next_ExpandEnvironmentStringsA(a, b, c);
}
HANDLE WINAPI W_FindFirstFileA(LPCSTR a, LPWIN32_FIND_DATAA b)
{
    if (Turn("FindFirstFileA"))
        FAIL_WITH(INVALID_HANDLE_VALUE, ERROR_ACCESS_DENIED);
    return next_FindFirstFileA(a, b);
}
HANDLE WINAPI W_FindFirstFileW(LPCWSTR a, LPWIN32_FIND_DATAW b)
{
    if (Turn("FindFirstFileW"))
        FAIL_WITH(INVALID_HANDLE_VALUE, ERROR_ACCESS_DENIED);
    return next_FindFirstFileW(a, b);
}
BOOL WINAPI W_SetFileInformationByHandle(HANDLE a, FILE_INFO_BY_HANDLE_CLASS b, LPVOID c, DWORD d)
{
    if (Turn("SetFileInformationByHandle"))
        FAIL_WITH(FALSE, ERROR_ACCESS_DENIED);
    return next_SetFileInformationByHandle(a, b, c, d);
}
// The module looks up the calls Windows XP lacks: the lookup answers with
// the wrapper of a call the injector knows, so that those fail as any does.
FARPROC WINAPI W_GetProcAddress(HMODULE a, LPCSTR b);
BOOL WINAPI W_FindNextFileW(HANDLE a, LPWIN32_FIND_DATAW b)
{
    if (Turn("FindNextFileW"))
        FAIL_WITH(FALSE, ERROR_ACCESS_DENIED);
    return next_FindNextFileW(a, b);
}
DWORD WINAPI W_GetFullPathNameW(LPCWSTR a, DWORD b, LPWSTR c, LPWSTR* d)
{
    if (Turn("GetFullPathNameW"))
        FAIL_WITH(0, ERROR_NOT_ENOUGH_MEMORY);
    return next_GetFullPathNameW(a, b, c, d);
}
BOOL WINAPI W_GetFileInformationByHandle(HANDLE a, LPBY_HANDLE_FILE_INFORMATION b)
{
    if (Turn("GetFileInformationByHandle"))
        FAIL_WITH(FALSE, ERROR_ACCESS_DENIED);
    return next_GetFileInformationByHandle(a, b);
}
BOOL WINAPI W_GetExitCodeProcess(HANDLE a, LPDWORD b)
{
    if (Turn("GetExitCodeProcess"))
        FAIL_WITH(FALSE, ERROR_ACCESS_DENIED);
    return next_GetExitCodeProcess(a, b);
}
DWORD WINAPI W_GetCurrentDirectoryA(DWORD a, LPSTR b)
{
    if (Turn("GetCurrentDirectoryA"))
        FAIL_WITH(0, ERROR_NOT_ENOUGH_MEMORY);
    return next_GetCurrentDirectoryA(a, b);
}
BOOL WINAPI W_SetCurrentDirectoryA(LPCSTR a)
{
    if (Turn("SetCurrentDirectoryA"))
        FAIL_WITH(FALSE, ERROR_ACCESS_DENIED);
    return next_SetCurrentDirectoryA(a);
}
DWORD WINAPI W_GetFileAttributesA(LPCSTR a)
{
    if (Turn("GetFileAttributesA"))
        FAIL_WITH(INVALID_FILE_ATTRIBUTES, ERROR_ACCESS_DENIED);
    return next_GetFileAttributesA(a);
}
BOOL WINAPI W_GetFileSizeEx(HANDLE a, PLARGE_INTEGER b)
{
    if (Turn("GetFileSizeEx"))
        FAIL_WITH(FALSE, ERROR_NOT_ENOUGH_MEMORY);
    return next_GetFileSizeEx(a, b);
}
DWORD WINAPI W_GetFullPathNameA(LPCSTR a, DWORD b, LPSTR c, LPSTR* d)
{
    if (Turn("GetFullPathNameA"))
        FAIL_WITH(0, ERROR_NOT_ENOUGH_MEMORY);
    return next_GetFullPathNameA(a, b, c, d);
}
DWORD WINAPI W_GetLongPathNameA(LPCSTR a, LPSTR b, DWORD c)
{
    if (Turn("GetLongPathNameA"))
        FAIL_WITH(0, ERROR_ACCESS_DENIED);
    return next_GetLongPathNameA(a, b, c);
}
BOOL WINAPI W_GetModuleHandleExA(DWORD a, LPCSTR b, HMODULE* c)
{
    // The module handle is set to NULL before failing, so a caller that reads it after the failure
    // never reads what it held before.
    if (Turn("GetModuleHandleExA")) {
        if (c != NULL)
            *c = NULL;
        FAIL_WITH(FALSE, ERROR_NOT_ENOUGH_MEMORY);
    }
    return next_GetModuleHandleExA(a, b, c);
}
HANDLE WINAPI W_GetProcessHeap()
{
    if (Turn("GetProcessHeap"))
        FAIL_WITH(NULL, ERROR_NOT_ENOUGH_MEMORY);
    return next_GetProcessHeap();
}
LPVOID WINAPI W_HeapAlloc(HANDLE a, DWORD b, SIZE_T c)
{
    if (Turn("HeapAlloc"))
        FAIL_WITH(NULL, ERROR_NOT_ENOUGH_MEMORY);
    return next_HeapAlloc(a, b, c);
}
BOOL WINAPI W_ReadFile(HANDLE a, LPVOID b, DWORD c, LPDWORD d, LPOVERLAPPED e)
{
    if (Turn("ReadFile"))
        // Another program locked a range; a network share went away.
        FAIL_WITH_EITHER(FALSE, ERROR_LOCK_VIOLATION, ERROR_NETNAME_DELETED);
    // A short point only when at least two bytes are asked: a request of 4096 reads at most 2048,
    // one of 3 at most 1, and the call still succeeds, so the caller must check the count it got.
    // A call that Turn fails whole never reaches this point.
    if (c >= 2 && ShortTurn())
        c /= 2;
    return next_ReadFile(a, b, c, d, e);
}
BOOL WINAPI W_WriteFile(HANDLE a, LPCVOID b, DWORD c, LPDWORD d, LPOVERLAPPED e)
{
    if (Turn("WriteFile"))
        FAIL_WITH_EITHER(FALSE, ERROR_DISK_FULL, ERROR_LOCK_VIOLATION);
    // As for ReadFile: the write succeeds with fewer bytes written than asked.
    if (c >= 2 && ShortTurn())
        c /= 2;
    return next_WriteFile(a, b, c, d, e);
}
BOOL WINAPI W_SetEndOfFile(HANDLE a)
{
    if (Turn("SetEndOfFile"))
        FAIL_WITH(FALSE, ERROR_DISK_FULL);
    return next_SetEndOfFile(a);
}
DWORD WINAPI W_SetFilePointer(HANDLE a, LONG b, PLONG c, DWORD d)
{
    if (Turn("SetFilePointer"))
        FAIL_WITH(INVALID_SET_FILE_POINTER, ERROR_INVALID_PARAMETER);
    return next_SetFilePointer(a, b, c, d);
}
BOOL WINAPI W_SetEvent(HANDLE a)
{
    if (Turn("SetEvent"))
        FAIL_WITH(FALSE, ERROR_INVALID_HANDLE);
    return next_SetEvent(a);
}
DWORD WINAPI W_WaitForSingleObject(HANDLE a, DWORD b)
{
    if (Turn("WaitForSingleObject"))
        FAIL_WITH(WAIT_FAILED, ERROR_INVALID_HANDLE);
    return next_WaitForSingleObject(a, b);
}
DWORD WINAPI W_WaitForMultipleObjects(DWORD a, const HANDLE* b, BOOL c, DWORD d)
{
    if (Turn("WaitForMultipleObjects"))
        FAIL_WITH(WAIT_FAILED, ERROR_INVALID_HANDLE);
    return next_WaitForMultipleObjects(a, b, c, d);
}
DWORD WINAPI W_MsgWaitForMultipleObjectsEx(DWORD a, const HANDLE* b, DWORD c, DWORD d, DWORD e)
{
    if (Turn("MsgWaitForMultipleObjectsEx"))
        FAIL_WITH(WAIT_FAILED, ERROR_INVALID_HANDLE);
    return next_MsgWaitForMultipleObjectsEx(a, b, c, d, e);
}
HANDLE WINAPI W_CreateJobObjectA(LPSECURITY_ATTRIBUTES a, LPCSTR b)
{
    if (Turn("CreateJobObjectA"))
        FAIL_WITH(NULL, ERROR_NO_SYSTEM_RESOURCES);
    return next_CreateJobObjectA(a, b);
}
HANDLE WINAPI W_CreateIoCompletionPort(HANDLE a, HANDLE b, ULONG_PTR c, DWORD d)
{
    if (Turn("CreateIoCompletionPort"))
        FAIL_WITH(NULL, ERROR_NO_SYSTEM_RESOURCES);
    return next_CreateIoCompletionPort(a, b, c, d);
}
BOOL WINAPI W_SetInformationJobObject(HANDLE a, JOBOBJECTINFOCLASS b, LPVOID c, DWORD d)
{
    if (Turn("SetInformationJobObject"))
        FAIL_WITH(FALSE, ERROR_ACCESS_DENIED);
    return next_SetInformationJobObject(a, b, c, d);
}
BOOL WINAPI W_QueryInformationJobObject(HANDLE a, JOBOBJECTINFOCLASS b, LPVOID c, DWORD d, LPDWORD e)
{
    if (Turn("QueryInformationJobObject"))
        FAIL_WITH(FALSE, ERROR_ACCESS_DENIED);
    return next_QueryInformationJobObject(a, b, c, d, e);
}
// A host that runs in a job of its own that forbids another.
BOOL WINAPI W_AssignProcessToJobObject(HANDLE a, HANDLE b)
{
    if (Turn("AssignProcessToJobObject"))
        FAIL_WITH(FALSE, ERROR_ACCESS_DENIED);
    return next_AssignProcessToJobObject(a, b);
}
DWORD WINAPI W_ResumeThread(HANDLE a)
{
    if (Turn("ResumeThread"))
        FAIL_WITH((DWORD)-1, ERROR_ACCESS_DENIED);
    return next_ResumeThread(a);
}
BOOL WINAPI W_TerminateProcess(HANDLE a, UINT b)
{
    if (Turn("TerminateProcess"))
        FAIL_WITH(FALSE, ERROR_ACCESS_DENIED);
    return next_TerminateProcess(a, b);
}
// A failed dequeue with no packet: the wait itself failed.
BOOL WINAPI W_GetQueuedCompletionStatus(HANDLE a, LPDWORD b, PULONG_PTR c, LPOVERLAPPED* d, DWORD e)
{
    // A NULL overlapped pointer with FALSE is how a caller of GetQueuedCompletionStatus tells a
    // failed wait from a failed packet, so it is cleared first.
    if (Turn("GetQueuedCompletionStatus")) {
        if (d != NULL)
            *d = NULL;
        FAIL_WITH(FALSE, ERROR_INVALID_HANDLE);
    }
    return next_GetQueuedCompletionStatus(a, b, c, d, e);
}
BOOL WINAPI W_PostQueuedCompletionStatus(HANDLE a, DWORD b, ULONG_PTR c, LPOVERLAPPED d)
{
    if (Turn("PostQueuedCompletionStatus"))
        FAIL_WITH(FALSE, ERROR_NO_SYSTEM_RESOURCES);
    return next_PostQueuedCompletionStatus(a, b, c, d);
}
// Releases: the failure is answered after the release is made, since no
// caller could release a handle whose release never happened.
BOOL WINAPI W_CloseHandle(HANDLE a)
{
    BOOL ok = next_CloseHandle(a);
    if (Turn("CloseHandle"))
        FAIL_WITH(FALSE, ERROR_INVALID_HANDLE);
    return ok;
}
BOOL WINAPI W_FindClose(HANDLE a)
{
    BOOL ok = next_FindClose(a);
    if (Turn("FindClose"))
        FAIL_WITH(FALSE, ERROR_INVALID_HANDLE);
    return ok;
}
BOOL WINAPI W_HeapFree(HANDLE a, DWORD b, LPVOID c)
{
    BOOL ok = next_HeapFree(a, b, c);
    if (Turn("HeapFree"))
        FAIL_WITH(FALSE, ERROR_INVALID_PARAMETER);
    return ok;
}

HMODULE WINAPI W_LoadLibraryW(LPCWSTR a)
{
    if (Turn("LoadLibraryW"))
        FAIL_WITH(NULL, ERROR_MOD_NOT_FOUND);
    return next_LoadLibraryW(a);
}
INT_PTR WINAPI W_DialogBoxParamW(HINSTANCE a, LPCWSTR b, HWND c, DLGPROC d, LPARAM e)
{
    if (Turn("DialogBoxParamW"))
        FAIL_WITH(-1, ERROR_NOT_ENOUGH_MEMORY);
    return next_DialogBoxParamW(a, b, c, d, e);
}
// The calls of the DLLs the module loads itself, found through
// GetProcAddress: the lookup answers with these wrappers.
BOOL(WINAPI* next_InitCommonControlsEx)(const INITCOMMONCONTROLSEX*) = NULL;
DWORD_PTR(WINAPI* next_SHGetFileInfoW)(LPCWSTR, DWORD, SHFILEINFOW*, UINT, UINT) = NULL;
BOOL(WINAPI* next_GetOpenFileNameW)(OPENFILENAMEW*) = NULL;
BOOL WINAPI W_InitCommonControlsEx(const INITCOMMONCONTROLSEX* a)
{
    if (Turn("InitCommonControlsEx"))
        FAIL_WITH(FALSE, ERROR_NOT_ENOUGH_MEMORY);
    return next_InitCommonControlsEx(a);
}
DWORD_PTR WINAPI W_SHGetFileInfoW(LPCWSTR a, DWORD b, SHFILEINFOW* c, UINT d, UINT e)
{
    if (Turn("SHGetFileInfoW"))
        FAIL_WITH(0, ERROR_NOT_ENOUGH_MEMORY);
    return next_SHGetFileInfoW(a, b, c, d, e);
}
BOOL WINAPI W_GetOpenFileNameW(OPENFILENAMEW* a)
{
    if (Turn("GetOpenFileNameW"))
        FAIL_WITH(FALSE, ERROR_NOT_ENOUGH_MEMORY);  // CDERR_MEMALLOCFAILURE
    return next_GetOpenFileNameW(a);
}

// No failure: the pause is counted and, where the sweep asks, not waited out.
VOID WINAPI W_Sleep(DWORD ms)
{
    // Sleep never fails and goes through no Turn, so it moves neither g_calls nor any plan. A
    // skipped pause becomes Sleep(0), which still yields the processor.
    InterlockedExchangeAdd(&g_pausedMs, (LONG)ms);
    next_Sleep(g_skipPauses != 0 ? 0 : ms);
}
HWND WINAPI W_FindWindowExA(HWND a, HWND b, LPCSTR c, LPCSTR d)
{
    if (Turn("FindWindowExA"))
        FAIL_WITH(NULL, ERROR_NOT_ENOUGH_MEMORY);
    return next_FindWindowExA(a, b, c, d);
}
HWND WINAPI W_GetWindow(HWND a, UINT b)
{
    if (Turn("GetWindow"))
        FAIL_WITH(NULL, ERROR_INVALID_WINDOW_HANDLE);
    return next_GetWindow(a, b);
}
HWND WINAPI W_GetParent(HWND a)
{
    if (Turn("GetParent"))
        FAIL_WITH(NULL, ERROR_INVALID_WINDOW_HANDLE);
    return next_GetParent(a);
}
int WINAPI W_GetWindowTextA(HWND a, LPSTR b, int c)
{
    if (Turn("GetWindowTextA")) {
        if (b != NULL && c > 0)
            b[0] = '\0';  // as Windows leaves it on failure
        FAIL_WITH(0, ERROR_INVALID_WINDOW_HANDLE);
    }
    return next_GetWindowTextA(a, b, c);
}
LONG WINAPI W_GetWindowLongA(HWND a, int b)
{
    if (Turn("GetWindowLongA"))
        FAIL_WITH(0, ERROR_INVALID_WINDOW_HANDLE);
    return next_GetWindowLongA(a, b);
}
DWORD WINAPI W_GetWindowThreadProcessId(HWND a, LPDWORD b)
{
    if (Turn("GetWindowThreadProcessId"))
        FAIL_WITH(0, ERROR_INVALID_WINDOW_HANDLE);  // *b is left as it was
    return next_GetWindowThreadProcessId(a, b);
}
BOOL WINAPI W_PostMessageA(HWND a, UINT b, WPARAM c, LPARAM d)
{
    if (Turn("PostMessageA"))
        FAIL_WITH(FALSE, ERROR_NOT_ENOUGH_QUOTA);  // the queue is full
    return next_PostMessageA(a, b, c, d);
}
int WINAPI W_MessageBoxA(HWND a, LPCSTR b, LPCSTR c, UINT d)
{
    if (Turn("MessageBoxA"))
        FAIL_WITH(0, ERROR_NOT_ENOUGH_MEMORY);
    return next_MessageBoxA(a, b, c, d);
}
int WINAPI W_MessageBoxW(HWND a, LPCWSTR b, LPCWSTR c, UINT d)
{
    if (Turn("MessageBoxW"))
        FAIL_WITH(0, ERROR_NOT_ENOUGH_MEMORY);
    return next_MessageBoxW(a, b, c, d);
}
HBITMAP WINAPI W_LoadBitmapA(HINSTANCE a, LPCSTR b)
{
    if (Turn("LoadBitmapA"))
        FAIL_WITH(NULL, ERROR_NOT_ENOUGH_MEMORY);
    return next_LoadBitmapA(a, b);
}

HDC WINAPI W_CreateCompatibleDC(HDC a)
{
    if (Turn("CreateCompatibleDC"))
        FAIL_WITH(NULL, ERROR_NOT_ENOUGH_MEMORY);
    return next_CreateCompatibleDC(a);
}
HGDIOBJ WINAPI W_SelectObject(HDC a, HGDIOBJ b)
{
    if (Turn("SelectObject"))
        FAIL_WITH(NULL, ERROR_INVALID_HANDLE);
    return next_SelectObject(a, b);
}
BOOL WINAPI W_BitBlt(HDC a, int b, int c, int d, int e, HDC f, int g, int h, DWORD i)
{
    if (Turn("BitBlt"))
        FAIL_WITH(FALSE, ERROR_NOT_ENOUGH_MEMORY);
    return next_BitBlt(a, b, c, d, e, f, g, h, i);
}
BOOL WINAPI W_DeleteDC(HDC a)
{
    BOOL ok = next_DeleteDC(a);
    if (Turn("DeleteDC"))
        FAIL_WITH(FALSE, ERROR_INVALID_HANDLE);
    return ok;
}
BOOL WINAPI W_DeleteObject(HGDIOBJ a)
{
    BOOL ok = next_DeleteObject(a);
    if (Turn("DeleteObject"))
        FAIL_WITH(FALSE, ERROR_INVALID_HANDLE);
    return ok;
}

// The registry answers its error instead of setting the last error.
LSTATUS WINAPI W_RegOpenKeyExA(HKEY a, LPCSTR b, DWORD c, REGSAM d, PHKEY e)
{
    // The registry wrappers return their error as the status, without Failed, so the last error
    // and FaultedError stay as they were. The read-only check follows Turn, so the call is counted
    // either way, but a denial for read-only keys is no counted fault.
    if (Turn("RegOpenKeyExA") || DeniedAsReadOnly(d))
        return ERROR_ACCESS_DENIED;  // a policy denies the key
    return next_RegOpenKeyExA(a, b, c, d, e);
}
LSTATUS WINAPI W_RegOpenKeyExW(HKEY a, LPCWSTR b, DWORD c, REGSAM d, PHKEY e)
{
    if (Turn("RegOpenKeyExW") || DeniedAsReadOnly(d))
        return ERROR_ACCESS_DENIED;
    return next_RegOpenKeyExW(a, b, c, d, e);
}
LSTATUS WINAPI W_RegEnumKeyExW(HKEY a, DWORD b, LPWSTR c, LPDWORD d, LPDWORD e, LPWSTR f, LPDWORD g, PFILETIME h)
{
    if (Turn("RegEnumKeyExW"))
        return ERROR_ACCESS_DENIED;  // the key's rights changed since it was opened
    return next_RegEnumKeyExW(a, b, c, d, e, f, g, h);
}
// The system's folders: 0 with the last error, as on 32-bit Windows for the
// WOW64 one.
UINT WINAPI W_GetSystemDirectoryW(LPWSTR a, UINT b)
{
    if (Turn("GetSystemDirectoryW"))
        FAIL_WITH(0, ERROR_NOT_ENOUGH_MEMORY);
    return next_GetSystemDirectoryW(a, b);
}
UINT WINAPI W_GetSystemWow64DirectoryW(LPWSTR a, UINT b)
{
    if (Turn("GetSystemWow64DirectoryW"))
        FAIL_WITH(0, ERROR_CALL_NOT_IMPLEMENTED);
    return next_GetSystemWow64DirectoryW(a, b);
}
LSTATUS WINAPI W_RegCreateKeyExA(HKEY a, LPCSTR b, DWORD c, LPSTR d, DWORD e, REGSAM f,
                                 const LPSECURITY_ATTRIBUTES g, PHKEY h, LPDWORD i)
{
    if (Turn("RegCreateKeyExA") || DeniedAsReadOnly(f))
        return ERROR_ACCESS_DENIED;
    return next_RegCreateKeyExA(a, b, c, d, e, f, g, h, i);
}
LSTATUS WINAPI W_RegQueryValueExA(HKEY a, LPCSTR b, LPDWORD c, LPDWORD d, LPBYTE e, LPDWORD f)
{
    if (Turn("RegQueryValueExA"))
        return ERROR_ACCESS_DENIED;
    // With no buffer or no size, as in a query for the size alone, the call passes through whole
    // and is no short point.
    if (e == NULL || f == NULL)
        return next_RegQueryValueExA(a, b, c, d, e, f);
    // The buffer's size is kept before the call, since the call overwrites *f with the bytes it
    // delivered; the type is always asked for, even when the caller passed NULL, so that strings
    // can be told apart.
    DWORD size = *f;
    DWORD type = REG_NONE;
    LSTATUS rc = next_RegQueryValueExA(a, b, c, &type, e, f);
    if (d != NULL)
        *d = type;
    // Only successful REG_SZ and REG_EXPAND_SZ reads into a buffer of at least one byte can answer
    // short; REG_MULTI_SZ, numbers and binary values are never touched.
    if (rc == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ) && size > 0) {
        int form = StringShortTurn();
        if (form != 0)
            AnswerShortString(e, size, f, form, 1);
    }
    return rc;
}
LSTATUS WINAPI W_RegQueryValueExW(HKEY a, LPCWSTR b, LPDWORD c, LPDWORD d, LPBYTE e, LPDWORD f)
{
    if (Turn("RegQueryValueExW"))
        return ERROR_ACCESS_DENIED;
    if (e == NULL || f == NULL)
        return next_RegQueryValueExW(a, b, c, d, e, f);
    DWORD size = *f;
    DWORD type = REG_NONE;
    LSTATUS rc = next_RegQueryValueExW(a, b, c, &type, e, f);
    if (d != NULL)
        *d = type;
    // The UTF-16 read needs room for one whole character before it can answer short.
    if (rc == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ) && size >= sizeof(WCHAR)) {
        int form = StringShortTurn();
        if (form != 0)
            AnswerShortString(e, size, f, form, sizeof(WCHAR));
    }
    return rc;
}
LSTATUS WINAPI W_RegSetValueExA(HKEY a, LPCSTR b, DWORD c, DWORD d, const BYTE* e, DWORD f)
{
    if (Turn("RegSetValueExA"))
        return ERROR_ACCESS_DENIED;
    return next_RegSetValueExA(a, b, c, d, e, f);
}
LSTATUS WINAPI W_RegSetValueExW(HKEY a, LPCWSTR b, DWORD c, DWORD d, const BYTE* e, DWORD f)
{
    if (Turn("RegSetValueExW"))
        return ERROR_ACCESS_DENIED;
    return next_RegSetValueExW(a, b, c, d, e, f);
}
LSTATUS WINAPI W_RegDeleteValueW(HKEY a, LPCWSTR b)
{
    if (Turn("RegDeleteValueW"))
        return ERROR_ACCESS_DENIED;
    return next_RegDeleteValueW(a, b);
}
LSTATUS WINAPI W_RegCloseKey(HKEY a)
{
    // Closed first, for the same reason as CloseHandle: the key is released even when the call
    // answers failure.
    LSTATUS rc = next_RegCloseKey(a);
    if (Turn("RegCloseKey"))
        return ERROR_INVALID_HANDLE;
    return rc;
}

// One ImportRedirect entry: the import's name, its wrapper, and the address of the next_ pointer
// the wrapper calls through.
#define WRAP(fn) {#fn, (void*)W_##fn, (void**)&next_##fn}

// GetProcAddress is wrapped here so that the module's own lookups are answered with wrappers too;
// MsgWaitForMultipleObjectsEx lives in user32, so it is listed there.
const ImportRedirect kKernel32[] = {
    WRAP(CreateFileA), WRAP(CreateEventA), WRAP(OpenEventA), WRAP(CreateFileW), WRAP(GetFinalPathNameByHandleW), WRAP(CreateProcessA), WRAP(CreateProcessW),
    WRAP(ExpandEnvironmentStringsW), WRAP(GetEnvironmentStringsW), WRAP(GetFileAttributesW), WRAP(MultiByteToWideChar), WRAP(CreateThread),
    WRAP(WideCharToMultiByte), WRAP(MoveFileA), WRAP(GetFileTime), WRAP(FileTimeToLocalFileTime),
    WRAP(FileTimeToSystemTime),
    WRAP(DeleteFileA), WRAP(ExpandEnvironmentStringsA), WRAP(FindFirstFileA), WRAP(FindFirstFileW), WRAP(FindNextFileW),
    WRAP(GetFullPathNameW), WRAP(GetFileInformationByHandle), WRAP(GetExitCodeProcess), WRAP(SetFileInformationByHandle), WRAP(GetProcAddress),
    WRAP(GetCurrentDirectoryA), WRAP(SetCurrentDirectoryA), WRAP(GetFileAttributesA),
    WRAP(GetFileSizeEx), WRAP(GetFullPathNameA), WRAP(GetLongPathNameA), WRAP(GetModuleHandleExA), WRAP(GetProcessHeap),
    WRAP(HeapAlloc), WRAP(ReadFile), WRAP(WriteFile), WRAP(SetEndOfFile), WRAP(SetFilePointer),
    WRAP(SetEvent), WRAP(WaitForSingleObject), WRAP(WaitForMultipleObjects),
    WRAP(CreateJobObjectA), WRAP(CreateIoCompletionPort), WRAP(SetInformationJobObject),
    WRAP(QueryInformationJobObject), WRAP(AssignProcessToJobObject), WRAP(ResumeThread),
    WRAP(TerminateProcess), WRAP(GetQueuedCompletionStatus), WRAP(PostQueuedCompletionStatus),
    WRAP(CloseHandle), WRAP(FindClose), WRAP(HeapFree), WRAP(Sleep), WRAP(LoadLibraryW),
    WRAP(GetSystemDirectoryW), WRAP(GetSystemWow64DirectoryW),
};
// In no DLL's table, so no import is redirected to these; they are reached only through
// W_GetProcAddress.
const ImportRedirect kLookedUp[] = {
    WRAP(InitCommonControlsEx), WRAP(SHGetFileInfoW), WRAP(GetOpenFileNameW),
};
FARPROC WINAPI W_GetProcAddress(HMODULE a, LPCSTR b)
{
    // A pointer with a zero high word is an ordinal, not a name, and goes straight through. Like
    // XP, the two calls XP lacks are answered as not found, without a count.
    if (HIWORD((ULONG_PTR)b) != 0 && g_likeXp != 0 &&
        (lstrcmpA(b, "SetFileInformationByHandle") == 0 || lstrcmpA(b, "GetFinalPathNameByHandleW") == 0)) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return NULL;
    }
    if (HIWORD((ULONG_PTR)b) != 0) {
        for (const ImportRedirect& wrapper : kKernel32) {
            // Any name in the kernel32 table gets its wrapper, whichever module was asked;
            // GetProcAddress itself is left out, so the lookup never answers with its own wrapper.
            if (lstrcmpA(wrapper.name, b) == 0 && lstrcmpA(b, "GetProcAddress") != 0)
                return (FARPROC)wrapper.target;
        }
        for (const ImportRedirect& wrapper : kLookedUp) {
            if (lstrcmpA(wrapper.name, b) == 0) {
                // The real lookup comes first: on success its answer becomes the wrapper's next_
                // pointer and the wrapper is returned; on failure NULL comes back and the pointer
                // is left as it was.
                FARPROC found = next_GetProcAddress(a, b);
                if (found != NULL)
                    *wrapper.previous = (void*)found;
                return found != NULL ? (FARPROC)wrapper.target : NULL;
            }
        }
    }
    return next_GetProcAddress(a, b);
}
const ImportRedirect kUser32[] = {
    WRAP(FindWindowExA), WRAP(GetWindow), WRAP(GetParent), WRAP(GetWindowTextA),
    WRAP(GetWindowLongA), WRAP(GetWindowThreadProcessId), WRAP(PostMessageA), WRAP(MessageBoxA), WRAP(MessageBoxW),
    WRAP(LoadBitmapA), WRAP(MsgWaitForMultipleObjectsEx), WRAP(DialogBoxParamW),
};
const ImportRedirect kVersion[] = {
    WRAP(GetFileVersionInfoSizeW), WRAP(GetFileVersionInfoW), WRAP(VerQueryValueW),
};
const ImportRedirect kGdi32[] = {
    WRAP(CreateCompatibleDC), WRAP(SelectObject), WRAP(BitBlt), WRAP(DeleteDC), WRAP(DeleteObject),
};
const ImportRedirect kAdvapi32[] = {
    WRAP(RegOpenKeyExA), WRAP(RegOpenKeyExW), WRAP(RegEnumKeyExW), WRAP(RegCreateKeyExA), WRAP(RegQueryValueExA),
    WRAP(RegQueryValueExW),
    WRAP(RegSetValueExA), WRAP(RegSetValueExW), WRAP(RegDeleteValueW),
    WRAP(RegCloseKey),
};

// The tables InjectFaults and WithdrawFaults walk, one per DLL the module imports from;
// IsClassified compares these names case-insensitively.
const struct {
    const char* dll;
    const ImportRedirect* wrappers;
    int count;
} kDlls[] = {
    {"KERNEL32.dll", kKernel32, ARRAYSIZE(kKernel32)},
    {"USER32.dll", kUser32, ARRAYSIZE(kUser32)},
    {"GDI32.dll", kGdi32, ARRAYSIZE(kGdi32)},
    {"VERSION.dll", kVersion, ARRAYSIZE(kVersion)},
    {"ADVAPI32.dll", kAdvapi32, ARRAYSIZE(kAdvapi32)},
};

// Imports that need no wrapper: they document no failure, or a "failure"
// that is an answer (no message waiting), or they are the compiler's
// runtime and its start-up, which run before any handler.
const char* const kCannotFail[] = {
    "GetACP", "CompareFileTime", "GetCurrentProcessId", "GetLastError", "GetTickCount", "SetLastError", "lstrcmpA", "lstrcmpiA", "lstrlenA",
    "CharUpperBuffA", "CharPrevA", "PeekMessageA", "lstrlenW", "lstrcmpiW",
    "DeleteCriticalSection", "EnterCriticalSection", "InitializeCriticalSection",
    "LeaveCriticalSection", "FreeLibrary", "FreeLibraryAndExitThread", "GetModuleHandleA", "LoadLibraryA",
    "TlsGetValue", "VirtualProtect", "VirtualQuery", "FreeEnvironmentStringsW",
    // The chooser's window: a call that fails leaves a control as it was, and
    // holds nothing; GetKeyState answers a state.
    "EnableWindow", "EndDialog", "GetActiveWindow", "GetClientRect", "GetDlgItem", "GetKeyState",
    "GetSystemMetrics", "GetWindowLongW", "GetWindowRect", "GetWindowTextLengthW", "GetWindowTextW",
    "IsWindowVisible", "SendMessageW", "SetDlgItemTextW", "SetFocus", "SetWindowLongW", "SetWindowPos",
    "MonitorFromWindow", "GetMonitorInfoW",
};

// An import counts as classified if its DLL's table wraps it, if its name is in kCannotFail
// whichever DLL it comes from, or if it comes from msvcrt.dll.
bool IsClassified(const char* dll, const char* name)
{
    for (const auto& d : kDlls) {
        if (lstrcmpiA(d.dll, dll) != 0)
            continue;
        for (int i = 0; i < d.count; i++)
            if (strcmp(d.wrappers[i].name, name) == 0)
                return true;
    }
    for (const char* known : kCannotFail)
        if (strcmp(known, name) == 0)
            return true;
    return lstrcmpiA(dll, "msvcrt.dll") == 0;  // the C runtime
}

}  // namespace

// Redirects the module's imports from every DLL in kDlls and answers whether any import changed; a
// module that imports none of the wrapped calls answers false.
bool InjectFaults(HMODULE module)
{
    int changed = 0;
    for (const auto& d : kDlls)
        changed += RedirectImports(module, d.dll, d.wrappers, d.count);
    return changed > 0;
}

// Points each wrapped import back at the DLL's own export; a DLL not loaded in this process is
// skipped, and the next_ pointers of the looked-up calls are left as they are.
bool WithdrawFaults(HMODULE module)
{
    int changed = 0;
    for (const auto& d : kDlls) {
        HMODULE dll = GetModuleHandleA(d.dll);
        for (int i = 0; dll != NULL && i < d.count; i++) {
            // A one-entry table for RedirectImports, with its third member zeroed.
            ImportRedirect back = {d.wrappers[i].name, (void*)GetProcAddress(dll, d.wrappers[i].name)};
            if (back.target != NULL)
                changed += RedirectImports(module, d.dll, &back, 1);
        }
    }
    return changed > 0;
}

// PlanFaults clears g_failName, so the name must be written after it; the counted plan is
// kFaultNone, so only calls of this name fail.
void PlanNamedFault(const char* name)
{
    PlanFaults(kFaultNone, 0);
    InterlockedExchangePointer((void* volatile*)&g_failName, (void*)name);
}

void PlanFaults(FaultMode mode, int n, FaultAnswer answer)
{
    // Cleared first, so a counted plan never inherits a named fault.
    InterlockedExchangePointer((void* volatile*)&g_failName, NULL);
    AcquireSRWLockExclusive(&g_lock);
    g_byName.clear();
    g_faultedByName.clear();
    g_faulted.clear();
    ReleaseSRWLockExclusive(&g_lock);
    // The mode goes to none before the counters are zeroed, and n and the new mode are written
    // last, so a call made during the reset is numbered against no plan rather than half of one.
    InterlockedExchange(&g_mode, kFaultNone);
    InterlockedExchange(&g_calls, 0);
    InterlockedExchange(&g_shortable, 0);
    InterlockedExchange(&g_faults, 0);
    InterlockedExchange(&g_wholeShort, 0);
    InterlockedExchange(&g_faultedError, ERROR_SUCCESS);
    InterlockedExchange(&g_pausedMs, 0);
    InterlockedExchange(&g_answer, answer);
    InterlockedExchange(&g_n, n);
    InterlockedExchange(&g_mode, mode);
}

// Plain reads of interlocked counters, each true at the moment it is read.
int FallibleCalls() { return g_calls; }
int ShortableCalls() { return g_shortable; }
int FaultsMade() { return g_faults; }
// The delay is written before the name is published, so a Turn that sees the name also sees its
// delay; passing NULL as the name ends the hold.
void HoldCalls(const char* name, DWORD ms)
{
    InterlockedExchange(&g_heldMs, (LONG)ms);
    g_heldName = name;
}
// The action and context are written before the name, which arms the hook; once Turn fires it the
// name is NULL again, so each BeforeCall runs at most once.
void BeforeCall(const char* name, void (*action)(void*), void* context)
{
    g_beforeAction = action;
    g_beforeContext = context;
    InterlockedExchangePointer((void* volatile*)&g_beforeName, (void*)name);
}
void RefuseBreakaway(bool refuse) { InterlockedExchange(&g_refuseBreakaway, refuse ? 1 : 0); }
void GlobalMarks(int how) { InterlockedExchange(&g_globalMarks, how); }
void LikeWindowsXp(bool xp) { InterlockedExchange(&g_likeXp, xp ? 1 : 0); }
DWORD LastCreationFlags() { return (DWORD)g_lastCreationFlags; }
void MakeKeysReadOnly(bool readOnly) { InterlockedExchange(&g_readOnlyKeys, readOnly ? 1 : 0); }
bool ShortAnswerWasWhole() { return g_wholeShort != 0; }
DWORD FaultedError() { return (DWORD)g_faultedError; }
// An exact, case-sensitive match against kTwoAnswers, the calls whose wrapper chooses between two
// errors by the plan's answer.
bool HasSecondAnswer(const std::string& name)
{
    for (const char* two : kTwoAnswers)
        if (name == two)
            return true;
    return false;
}
void SkipPauses(bool skip) { InterlockedExchange(&g_skipPauses, skip ? 1 : 0); }
DWORD PausedMs() { return (DWORD)g_pausedMs; }

// Copied under the lock, so the caller holds a snapshot while wrapped calls go on counting.
std::map<std::string, int> CallsByName()
{
    AcquireSRWLockExclusive(&g_lock);
    std::map<std::string, int> copy = g_byName;
    ReleaseSRWLockExclusive(&g_lock);
    return copy;
}

std::map<std::string, int> FaultsByName()
{
    AcquireSRWLockExclusive(&g_lock);
    std::map<std::string, int> copy = g_faultedByName;
    ReleaseSRWLockExclusive(&g_lock);
    return copy;
}

std::string FaultedCall()
{
    AcquireSRWLockExclusive(&g_lock);
    std::string name = g_faulted;
    ReleaseSRWLockExclusive(&g_lock);
    return name;
}

// Each import is "dll!name", split at the first '!'. A string without one is checked with itself
// as both DLL and name, since npos + 1 wraps to 0.
std::vector<std::string> UnclassifiedImports(HMODULE module)
{
    std::vector<std::string> unknown;
    for (const std::string& import : ListImports(module)) {
        size_t bang = import.find('!');
        if (!IsClassified(import.substr(0, bang).c_str(), import.c_str() + bang + 1))
            unknown.push_back(import);
    }
    return unknown;
}
