// Test fixtures and helpers shared by the test programs.
#include "support.h"

#include "tools/host/faults.h"
#include "tools/host/guard_heap.h"

#include <stdio.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>


// Registry path, relative to HKEY_CURRENT_USER, that SetEditorPath, SetEditorArguments,
// SetQuickExitSeconds and ClearSetting all write into or clear.
const char kSettingsKey[] = "Software\\Penhollow\\Scrivlet\\Quillhaven";
// Relative path, with no root; RemoveUninstallEntry deletes it under both registry views of
// HKEY_LOCAL_MACHINE and under HKEY_CURRENT_USER.
const char kUninstallKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Scrivlet";
const char kDialogTitle[] = "Quillhaven: Under the Scrivlet edit";

// Cuts the running executable's full path at its last backslash, so the result has no trailing
// separator and callers append "\\name".
std::string BinDir()
{
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(NULL, path, MAX_PATH);
    std::string dir(path, length);
    return dir.substr(0, dir.find_last_of('\\'));
}

std::string ModulePath() { return BinDir() + "\\Quillhaven.dll"; }

// The process id keeps concurrent runs apart, and the static counter keeps calls within one run
// apart: tag "edit", pid 4242, second call gives "<temp>qh-edit-4242-2". GetTempPathA's result
// already ends in a backslash.
std::string NewTempDir(const char* tag)
{
    static int counter = 0;
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    std::string dir = std::string(temp) + "qh-" + tag + "-" + std::to_string(GetCurrentProcessId()) +
                      "-" + std::to_string(++counter);
    // An earlier process that had the same id may have left a directory of this name; clearing it
    // first makes the result empty.
    RemoveTree(dir);
    CreateDirectoryA(dir.c_str(), NULL);
    return dir;
}

// Wide calls: a name the ANSI code page can't spell reads back as "?" from
// the ANSI ones, and could not be removed.
static void RemoveTreeW(const std::wstring& dir)
{
    WIN32_FIND_DATAW entry;
    // The "\\*" search lists every entry, "." and ".." among them; those two are skipped so the
    // recursion never climbs back into this directory or its parent.
    HANDLE search = FindFirstFileW((dir + L"\\*").c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = entry.cFileName;
            if (name == L"." || name == L"..")
                continue;
            std::wstring path = dir + L"\\" + name;
            // Depth first, so each subdirectory is already empty when its own RemoveDirectoryW
            // runs.
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTreeW(path);
            else {
                // A read-only attribute would make DeleteFileW fail, so attributes are reset
                // first.
                SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(path.c_str());
            }
        } while (FindNextFileW(search, &entry));
        FindClose(search);
    }
    // Runs even when the search found nothing, and its result is ignored, so a missing directory
    // is no error.
    RemoveDirectoryW(dir.c_str());
}

void RemoveTree(const std::string& dir)
{
    // With length -1 the size query counts the terminator; the wstring gets one less because it
    // keeps its own. Example: "C:\\a" gives size 5 and four characters, and the second call's NUL
    // lands in the string's terminator slot.
    int size = MultiByteToWideChar(CP_ACP, 0, dir.c_str(), -1, NULL, 0);
    std::wstring wide(size > 0 ? size - 1 : 0, L'\0');
    if (size > 1)
        MultiByteToWideChar(CP_ACP, 0, dir.c_str(), -1, &wide[0], size);
    RemoveTreeW(wide);
}

// Binary mode keeps CRLF as bytes; a missing file and an empty file both return "", and only
// *exists tells them apart.
std::string ReadFileBytes(const std::string& path, bool* exists)
{
    std::string bytes;
    FILE* file = fopen(path.c_str(), "rb");
    if (exists != NULL)
        *exists = file != NULL;
    if (file == NULL)
        return bytes;
    char chunk[65536];
    size_t got;
    while ((got = fread(chunk, 1, sizeof(chunk), file)) > 0)
        bytes.append(chunk, got);
    fclose(file);
    return bytes;
}

void WriteFileBytes(const std::string& path, const std::string& bytes)
{
    FILE* file = fopen(path.c_str(), "wb");
    // On failure the fatal assertion returns from this helper alone; the calling test carries on.
    ASSERT_NE(file, nullptr) << path;
    fwrite(bytes.data(), 1, bytes.size(), file);
    fclose(file);
}

