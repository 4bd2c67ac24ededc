// The editor chooser: the window that offers the editors installed on this
// machine where the editor can't be found, or when Shift is held as an edit
// starts, and remembers the one chosen in the module's settings.
#include "editor.h"

#include <commctrl.h>
#include <strsafe.h>

#include "../frame/frame.h"
#include "../resources/chooser.h"
#include "../settings/settings.h"

static const WCHAR kShiftHeld[] = L"Shift was held as the edit started: choose the editor for this edit and "
                                  L"the ones after it.";
static const WCHAR kNotRemembered[] =
    L"The editor chosen could not be remembered: the settings key\n%s\ncould not be written. This edit "
    L"goes on with it.";
static const WCHAR kProgramsFilter[] = L"Programs (*.exe; *.cmd; *.bat)\0*.exe;*.cmd;*.bat\0";
// Rows found, with room left for the editor in use and programs browsed to.
static const int kRows = 64;
static const int kFoundRows = kRows - 8;

// The calls of the DLLs the window needs, looked up only when it is shown:
// loading the module and every edit without it cost what they did before.
typedef BOOL(WINAPI* InitControlsCall)(const INITCOMMONCONTROLSEX*);
typedef DWORD_PTR(WINAPI* FileInfoCall)(LPCWSTR, DWORD, SHFILEINFOW*, UINT, UINT);
typedef BOOL(WINAPI* OpenNameCall)(OPENFILENAMEW*);

// Loaded at the chooser's first showing and kept for the process's life:
// each unload and load again of the shell and the common dialogs leaves GDI
// objects and a handle behind, which a host that shows the chooser often
// would run short of.
static HMODULE g_controls = NULL;
static HMODULE g_shell = NULL;
static HMODULE g_dialogs = NULL;

// From the system folder by its full path: a DLL of the same name planted
// in the host's folder or the current directory is never loaded.
static BOOL LoadOnce(HMODULE* module, const WCHAR* name)
{
    WCHAR path[MAX_PATH];
    UINT got = *module == NULL ? GetSystemDirectoryW(path, ARRAYSIZE(path)) : 0;
    if (got != 0 && got < ARRAYSIZE(path) && SUCCEEDED(StringCchCatW(path, ARRAYSIZE(path), L"\\")) &&
        SUCCEEDED(StringCchCatW(path, ARRAYSIZE(path), name)))
        *module = LoadLibraryW(path);
    return *module != NULL;
}

// One showing of the chooser.
struct Chooser {
    InstalledEditor* rows;
    int count;
    const WCHAR* why;
    const WCHAR* inUse;       // the editor found, or NULL
    const WCHAR* arguments;   // "EditorArguments" as set, or NULL
    FileInfoCall fileInfo;
    OpenNameCall openName;
    HWND list;
    int chosen;               // the row chosen with OK
    WCHAR* chosenArguments;   // what the box held then, NULL when empty
};

static int SelectedRow(HWND list)
{
    return (int)SendMessageW(list, LVM_GETNEXTITEM, (WPARAM)-1, LVNI_SELECTED);
}

static void SelectRow(HWND list, int row)
{
    LVITEMW item;
    ZeroMemory(&item, sizeof(item));
    item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    item.state = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageW(list, LVM_SETITEMSTATE, (WPARAM)row, (LPARAM)&item);
    SendMessageW(list, LVM_ENSUREVISIBLE, (WPARAM)row, FALSE);
}

// A row of the list: the editor's name with the program's small icon from
// the system's image list (shared, never the list's to destroy), then the
// program's full path.
static void AddRow(Chooser* chooser, int index)
{
    const InstalledEditor* editor = &chooser->rows[index];
    SHFILEINFOW info;
    ZeroMemory(&info, sizeof(info));
    HIMAGELIST images = (HIMAGELIST)chooser->fileInfo(editor->program, 0, &info, sizeof(info),
                                                      SHGFI_SYSICONINDEX | SHGFI_SMALLICON);
    if (images != NULL)
        SendMessageW(chooser->list, LVM_SETIMAGELIST, LVSIL_SMALL, (LPARAM)images);
    LVITEMW item;
    ZeroMemory(&item, sizeof(item));
    item.mask = LVIF_TEXT | LVIF_IMAGE;
    item.iItem = index;
    item.iImage = images != NULL ? info.iIcon : -1;
    item.pszText = (WCHAR*)editor->name;
    if (SendMessageW(chooser->list, LVM_INSERTITEMW, 0, (LPARAM)&item) < 0)
        return;
    item.mask = LVIF_TEXT;
    item.iSubItem = 1;
    item.pszText = (WCHAR*)editor->program;
    SendMessageW(chooser->list, LVM_SETITEMTEXTW, (WPARAM)index, (LPARAM)&item);
}

