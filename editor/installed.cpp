// The editors installed on this machine, found where their setups register
// them, for the user to choose from when the editor can't be found.
#include "editor.h"

#include <strsafe.h>

int FindInstalledEditors(InstalledEditor* editors, int room)
{
    (void)editors;
    (void)room;
    return 0;
}

BOOL IsKnownEditor(const WCHAR* program)
{
    (void)program;
    return FALSE;
}

void EditorDisplayName(const WCHAR* program, WCHAR* name, size_t room)
{
    StringCchCopyW(name, room, FileNameOf(program));
}

BOOL IsRedirectedToApp(const WCHAR* program)
{
    (void)program;
    return FALSE;
}
