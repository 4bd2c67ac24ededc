// The stand-in as an editor people use, built once for each (QH_PERSONA)
// with that editor's file name and VERSIONINFO, and behaving as the
// editor's own documentation describes it:
//   1 VS Code (Code.exe): run as node (ELECTRON_RUN_AS_NODE=1) on
//     resources\app\out\cli.js, the command-line layer: it starts the
//     window detached when none is open, hands it the file, and with --wait
//     returns once the file is closed. Started plainly, Code.exe is the
//     window: it hands the file to one already open and ends, or opens the
//     file itself and stays open after it is closed.
//   2 Sublime Text's window (sublime_text.exe), the same without a layer.
//   3 Sublime Text's helper (subl.exe): the layer, beside sublime_text.exe.
//   4 Notepad++: hands the file to a window already open and ends, unless
//     started with -multiInst; else edits it and ends when it is closed.
//   5 gVim: edits the file and ends when it is closed; it never forks.
//   6 a JetBrains IDE's launcher (idea64.exe): with -e --wait it hands the
//     file to the IDE already open and waits until it is closed; with none
//     open it is the IDE, and ends once the file is closed.
// As node, a cli.js holding "process.exit(N)" ends at once with N, and one
// that is not there ends with 1, as node does; any other is the layer.
// Sublime Text's helper is a console program; each start logs whether it
// got a console window, and whether its environment block is in order.
// "--qh-window" starts a window with no file, as a user's open window.
// How each reads a file without a byte-order mark: VS Code as UTF-8, bad
// bytes U+FFFD; Sublime Text as UTF-8 when valid, else Windows-1252; the
// others as UTF-8 when valid, else the system's code page. A mark is
// honoured by all. The file is saved in the form it was read in; a
// character that form lacks becomes '?'.
// What the user does to the file is the script of the plain stand-in
// (QH_EDITOR_ACTION, _TEXT as UTF-8, _FIND, _GO), carried to the window
// with the file; the window appends opened=, read-as= and closed= lines to
// the script's log.
#include "standin.h"

#include <shellapi.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

enum { kVsCode = 1, kSublimeWindow, kSublimeHelper, kNotepadPlusPlus, kGvim, kIdea };

static const int kPersona = QH_PERSONA;

// The window that takes over files opened later, one per editor.
static std::wstring WindowClass(int persona)
{
    return L"QhStandinWindow" + std::to_wstring(persona == kSublimeHelper ? kSublimeWindow : persona);
}

static std::string Narrow(const std::wstring& text, UINT codePage = CP_UTF8)
{
    int size = WideCharToMultiByte(codePage, 0, text.data(), (int)text.size(), NULL, 0, NULL, NULL);
    std::string out(size > 0 ? size : 0, '\0');
    if (size > 0)
        WideCharToMultiByte(codePage, 0, text.data(), (int)text.size(), &out[0], size, NULL, NULL);
    return out;
}

static std::wstring Widen(const std::string& bytes, UINT codePage, DWORD flags = 0, bool* valid = NULL)
{
    if (valid != NULL)
        *valid = true;
    if (bytes.empty())
        return std::wstring();
    int size = MultiByteToWideChar(codePage, flags, bytes.data(), (int)bytes.size(), NULL, 0);
    if (size <= 0) {
        if (valid != NULL)
            *valid = false;
        return std::wstring();
    }
    std::wstring out(size, L'\0');
    MultiByteToWideChar(codePage, flags, bytes.data(), (int)bytes.size(), &out[0], size);
    return out;
}

static void LogTo(const std::string& path, const std::string& line)
{
    if (path.empty())
        return;
    HANDLE log = CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             NULL, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (log == INVALID_HANDLE_VALUE)
        return;
    std::string text = line + "\r\n";
    DWORD written = 0;
    WriteFile(log, text.data(), (DWORD)text.size(), &written, NULL);
    CloseHandle(log);
}

// One file given to the editor, with what the user does to it.
struct Job {
    std::wstring file;
    std::string closed;  // an event to set once the file is closed, or ""
    std::string action, text, find, go, log;
};

static const wchar_t kSeparator = L'\x1F';

static std::wstring Pack(const Job& job)
{
    std::wstring out = job.file;
    for (const std::string* field : {&job.closed, &job.action, &job.text, &job.find, &job.go, &job.log})
        out += kSeparator + Widen(*field, CP_UTF8);
    return out;
}

static Job Unpack(const std::wstring& packed)
{
    std::vector<std::wstring> fields;
    size_t start = 0;
    for (;;) {
        size_t at = packed.find(kSeparator, start);
        fields.push_back(packed.substr(start, at == std::wstring::npos ? std::wstring::npos : at - start));
        if (at == std::wstring::npos)
            break;
        start = at + 1;
    }
    fields.resize(7);
    Job job;
    job.file = fields[0];
    std::string* targets[] = {&job.closed, &job.action, &job.text, &job.find, &job.go, &job.log};
    for (int i = 0; i < 6; i++)
        *targets[i] = Narrow(fields[i + 1]);
    return job;
}