// The program's row, added when the list has none: the last row when the
// list is full. -1 when the program has no full path that fits. A row is
// found by the file it names, however the path spells it ("C:/...", a
// short name, System32 for SysWOW64).
static int RowOf(Chooser* chooser, const WCHAR* program)
{
    for (int i = 0; i < chooser->count; i++) {
        if (lstrcmpiW(chooser->rows[i].program, program) == 0 || SameFile(chooser->rows[i].program, program))
            return i;
    }
    int row = chooser->count < kRows ? chooser->count : kRows - 1;
    InstalledEditor* editor = &chooser->rows[row];
    if (FAILED(StringCchCopyW(editor->program, ARRAYSIZE(editor->program), program)))
        return -1;
    EditorDisplayName(program, editor->name, ARRAYSIZE(editor->name));
    if (row < chooser->count)
        SendMessageW(chooser->list, LVM_DELETEITEM, (WPARAM)row, 0);
    else
        chooser->count++;
    AddRow(chooser, row);
    return row;
}

static void EnableOk(HWND dialog, Chooser* chooser)
{
    EnableWindow(GetDlgItem(dialog, IDOK), SelectedRow(chooser->list) >= 0);
}

// Over its owner (the host's window) when it has one, else the work area;
// never off the work area of the monitor the owner is on (a host on a
// second monitor keeps the chooser there).
static void Centre(HWND dialog)
{
    RECT area, mine, over;
    HWND owner = GetWindow(dialog, GW_OWNER);
    MONITORINFO monitor;
    ZeroMemory(&monitor, sizeof(monitor));
    monitor.cbSize = sizeof(monitor);
    if (!GetMonitorInfoW(MonitorFromWindow(owner != NULL ? owner : dialog, MONITOR_DEFAULTTOPRIMARY), &monitor) ||
        !GetWindowRect(dialog, &mine))
        return;
    area = monitor.rcWork;
    if (owner == NULL || !IsWindowVisible(owner) || !GetWindowRect(owner, &over))
        over = area;
    int width = mine.right - mine.left, height = mine.bottom - mine.top;
    int x = over.left + (over.right - over.left - width) / 2;
    int y = over.top + (over.bottom - over.top - height) / 2;
    x = x + width > area.right ? area.right - width : x;
    y = y + height > area.bottom ? area.bottom - height : y;
    x = x < area.left ? area.left : x;
    y = y < area.top ? area.top : y;
    SetWindowPos(dialog, NULL, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

static void Start(HWND dialog, Chooser* chooser)
{
    chooser->list = GetDlgItem(dialog, IDC_CHOOSER_LIST);
    SetDlgItemTextW(dialog, IDC_CHOOSER_WHY, chooser->why);
    SetDlgItemTextW(dialog, IDC_CHOOSER_ARGUMENTS, chooser->arguments != NULL ? chooser->arguments : L"");
    SendMessageW(chooser->list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
    RECT client;
    GetClientRect(chooser->list, &client);
    static const WCHAR* const kHeadings[] = {L"Editor", L"Program"};
    int widths[] = {(client.right - client.left) * 3 / 10, 0};
    widths[1] = client.right - client.left - widths[0] - GetSystemMetrics(SM_CXVSCROLL);
    for (int i = 0; i < 2; i++) {
        LVCOLUMNW column;
        ZeroMemory(&column, sizeof(column));
        column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
        column.pszText = (WCHAR*)kHeadings[i];
        column.cx = widths[i];
        column.iSubItem = i;
        SendMessageW(chooser->list, LVM_INSERTCOLUMNW, (WPARAM)i, (LPARAM)&column);
    }
    for (int i = 0; i < chooser->count; i++)
        AddRow(chooser, i);
    // The editor in use joins the list where no setup registered it.
    int row = chooser->inUse != NULL ? RowOf(chooser, chooser->inUse) : -1;
    if (row < 0 && chooser->count > 0)
        row = 0;
    if (row >= 0)
        SelectRow(chooser->list, row);
    EnableOk(dialog, chooser);
    Centre(dialog);
    SetFocus(chooser->list);
}

// The system's open dialog, owned by the chooser: the program picked joins
// the list, selected. A path longer than the buffer is refused by the
// dialog itself. The host's current directory stays as it was.
static void Browse(HWND dialog, Chooser* chooser)
{
    WCHAR picked[MAX_PATH] = L"";
    OPENFILENAMEW open;
    ZeroMemory(&open, sizeof(open));
    open.lStructSize = sizeof(open);
    open.hwndOwner = dialog;
    open.lpstrFilter = kProgramsFilter;
    open.lpstrFile = picked;
    open.nMaxFile = ARRAYSIZE(picked);
    open.lpstrTitle = L"Quillhaven: the editor's program";
    open.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_DONTADDTORECENT;
    if (!chooser->openName(&open) || !IsFileW(picked))
        return;
    int row = RowOf(chooser, picked);
    if (row >= 0)
        SelectRow(chooser->list, row);
    EnableOk(dialog, chooser);
    SetFocus(chooser->list);
}

// The row selected and the arguments as typed; FALSE when there is no row,
// or no memory for the arguments.
static BOOL Choose(HWND dialog, Chooser* chooser)
{
    int row = SelectedRow(chooser->list);
    if (row < 0 || row >= chooser->count)
        return FALSE;
    HWND box = GetDlgItem(dialog, IDC_CHOOSER_ARGUMENTS);
    int length = GetWindowTextLengthW(box);
    WCHAR* arguments = NULL;
    if (length > 0) {
        arguments = (WCHAR*)AllocBlock(((SIZE_T)length + 1) * sizeof(WCHAR));
        if (arguments == NULL || GetWindowTextW(box, arguments, length + 1) == 0) {
            FreeBlock(arguments);
            return FALSE;
        }
    }
    chooser->chosen = row;
    chooser->chosenArguments = arguments;
    return TRUE;
}

static INT_PTR CALLBACK ChooserProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    Chooser* chooser = (Chooser*)GetWindowLongPtrW(dialog, DWLP_USER);
    switch (message) {
    case WM_INITDIALOG:
        SetWindowLongPtrW(dialog, DWLP_USER, lParam);
        Start(dialog, (Chooser*)lParam);
        return FALSE;  // the focus is set: on the list
    case WM_NOTIFY: {
        const NMHDR* header = (const NMHDR*)lParam;
        if (chooser == NULL || header->hwndFrom != chooser->list)
            return FALSE;
        if (header->code == LVN_ITEMCHANGED)
            EnableOk(dialog, chooser);
        else if (header->code == NM_DBLCLK && ((const NMITEMACTIVATE*)lParam)->iItem >= 0 &&
                 Choose(dialog, chooser))
            EndDialog(dialog, IDOK);
        return FALSE;  // the list's default for each notice
    }
    case WM_COMMAND:
        if (chooser == NULL)
            return FALSE;
        switch (LOWORD(wParam)) {
        case IDOK:  // OK, or Enter anywhere in the window
            if (Choose(dialog, chooser))
                EndDialog(dialog, IDOK);
            return TRUE;
        case IDCANCEL:  // Cancel, Esc or the window's close
            EndDialog(dialog, IDCANCEL);
            return TRUE;
        case IDC_CHOOSER_BROWSE:
            Browse(dialog, chooser);
            return TRUE;
        }
        return FALSE;
    }
    return FALSE;
}

static BOOL SetOrRemove(HKEY key, const WCHAR* name, const WCHAR* text)
{
    if (text == NULL) {
        LONG rc = RegDeleteValueW(key, name);
        return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND;
    }
    DWORD size = ((DWORD)lstrlenW(text) + 1) * sizeof(WCHAR);
    return RegSetValueExW(key, name, 0, REG_SZ, (const BYTE*)text, size) == ERROR_SUCCESS;
}

// "EditorArguments" first, then "EditorPath": where the second can't be
// written the first goes back to what it was, so that no edit after this
// one starts the old program with the new arguments.
static BOOL Remember(const WCHAR* program, const WCHAR* arguments, const WCHAR* before)
{
    BOOL remembered = FALSE;
    HKEY key = OpenSettingsKey(TRUE);
    if (key == NULL)
        return FALSE;
    if (!SetOrRemove(key, L"EditorArguments", arguments))
        goto out;
    if (!SetOrRemove(key, L"EditorPath", program)) {
        SetOrRemove(key, L"EditorArguments", before);
        goto out;
    }
    remembered = TRUE;

out:
    RegCloseKey(key);
    return remembered;
}

static void ReportNotRemembered(HWND owner)
{
    WCHAR key[300], text[ARRAYSIZE(kNotRemembered) + ARRAYSIZE(key)];
    if (!SettingsKeyName(key, ARRAYSIZE(key)) ||
        FAILED(StringCchPrintfW(text, ARRAYSIZE(text), kNotRemembered, key)))
        StringCchCopyW(text, ARRAYSIZE(text), L"The editor chosen could not be remembered.");
    MessageBoxW(owner, text, L"Quillhaven", MB_OK | MB_ICONWARNING);
}

// Shows the chooser, modal to the host's active window. kChoiceMade with
// the choice remembered where the settings take it; kChoiceCancelled; or
// kNoChooser when it could not be shown, with nothing written.
enum { kChoiceMade, kChoiceCancelled, kNoChooser };
static int ShowChooser(const WCHAR* why, const WCHAR* inUse, EditorChoice* choice)
{
    int answer = kNoChooser;
    WCHAR* arguments = NULL;
    Chooser chooser;
    ZeroMemory(&chooser, sizeof(chooser));
    chooser.why = why;
    chooser.inUse = inUse;
    chooser.chosen = -1;
    InitControlsCall initControls = NULL;
    INITCOMMONCONTROLSEX classes = {sizeof(classes), ICC_LISTVIEW_CLASSES};
    HWND owner = GetActiveWindow();
    INT_PTR ended;

    if (!LoadOnce(&g_controls, L"comctl32.dll") || !LoadOnce(&g_shell, L"shell32.dll") ||
        !LoadOnce(&g_dialogs, L"comdlg32.dll"))
        goto out;
    initControls = (InitControlsCall)(void*)GetProcAddress(g_controls, "InitCommonControlsEx");
    chooser.fileInfo = (FileInfoCall)(void*)GetProcAddress(g_shell, "SHGetFileInfoW");
    chooser.openName = (OpenNameCall)(void*)GetProcAddress(g_dialogs, "GetOpenFileNameW");
    if (initControls == NULL || chooser.fileInfo == NULL || chooser.openName == NULL ||
        !initControls(&classes))
        goto out;
    chooser.rows = (InstalledEditor*)AllocBlock(kRows * sizeof(InstalledEditor));
    if (chooser.rows == NULL)
        goto out;
    chooser.count = FindInstalledEditors(chooser.rows, kFoundRows);
    // Unreadable arguments show as none: OK then writes what the box shows.
    if (ReadEditorArguments(&arguments))
        chooser.arguments = arguments;

    ended = DialogBoxParamW(g_instance, MAKEINTRESOURCEW(IDD_CHOOSER), owner, ChooserProc, (LPARAM)&chooser);
    if (ended == IDCANCEL) {
        answer = kChoiceCancelled;
        goto out;
    }
    if (ended != IDOK || chooser.chosen < 0)
        goto out;
    // fits: same size
    StringCchCopyW(choice->program, ARRAYSIZE(choice->program), chooser.rows[chooser.chosen].program);
    choice->arguments = chooser.chosenArguments;
    chooser.chosenArguments = NULL;
    choice->made = TRUE;
    answer = kChoiceMade;
    if (!Remember(choice->program, choice->arguments, arguments))
        ReportNotRemembered(owner);

out:
    FreeBlock(chooser.chosenArguments);
    FreeBlock(arguments);
    FreeBlock(chooser.rows);
    return answer;
}

int FindEditorOrAsk(WCHAR* program, EditorMiss* miss, EditorChoice* choice)
{
    choice->made = FALSE;
    choice->arguments = NULL;
    BOOL located = LocateEditorProgram(program, miss);
    // The host's thread's own view of the key, as the user pressed it.
    if (located && GetKeyState(VK_SHIFT) >= 0)
        return kEditorFound;
    WCHAR why[64 + 2 * MAX_PATH];
    if (located)
        StringCchCopyW(why, ARRAYSIZE(why), kShiftHeld);  // fits: a constant shorter than the buffer
    else
        DescribeMiss(miss, why, ARRAYSIZE(why));
    switch (ShowChooser(why, located ? program : NULL, choice)) {
    case kChoiceMade:
        StringCchCopyW(program, MAX_PATH, choice->program);  // fits: same size
        return kEditorFound;
    case kChoiceCancelled:
        return kEditorDeclined;
    }
    return located ? kEditorFound : kEditorMissing;
}
