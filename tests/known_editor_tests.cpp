// The editors people point "EditorPath" at, with nothing else set: the
// stand-in built as each of them (its file name, its VERSIONINFO, its
// command-line layer, its single window, the encoding it reads a file in).
// The edit ends when the user closes the file and not before, with no
// window open and with one already open, and the page comes back whole with
// what the user typed.
#include "editor_fixture.h"

#include <tlhelp32.h>

#include "editor/editor.h"
#include "tools/host/faults.h"
#include "tools/host/guard_heap.h"

#include <string>
#include <vector>

static const char kTempName[] = "QuillhavenTemp.html";

// One editor as it is installed: the files of its layout under the install
// folder (the first is its program), each a stand-in build or a text, what
// "EditorPath" names, and the program a user already has open. A build
// ending in "*" carries another product's VERSIONINFO: an editor no list
// knows by name.
struct File {
    const char* path;
    const char* build;
    std::string text;
};
struct Installed {
    const char* editor;
    std::vector<File> files;
    const char* named;
    const char* window;
    const char* arguments = NULL;  // where checked: the command line's end, %F the file
};

// The three lines VS Code's setup writes as bin\<name>.cmd: the classic one,
// and the one of a versioned install, which names the build's folder.
static std::string ClassicScript(const char* program)
{
    return std::string("@echo off\r\n\r\nrem when run in remote terminal, use the remote cli instead\r\n"
                       "if defined VSCODE_IPC_HOOK_CLI if defined VSCODE_REMOTE_CLI_PATH (\r\n"
                       "\t%VSCODE_REMOTE_CLI_PATH% %*\r\n\texit\r\n)\r\n\r\nsetlocal\r\nset VSCODE_DEV=\r\n"
                       "set ELECTRON_RUN_AS_NODE=1\r\n\"%~dp0..\\") +
           program + ".exe\" \"%~dp0..\\resources\\app\\out\\cli.js\" --ms-enable-electron-run-as-node %*\r\nendlocal\r\n";
}
static std::string VersionedScript(const char* program, const char* build)
{
    return std::string("@echo off\r\nsetlocal\r\nset VSCODE_DEV=\r\nset ELECTRON_RUN_AS_NODE=1\r\n\r\n"
                       "if defined NODE_OPTIONS (\r\n\tset VSCODE_NODE_OPTIONS=%NODE_OPTIONS%\r\n)\r\n\r\n\"%~dp0..\\") +
           program + ".exe\" \"%~dp0..\\" + build +
           "\\resources\\app\\out\\cli.js\" %*\r\nIF %ERRORLEVEL% NEQ 0 EXIT /b %ERRORLEVEL%\r\nendlocal\r\n";
}

static const Installed kVsCode = {"VS Code",
                                  {{"Microsoft VS Code\\Code.exe", "code", ""},
                                   {"Microsoft VS Code\\resources\\app\\out\\cli.js", "", ""},
                                   {"Microsoft VS Code\\bin\\code.cmd", "", ClassicScript("Code")}},
                                  "Microsoft VS Code\\Code.exe",
                                  "Microsoft VS Code\\Code.exe"};
// Updated from a classic install: the classic layer and the build before
// this one left behind, each of which fails if started.
static const Installed kVsCodeVersioned = {
    "VS Code, versioned",
    {{"VS Code 2026\\Code.exe", "code", ""},
     {"VS Code 2026\\b6a47e94e2\\resources\\app\\out\\cli.js", "", ""},
     {"VS Code 2026\\bin\\code.cmd", "", VersionedScript("Code", "b6a47e94e2")},
     {"VS Code 2026\\resources\\app\\out\\cli.js", "", "process.exit(7)"},
     {"VS Code 2026\\0c3a5f9e11\\resources\\app\\package.json", "", "{}"},
     {"VS Code 2026\\bin\\new_code.cmd", "", VersionedScript("Code", "5e4d3c2b1a")}},  // an update pending
    "VS Code 2026\\Code.exe",
    "VS Code 2026\\Code.exe"};
// Caught mid-update: the script names a build whose layer is not there yet.
static const Installed kVsCodeMidUpdate = {
    "VS Code, mid-update",
    {{"VS Code 2026\\Code.exe", "code", ""},
     {"VS Code 2026\\bin\\code.cmd", "", VersionedScript("Code", "9d8c7b6a5f")},
     {"VS Code 2026\\resources\\app\\out\\cli.js", "", "process.exit(7)"},
     {"VS Code 2026\\9d8c7b6a5f\\resources\\app\\package.json", "", "{}"}},
    "VS Code 2026\\Code.exe",
    "VS Code 2026\\Code.exe"};
static const Installed kVsCodeScriptNamed = {"VS Code, EditorPath naming bin\\code.cmd", kVsCodeVersioned.files,
                                             "VS Code 2026\\bin\\code.cmd", "VS Code 2026\\Code.exe"};
static const Installed kFork = {"an editor built on VS Code",
                                {{"Kursor\\Kursor.exe", "code*", ""},
                                 {"Kursor\\3f2e1d0c9b\\resources\\app\\out\\cli.js", "", ""},
                                 {"Kursor\\bin\\kursor.cmd", "", VersionedScript("Kursor", "3f2e1d0c9b")}},
                                "Kursor\\Kursor.exe",
                                "Kursor\\Kursor.exe"};
