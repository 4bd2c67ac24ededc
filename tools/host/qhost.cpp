// qhost: a reference host for plug-in modules. Loads a plug-in, calls its
// handlers the way a host application does, and prints what they delivered.
#include <windows.h>

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "tools/host/box_catcher.h"
#include "tools/host/edit_dialog.h"
#include "tools/host/host_table.h"
#include "tools/host/probes.h"

// Written only by RegisterEditor, with just KEY_SET_VALUE, and removed whole by UnregisterEditor;
// both go through HKEY_LOCAL_MACHINE, so both need the rights to write there.
static const char kUninstallKey[] =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Scrivlet";
// Lives under HKEY_CURRENT_USER; setting a value creates the key, while clearing only opens it, so
// clearing never makes the key appear.
static const char kSettingsKey[] = "Software\\Penhollow\\Scrivlet\\Quillhaven";

// How long the edit dialog waits for the plug-in's click before the host
// closes it itself, and the event it sets once the dialog is on screen.
static DWORD g_dialogTimeoutS = 600;
// Made manual-reset and unsignalled by --signal-when-shown and never reset, so once the dialog has
// been shown it stays set for whoever waits on it.
static HANDLE g_shownEvent = NULL;
// Counted right after the plug-in's entry point has run, so threads that the entry itself starts
// belong to the baseline; only a thread beyond this count is read as the watcher.
static int g_threadsBefore = 0;  // before any handler ran: no watcher yet
// On only when the --answer-boxes value is exactly "yes"; any other value, or a later repeat of
// the option, turns it off.
static bool g_answerBoxes = false;

// Returns 2 so a caller can tell wrong usage apart from a failed command, which Fail answers with
// 1.
static int Usage()
{
    fprintf(stderr,
            "usage: qhost [OPTIONS] PLUGIN.dll COMMAND ...\n"
            "options, before PLUGIN.dll:\n"
            "       --dialog-timeout SECONDS   close the edit dialog when no click came by then\n"
            "                                  (default 600), and exit non-zero\n"
            "       --signal-when-shown NAME   an event, made at start, set once the dialog is shown\n"
            "       --answer-boxes yes         answer the plug-in's message boxes with OK, cancel\n"
            "                                  its editor chooser, and print what each said\n"
            "commands:\n"
            "       qhost PLUGIN.dll handlers\n"
            "       qhost PLUGIN.dll get NAME\n"
            "       qhost PLUGIN.dll set NAME VALUE\n"
            "       qhost PLUGIN.dll run FILE\n"
            "       qhost PLUGIN.dll edit-source FILE.html [WORKDIR]\n"
            "       qhost PLUGIN.dll draw WIDTH HEIGHT OUT.bmp\n"
            "       qhost register-editor DIR     (the editor's uninstall entry)\n"
            "       qhost unregister-editor\n"
            "       qhost set-editor-path PATH    (the editor's program, named in the settings)\n"
            "       qhost clear-editor-path\n"
            "       qhost set-editor-arguments ARGS   (after the program; %%1 is the file)\n"
            "       qhost clear-editor-arguments\n"
            "       qhost set-editor-encoding VALUE   (UTF-8 or ANSI: how the source text is written)\n"
            "       qhost clear-editor-encoding\n");
    return 2;
}

// Returns 1 so callers can write "return Fail(...)"; ShowDialog calls it only for the printed line
// and ignores the result.
static int Fail(const std::string& message)
{
    fprintf(stderr, "qhost: %s\n", message.c_str());
    return 1;
}

// Rejects empty text, trailing characters and overflow (errno), and also values outside int where
// long is wider; strtol still skips leading blanks and takes a sign, so " +7" gives 7 while "12x"
// and "" give false.
static bool ParseInt(const char* text, int* value)
{
    char* end = NULL;
    errno = 0;
    long number = strtol(text, &end, 10);
    if (*text == '\0' || *end != '\0' || errno != 0 || number < INT_MIN || number > INT_MAX)
        return false;
    *value = (int)number;
    return true;
}

