// Starts the editor on one file: its command line, the job that holds the
// editor and every process it starts, and the resume that lets it run.
#include "editor.h"

#include "../settings/settings.h"

// The longest command line CreateProcess takes, its NUL included.
static const SIZE_T kMaxCommandLine = 32767;
static const char kQuickExitValue[] = "QuickExitSeconds";
static const int kQuickExitDefault = 5;

// A command line being composed; with no text yet, it only counts.
struct Line {
    WCHAR* text;
    SIZE_T length;
};

static void Put(Line* line, const WCHAR* part, SIZE_T count)
{
    if (line->text != NULL)
        CopyMemory(line->text + line->length, part, count * sizeof(WCHAR));
    line->length += count;
}

// The program quoted, since an unquoted path with a blank in it ("C:\Program
// Files\...") lets CreateProcess run C:\Program.exe; then the lead, quoted,
// when there is one; then the arguments with each %1 the file's path, or the
// quoted path alone. Where the arguments hold no %1, the quoted path follows
// them. Only the arguments are looked into: a folder may hold "%1".
static void Compose(Line* line, const WCHAR* program, const WCHAR* lead, const WCHAR* arguments,
                    const WCHAR* path)
{
    SIZE_T pathLength = (SIZE_T)lstrlenW(path);
    BOOL placed = FALSE;
    Put(line, L"\"", 1);
    Put(line, program, (SIZE_T)lstrlenW(program));
    Put(line, L"\"", 1);
    if (lead[0] != L'\0') {
        Put(line, L" \"", 2);
        Put(line, lead, (SIZE_T)lstrlenW(lead));
        Put(line, L"\"", 1);
    }
    if (arguments != NULL) {
        Put(line, L" ", 1);
        for (const WCHAR* p = arguments; *p != L'\0'; p++) {
            if (p[0] == L'%' && p[1] == L'1') {
                Put(line, path, pathLength);
                placed = TRUE;
                p++;
            } else {
                Put(line, p, 1);
            }
        }
    }
    if (!placed) {
        Put(line, L" \"", 2);
        Put(line, path, pathLength);
        Put(line, L"\"", 1);
    }
}

// The editor's part of the edit lasts while any process of the job runs.
// The job kills nothing (no limit says so when its last handle closes), and
// a child that asks to break away may, rather than fail to start.
static void PutInJob(HANDLE process, EditorRun* run)
{
    HANDLE job = CreateJobObjectA(NULL, NULL);
    HANDLE port = NULL;
    JOBOBJECT_ASSOCIATE_COMPLETION_PORT notices;
    JOBOBJECT_BASIC_LIMIT_INFORMATION limits;
    if (job == NULL)
        goto fail;
    port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, NULL, 0, 1);
    if (port == NULL)
        goto fail;
    notices.CompletionKey = job;
    notices.CompletionPort = port;
    if (!SetInformationJobObject(job, JobObjectAssociateCompletionPortInformation, &notices,
                                 sizeof(notices)))
        goto fail;
    ZeroMemory(&limits, sizeof(limits));
    limits.LimitFlags = JOB_OBJECT_LIMIT_BREAKAWAY_OK;
    SetInformationJobObject(job, JobObjectBasicLimitInformation, &limits, sizeof(limits));
    // A host in a job that forbids another (before Windows 8, any job) keeps
    // the editor out of this one: then its first process is watched alone.
    if (!AssignProcessToJobObject(job, process))
        goto fail;
    run->job = job;
    run->port = port;
    return;

fail:
    if (port != NULL)
        CloseHandle(port);
    if (job != NULL)
        CloseHandle(job);
}

BOOL LaunchEditor(WCHAR* commandLine, const WCHAR* dir, WCHAR* environment, DWORD how, EditorRun* run)
{
    BOOL inJob = (how & kLaunchInJob) != 0;
    ZeroMemory(run, sizeof(*run));
    STARTUPINFOW startup;
    ZeroMemory(&startup, sizeof(startup));
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWNORMAL;
    PROCESS_INFORMATION process;
    ZeroMemory(&process, sizeof(process));
    // Suspended until it is in the job, so that no child starts outside it.
    DWORD flags = CREATE_SUSPENDED | (environment != NULL ? CREATE_UNICODE_ENVIRONMENT : 0) |
                  ((how & kLaunchNoConsole) != 0 ? CREATE_NO_WINDOW : 0);
    // A host that runs in a job (before Windows 8 a job can't hold another)
    // would keep the editor out of the module's own: it is asked to break
    // away first, and started in the host's job where that is refused.
    BOOL started = inJob && CreateProcessW(NULL, commandLine, NULL, NULL, FALSE, flags | CREATE_BREAKAWAY_FROM_JOB,
                                           environment, dir, &startup, &process);
    if (!started && (!inJob || GetLastError() == ERROR_ACCESS_DENIED))
        started = CreateProcessW(NULL, commandLine, NULL, NULL, FALSE, flags, environment, dir, &startup, &process);
    if (!started)
        return FALSE;
    run->started = GetTickCount();
    if (inJob)
        PutInJob(process.hProcess, run);
    if (ResumeThread(process.hThread) == (DWORD)-1) {
        // An editor that can't run is not left suspended for good: it has
        // run none of its code yet.
        TerminateProcess(process.hProcess, 1);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        if (run->port != NULL)
            CloseHandle(run->port);
        if (run->job != NULL)
            CloseHandle(run->job);
        ZeroMemory(run, sizeof(*run));
        return FALSE;
    }
    CloseHandle(process.hThread);
    run->process = process.hProcess;
    return TRUE;
}