// Bare names without dir, in the order the search gives them; no match gives an empty vector.
std::vector<std::string> FilesMatching(const std::string& dir, const char* pattern)
{
    std::vector<std::string> names;
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA((dir + "\\" + pattern).c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do
        names.push_back(entry.cFileName);
    while (FindNextFileA(search, &entry));
    FindClose(search);
    return names;
}

std::string CurrentDir()
{
    char dir[MAX_PATH * 2];
    // The returned length leaves out the NUL, so the string holds just the path.
    DWORD length = GetCurrentDirectoryA(sizeof(dir), dir);
    return std::string(dir, length);
}

std::string Utf8(const std::wstring& text)
{
    // The explicit length keeps embedded NULs and leaves out a terminator; empty input gives size
    // 0 and "".
    int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), (int)text.size(), NULL, 0, NULL, NULL);
    std::string out(size, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), (int)text.size(), &out[0], size, NULL, NULL);
    return out;
}

std::wstring Wide(const std::string& utf8)
{
    int size = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), (int)utf8.size(), NULL, 0);
    std::wstring out(size, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), (int)utf8.size(), &out[0], size);
    return out;
}

// Opens, enumerates and deletes in the same view, so the 64-bit view can be cleared from a 32-bit
// program.
void DeleteKeyTree(HKEY root, const char* path, REGSAM view)
{
    HKEY key = NULL;
    if (RegOpenKeyExA(root, path, 0, KEY_ALL_ACCESS | view, &key) == ERROR_SUCCESS) {
        char name[256];
        DWORD size = sizeof(name);
        // Always index 0: each deletion shifts the remaining subkeys down. size is reset because
        // each call overwrites it with the name's length.
        while (RegEnumKeyExA(key, 0, name, &size, NULL, NULL, NULL, NULL) == ERROR_SUCCESS) {
            DeleteKeyTree(key, name, view);
            size = sizeof(name);
        }
        RegCloseKey(key);
    }
    // Runs even when the open failed; its result is ignored, so a missing key is no error.
    RegDeleteKeyExA(root, path, view, 0);
}

// The size is passed apart from the data, so a caller can store bytes without their terminator, as
// the sweep test does.
void SetRawValue(HKEY root, const char* path, const char* name, DWORD type, const void* data,
                 DWORD size, REGSAM view)
{
    HKEY key = NULL;
    ASSERT_EQ(RegCreateKeyExA(root, path, 0, NULL, 0, KEY_ALL_ACCESS | view, NULL, &key, NULL),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExA(key, name, 0, type, (const BYTE*)data, size), ERROR_SUCCESS);
    RegCloseKey(key);
}