// Scripts that are no layer's to the module: flags only cmd.exe could
// expand, and a script far past any of the family's.
static const Installed kForkFlagsOfCmd = {
    "a script whose flags only cmd.exe could expand",
    {kFork.files[0], kFork.files[1],
     {"Kursor\\bin\\kursor.cmd", "",
      "set ELECTRON_RUN_AS_NODE=1\r\n\"%~dp0..\\Kursor.exe\" \"%~dp0..\\3f2e1d0c9b\\resources\\app\\out\\cli.js\" "
      "%KURSOR_FLAGS% %*\r\n"}},
    "Kursor\\Kursor.exe",
    "Kursor\\Kursor.exe"};
static const Installed kForkLongScript = {
    "a script of 20 KB",
    {kFork.files[0], kFork.files[1],
     {"Kursor\\bin\\kursor.cmd", "", std::string(20 * 1024, ' ') + "\r\n" + kFork.files[2].text}},
    "Kursor\\Kursor.exe",
    "Kursor\\Kursor.exe"};
static const Installed kInsiders = {
    "VS Code Insiders",
    {{"Insiders\\Code - Insiders.exe", "code*", ""},
     {"Insiders\\7a6b5c4d3e\\resources\\app\\out\\cli.js", "", ""},
     {"Insiders\\bin\\code-insiders.cmd", "", VersionedScript("Code - Insiders", "7a6b5c4d3e")}},
    "Insiders\\Code - Insiders.exe",
    "Insiders\\Code - Insiders.exe"};
// Cursor keeps its script in resources\app\bin and has no bin folder.
static const std::string kCursorScript = "@echo off\r\nsetlocal\r\nset VSCODE_DEV=\r\nset ELECTRON_RUN_AS_NODE=1\r\n"
                                         "\"%~dp0..\\..\\..\\Cursor.exe\" \"%~dp0..\\out\\cli.js\" %*\r\nendlocal\r\n";
static const Installed kCursor = {"Cursor",
                                  {{"cursor\\Cursor.exe", "code*", ""},
                                   {"cursor\\resources\\app\\out\\cli.js", "", ""},
                                   {"cursor\\resources\\app\\bin\\cursor.cmd", "", kCursorScript}},
                                  "cursor\\Cursor.exe",
                                  "cursor\\Cursor.exe"};
static const Installed kCursorScriptNamed = {"Cursor, EditorPath naming its cursor.cmd", kCursor.files,
                                             "cursor\\resources\\app\\bin\\cursor.cmd", "cursor\\Cursor.exe"};
static const Installed kVsCodium = {"VSCodium",
                                    {{"VSCodium\\VSCodium.exe", "code*", ""},
                                     {"VSCodium\\resources\\app\\out\\cli.js", "", ""}},
                                    "VSCodium\\VSCodium.exe",
                                    "VSCodium\\VSCodium.exe"};
static const Installed kSublime = {"Sublime Text",
                                   {{"Sublime Text\\sublime_text.exe", "sublime_text", ""},
                                    {"Sublime Text\\subl.exe", "subl", ""}},
                                   "Sublime Text\\sublime_text.exe",
                                   "Sublime Text\\sublime_text.exe"};
static const Installed kSublimeHelperNamed = {"Sublime Text, EditorPath naming subl.exe", kSublime.files,
                                              "Sublime Text\\subl.exe", "Sublime Text\\sublime_text.exe"};
static const Installed kNotepadPlusPlus = {
    "Notepad++", {{"Notepad++\\notepad++.exe", "notepad++", ""}}, "Notepad++\\notepad++.exe", "Notepad++\\notepad++.exe"};
static const Installed kGvim = {"gVim", {{"Vim\\vim91\\gvim.exe", "gvim", ""}}, "Vim\\vim91\\gvim.exe",
                                "Vim\\vim91\\gvim.exe"};
static const Installed kIdea = {
    "IntelliJ IDEA",
    {{"JetBrains\\IntelliJ IDEA 2026.3\\bin\\idea64.exe", "idea64", ""},
     {"JetBrains\\IntelliJ IDEA 2026.3\\product-info.json", "",
      "{\"name\": \"IntelliJ IDEA\", \"launch\": [{\"os\": \"Windows\", \"launcherPath\": \"bin/idea64.exe\"}]}"}},
    "JetBrains\\IntelliJ IDEA 2026.3\\bin\\idea64.exe",
    "JetBrains\\IntelliJ IDEA 2026.3\\bin\\idea64.exe",
    " -e --wait \"%F\""};
// A program the maker signs beside the launcher.
static const Installed kIdeaHelper = {
    "a JetBrains program beside an IDE's launcher",
    {{"JetBrains\\IntelliJ IDEA 2026.3\\bin\\fsnotifier.exe", "idea64", ""}, kIdea.files[1]},
    "JetBrains\\IntelliJ IDEA 2026.3\\bin\\fsnotifier.exe", NULL};

static const Installed* const kEditors[] = {&kVsCode,   &kVsCodeVersioned, &kVsCodeScriptNamed, &kFork,
                                            &kInsiders, &kVsCodium,        &kCursor,            &kCursorScriptNamed,
                                            &kSublime,  &kSublimeHelperNamed, &kNotepadPlusPlus, &kGvim, &kIdea};

// The stand-in built as VS Code, its VERSIONINFO naming another product
// (same lengths, so the resource keeps its shape).
static void RenameProduct(const std::string& path)
{
    std::string bytes = ReadFileBytes(path);
    const struct {
        const char* from;
        const char* to;
    } names[] = {{"Visual Studio Code", "Kursor Text Editor"}, {"Code.exe", "Kurs.exe"}};
    for (const auto& n : names) {
        std::string from, to;
        for (size_t i = 0; n.from[i] != '\0'; i++) {
            from += std::string{n.from[i], '\0'};
            to += std::string{n.to[i], '\0'};
        }
        for (size_t at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at))
            bytes.replace(at, to.size(), to);
    }
    WriteFileBytes(path, bytes);
}