// Any kind other than the three listed, including no delivery, reads "nothing"; a string is quoted
// as it is, without escaping.
static std::string Describe(const Delivery& d)
{
    switch (d.kind) {
    case kDeliveredInt:
        return "ReturnInt " + std::to_string(d.number);
    case kDeliveredBool:
        return std::string("ReturnBool ") + (d.number ? "true" : "false");
    case kDeliveredString:
        return "ReturnString \"" + d.text + "\"";
    default:
        return "nothing";
    }
}

// False only when the handler is missing; what the handler delivered is not judged here, so
// callers check d->kind and d->number themselves. quiet drops the printed line for callers that
// report the result in their own form.
static bool Call(PluginHost* host, const char* name, const std::vector<HostArg>& args,
                 Delivery* d, bool quiet = false)
{
    if (!CallHandler(host, name, args, d)) {
        fprintf(stderr, "qhost: the plug-in defines no handler \"%s\"\n", name);
        return false;
    }
    if (!quiet)
        printf("%s: %s\n", name, Describe(*d).c_str());
    return true;
}

// The editor's exit time, from the stand-in editor's log when there is one.
static bool EditorExitTime(unsigned long long* stamp)
{
    char path[MAX_PATH];
    DWORD length = GetEnvironmentVariableA("QH_EDITOR_LOG", path, MAX_PATH);
    // The length is 0 when the variable is unset and the needed size when the buffer is too small;
    // either way there is no log to read.
    if (length == 0 || length >= MAX_PATH)
        return false;
    FILE* log = fopen(path, "rb");
    if (log == NULL)
        return false;
    char line[1024];
    bool found = false;
    while (fgets(line, sizeof(line), log) != NULL) {
        // Every matching line overwrites the stamp, so the last exit-time line in the log wins; a
        // value that is not a number reads as 0.
        if (strncmp(line, "exit-time=", 10) == 0) {
            *stamp = strtoull(line + 10, NULL, 10);
            found = true;
        }
    }
    fclose(log);
    return found;
}

// Filled in by OnDialogShown and read only after the dialog has ended, to say why a dialog timed
// out.
struct Shown {
    bool watcherAlive = false;
};

static void OnDialogShown(void* context)
{
    Shown* shown = (Shown*)context;
    // The plug-in's watcher is the one thread a handler leaves behind.
    shown->watcherAlive = CountThreads() > g_threadsBefore;
    if (g_shownEvent != NULL)
        SetEvent(g_shownEvent);
}

// Shows the edit dialog until the plug-in clicks OK (or the user closes
// it). A dialog that no click closed in time is closed here, with the one
// line that says why, and the answer is false.
static bool ShowDialog(PluginHost* host)
{
    // run.title points into title.text, so title must outlive RunEditDialog.
    Delivery title;
    if (!Call(host, "get", {StringArg("dialogtitle")}, &title, true))
        return false;
    Shown shown;
    EditDialogRun run;
    run.title = title.text.c_str();
    run.onShown = OnDialogShown;
    run.context = &shown;
    // The option allows at most 86400 s, so this is at most 86,400,000 ms, well inside a DWORD.
    run.timeoutMs = g_dialogTimeoutS * 1000;
    printf("dialog \"%s\" shown\n", run.title);
    RunEditDialog(&run);
    if (run.outcome == kDialogTimedOut) {
        if (!shown.watcherAlive)
            Fail("the editor ended before the dialog was shown, so nothing clicked it; closed it after " +
                 std::to_string(g_dialogTimeoutS) + " s");
        else
            Fail("no click came within " + std::to_string(g_dialogTimeoutS) +
                 " s; closed the dialog (the editor may still be open)");
        return false;
    }
    printf("dialog closed by %s\n", run.outcome == IDOK       ? "OK"
                                    : run.outcome == IDCANCEL ? "Cancel"
                                                              : "failure");
    unsigned long long exitStamp = 0;
    if (run.outcome == IDOK && EditorExitTime(&exitStamp)) {
        // A FILETIME counts in 100-ns units, so dividing the difference by 10000 gives
        // milliseconds: 25,000 units is 2.5 ms, and a negative figure means OK came before the
        // logged exit.
        unsigned long long okStamp = ((unsigned long long)run.commandTime.dwHighDateTime << 32) |
                                     run.commandTime.dwLowDateTime;
        printf("dismissed %.1f ms after the editor exited\n",
               ((double)okStamp - (double)exitStamp) / 10000.0);
    }
    // The dialog has already been reported as closed by "failure" above; this only turns that
    // outcome into an error.
    if (run.outcome != IDOK && run.outcome != IDCANCEL) {
        Fail("the edit dialog could not be shown");
        return false;
    }
    return true;
}