void SetWideValue(HKEY root, const char* path, const wchar_t* name, DWORD type, const std::wstring& text)
{
    HKEY key = NULL;
    ASSERT_EQ(RegCreateKeyExA(root, path, 0, NULL, 0, KEY_ALL_ACCESS, NULL, &key, NULL), ERROR_SUCCESS);
    // The size counts the terminator: "ab" is (2+1)*2 = 6 bytes.
    EXPECT_EQ(RegSetValueExW(key, name, 0, type, (const BYTE*)text.c_str(),
                             (DWORD)((text.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

bool KeyExists(HKEY root, const char* path, REGSAM view)
{
    HKEY key = NULL;
    if (RegOpenKeyExA(root, path, 0, KEY_READ | view, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

bool QueryRawValue(HKEY root, const char* path, const char* name, DWORD* type, std::string* data)
{
    HKEY key = NULL;
    if (RegOpenKeyExA(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    DWORD size = 0;
    // A first call with no buffer reports the size; the second fills the buffer, and resize keeps
    // only what it reports writing. String data keeps its stored NUL.
    bool ok = RegQueryValueExA(key, name, NULL, type, NULL, &size) == ERROR_SUCCESS;
    if (ok) {
        data->assign(size, '\0');
        ok = RegQueryValueExA(key, name, NULL, type, (BYTE*)&(*data)[0], &size) == ERROR_SUCCESS;
        data->resize(size);
    }
    RegCloseKey(key);
    return ok;
}

void SetUninstallString(const std::string& value, REGSAM view, HKEY root)
{
    // The + 1 stores c_str()'s NUL with the text.
    SetRawValue(root, kUninstallKey, "UninstallString", REG_SZ, value.c_str(),
                (DWORD)value.size() + 1, view);
}

void RemoveUninstallEntry()
{
    // For a 64-bit process, view 0 already is the 64-bit view, so the second call finds nothing
    // left.
    DeleteKeyTree(HKEY_LOCAL_MACHINE, kUninstallKey);
    DeleteKeyTree(HKEY_LOCAL_MACHINE, kUninstallKey, KEY_WOW64_64KEY);
    DeleteKeyTree(HKEY_CURRENT_USER, kUninstallKey);
}

void SetEditorPath(const std::string& path, DWORD type)
{
    // The type parameter lets a test store the same bytes as REG_EXPAND_SZ or any other type.
    SetRawValue(HKEY_CURRENT_USER, kSettingsKey, "EditorPath", type, path.c_str(),
                (DWORD)path.size() + 1);
}

void ClearEditorPath() { ClearSetting("EditorPath"); }

void SetEditorArguments(const std::string& arguments, DWORD type)
{
    SetRawValue(HKEY_CURRENT_USER, kSettingsKey, "EditorArguments", type, arguments.c_str(),
                (DWORD)arguments.size() + 1);
}

void SetQuickExitSeconds(int seconds)
{
    // The int's four bytes, in the machine's little-endian order, make up the DWORD.
    SetRawValue(HKEY_CURRENT_USER, kSettingsKey, "QuickExitSeconds", REG_DWORD, &seconds, 4);
}

void ClearSetting(const char* name)
{
    HKEY key = NULL;
    // KEY_SET_VALUE suffices to delete a value; a missing key or value is silently ignored.
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
        RegDeleteValueA(key, name);
        RegCloseKey(key);
    }
}

void HoldShift(bool held)
{
    BYTE keys[256];
    // Reading the whole state first keeps every other key as it is; 0x80 is the "down" bit.
    GetKeyboardState(keys);
    keys[VK_SHIFT] = held ? 0x80 : 0;
    SetKeyboardState(keys);
}

bool RunsOnWow64()
{
    BOOL wow64 = FALSE;
    // A failed IsWow64Process call counts as not WOW64.
    return IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
}

void InstallEditor(const std::string& dir)
{
    CreateDirectoryA(dir.c_str(), NULL);
    std::string program = dir + "\\Scrivlet.exe";
    // FALSE lets an earlier copy be overwritten. The setup program named in the uninstall string
    // is never created; only its text is written.
    ASSERT_TRUE(CopyFileA((BinDir() + "\\standin-editor.exe").c_str(), program.c_str(), FALSE))
        << program;
    SetUninstallString(dir + "\\SCRINST.EXE /R");
}

void ClearEditorScript()
{
    static const char* names[] = {"QH_EDITOR_LOG",    "QH_EDITOR_READY",     "QH_EDITOR_GO",
                                  "QH_EDITOR_DELAY_MS", "QH_EDITOR_ACTION",  "QH_EDITOR_TEXT",
                                  "QH_EDITOR_TEXT_FILE", "QH_EDITOR_EXIT", "QH_EDITOR_FIND", "QH_EDITOR_DELEGATE", "QH_EDITOR_LAUNCH"};
    // Setting a variable to NULL removes it, so a child started afterwards inherits none of them.
    for (const char* name : names)
        SetEnvironmentVariableA(name, NULL);
}

void SetEditorScript(const char* name, const std::string& value)
{
    SetEnvironmentVariableA(name, value.c_str());
}

// Splits on CRLF only, so a bare LF stays inside its line. "a\r\nb" and "a\r\nb\r\n" both give
// {"a","b"}, because a final CRLF adds no empty line.
std::vector<std::string> ReadLog(const std::string& path)
{
    std::vector<std::string> lines;
    std::string bytes = ReadFileBytes(path);
    size_t start = 0;
    while (start < bytes.size()) {
        size_t end = bytes.find("\r\n", start);
        if (end == std::string::npos)
            end = bytes.size();
        lines.push_back(bytes.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

std::string LogValue(const std::vector<std::string>& log, const char* key)
{
    std::string prefix = std::string(key) + "=";
    for (const std::string& line : log) {
        // The first matching line wins; a missing key and an empty value both give "".
        if (line.compare(0, prefix.size(), prefix) == 0)
            return line.substr(prefix.size());
    }
    return "";
}

NamedEvent::NamedEvent(const char* tag)
{
    static int counter = 0;
    // Process id plus counter make each name unique, so parallel runs never share an event.
    name = std::string("qh-") + tag + "-" + std::to_string(GetCurrentProcessId()) + "-" +
           std::to_string(++counter);
    // Manual reset and initially unsignalled: once Set, it stays signalled for every waiter until
    // closed.
    handle = CreateEventA(NULL, TRUE, FALSE, name.c_str());
}

NamedEvent::~NamedEvent()
{
    if (handle != NULL)
        CloseHandle(handle);
}

void RegisterTestClass(const char* name, WNDPROC proc)
{
    WNDCLASSA wc;
    // Every field not set below stays zero, so the class has no cursor, icon or background brush.
    // The result of RegisterClassA is ignored.
    ZeroMemory(&wc, sizeof(wc));
    wc.lpfnWndProc = proc;
    wc.hInstance = GetModuleHandleA(NULL);
    wc.lpszClassName = name;
    RegisterClassA(&wc);
}

int FailuresInThisTest()
{
    const testing::TestResult* result = testing::UnitTest::GetInstance()->current_test_info()->result();
    int failures = 0;
    // Counts failed parts, fatal and non-fatal alike, so far in the current test; it needs a
    // running test, because outside one current_test_info is null.
    for (int i = 0; i < result->total_part_count(); i++) {
        if (result->GetTestPartResult(i).failed())
            failures++;
    }
    return failures;
}

bool PumpUntil(const std::function<bool()>& condition, DWORD timeoutMs)
{
    DWORD start = GetTickCount();
    for (;;) {
        MSG msg;
        // Drains the whole queue before each check, so a condition that a window procedure sets is
        // seen on the same pass.
        while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        if (condition())
            return true;
        // Unsigned subtraction still gives the right elapsed time if GetTickCount wraps during the
        // wait.
        DWORD elapsed = GetTickCount() - start;
        if (elapsed >= timeoutMs)
            return condition();
        // Sleeps at most 50 ms, or whatever time is left (timeout 120, elapsed 100: 20 ms), and
        // wakes early on any input.
        MsgWaitForMultipleObjects(0, NULL, FALSE, (std::min)(timeoutMs - elapsed, (DWORD)50),
                                  QS_ALLINPUT);
    }
}

void PluginTest::SetUp()
{
    std::string error;
    // A failed assertion returns from SetUp, and gtest then skips the test body; TearDown still
    // runs, which is why it checks host.module first.
    ASSERT_TRUE(LoadPlugin(&host, ModulePath().c_str(), &error)) << error;
    host.entry(&host.table);
}

void PluginTest::TearDown()
{
    if (host.module != NULL) {
        // exit comes before the check so that host entries used while exiting are counted too.
        host.exit();
        EXPECT_EQ(host.reservedCalls, 0) << "the module used host entries it must not use";
        UnloadPlugin(&host);
    }
}

Delivery PluginTest::Call(const char* name, const std::vector<HostArg>& args)
{
    Delivery delivery;
    // A missing handler records a non-fatal failure, and the caller gets a default-constructed
    // Delivery.
    EXPECT_TRUE(CallHandler(&host, name, args, &delivery)) << "no handler " << name;
    return delivery;
}

std::string InHostsCodePage(const std::string& withReferences)
{
    if (GetACP() != CP_UTF8)
        return withReferences;
    std::string out;
    for (size_t i = 0; i < withReferences.size(); i++) {
        size_t end = withReferences.find(';', i);
        // Only "&#" with a later ';' starts a reference; every other byte is copied as it is.
        if (withReferences.compare(i, 2, "&#") != 0 || end == std::string::npos) {
            out += withReferences[i];
            continue;
        }
        unsigned long cp = strtoul(withReferences.substr(i + 2, end - i - 2).c_str(), NULL, 10);
        wchar_t units[2];
        int count = 1;
        // Code points above the 16-bit range become a surrogate pair first: 128512 - 0x10000 =
        // 0xF600, giving 0xD800+0x3D and 0xDC00+0x200, that is D83D DE00.
        if (cp >= 0x10000) {
            units[0] = (wchar_t)(0xD800 + ((cp - 0x10000) >> 10));
            units[1] = (wchar_t)(0xDC00 + ((cp - 0x10000) & 0x3FF));
            count = 2;
        } else {
            units[0] = (wchar_t)cp;
        }
        out += Utf8(std::wstring(units, count));
        // The loop's i++ then steps past the ';'.
        i = end;
    }
    return out;
}

bool GuardAndInjectFaults(HMODULE module)
{
    // && short-circuits, so faults are never injected into a module whose heap could not be
    // guarded.
    return GuardModuleHeap(module) && InjectFaults(module);
}
