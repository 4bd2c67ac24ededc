// External editing: finding the editor, starting it, watching it, and the
// edited-file record that tells the host whether the file was written.
#pragma once

#include <windows.h>

// Locator, in UTF-16 from end to end. LocateEditorProgram answers the
// editor's program in full (MAX_PATH characters): the one named by
// "EditorPath" in the module's settings when there is one, else Scrivlet.exe
// in the directory of its uninstall entry when it is there; else FALSE with
// what the not-found box says in miss, for ReportMiss once the caller is
// ready to show it. FindEditorDir: dir holds MAX_PATH characters; FALSE
// only when the uninstall entry is missing. ReadRegString's size and answer
// count bytes.
struct EditorMiss {
    const WCHAR* why;
    WCHAR path[MAX_PATH];
};
BOOL LocateEditorProgram(WCHAR* program, EditorMiss* miss);
void ReportMiss(const EditorMiss* miss);
// What the not-found box says of the miss, into text (room characters).
void DescribeMiss(const EditorMiss* miss, WCHAR* text, size_t room);
BOOL FindEditorDir(WCHAR* dir);
DWORD ReadRegString(HKEY key, const WCHAR* name, WCHAR* buffer, DWORD size);
// The same for REG_SZ and REG_EXPAND_SZ alike, unexpanded; *type says which.
DWORD ReadRegText(HKEY key, const WCHAR* name, WCHAR* buffer, DWORD size, DWORD* type);
// A file, not a folder, is at path.
BOOL IsFileW(const WCHAR* path);
// "Scrivlet not found.", then why and the path tried, when given.
void ReportEditorMissing(const WCHAR* why = NULL, const WCHAR* path = NULL);

// The editors installed on this machine, for the user to choose from
// (editor/installed.cpp): each program the module knows that a setup
// registered (uninstall entries, App Paths, Applications), once by file
// identity, Scrivlet first and Windows' Notepad last. Found on demand only:
// it reads the registry (at most 4,096 entries) and each program's file.
// FindInstalledEditors fills at most room entries and answers how many.
struct InstalledEditor {
    WCHAR name[128];          // the editor's own name: its ProductName, else its file name
    WCHAR program[MAX_PATH];  // the program's full path
};
int FindInstalledEditors(InstalledEditor* editors, int room);
// The program is known to the module: a row of editor/profile.cpp by its
// VERSIONINFO or file name, or an editor built on VS Code by its layout.
BOOL IsKnownEditor(const WCHAR* program);
// The file names of the programs the rows know ("Code.exe", "gvim.exe"...),
// one by one from 0: NULL past the last.
const WCHAR* KnownProgramName(int index);
// The name a list shows for the program: its VERSIONINFO ProductName where
// it has one, else its file name; name holds room characters.
void EditorDisplayName(const WCHAR* program, WCHAR* name, size_t room);
// Windows sends a start of this program to a packaged app instead (Image
// File Execution Options: AppExecutionAliasRedirect, as Windows 11 does
// with notepad.exe): the process started ends while the app shows the file.
// An edit in such a program never ends by that process's end.
BOOL IsRedirectedToApp(const WCHAR* program);

// The editor chooser (editor/chooser.cpp). FindEditorOrAsk locates the
// editor as LocateEditorProgram does; where there is none, or Shift is held
// on the host's thread, it shows the chooser in place of the not-found box.
// kEditorFound: program (MAX_PATH characters) is the editor to start; when
// the user chose it, choice holds the arguments typed (NULL: none; a block
// the caller frees with FreeBlock), remembered as "EditorPath" and
// "EditorArguments" where the settings key takes them. kEditorDeclined:
// the user cancelled the chooser. kEditorMissing: the chooser could not be
// shown, and miss holds what the not-found box says.
struct EditorChoice {
    BOOL made;
    WCHAR program[MAX_PATH];
    WCHAR* arguments;
};
enum { kEditorFound, kEditorMissing, kEditorDeclined };
int FindEditorOrAsk(WCHAR* program, EditorMiss* miss, EditorChoice* choice);

// Names compared letter by letter in ASCII: a locale's own case rules (a
// Turkish dotless i) must not turn one word into another.
inline WCHAR AsciiUpper(WCHAR c)
{
    return c >= L'a' && c <= L'z' ? (WCHAR)(c - 32) : c;
}
inline BOOL SameAsciiText(const WCHAR* a, const WCHAR* b)
{
    for (; AsciiUpper(*a) == AsciiUpper(*b); a++, b++) {
        if (*a == L'\0')
            return TRUE;
    }
    return FALSE;
}
// text starts with start; the first length characters of text end with end.
inline BOOL StartsAsciiText(const WCHAR* text, const WCHAR* start)
{
    for (; *start != L'\0'; text++, start++) {
        if (AsciiUpper(*text) != AsciiUpper(*start))
            return FALSE;
    }
    return TRUE;
}
inline BOOL EndsAsciiText(const WCHAR* text, size_t length, const WCHAR* end)
{
    size_t endLength = (size_t)lstrlenW(end);
    return length >= endLength && StartsAsciiText(text + length - endLength, end);
}

// Blocks from the process heap; FreeBlock takes NULL.
void* AllocBlock(SIZE_T size);
void FreeBlock(void* data);