// Every program an editor of these tests may leave running: a window
// stays open after its file is closed, as the real one does.
static const char* const kEditorPrograms[] = {"Code.exe",   "Kursor.exe",       "Code - Insiders.exe", "VSCodium.exe",
                                              "Cursor.exe", "sublime_text.exe", "subl.exe", "notepad++.exe",
                                              "gvim.exe",   "npp.exe",          "idea64.exe"};

static void EndEditorWindows()
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return;
    PROCESSENTRY32 entry;
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
        for (const char* name : kEditorPrograms) {
            if (lstrcmpiA(entry.szExeFile, name) != 0)
                continue;
            HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, entry.th32ProcessID);
            if (process != NULL) {
                TerminateProcess(process, 1);
                WaitForSingleObject(process, 10000);
                CloseHandle(process);
            }
        }
    }
    CloseHandle(snapshot);
}

// A message box of this process's, other than the host's dialog.
static BOOL CALLBACK FindModuleBox(HWND window, LPARAM param)
{
    DWORD owner = 0;
    char type[16] = "", title[128] = "";
    GetWindowThreadProcessId(window, &owner);
    GetClassNameA(window, type, sizeof(type));
    GetWindowTextA(window, title, sizeof(title));
    if (owner != GetCurrentProcessId() || lstrcmpA(type, "#32770") != 0 || !IsWindowVisible(window) ||
        lstrcmpA(title, kDialogTitle) == 0)
        return TRUE;
    *(HWND*)param = window;
    return FALSE;
}
static HWND ModuleBox()
{
    HWND box = NULL;
    EnumWindows(FindModuleBox, (LPARAM)&box);
    return box;
}

class KnownEditorTest : public EditorTest {
protected:
    TestDialog dialog;
    NamedEvent go{"go"};

    void SetUp() override
    {
        EditorTest::SetUp();
        dialog.AddButton(dialog.window, "OK", IDOK);
        // The uninstall entry's Scrivlet is not the editor here.
        RemoveUninstallEntry();
    }
    void TearDown() override
    {
        EndEditorWindows();
        EditorTest::TearDown();
    }

    std::string Path(const char* relative) { return installDir + "\\" + relative; }

    void Place(const File& file)
    {
        std::string path = Path(file.path);
        for (size_t at = path.find('\\', installDir.size() + 1); at != std::string::npos;
             at = path.find('\\', at + 1))
            CreateDirectoryA(path.substr(0, at).c_str(), NULL);
        std::string build = file.build;
        bool renamed = !build.empty() && build.back() == '*';
        if (renamed)
            build.pop_back();
        if (build.empty()) {
            WriteFileBytes(path, file.text);
            return;
        }
        ASSERT_TRUE(CopyFileA((BinDir() + "\\standin-" + build + ".exe").c_str(), path.c_str(), FALSE)) << path;
        if (renamed)
            RenameProduct(path);
    }
    void Place(const char* relative, const char* build) { Place(File{relative, build, ""}); }
    // The editor installed, and named by "EditorPath" alone; without its
    // layout, the program alone.
    void Install(const Installed& e, bool withLayout = true)
    {
        for (const File& file : e.files) {
            Place(file);
            if (!withLayout)
                break;
        }
        SetEditorPath(Path(e.named));
    }
    // A window of the editor the user already has open.
    void OpenWindow(const Installed& e)
    {
        std::string command = "\"" + Path(e.window) + "\" --qh-window";
        STARTUPINFOA startup;
        ZeroMemory(&startup, sizeof(startup));
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION process;
        ASSERT_TRUE(CreateProcessA(NULL, &command[0], NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process));
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        ASSERT_TRUE(PumpUntil([] {
            for (int persona = 1; persona <= 6; persona++) {
                if (FindWindowA(("QhStandinWindow" + std::to_string(persona)).c_str(), NULL) != NULL)
                    return true;
            }
            return false;
        })) << "the " << e.editor << " window did not open";
    }
    // The next edit: the user types text (UTF-8, escaped) at the page's
    // end once go is set.
    void NextEdit(const std::string& typed)
    {
        ResetEvent(go.handle);
        TestDialog::Received().clear();
        NextLog();
        SetEditorScript("QH_EDITOR_GO", go.name);
        SetEditorScript("QH_EDITOR_ACTION", "append");
        SetEditorScript("QH_EDITOR_TEXT", typed);
    }
    // Until the editor's log has the key (the file open, or closed), in a
    // bound of its own: what was seen is in the failure.
    bool Logged(const char* key, DWORD bound = 20000)
    {
        return PumpUntil([&] { return !LogValue(ReadLog(logPath), key).empty(); }, bound);
    }
    std::string Seen()
    {
        std::string seen = "; the editor's log:";
        for (const std::string& line : ReadLog(logPath))
            seen += "\n  " + line;
        return seen;
    }
    // The user edits and closes the file: the dialog is clicked once,
    // then, and not before.
    void EditAndClose(const std::string& what)
    {
        ASSERT_TRUE(Logged("opened")) << what << ": the editor did not open the file" << Seen();
        EXPECT_FALSE(PumpUntil([] { return !TestDialog::Received().empty(); }, 500))
            << what << ": the dialog was clicked while the file was open" << Seen();
        go.Set();
        ASSERT_TRUE(Logged("closed")) << what << ": the file was not closed" << Seen();
        // The click, not the thread count: under Wine a failure reported
        // before leaves a thread of GoogleTest's in this process.
        ASSERT_TRUE(PumpUntil([] { return !TestDialog::Received().empty(); }, 10000))
            << what << ": the edit did not end within 10 s of the file's close"
            << (ModuleBox() != NULL ? " (a box is shown)" : "") << Seen();
        if (!HasFailure()) {
            EXPECT_TRUE(WaitWatcherEnded()) << what;
        }
        PumpUntil([] { return false; }, 0);
        EXPECT_EQ(TestDialog::Received().size(), 1u) << what;
    }
    std::string TempFile() { return workDir + "\\" + kTempName; }
};

