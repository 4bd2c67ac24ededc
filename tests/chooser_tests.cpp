// The editor chooser as a user meets it: in place of the not-found box, and
// with Shift held as an edit starts; driven by its controls.
#include "editor_fixture.h"

#include <commctrl.h>

#include "tools/host/faults.h"

// What the user does in the chooser: Browse to the program to pick (when
// given), type the arguments, OK; and what it showed: its first line, the
// selected row's path.
struct Driver {
    std::wstring pick, arguments, why, selected;
    bool browsed = false;
};

static bool Drive(HWND window, void* context)
{
    Driver* d = (Driver*)context;
    HWND list = GetDlgItem(window, 1002);
    if (list == NULL) {  // Browse's open dialog: its file name box (cmb13, edt1)
        SetDlgItemTextW(window, 0x47C, d->pick.c_str());
        return PostMessageW(window, WM_COMMAND, IDOK, 0) != FALSE;
    }
    wchar_t text[1024] = L"";
    LVITEMW item = {};
    item.iSubItem = 1;
    item.pszText = text;
    item.cchTextMax = ARRAYSIZE(text);
    int row = (int)SendMessageW(list, LVM_GETNEXTITEM, (WPARAM)-1, LVNI_SELECTED);
    if (row >= 0)
        SendMessageW(list, LVM_GETITEMTEXTW, (WPARAM)row, (LPARAM)&item);
    d->selected = text;
    GetDlgItemTextW(window, 1001, text, ARRAYSIZE(text));
    d->why = text;
    if (!d->pick.empty() && (!d->browsed || d->selected != d->pick)) {
        if (!d->browsed)
            PostMessageW(window, WM_COMMAND, 1003, 0);
        d->browsed = true;
        return false;  // until the program picked is the row selected
    }
    SetDlgItemTextW(window, 1004, d->arguments.c_str());
    return PostMessageW(window, WM_COMMAND, IDOK, 0) != FALSE;
}

class ChooserTest : public EditorTest {
protected:
    std::string page;
    BoxCatcher catcher;
    Driver driver;
    void SetUp() override
    {
        g_onPluginLoaded = GuardAndInjectFaults;  // for a key the user may only read
        EditorTest::SetUp();
        page = workDir + "\\page.html";
        WriteFileBytes(page, "<p>text</p>");
    }
    // "run" with the user doing in the chooser what the driver says.
    Delivery RunDriven(const std::wstring& pick, const std::wstring& arguments)
    {
        driver = Driver{pick, arguments, L"", L""};
        catcher.drive = Drive;
        catcher.driveContext = &driver;
        NextLog();
        Delivery d = Call("run", {StringArg(page)});
        catcher.drive = NULL;
        return d;
    }
    std::wstring Setting(const wchar_t* name)
    {
        wchar_t text[1024] = L"";
        DWORD size = sizeof(text) - sizeof(wchar_t), type = 0;
        HKEY key = NULL;
        bool read = RegOpenKeyExW(HKEY_CURRENT_USER, Wide(kSettingsKey).c_str(), 0, KEY_READ, &key) == 0 &&
                    RegQueryValueExW(key, name, NULL, &type, (BYTE*)text, &size) == 0 && type == REG_SZ;
        RegCloseKey(key);
        return read ? text : L"(none)";
    }
};