// Appends to text and never clears it; the file is read in binary mode, so the bytes reach the
// plug-in unchanged, and a read error makes the result false.
static bool ReadWholeFile(const char* path, std::string* text)
{
    FILE* file = fopen(path, "rb");
    if (file == NULL)
        return false;
    char chunk[65536];
    size_t got;
    while ((got = fread(chunk, 1, sizeof(chunk), file)) > 0)
        text->append(chunk, got);
    bool ok = !ferror(file);
    fclose(file);
    return ok;
}

// The page is replaced whole: a new file first, then one rename over the old.
static bool ReplaceFile(const char* path, const std::string& text)
{
    // The new file sits beside the page, so the rename stays on one volume; "wb" truncates a
    // leftover from an earlier run, and any failure deletes it, leaving the page as it was.
    std::string fresh = std::string(path) + ".qhost-new";
    FILE* file = fopen(fresh.c_str(), "wb");
    if (file == NULL)
        return false;
    bool ok = fwrite(text.data(), 1, text.size(), file) == text.size();
    ok = fclose(file) == 0 && ok;
    if (ok)
        ok = MoveFileExA(fresh.c_str(), path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (!ok)
        DeleteFileA(fresh.c_str());
    return ok;
}

// Order of the handlers: startEdit must deliver true before the dialog, and updated and getEdit
// are asked only after it closes; the page is rewritten only when updated is non-zero and getEdit
// delivered a string, and endEdit comes last, whether or not the write-back worked.
static int EditSource(PluginHost* host, const char* page, const char* workDir)
{
    std::string text;
    if (!ReadWholeFile(page, &text))
        return Fail(std::string("cannot read ") + page);
    char temp[MAX_PATH];
    if (workDir == NULL) {
        // The returned length excludes the NUL, or is the needed size when MAX_PATH is too small,
        // hence both checks.
        DWORD length = GetTempPathA(MAX_PATH, temp);
        if (length == 0 || length >= MAX_PATH)
            return Fail("no temporary directory");
        workDir = temp;
    }
    Delivery d;
    if (!Call(host, "startEdit", {StringArg(workDir), StringArg(text)}, &d))
        return 1;
    if (d.kind != kDeliveredBool || !d.number)
        return Fail("the edit did not start");
    if (!ShowDialog(host))
        return 1;  // the text stays in the temporary file
    Delivery updated, edited, ended;
    if (!Call(host, "updated", {}, &updated) || !Call(host, "getEdit", {}, &edited, true))
        return 1;
    // The temporary string's c_str() stays valid until the end of the full expression, which
    // includes the printf, so a string edit is shown by its byte count instead of its text.
    printf("getEdit: %s\n", edited.kind == kDeliveredString
                                ? ("ReturnString, " + std::to_string(edited.text.size()) + " bytes").c_str()
                                : Describe(edited).c_str());
    int rc = 0;
    if (updated.number && edited.kind == kDeliveredString) {
        if (ReplaceFile(page, edited.text))
            printf("%s written back\n", page);
        else
            rc = Fail(std::string("cannot write ") + page + "; it is unchanged");
    } else {
        printf("%s unchanged\n", page);
    }
    // What endEdit delivers is printed but does not change rc, so a failed write-back still exits
    // with 1.
    Call(host, "endEdit", {}, &ended);
    return rc;
}

static int Draw(PluginHost* host, int width, int height, const char* out)
{
    // A width or height of zero or less is drawn into a 1-pixel-wide or -high picture, but the
    // plug-in receives the sizes as given: draw 0 50 makes a 1 x 50 bitmap and a target of width
    // 0.
    int dibWidth = width > 0 ? width : 1;
    int dibHeight = height > 0 ? height : 1;
    // At 4096 x 4096 the buffer is 64 MiB, so dibWidth * dibHeight * 4 fits both int and DWORD.
    if (dibWidth > 4096 || dibHeight > 4096)
        return Fail("the picture may be 4096 x 4096 at most");
    BITMAPINFO info;
    ZeroMemory(&info, sizeof(info));
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = dibWidth;
    // A negative height makes the rows top-down in memory; the same header is written to the file,
    // so the file keeps that order.
    info.bmiHeader.biHeight = -dibHeight;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = NULL;
    HDC dc = CreateCompatibleDC(NULL);
    HBITMAP dib = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, NULL, 0);
    if (dc == NULL || dib == NULL) {
        if (dib != NULL)
            DeleteObject(dib);
        if (dc != NULL)
            DeleteDC(dc);
        return Fail("cannot create the picture");
    }
    HGDIOBJ previous = SelectObject(dc, dib);
    DWORD* pixels = (DWORD*)bits;
    for (int i = 0; i < dibWidth * dibHeight; i++)
        pixels[i] = 0x00808080;
    DrawTarget target = {dc, 0, 0, width, height};
    Delivery d;
    // The plug-in gets the target's address in an integer argument; target is a local and outlives
    // the call.
    bool called = Call(host, "draw", {IntArg((int)(INT_PTR)&target)}, &d);
    // GDI may batch drawing, and flushing makes sure it has reached the bits before they are
    // copied out.
    GdiFlush();

    BITMAPFILEHEADER file;
    ZeroMemory(&file, sizeof(file));
    DWORD pixelBytes = (DWORD)dibWidth * dibHeight * 4;
    file.bfType = 0x4D42;
    // 32-bit BI_RGB needs no palette, so the pixels follow the two headers: 14 + 40 = 54 bytes in,
    // and a 100 x 50 picture has 20000 pixel bytes and a size of 20054.
    file.bfOffBits = sizeof(file) + sizeof(info.bmiHeader);
    file.bfSize = file.bfOffBits + pixelBytes;
    FILE* f = fopen(out, "wb");
    bool ok = f != NULL && fwrite(&file, sizeof(file), 1, f) == 1 &&
              fwrite(&info.bmiHeader, sizeof(info.bmiHeader), 1, f) == 1 &&
              fwrite(bits, 1, pixelBytes, f) == pixelBytes;
    if (f != NULL)
        ok = fclose(f) == 0 && ok;
    SelectObject(dc, previous);
    DeleteObject(dib);
    DeleteDC(dc);
    // The picture was written even when the handler was missing; Call has already said so, so only
    // the exit code follows.
    if (!called)
        return 1;
    if (!ok)
        return Fail(std::string("cannot write ") + out);
    printf("%d x %d picture written to %s\n", dibWidth, dibHeight, out);
    return 0;
}