// The editor's arguments, "EditorArguments" in the module's settings: NULL
// when there are none, else a string from the process heap that the caller
// frees with FreeBlock. FALSE when the value is there but can't be read.
BOOL ReadEditorArguments(WCHAR** arguments);
// "EditorEncoding" the same way, the form the editor reads text in.
BOOL ReadEditorEncodingText(WCHAR** encoding);

// One start of the editor: its first process and, when it could be put in a
// job of the module's own, that job and the completion port that hears of
// the job's processes, so that a launcher's children count as the editor.
// started is the tick count at the launch; quickExitSeconds, from the
// settings, how soon an end that wrote nothing is taken for a hand-off.
// layer, for a command-line layer watched alone, the path a box names
// should it end at once with a failure; NULL otherwise.
struct EditorRun {
    HANDLE process;
    HANDLE job;
    HANDLE port;
    DWORD started;
    DWORD quickExitSeconds;
    const WCHAR* layer;
    BOOL toApp;  // Windows hands the start to a packaged app: its end ends nothing
};

// How the program found is started, and the form of the text it is given:
// for an editor the module knows (editor/profile.cpp), the row's; for any
// other program, the program on the file alone, its whole job watched, and
// the host's bytes. ReleasePlan frees what PlanLaunch took.
struct LaunchPlan {
    WCHAR named[MAX_PATH];    // the program as found
    WCHAR program[MAX_PATH];  // what is started
    WCHAR lead[MAX_PATH];     // a path the arguments follow, quoted; "" for none
    WCHAR* environment;       // the started program's, or NULL for the host's
    const WCHAR* arguments;   // %1 the file; NULL: the file alone, quoted
    BOOL processAlone;        // the started process's end ends the edit
    BOOL utf8;                // the editor is given UTF-8 with its mark
    BOOL console;             // a console program, started without a console window
    WCHAR argumentText[96];   // where the arguments are made for a layer's flags
    BOOL chosen;              // the user chose the editor in the chooser just now:
    WCHAR* chosenArguments;   // the arguments typed there, in place of the setting's
};
void PlanLaunch(const WCHAR* program, LaunchPlan* plan);
// The chooser's choice taken over by the plan: its arguments, in place of
// the setting's, whether or not the settings key took them.
void PlanChoice(LaunchPlan* plan, EditorChoice* choice);
void ReleasePlan(LaunchPlan* plan);

// The command-line layer of VS Code and the editors built on it
// (editor/layer.cpp). ReadLayerScript reads a bin\<name>.cmd of theirs: one
// that sets ELECTRON_RUN_AS_NODE=1 and runs "%~dp0...\<program>.exe" on a
// "%~dp0...\resources\app\out\cli.js" with plain flags before %*; the
// paths come back in full, whether or not a file is there. FindLayerScript
// looks for such a script that runs the program itself, in the program's
// bin folder and then its resources\app\bin: the one named after the program
// first, never a new_<name>.cmd of a pending update. IsLayerScriptName: a
// .cmd in a folder named bin.
struct LayerScript {
    WCHAR program[MAX_PATH];
    WCHAR layer[MAX_PATH];
    WCHAR flags[64];
};
BOOL ReadLayerScript(const WCHAR* path, LayerScript* script);
BOOL FindLayerScript(const WCHAR* program, LayerScript* script);
BOOL IsLayerScriptName(const WCHAR* path);
// One file under two names (case, a short name, a redirected system
// folder): its volume and index, as IdentifyFile reads them; FALSE for a
// folder or a path that names nothing.
struct FileIdentity {
    DWORD volume;
    DWORD high;
    DWORD low;
};
BOOL IdentifyFile(const WCHAR* path, FileIdentity* identity);
BOOL SameFile(const WCHAR* a, const WCHAR* b);
// The launcher a JetBrains IDE's product-info.json in folder names for
// Windows ("launcherPath": "bin/idea64.exe"), in full into launcher
// (MAX_PATH characters); FALSE when it names none or can't be read.
BOOL ReadIdeLauncher(const WCHAR* folder, WCHAR* launcher);
// The program's PE header names the console subsystem.
BOOL IsConsoleProgram(const WCHAR* program);
// The part of a path after its last backslash or slash.
const WCHAR* FileNameOf(const WCHAR* path);

// Launcher and watcher. LaunchEditor starts the command line in dir (the
// host's current directory when NULL) with environment (a UTF-16 block, or
// NULL for the host's), in a job of its own with kLaunchInJob, without a
// console window with kLaunchNoConsole, and fills run, or answers FALSE
// with nothing started. StartWatcher takes the run's handles over and watches the
// file of the edited-file record. StopWatcher asks the watcher to end and
// returns once its thread is gone; a stopped watcher clicks nothing.
enum { kLaunchInJob = 1, kLaunchNoConsole = 2 };
BOOL LaunchEditor(WCHAR* commandLine, const WCHAR* dir, WCHAR* environment, DWORD how, EditorRun* run);
void StartWatcher(const EditorRun* run);
void StopWatcher(void);
// Builds the command line, launches and watches, or shows the not-found box
// and answers FALSE. "EditorArguments", when set, makes the command line
// with the program as named, its whole job watched. The file's path and the
// directory are the host's, in its ANSI code page.
BOOL OpenInEditor(const LaunchPlan* plan, const char* path, const char* dir = NULL);

// The edited-file record.
extern char g_editedPath[MAX_PATH];
extern FILETIME g_savedWriteTime;
FILETIME GetWriteTime(const char* path);