// The host's page in its code page, what a user of it types (UTF-8,
// escaped for the stand-in), and the page the host gets back.
struct Page {
    const char* form;
    std::string host;
    std::string typed;
    std::string back;
};

static std::vector<Page> PagesOfThisCodePage()
{
    const std::string typedLatin = "<p>na\\xC3\\xAFve \\xE2\\x9C\\x93</p>";
    const std::string typedKana = "<p>\\xE3\\x83\\x86\\xE3\\x82\\xB9\\xE3\\x83\\x88 \\xE2\\x9C\\x93</p>";
    // A page the host keeps as UTF-8 bytes comes back as the same bytes.
    Page utf8 = {"UTF-8 bytes", "<p>caf\xC3\xA9</p>", typedLatin,
                 "<p>caf\xC3\xA9</p><p>na\xC3\xAFve \xE2\x9C\x93</p>"};
    // Where the code page is UTF-8, a page with a letter beyond ASCII is
    // UTF-8 already; a plain one is given in UTF-8 with its mark.
    if (GetACP() == CP_UTF8)
        return {{"plain ASCII", "<p>plain</p>", typedLatin, "<p>plain</p><p>na\xC3\xAFve \xE2\x9C\x93</p>"}, utf8};
    if (GetACP() == 932)
        return {{"Shift-JIS", "<p>\x93\xFA\x96\x7B\x8C\xEA</p>", typedKana,
                 "<p>\x93\xFA\x96\x7B\x8C\xEA</p><p>\x83\x65\x83\x58\x83\x67 &#10003;</p>"},
                utf8};
    return {{"code page 1252", "<p>caf\xE9 cr\xE8me</p>", typedLatin,
             "<p>caf\xE9 cr\xE8me</p><p>na\xEFve &#10003;</p>"},
            utf8};
}

TEST_F(KnownEditorTest, EachEditorEndsTheEditWhenTheFileIsClosedAndLosesNoLetter)
{
    if (GetACP() != 1252 && GetACP() != 932 && GetACP() != CP_UTF8)
        GTEST_SKIP() << "the pages are written for code pages 1252, 932 and 65001, not " << GetACP();
    // Set in the host's environment: the layer sees no VSCODE_DEV, and NODE_OPTIONS as VSCODE_NODE_OPTIONS only.
    SetEnvironmentVariableA("VSCODE_DEV", "1");
    SetEnvironmentVariableA("NODE_OPTIONS", "--max-old-space-size=4096");
    // The first four with no window open too; the layouts and names after
    // them with one open, where a plain start would never end the edit.
    for (const Installed* e : kEditors) {
        bool first = e == &kVsCode || e == &kSublime || e == &kNotepadPlusPlus || e == &kGvim;
        bool nodeLayer = strncmp(e->files[0].build, "code", 4) == 0;
        EndEditorWindows();
        RemoveTree(installDir);
        CreateDirectoryA(installDir.c_str(), NULL);
        Install(*e);
        for (bool windowOpen : {false, true}) {
            if (!windowOpen && !first)
                continue;
            if (windowOpen)
                OpenWindow(*e);
            for (const Page& page : PagesOfThisCodePage()) {
                std::string what = std::string(e->editor) + (windowOpen ? ", a window open, " : ", none open, ") +
                                   page.form;
                NextEdit(page.typed);
                ASSERT_EQ(Call("startEdit", {StringArg(workDir), StringArg(page.host)}).number, 1) << what;
                EditAndClose(what);
                if (HasFatalFailure())
                    return;
                EXPECT_EQ(Call("updated").number, 1) << what;
                EXPECT_EQ(Call("getEdit").text, page.back) << what;
                Call("endEdit");
                std::vector<std::string> log = ReadLog(logPath);
                if (nodeLayer) {
                    EXPECT_EQ(LogValue(log, "env-ELECTRON_RUN_AS_NODE"), "1") << what;
                    EXPECT_EQ(LogValue(log, "env-VSCODE_DEV"), "") << what;
                    EXPECT_EQ(LogValue(log, "env-VSCODE_NODE_OPTIONS"), "--max-old-space-size=4096;NODE_OPTIONS=") << what;
                    std::string place = LogValue(log, "env-place");
                    EXPECT_TRUE(place.find("out of") == std::string::npos && place.find(";in order,") != std::string::npos)
                        << what << ": the layer's environment: " << place;
                    // The program itself on the layer its script names, never the script.
                    std::string started = "\"" + Path(e->files[0].path) + "\" \"" + Path(e->files[1].path) + "\"";
                    EXPECT_EQ(LogValue(log, "cmdline-utf8").substr(0, started.size()), started) << what;
                }
                std::string line = LogValue(log, "cmdline-utf8"), tail = e->arguments ? e->arguments : "";
                if (!tail.empty()) {
                    EXPECT_EQ(line.substr(line.find(".exe\"") + 5), tail.replace(tail.find("%F"), 2, TempFile())) << what;
                }
                EXPECT_EQ(LogValue(log, "console-window"), "0") << what << ": a console window the user may close";
            }
        }
    }
    SetEnvironmentVariableA("VSCODE_DEV", NULL);
    SetEnvironmentVariableA("NODE_OPTIONS", NULL);
}