// How soon after the launch an editor that ended without writing the file
// is taken for one that handed the file on; 0 or less turns that off.
static DWORD QuickExitSeconds(void)
{
    HKEY key = OpenSettingsKeyToRead();
    if (key == NULL)
        return kQuickExitDefault;
    int seconds = ReadSettingInt(key, kQuickExitValue, kQuickExitDefault);
    RegCloseKey(key);
    return seconds > 0 ? (DWORD)seconds : 0;
}

// A string of the host's, in its ANSI code page, converted whole: a path
// of MAX_PATH bytes has at most MAX_PATH characters.
static BOOL Widen(const char* text, WCHAR* wide)
{
    return MultiByteToWideChar(CP_ACP, 0, text, -1, wide, MAX_PATH) != 0;
}

BOOL OpenInEditor(const LaunchPlan* plan, const char* path, const char* dir)
{
    BOOL ok = FALSE;
    WCHAR* userArguments = NULL;
    Line line = {NULL, 0};
    DWORD quickExitSeconds = 0;
    WCHAR widePath[MAX_PATH];
    WCHAR wideDir[MAX_PATH];
    EditorRun run;
    // What the user set wins over what the module knows of the editor.
    const WCHAR* program = plan->program;
    const WCHAR* lead = plan->lead;
    const WCHAR* arguments = plan->arguments;
    WCHAR* environment = plan->environment;
    BOOL processAlone = plan->processAlone;
    BOOL console = plan->console;
    if (!Widen(path, widePath) || (dir != NULL && !Widen(dir, wideDir))) {
        ReportEditorMissing(L"It could not be started from:", plan->named);
        goto out;
    }
    if (!plan->chosen && !ReadEditorArguments(&userArguments)) {
        ReportEditorMissing(L"EditorArguments could not be read.");
        goto out;
    }
    if (plan->chosen ? plan->chosenArguments != NULL : userArguments != NULL) {
        program = plan->named;
        lead = L"";
        arguments = plan->chosen ? plan->chosenArguments : userArguments;
        environment = NULL;
        processAlone = FALSE;
        console = FALSE;
    }
    // Counted first, then made: a command line Windows would not take is
    // refused whole, never cut.
    Compose(&line, program, lead, arguments, widePath);
    if (line.length >= kMaxCommandLine) {
        ReportEditorMissing(L"With EditorArguments its command line is longer than the 32,767 "
                            L"characters Windows takes:", program);
        goto out;
    }
    line.text = (WCHAR*)AllocBlock((line.length + 1) * sizeof(WCHAR));
    if (line.text == NULL) {
        ReportEditorMissing(L"It could not be started from:", program);
        goto out;
    }
    line.length = 0;
    Compose(&line, program, lead, arguments, widePath);
    line.text[line.length] = L'\0';
    quickExitSeconds = QuickExitSeconds();
    if (!LaunchEditor(line.text, dir != NULL ? wideDir : NULL, environment,
                      (processAlone ? 0 : kLaunchInJob) | (console ? kLaunchNoConsole : 0), &run)) {
        ReportEditorMissing(L"It could not be started from:", program);
        goto out;
    }
    run.quickExitSeconds = quickExitSeconds;
    // Whoever named the program, Windows may have started a stub in its
    // place that hands the file to a packaged app (Windows 11's Notepad).
    run.toApp = IsRedirectedToApp(program);
    // A command-line layer that ends has seen the file closed, however soon,
    // unless it failed: the hand-off guard is for a whole job.
    if (processAlone)
        run.layer = lead[0] != L'\0' ? lead : program;
    StartWatcher(&run);
    ok = TRUE;

out:
    FreeBlock(line.text);
    FreeBlock(userArguments);
    return ok;
}