// No Scrivlet and no EditorPath: the user browses to a program in a folder
// named in Japanese, types arguments and presses OK. The program is
// remembered and started; the next edit starts it with no window.
TEST_F(ChooserTest, BrowseAndOkRemembersTheProgramAndGoesOnWithTheEdit)
{
    RemoveUninstallEntry();
    std::wstring folder = Wide(installDir) + L"\\\u7de8\u96c6\u5668", program = folder + L"\\MyEditor.exe";
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), NULL));
    ASSERT_TRUE(CopyFileW(Wide(BinDir() + "\\standin-editor.exe").c_str(), program.c_str(), FALSE));
    ASSERT_EQ(RunDriven(program, L"-x \"%1\"").number, 1) << "the edit goes on with the choice";
    ASSERT_TRUE(WaitEditorExit(logPath));
    EXPECT_EQ(driver.why.compare(0, 19, L"Scrivlet not found."), 0) << Utf8(driver.why);
    EXPECT_EQ(driver.selected, program) << "the program picked joins the list, selected, in its own letters";
    EXPECT_EQ(Setting(L"EditorPath"), program);
    EXPECT_EQ(Setting(L"EditorArguments"), L"-x \"%1\"");
    std::vector<std::string> log = ReadLog(logPath);
    EXPECT_EQ(LogValue(log, "module-utf8"), Utf8(program));
    EXPECT_NE(LogValue(log, "cmdline").find(" -x \"" + page + "\""), std::string::npos) << LogValue(log, "cmdline");
    NextLog();
    EXPECT_EQ(Call("run", {StringArg(page)}).number, 1);
    ASSERT_TRUE(WaitEditorExit(logPath));
    EXPECT_TRUE(catcher.Seen().empty()) << "no chooser, no box";
}

// Cancel, Esc or the window's close: false, as the not-found box's road,
// nothing written and nothing started; "startEdit" writes its text as it
// does on that road.
TEST_F(ChooserTest, CancelAnswersFalseWithNothingWrittenOrStarted)
{
    RemoveUninstallEntry();
    SetEditorArguments("-keep");
    for (const char* call : {"run", "startEdit"}) {
        BoxCatcher seen;
        NextLog();
        Delivery d = std::string(call) == "run" ? Call("run", {StringArg(page)})
                                                : Call("startEdit", {StringArg(workDir), StringArg("<p>a</p>")});
        EXPECT_EQ(d.number, 0) << call;
        ASSERT_EQ(seen.Seen().size(), 1u) << call;
        EXPECT_TRUE(seen.Seen()[0].chooser) << call;
        EXPECT_EQ(seen.Seen()[0].text.compare(0, 19, "Scrivlet not found."), 0) << seen.Seen()[0].text;
        EXPECT_EQ(Setting(L"EditorPath") + Setting(L"EditorArguments"), L"(none)-keep") << call;
        bool logged = true;
        ReadFileBytes(logPath, &logged);
        EXPECT_FALSE(logged) << call << ": nothing started";
    }
    EXPECT_EQ(ReadFileBytes(workDir + "\\QuillhavenTemp.html"), "<p>a</p>");
}

// Shift held on the host's thread as the edit starts: the chooser, the
// editor in use selected; OK with the box empty removes EditorArguments.
// Under a key the user may only read, the edit goes on with the choice and
// a box names the key that could not be written.
TEST_F(ChooserTest, ShiftHeldOffersTheChoiceAgainWithTheEditorInUseSelected)
{
    std::wstring program = Wide(installDir + "\\Scrivlet.exe");
    SetEditorArguments("-old");
    // Named with other separators, the editor in use is still its one row.
    std::string named = installDir + "/Scrivlet.exe";
    SetEditorPath(named.replace(named.find(":\\"), 2, ":/"));
    for (bool readOnly : {false, true}) {
        MakeKeysReadOnly(readOnly);
        HoldShift(true);
        Delivery d = RunDriven(L"", L"");
        HoldShift(false);
        MakeKeysReadOnly(false);
        ASSERT_EQ(d.number, 1) << readOnly;
        ASSERT_TRUE(WaitEditorExit(logPath));
        EXPECT_NE(driver.why.find(L"Shift"), std::wstring::npos) << Utf8(driver.why);
        EXPECT_EQ(driver.selected, program);
        EXPECT_EQ(Setting(L"EditorPath") + L" " + Setting(L"EditorArguments"),
                  (readOnly ? L"(none)" : program) + L" (none)");
        EXPECT_EQ(LogValue(ReadLog(logPath), "module"), installDir + "\\Scrivlet.exe");
        ClearEditorPath();
    }
    ASSERT_EQ(catcher.Seen().size(), 1u);
    EXPECT_NE(catcher.Seen()[0].text.find(std::string("HKEY_CURRENT_USER\\") + kSettingsKey), std::string::npos)
        << catcher.Seen()[0].text;
}