// "run" edits the host's own file: the row's program and end, the file's
// bytes never converted.
TEST_F(KnownEditorTest, RunGivesEachEditorTheHostsFileAsItIs)
{
    const std::string file = workDir + "\\page.html";
    const std::string page = "<p>caf\xE9</p>";
    for (const Installed* e : {&kVsCode, &kSublime, &kNotepadPlusPlus, &kGvim}) {
        EndEditorWindows();
        Install(*e);
        WriteFileBytes(file, page);
        NextEdit("<p>more</p>");
        ASSERT_EQ(Call("run", {StringArg(file)}).number, 1) << e->editor;
        ASSERT_TRUE(Logged("opened")) << e->editor;
        EXPECT_EQ(ReadFileBytes(file), page) << e->editor << ": the file was converted";
        EditAndClose(e->editor);
        EXPECT_EQ(Call("updated").number, 1) << e->editor;
    }
}

// The hand-off guard is for a program whose whole job is watched: a
// command-line layer that ends at once, the file unwritten, is the user
// closing it unchanged, and the edit ends.
TEST_F(KnownEditorTest, AFileClosedUnchangedAtOnceEndsTheEditThroughALayer)
{
    ClearSetting("QuickExitSeconds");  // the default: 5 s
    const std::string file = workDir + "\\page.html";
    for (const Installed* e : {&kVsCode, &kSublime}) {
        EndEditorWindows();
        Install(*e);
        WriteFileBytes(file, "<p>before</p>");
        NextEdit("");
        SetEditorScript("QH_EDITOR_ACTION", "none");
        go.Set();
        ASSERT_EQ(Call("run", {StringArg(file)}).number, 1) << e->editor;
        ASSERT_TRUE(Logged("closed")) << e->editor;
        EXPECT_TRUE(WaitWatcherEnded()) << e->editor;
        PumpUntil([] { return false; }, 0);
        EXPECT_EQ(TestDialog::Received().size(), 1u) << e->editor << ": the edit did not end";
        EXPECT_EQ(Call("updated").number, 0) << e->editor;
    }
}

// A layer that fails at once (an install caught mid-update) never showed
// the file: the host's dialog stays, a box says why, and neither the
// host's next calls nor its next edit wait for the user to close it.
TEST_F(KnownEditorTest, ALayerThatFailsAtOnceIsToldAndTheEditGoesOn)
{
    const std::string layer = Path("VS Code 2026\\b6a47e94e2\\resources\\app\\out\\cli.js");
    ClearSetting("QuickExitSeconds");  // the default: 5 s
    Install(kVsCodeVersioned);
    WriteFileBytes(layer, "process.exit(3)");
    NextEdit("<p>more</p>");
    ASSERT_EQ(Call("startEdit", {StringArg(workDir), StringArg("<p>x</p>")}).number, 1);
    ASSERT_TRUE(PumpUntil([] { return ModuleBox() != NULL; }, 20000)) << "no box told of the failure" << Seen();
    EXPECT_TRUE(TestDialog::Received().empty()) << "the dialog was clicked as if the user had closed the file";

    // With the box still up, the host edits on.
    WriteFileBytes(layer, "");
    NextEdit("<p>more</p>");
    ASSERT_EQ(Call("startEdit", {StringArg(workDir), StringArg("<p>x</p>")}).number, 1);
    ASSERT_TRUE(Logged("opened")) << Seen();
    ASSERT_NE(ModuleBox(), (HWND)NULL) << "the box went before the user closed it";
    BoxCatcher catcher(kDialogTitle, true);
    ASSERT_TRUE(PumpUntil([&] { return !catcher.Seen().empty(); }, 20000));
    std::string told = catcher.Seen()[0].text;
    EXPECT_NE(told.find("exit code 3"), std::string::npos) << told;
    EXPECT_NE(told.find(layer), std::string::npos) << told;
    EditAndClose("the edit after the failure");
    EXPECT_EQ(Call("getEdit").text, "<p>x</p><p>more</p>");
}