static int RegisterEditor(const char* dir)
{
    std::string value = std::string(dir) + "\\SCRINST.EXE /R";
    HKEY key = NULL;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kUninstallKey, 0, NULL, 0, KEY_SET_VALUE, NULL, &key,
                        NULL) != ERROR_SUCCESS)
        return Fail("cannot create the editor's uninstall entry");
    // The size passed includes the terminating NUL, as REG_SZ data should.
    LONG rc = RegSetValueExA(key, "UninstallString", 0, REG_SZ, (const BYTE*)value.c_str(),
                             (DWORD)value.size() + 1);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS)
        return Fail("cannot write the editor's uninstall entry");
    printf("editor registered: UninstallString = %s\n", value.c_str());
    return 0;
}

static int UnregisterEditor()
{
    // The absent key counts as success, so unregistering twice gives no error; a key that still
    // has subkeys is not removed.
    LONG rc = RegDeleteKeyA(HKEY_LOCAL_MACHINE, kUninstallKey);
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND)
        return Fail("cannot remove the editor's uninstall entry");
    printf("editor unregistered\n");
    return 0;
}

// A string setting of the module's; one with %VARIABLES% in it is stored
// to be expanded when it is used. The file's %1 is no variable.
static int SetSettingText(const char* name, const char* text)
{
    // %1 is dropped only for this test; the stored text keeps it. "-n %1" is stored as REG_SZ,
    // while "%TEMP%\x %1" still has a % and becomes REG_EXPAND_SZ.
    std::string variables = text;
    for (size_t at; (at = variables.find("%1")) != std::string::npos;)
        variables.erase(at, 2);
    DWORD type = variables.find('%') != std::string::npos ? REG_EXPAND_SZ : REG_SZ;
    HKEY key = NULL;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, NULL, 0, KEY_SET_VALUE, NULL, &key,
                        NULL) != ERROR_SUCCESS)
        return Fail("cannot create the settings key");
    LONG rc = RegSetValueExA(key, name, 0, type, (const BYTE*)text, (DWORD)strlen(text) + 1);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS)
        return Fail(std::string("cannot write ") + name);
    printf("%s = %s (%s)\n", name, text, type == REG_SZ ? "REG_SZ" : "REG_EXPAND_SZ");
    return 0;
}

