// Properties and settings: the module's identity strings and the integer
// settings it keeps for the host under the current user's registry key.
#pragma once

#include <windows.h>

// The title of the host's edit dialog; the watcher looks for exactly this.
extern const char kDialogTitle[];

// create: opened or made, to set values; else the existing key, to query.
HKEY OpenSettingsKey(BOOL create);
// The existing key only, with read access; answer, when given, is the
// registry's answer to the open.
HKEY OpenSettingsKeyToRead(LONG* answer = NULL);
// The key's full name, "HKEY_CURRENT_USER\\...", for a box that names it;
// name holds room characters.
BOOL SettingsKeyName(WCHAR* name, size_t room);
int ReadSettingInt(HKEY key, const char* name, int fallback);
int WriteSettingInt(HKEY key, const char* name, int value);