// How the program is started, as its log shows it, and the bytes it is given.
TEST_F(KnownEditorTest, WhatTheUserSetAndWhatNoRowKnowsStartAsTheyAlwaysHave)
{
    // The page in the host's code page, and as an editor the module knows
    // is given it: in UTF-8 with its mark, or where the code page is UTF-8,
    // as it is.
    const bool kanji = GetACP() == 932, utf8 = GetACP() == CP_UTF8;
    const std::string page = kanji ? "<p>\x93\xFA\x96\x7B</p>" : utf8 ? "<p>caf\xC3\xA9</p>" : "<p>caf\xE9</p>";
    const std::string inUtf8 = kanji  ? "\xEF\xBB\xBF<p>\xE6\x97\xA5\xE6\x9C\xAC</p>"
                               : utf8 ? page
                                      : "\xEF\xBB\xBF<p>caf\xC3\xA9</p>";
    const struct {
        const char* what;
        const Installed* installed;
        bool withLayout;
        const char* arguments;  // EditorArguments, or NULL
        const char* encoding;   // EditorEncoding, or NULL
        std::string tail;       // the command line after the program, %F the file
        bool utf8;              // the file holds the page in UTF-8 with its mark
    } cases[] = {
        {"Notepad++, EditorArguments and EditorEncoding set", &kNotepadPlusPlus, true, "-nosession \"%1\"", "ANSI",
         " -nosession \"%F\"", false},
        {"Notepad++, EditorEncoding set", &kNotepadPlusPlus, true, NULL, "ANSI", " -multiInst -nosession \"%F\"",
         false},
        {"gVim, EditorArguments set", &kGvim, true, "-f \"%1\"", NULL, " -f \"%F\"", true},
        {"VS Code without its command-line layer", &kVsCode, false, NULL, NULL, " \"%F\"", false},
        {"VS Code whose script names a build not there", &kVsCodeMidUpdate, true, NULL, NULL, " \"%F\"", false},
        {"an editor built on VS Code whose script has flags of cmd.exe", &kForkFlagsOfCmd, true, NULL, NULL,
         " \"%F\"", false},
        {"an editor built on VS Code whose script is 20 KB", &kForkLongScript, true, NULL, NULL, " \"%F\"", false},
        {"Sublime Text without subl.exe", &kSublime, false, NULL, NULL, " \"%F\"", false},
        {"a JetBrains program beside an IDE's launcher", &kIdeaHelper, true, NULL, NULL, " \"%F\"", false},
    };
    BoxCatcher catcher;
    for (const auto& c : cases) {
        EndEditorWindows();
        RemoveTree(installDir);
        CreateDirectoryA(installDir.c_str(), NULL);
        Install(*c.installed, c.withLayout);
        if (c.arguments != NULL)
            SetEditorArguments(c.arguments);
        else
            ClearSetting("EditorArguments");
        if (c.encoding != NULL)
            SetRawValue(HKEY_CURRENT_USER, kSettingsKey, "EditorEncoding", REG_SZ, c.encoding,
                        (DWORD)strlen(c.encoding) + 1);
        else
            ClearSetting("EditorEncoding");
        NextEdit("");
        SetEditorScript("QH_EDITOR_ACTION", "none");
        ASSERT_EQ(Call("startEdit", {StringArg(workDir), StringArg(page)}).number, 1) << c.what;
        ASSERT_TRUE(Logged("pid")) << c.what;
        std::string tail = c.tail;
        tail.replace(tail.find("%F"), 2, TempFile());
        EXPECT_EQ(LogValue(ReadLog(logPath), "cmdline-utf8"), "\"" + Path(c.installed->named) + "\"" + tail)
            << c.what;
        EXPECT_EQ(ReadFileBytes(TempFile()), c.utf8 ? inUtf8 : page) << c.what;
        go.Set();
        Call("endEdit");
    }
    EXPECT_TRUE(catcher.Seen().empty());
}

// Known by its VERSIONINFO under any name, and by its name where it has none.
TEST_F(KnownEditorTest, AnEditorIsKnownByItsVersionInfoOrElseByItsFileName)
{
    const struct {
        const char* what;
        const char* program;
        const char* build;
        std::string tail;
    } cases[] = {
        {"Notepad++ renamed", "Portable\\npp.exe", "notepad++", " -multiInst -nosession \"%F\""},
        {"a program named notepad++.exe with no VERSIONINFO", "Other\\notepad++.exe", "editor",
         " -multiInst -nosession \"%F\""},
        {"a program no row knows", "Other\\myeditor.exe", "editor", " \"%F\""},
    };
    for (const auto& c : cases) {
        Place(c.program, c.build);
        SetEditorPath(Path(c.program));
        NextEdit("");
        SetEditorScript("QH_EDITOR_ACTION", "none");
        go.Set();
        ASSERT_EQ(Call("startEdit", {StringArg(workDir), StringArg("<p>x</p>")}).number, 1) << c.what;
        ASSERT_TRUE(WaitEditorExit(logPath)) << c.what;
        std::vector<std::string> log = ReadLog(logPath);
        std::string line = LogValue(log, "cmdline-utf8");
        if (line.empty())
            line = LogValue(log, "cmdline");  // the plain stand-in's
        std::string tail = c.tail;
        tail.replace(tail.find("%F"), 2, TempFile());
        EXPECT_EQ(line, "\"" + Path(c.program) + "\"" + tail) << c.what;
        Call("endEdit");
    }
}

// The calls that recognise an editor, each made to fail for the whole
// launch: the program is known by its file name, or started as any program
// is (VS Code plainly hands the file to its open window and ends). No box,
// and nothing is held.
class KnownEditorFaultTest : public KnownEditorTest {
protected:
    void SetUp() override
    {
        g_onPluginLoaded = GuardAndInjectFaults;
        KnownEditorTest::SetUp();
    }
    void TearDown() override
    {
        PlanFaults(kFaultNone, 0);
        KnownEditorTest::TearDown();
        g_onPluginLoaded = GuardModuleHeap;
    }
};