static int ClearSetting(const char* name)
{
    HKEY key = NULL;
    LONG rc = RegOpenKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_SET_VALUE, &key);
    if (rc == ERROR_SUCCESS) {
        rc = RegDeleteValueA(key, name);
        RegCloseKey(key);
    }
    // A missing key or a missing value both answer ERROR_FILE_NOT_FOUND and count as already
    // cleared.
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND)
        return Fail(std::string("cannot remove ") + name);
    printf("%s cleared\n", name);
    return 0;
}

int main(int argc, char** argv)
{
    // Unbuffered, so each line is out before a dialog blocks the run and keeps its place among the
    // stderr lines.
    setvbuf(stdout, NULL, _IONBF, 0);
    // These commands are matched before options and by exact argument count, so they take no
    // options and never load a plug-in.
    if (argc == 3 && strcmp(argv[1], "register-editor") == 0)
        return RegisterEditor(argv[2]);
    if (argc == 2 && strcmp(argv[1], "unregister-editor") == 0)
        return UnregisterEditor();
    if (argc == 3 && strcmp(argv[1], "set-editor-path") == 0)
        return SetSettingText("EditorPath", argv[2]);
    if (argc == 2 && strcmp(argv[1], "clear-editor-path") == 0)
        return ClearSetting("EditorPath");
    if (argc == 3 && strcmp(argv[1], "set-editor-arguments") == 0)
        return SetSettingText("EditorArguments", argv[2]);
    if (argc == 2 && strcmp(argv[1], "clear-editor-arguments") == 0)
        return ClearSetting("EditorArguments");
    if (argc == 3 && strcmp(argv[1], "set-editor-encoding") == 0)
        return SetSettingText("EditorEncoding", argv[2]);
    if (argc == 2 && strcmp(argv[1], "clear-editor-encoding") == 0)
        return ClearSetting("EditorEncoding");
    // Options come first.
    while (argc >= 3 && strncmp(argv[1], "--", 2) == 0) {
        int seconds = 0;
        if (strcmp(argv[1], "--dialog-timeout") == 0) {
            if (!ParseInt(argv[2], &seconds) || seconds <= 0 || seconds > 86400)
                return Fail("--dialog-timeout takes seconds, 1 to 86400");
            g_dialogTimeoutS = (DWORD)seconds;
        } else if (strcmp(argv[1], "--answer-boxes") == 0) {
            g_answerBoxes = strcmp(argv[2], "yes") == 0;
        } else if (strcmp(argv[1], "--signal-when-shown") == 0) {
            if (g_shownEvent != NULL)
                CloseHandle(g_shownEvent);
            g_shownEvent = CreateEventA(NULL, TRUE, FALSE, argv[2]);
            if (g_shownEvent == NULL)
                return Fail(std::string("cannot make the event ") + argv[2]);
        } else {
            return Usage();
        }
        // Each option uses two arguments; an option with no value leaves fewer than three and ends
        // in Usage below.
        argc -= 2;
        argv += 2;
    }
    // From here argv[1] is the plug-in and argv[2] the command.
    if (argc < 3)
        return Usage();

    const std::string command = argv[2];
    const int extra = argc - 3;
    int number = 0, width = 0, height = 0;
    // Argument counts are checked before anything is loaded; an unknown command passes this test
    // and is caught by the next one.
    if ((command == "handlers" && extra != 0) || (command == "get" && extra != 1) ||
        (command == "set" && extra != 2) || (command == "run" && extra != 1) ||
        (command == "edit-source" && extra != 1 && extra != 2) ||
        (command == "draw" && extra != 3))
        return Usage();
    if (command == "set" && !ParseInt(argv[4], &number))
        return Fail(std::string("not an integer: ") + argv[4]);
    if (command == "draw" && (!ParseInt(argv[3], &width) || !ParseInt(argv[4], &height)))
        return Fail("WIDTH and HEIGHT must be integers");
    if (command != "handlers" && command != "get" && command != "set" && command != "run" &&
        command != "edit-source" && command != "draw")
        return Usage();

    PluginHost host;
    std::string error;
    if (!LoadPlugin(&host, argv[1], &error))
        return Fail(error);
    // The entry point runs once, before any handler is called; its result is printed only by the
    // handlers command.
    int entryResult = host.entry(&host.table);
    g_threadsBefore = CountThreads();

    // A host run by another program has no one to read its boxes: they are
    // answered, and what they said is printed.
    BoxCatcher* catcher = g_answerBoxes ? new BoxCatcher() : NULL;
    int rc = 0;
    Delivery d;
    if (command == "handlers") {
        for (size_t i = 0; i < host.handlers.size(); i++)
            printf("%zu %s\n", i + 1, host.handlers[i].name.c_str());
        printf("JSAEntry returned %d\n", entryResult);
    } else if (command == "get") {
        rc = Call(&host, "get", {StringArg(argv[3])}, &d) ? 0 : 1;
    } else if (command == "set") {
        rc = Call(&host, "set", {StringArg(argv[3]), IntArg(number)}, &d) ? 0 : 1;
    } else if (command == "run") {
        // Success needs run to deliver true, the dialog to close by OK or Cancel, and an updated
        // handler to exist.
        rc = 1;
        if (Call(&host, "run", {StringArg(argv[3])}, &d)) {
            rc = d.kind == kDeliveredBool && d.number ? 0 : 1;
            if (rc == 0)
                rc = ShowDialog(&host) && Call(&host, "updated", {}, &d) ? 0 : 1;
        }
    } else if (command == "edit-source") {
        rc = EditSource(&host, argv[3], extra == 2 ? argv[4] : NULL);
    } else if (command == "draw") {
        rc = Draw(&host, width, height, argv[5]);
    }
    if (catcher != NULL) {
        // One line a box, its line breaks folded into blanks.
        for (const BoxCatcher::Box& box : catcher->Seen()) {
            std::string line;
            for (char c : box.text) {
                // A CR LF pair and any run of breaks fold into one blank, and breaks at the start
                // are dropped: "\r\nA\r\nB" prints as "A B".
                if (c == '\r' || c == '\n') {
                    if (!line.empty() && line.back() != ' ')
                        line += ' ';
                } else {
                    line += c;
                }
            }
            printf("%s: \"%s\"\n", box.chooser ? "editor chooser cancelled" : "message box answered", line.c_str());
        }
        delete catcher;
    }
    // exit runs before the check, so forbidden host calls made while exiting are counted too.
    host.exit();
    // Such calls turn any result into 1, even a command that succeeded.
    if (host.reservedCalls > 0)
        rc = Fail("the plug-in called host entries it must not use");
    UnloadPlugin(&host);
    return rc;
}