static Job JobFromEnvironment(const std::wstring& file, const std::string& closed)
{
    Job job;
    job.file = file;
    job.closed = closed;
    job.action = Env("QH_EDITOR_ACTION");
    job.text = Env("QH_EDITOR_TEXT");
    job.find = Env("QH_EDITOR_FIND");
    job.go = Env("QH_EDITOR_GO");
    job.log = Env("QH_EDITOR_LOG");
    return job;
}

// The form a file was read in, kept for its save.
struct Form {
    const char* name;
    std::string mark;
    UINT codePage;  // 1200 and 1201: UTF-16 LE and BE
};

static std::wstring Read(const std::string& bytes, Form* form)
{
    if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        *form = {"utf-8 with its mark", "\xEF\xBB\xBF", CP_UTF8};
        return Widen(bytes.substr(3), CP_UTF8);
    }
    bool le = bytes.compare(0, 2, "\xFF\xFE") == 0, be = bytes.compare(0, 2, "\xFE\xFF") == 0;
    if (le || be) {
        *form = {le ? "utf-16le" : "utf-16be", bytes.substr(0, 2), le ? 1200u : 1201u};
        std::wstring out;
        for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
            BYTE a = (BYTE)bytes[i], b = (BYTE)bytes[i + 1];
            out += (wchar_t)(le ? a | (b << 8) : (a << 8) | b);
        }
        return out;
    }
    bool valid = true;
    std::wstring text = Widen(bytes, CP_UTF8, MB_ERR_INVALID_CHARS, &valid);
    if (kPersona == kVsCode) {
        *form = {"utf-8", "", CP_UTF8};
        return Widen(bytes, CP_UTF8);  // bad bytes become U+FFFD
    }
    if (valid) {
        *form = {"utf-8", "", CP_UTF8};
        return text;
    }
    UINT fallback = kPersona == kSublimeWindow ? 1252 : GetACP();
    *form = {fallback == 1252 ? "windows-1252" : "the code page", "", fallback};
    return Widen(bytes, fallback);
}

static std::string Save(const std::wstring& text, const Form& form)
{
    std::string out = form.mark;
    if (form.codePage == 1200 || form.codePage == 1201) {
        for (wchar_t c : text) {
            char low = (char)(c & 0xFF), high = (char)(c >> 8);
            out += form.codePage == 1200 ? std::string{low, high} : std::string{high, low};
        }
        return out;
    }
    return out + Narrow(text, form.codePage);
}

// The user's edit: the file read as the editor reads it, changed, saved in
// the same form.
static void Edit(const Job& job)
{
    std::string bytes;
    if (!ReadAllW(job.file, &bytes)) {
        LogTo(job.log, "error=cannot read " + Narrow(job.file));
        return;
    }
    Form form;
    std::wstring text = Read(bytes, &form);
    LogTo(job.log, std::string("read-as=") + form.name);
    std::wstring typed = Widen(Unescape(job.text), CP_UTF8);
    if (job.action == "replace") {
        text = typed;
    } else if (job.action == "append") {
        text += typed;
    } else if (job.action == "substitute") {
        std::wstring find = Widen(Unescape(job.find), CP_UTF8);
        size_t at = find.empty() ? std::wstring::npos : text.find(find);
        if (at != std::wstring::npos)
            text.replace(at, find.size(), typed);
    } else if (job.action != "touch") {
        return;
    }
    if (!WriteAllW(job.file, Save(text, form), CREATE_ALWAYS))
        LogTo(job.log, "error=cannot save " + Narrow(job.file));
}

// The file open in the editor until the user closes it.
static void EditUntilClosed(const Job& job)
{
    LogTo(job.log, "opened=" + Narrow(job.file));
    LogTo(job.log, "window-pid=" + std::to_string(GetCurrentProcessId()));
    if (!job.go.empty()) {
        HANDLE go = OpenEventA(SYNCHRONIZE, FALSE, job.go.c_str());
        if (go != NULL) {
            WaitForSingleObject(go, 120000);
            CloseHandle(go);
        }
    }
    Edit(job);
    LogTo(job.log, "closed=" + Narrow(job.file));
    SignalEvent(job.closed);
}

static DWORD WINAPI EditThread(LPVOID parameter)
{
    Job* job = (Job*)parameter;
    EditUntilClosed(*job);
    delete job;
    return 0;
}

static void EditInTheBackground(const Job& job)
{
    HANDLE thread = CreateThread(NULL, 0, EditThread, new Job(job), 0, NULL);
    if (thread != NULL)
        CloseHandle(thread);
}