TEST_F(KnownEditorFaultTest, WhatCantBeReadOfAnEditorLeavesItKnownByNameOrNotAtAll)
{
    const std::string file = workDir + "\\page.html";
    const struct {
        const char* call;
        bool layer;  // still started through its command-line layer
    } cases[] = {
        {"", true},  // none: what an edit leaves, for the others to leave too
        {"GetFileVersionInfoSizeW", true},
        {"GetFileVersionInfoW", true},
        {"VerQueryValueW", true},
        // The script named after the program can't be read: the classic layer.
        {"CreateFileW", true},
        {"GetFullPathNameW", true},
        {"GetFileInformationByHandle", true},
        {"GetEnvironmentStringsW", false},
    };
    Install(kVsCode);
    OpenWindow(kVsCode);
    BoxCatcher catcher;
    // What the module holds once an edit is over (its last watcher's record
    // lasts until the next launch), after the first edit: each later one
    // must leave the same.
    int blocks = -1, handles = -1;
    for (const auto& c : cases) {
        WriteFileBytes(file, "<p>before</p>");
        NextEdit("<p>more</p>");
        PlanNamedFault(c.call[0] != '\0' ? c.call : NULL);
        ASSERT_EQ(Call("run", {StringArg(file)}).number, 1) << c.call;
        EXPECT_EQ(FaultsMade() > 0, c.call[0] != '\0') << c.call << " was never made";
        PlanFaults(kFaultNone, 0);
        ASSERT_TRUE(Logged("pid")) << c.call;
        std::string line = LogValue(ReadLog(logPath), "cmdline-utf8");
        EXPECT_EQ(line.find("cli.js") != std::string::npos, c.layer) << c.call << ": " << line;
        if (c.layer) {
            EditAndClose(c.call);
        } else {
            EXPECT_TRUE(WaitWatcherEnded()) << c.call;
            go.Set();
            EXPECT_TRUE(Logged("closed")) << c.call;
        }
        if (blocks < 0) {
            blocks = GuardHeapLiveBlocks();
            handles = CountHandles();
            continue;
        }
        EXPECT_EQ(GuardHeapLiveBlocks(), blocks) << c.call;
        EXPECT_EQ(CountHandles(), handles) << c.call;
    }
    EXPECT_TRUE(catcher.Seen().empty());
}


// A console program started from the host, a window program, gets a console
// window of its own, which the user may close. Wine gives it none to see,
// so what the module asked Windows for is read: no console window for a
// row's console program, today's start for any other and for the user's
// own arguments.
TEST_F(KnownEditorFaultTest, AConsoleHelperIsStartedWithoutAConsoleWindow)
{
    const struct {
        const Installed* e;
        const char* arguments;
        bool noWindow;
    } cases[] = {
        {&kSublime, NULL, true},
        {&kSublimeHelperNamed, NULL, true},
        {&kSublimeHelperNamed, "--wait \"%1\"", false},
        {&kVsCode, NULL, false},
        {&kGvim, NULL, false},
    };
    for (const auto& c : cases) {
        std::string what = std::string(c.e->editor) + (c.arguments != NULL ? ", EditorArguments set" : "");
        EndEditorWindows();
        Install(*c.e);
        if (c.arguments != NULL)
            SetEditorArguments(c.arguments);
        else
            ClearSetting("EditorArguments");
        NextEdit("");
        SetEditorScript("QH_EDITOR_ACTION", "none");
        go.Set();
        ASSERT_EQ(Call("startEdit", {StringArg(workDir), StringArg("<p>x</p>")}).number, 1) << what;
        ASSERT_TRUE(Logged("closed")) << what << Seen();
        EXPECT_EQ((LastCreationFlags() & CREATE_NO_WINDOW) != 0, c.noWindow) << what;
        Call("endEdit");
    }
}