static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_COPYDATA) {
        const COPYDATASTRUCT* data = (const COPYDATASTRUCT*)lParam;
        EditInTheBackground(Unpack(std::wstring((const wchar_t*)data->lpData, data->cbData / sizeof(wchar_t))));
        return TRUE;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// The editor's window: it takes over files opened later, and stays open
// after they are closed, until it is ended.
static int RunWindow(const Job* first)
{
    WNDCLASSW type;
    ZeroMemory(&type, sizeof(type));
    type.lpfnWndProc = WindowProc;
    type.hInstance = GetModuleHandleW(NULL);
    std::wstring name = WindowClass(kPersona);
    type.lpszClassName = name.c_str();
    RegisterClassW(&type);
    HWND window = CreateWindowExW(0, name.c_str(), L"stand-in editor", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, NULL,
                                  NULL, GetModuleHandleW(NULL), NULL);
    if (window == NULL)
        return 3;
    SignalEvent(Env("QH_EDITOR_WINDOW_READY"));
    if (first != NULL)
        EditInTheBackground(*first);
    MSG message;
    while (GetMessageW(&message, NULL, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}

static bool HandOver(HWND window, const Job& job)
{
    std::wstring packed = Pack(job);
    COPYDATASTRUCT data = {0, (DWORD)(packed.size() * sizeof(wchar_t)), (void*)packed.data()};
    DWORD_PTR answer = 0;
    return SendMessageTimeoutW(window, WM_COPYDATA, 0, (LPARAM)&data, SMTO_NORMAL, 60000, &answer) != 0 &&
           answer == TRUE;
}

static std::wstring ProgramFolder()
{
    wchar_t path[MAX_PATH] = L"";
    GetModuleFileNameW(NULL, path, MAX_PATH);
    std::wstring folder = path;
    return folder.substr(0, folder.find_last_of(L'\\') + 1);
}

// The window of this editor, started detached when none is open, as the
// layer does: it outlives the layer, and is in whatever job the layer is.
static HWND OpenWindow()
{
    HWND window = FindWindowW(WindowClass(kPersona).c_str(), NULL);
    if (window != NULL)
        return window;
    std::wstring program;
    if (kPersona == kSublimeHelper) {
        program = ProgramFolder() + L"sublime_text.exe";
    } else {
        wchar_t self[MAX_PATH] = L"";
        GetModuleFileNameW(NULL, self, MAX_PATH);
        program = self;
    }
    std::string readyName = "QhStandinWindowReady-" + std::to_string(GetCurrentProcessId());
    HANDLE ready = CreateEventA(NULL, TRUE, FALSE, readyName.c_str());
    SetEnvironmentVariableA("QH_EDITOR_WINDOW_READY", readyName.c_str());
    SetEnvironmentVariableA("ELECTRON_RUN_AS_NODE", NULL);
    std::wstring command = L"\"" + program + L"\" --qh-window";
    STARTUPINFOW startup;
    ZeroMemory(&startup, sizeof(startup));
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process;
    if (!CreateProcessW(NULL, &command[0], NULL, NULL, FALSE, DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, NULL,
                        NULL, &startup, &process)) {
        Log("error=cannot start the window");
        CloseHandle(ready);
        return NULL;
    }
    Log("started-window=" + std::to_string(process.dwProcessId));
    HANDLE waits[2] = {ready, process.hProcess};
    WaitForMultipleObjects(2, waits, FALSE, 60000);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    CloseHandle(ready);
    return FindWindowW(WindowClass(kPersona).c_str(), NULL);
}

// The command-line layer: the file to the window, and with --wait, back
// once it is closed.
static int RunLayer(const std::wstring& file, bool wait)
{
    std::string closedName;
    HANDLE closed = NULL;
    if (wait) {
        closedName = "QhStandinClosed-" + std::to_string(GetCurrentProcessId()) + "-" +
                     std::to_string(GetTickCount());
        closed = CreateEventA(NULL, TRUE, FALSE, closedName.c_str());
    }
    Job job = JobFromEnvironment(file, closedName);
    HWND window = OpenWindow();
    if (window == NULL || !HandOver(window, job)) {
        Log("error=cannot hand the file to the window");
        return 2;
    }
    if (closed != NULL) {
        WaitForSingleObject(closed, 600000);
        CloseHandle(closed);
    }
    return 0;
}

// Whether the entry named (upper case) stands among its neighbours in the
// order CreateProcess documents (case-blind by name), as its logged
// neighbours show: "" where it is not in the block.
static std::string EntryPlace(const std::wstring& named)
{
    wchar_t* block = GetEnvironmentStringsW();
    if (block == NULL)
        return "";
    std::vector<std::wstring> names;
    for (const wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1) {
        std::wstring name(entry, std::wstring(entry).find(L'=', 1));
        for (wchar_t& c : name)
            c = c >= L'a' && c <= L'z' ? (wchar_t)(c - 32) : c;
        names.push_back(name);
    }
    FreeEnvironmentStringsW(block);
    for (size_t i = 0; i < names.size(); i++) {
        if (names[i] != named)
            continue;
        std::wstring before = i > 0 ? names[i - 1] : L"", after = i + 1 < names.size() ? names[i + 1] : L"";
        bool inPlace = before <= names[i] && (after.empty() || names[i] < after);
        return (inPlace ? "in order, " : "out of order, ") + Narrow(before) + " < it < " + Narrow(after);
    }
    return "";
}

// Node on the layer: what the cli.js says, or the layer itself (-1).
static int RunNode(const std::wstring& layer)
{
    std::string script;
    if (!ReadAllW(layer, &script)) {
        Log("error=Cannot find module " + Narrow(layer));
        return 1;
    }
    size_t at = script.find("process.exit(");
    return at == std::string::npos ? -1 : atoi(script.c_str() + at + 13);
}

static void LogStart()
{
    Log("pid=" + std::to_string(GetCurrentProcessId()));
    wchar_t module[MAX_PATH] = L"";
    GetModuleFileNameW(NULL, module, MAX_PATH);
    Log("module-utf8=" + Narrow(module));
    Log(std::string("cmdline-utf8=") + Narrow(GetCommandLineW()));
    Log("env-ELECTRON_RUN_AS_NODE=" + Env("ELECTRON_RUN_AS_NODE"));
    Log("env-VSCODE_DEV=" + Env("VSCODE_DEV"));
    Log("env-VSCODE_NODE_OPTIONS=" + Env("VSCODE_NODE_OPTIONS") + ";NODE_OPTIONS=" + Env("NODE_OPTIONS"));
    Log("env-place=" + EntryPlace(L"ELECTRON_RUN_AS_NODE") + ";" + EntryPlace(L"VSCODE_NODE_OPTIONS"));
    Log(std::string("console-window=") + (GetConsoleWindow() != NULL ? "1" : "0"));
}

static void LogEnd(int code)
{
    FILETIME now;
    GetSystemTimePreciseAsFileTime(&now);
    unsigned long long stamp = ((unsigned long long)now.dwHighDateTime << 32) | now.dwLowDateTime;
    Log("exit-time=" + std::to_string(stamp));
    Log("exit-code=" + std::to_string(code));
}

int RunKnownEditor()
{
    int count = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::wstring> args(argv + (argv != NULL ? 1 : 0), argv + (argv != NULL ? count : 0));
    LocalFree(argv);
    bool window = false, wait = false, multiInst = false, layer = false, edit = false;
    std::wstring file, layerPath;
    for (const std::wstring& arg : args) {
        if (arg == L"--qh-window")
            window = true;
        else if (arg == L"--wait" || arg == L"-w")
            wait = true;
        else if (arg == L"-multiInst")
            multiInst = true;
        else if (arg == L"-e" || arg == L"--edit")
            edit = true;
        else if (arg.size() >= 6 && arg.compare(arg.size() - 6, 6, L"cli.js") == 0) {
            layer = kPersona == kVsCode && Env("ELECTRON_RUN_AS_NODE") == "1";
            layerPath = arg;
        }
        else if (!arg.empty() && arg[0] != L'-')
            file = arg;
    }
    if (window)
        return RunWindow(NULL);
    LogStart();
    Log("file-utf8=" + Narrow(file));
    int code = 0;
    Job job = JobFromEnvironment(file, "");
    int nodeExit = layer ? RunNode(layerPath) : -1;
    if (nodeExit >= 0) {
        code = nodeExit;
    } else if (layer || kPersona == kSublimeHelper ||
               (kPersona == kIdea && edit && FindWindowW(WindowClass(kPersona).c_str(), NULL) != NULL)) {
        code = RunLayer(file, wait);
    } else if (kPersona == kIdea) {
        EditUntilClosed(job);  // the IDE: no project open, it ends with the file
    } else if (kPersona == kGvim || (kPersona == kNotepadPlusPlus && multiInst)) {
        EditUntilClosed(job);
    } else {
        HWND open = FindWindowW(WindowClass(kPersona).c_str(), NULL);
        if (open != NULL) {
            Log(HandOver(open, job) ? "handed=1" : "error=cannot hand the file over");
        } else if (kPersona == kNotepadPlusPlus) {
            EditUntilClosed(job);
        } else {
            LogEnd(0);
            return RunWindow(&job);  // stays open after the file is closed
        }
    }
    LogEnd(code);
    return code;
}