// The editors a user may choose from, each as its setup registers it (a
// value under SOFTWARE, "<dir>" where it is installed; a key without a
// backslash is an uninstall entry) with the stand-ins installed under the
// editors' names: what the list shows between Scrivlet's own entry, first,
// and Windows' Notepad, last.
struct Value {
    HKEY root;
    REGSAM view;
    const char* key;
    const char* name;  // NULL: the key's default value
    const char* data;
};
struct Registration {
    const char* story;
    std::vector<Value> values;
    std::vector<File> files;
    const char* listed;  // "name=<dir>\program\n", or ""
};
static const HKEY kUser = HKEY_CURRENT_USER, kMachine = HKEY_LOCAL_MACHINE;
static const char kVsCodeUser[] = "{771FD6B0-FA20-440A-A002-3B3BAC16DC50}_is1";
static const std::vector<File> kCode = {{"VS Code\\Code.exe", "code", ""}, {"VS Code\\resources\\app\\out\\cli.js", "", ""}};
static const std::vector<File> kVim = {{"Vim\\vim91\\gvim.exe", "gvim", ""}};
static const std::vector<File> kNpp = {{"Notepad++\\notepad++.exe", "notepad++", ""}};
static const Registration kSetups[] = {
    {"VS Code's per-user setup", {{kUser, 0, kVsCodeUser, "DisplayIcon", "<dir>\\VS Code\\Code.exe"},
     {kUser, 0, kVsCodeUser, "InstallLocation", "<dir>\\VS Code\\"}}, kCode, "Visual Studio Code=<dir>\\VS Code\\Code.exe\n"},
    {"Notepad++ in the 64-bit view, by its icon alone",
     {{kMachine, KEY_WOW64_64KEY, "Notepad++", "DisplayIcon", "<dir>\\Notepad++\\notepad++.exe"}}, kNpp,
     "Notepad++=<dir>\\Notepad++\\notepad++.exe\n"},
    {"Sublime Text by its folder", {{kMachine, 0, "Sublime Text_is1", "InstallLocation", "\"<dir>\\Sublime Text\\\""},
     {kMachine, 0, "Sublime Text_is1", "DisplayIcon", "<dir>\\Sublime Text\\unins000.ico"}},
     {{"Sublime Text\\subl.exe", "subl", ""}, {"Sublime Text\\sublime_text.exe", "sublime_text", ""}},
     "Stand-in text editor=<dir>\\Sublime Text\\sublime_text.exe\n"},
    {"gVim by its icon's index", {{kMachine, 0, "Vim 9.1", "DisplayIcon", "<dir>\\Vim\\vim91\\gvim.exe,0"}}, kVim,
     "Vim=<dir>\\Vim\\vim91\\gvim.exe\n"},
    {"gVim by its verb edit, unquoted", {{kUser, 0, "Classes\\Applications\\gvim.exe\\shell\\edit\\command", NULL,
     "<dir>\\Vim\\vim91\\gvim.exe \"%1\""}}, kVim, "Vim=<dir>\\Vim\\vim91\\gvim.exe\n"},
    {"Notepad++ by its App Paths", {{kMachine, 0, "Microsoft\\Windows\\CurrentVersion\\App Paths\\notepad++.exe", NULL,
     "\"<dir>\\Notepad++\\notepad++.exe\""}}, kNpp, "Notepad++=<dir>\\Notepad++\\notepad++.exe\n"},
    {"a JetBrains IDE by its folder", {{kUser, 0, "IntelliJ IDEA 2026.3", "InstallLocation", "<dir>\\IDEA"}},
     {{"IDEA\\bin\\elevator.exe", "idea64", ""}, {"IDEA\\bin\\idea64.exe", "idea64", ""}, {"IDEA\\product-info.json", "",
      "{\"launch\": [{\"os\": \"Linux\", \"launcherPath\": \"bin/idea.sh\"}, {\"launcherPath\": \"bin/idea64.exe\"}]}"}},
     "IntelliJ IDEA=<dir>\\IDEA\\bin\\idea64.exe\n"},
    {"an editor built on VS Code under its own name",
     {{kUser, 0, "{5A8B7D94-9B5F-4D1F-93FC-5609F7159349}_is1", "DisplayIcon", "\"<dir>\\Kursor\\Kursor.exe\""}},
     {{"Kursor\\Kursor.exe", "code*", ""}, {"Kursor\\3f2e1d0c9b\\resources\\app\\out\\cli.js", "", ""},
      {"Kursor\\bin\\kursor.cmd", "", VersionedScript("Kursor", "3f2e1d0c9b")}},
     "Kursor Text Editor=<dir>\\Kursor\\Kursor.exe\n"},
    {"a stale entry, its folder gone", {{kMachine, 0, "Stale_is1", "DisplayIcon", "<dir>\\Gone\\Code.exe"},
     {kMachine, 0, "Stale_is1", "InstallLocation", "<dir>\\Gone\\"}}, {}, ""},
    {"one program under two entries, spelled two ways", {{kMachine, 0, "VS Code_is1", "DisplayIcon",
     "<dir>\\VS CODE\\CODE.EXE"}, {kUser, 0, kVsCodeUser, "DisplayIcon", "<dir>\\VS Code\\.\\Code.exe"}}, kCode,
     "Visual Studio Code=<dir>\\VS CODE\\CODE.EXE\n"},
    {"a program the module does not know", {{kUser, 0, "Other", "DisplayIcon", "<dir>\\Other\\other.exe"}},
     {{"Other\\other.exe", "editor", ""}}, ""},
};

TEST_F(KnownEditorTest, TheEditorsInstalledEachOnceAsTheirSetupsRegisterThem)
{
    SetUninstallString(installDir + "\\SCRINST.EXE /R");
    std::string skipped;
    for (const Registration& r : kSetups) {
        bool needs64 = false;
        for (const Value& v : r.values)
            needs64 = needs64 || v.view == KEY_WOW64_64KEY;
        if (needs64 && !RunsOnWow64()) {
            skipped += std::string(" ") + r.story + ";";
            continue;
        }
        for (const File& file : r.files)
            Place(file);
        auto key = [](const Value& v, bool whole) {
            std::string key = std::string("SOFTWARE\\") +
                              (strchr(v.key, '\\') == NULL ? "Microsoft\\Windows\\CurrentVersion\\Uninstall\\" : "") + v.key;
            return whole ? key.substr(0, key.find("\\shell\\")) : key;
        };
        for (const Value& v : r.values) {
            std::string data = v.data;
            for (size_t at; (at = data.find("<dir>")) != std::string::npos;)
                data.replace(at, 5, installDir);
            SetRawValue(v.root, key(v, false).c_str(), v.name, REG_SZ, data.c_str(), (DWORD)data.size() + 1, v.view);
        }
        InstalledEditor editors[32];
        int count = FindInstalledEditors(editors, 32);
        std::string listed;
        for (int i = 0; i < count - 1; i++)
            listed += Utf8(editors[i].name) + "=" + Utf8(editors[i].program) + "\n";
        for (size_t at; (at = listed.find(installDir)) != std::string::npos;)
            listed.replace(at, installDir.size(), "<dir>");
        EXPECT_EQ(listed, std::string("Scrivlet.exe=<dir>\\Scrivlet.exe\n") + r.listed) << r.story;
        std::string last = count > 0 ? Utf8(editors[count - 1].program) : "";
        EXPECT_TRUE(last.size() > 12 && lstrcmpiA(last.c_str() + last.size() - 12, "\\notepad.exe") == 0) << last;
        for (const Value& v : r.values)
            DeleteKeyTree(v.root, key(v, true).c_str(), v.view);
        RemoveTree(installDir);
        InstallEditor(installDir);
    }
    if (!skipped.empty())
        GTEST_SKIP() << "32-bit Windows has no 64-bit registry view: not run:" << skipped;
}
