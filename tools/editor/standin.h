// What the stand-in editor's two halves share: the plain stand-in
// (standin_editor.cpp) and the editors people use, as their documentation
// describes them (known_editors.cpp).
#pragma once

#include <windows.h>

#include <string>

// A variable of this process's environment, or "".
std::string Env(const char* name);
// \r \n \t \\ and \xHH unescaped.
std::string Unescape(const std::string& text);
// Whatever follows the program on a command line, without its quotes.
std::string FileArgument(const char* commandLine);
// A line appended to QH_EDITOR_LOG.
void Log(const std::string& line);
// Sets the named event a test waits on; an empty name, or none, is nothing.
void SignalEvent(const std::string& name);
// A whole file, by a path of the host's code page or in UTF-16.
bool ReadAll(const std::string& path, std::string* out);
bool WriteAll(const std::string& path, const std::string& text, DWORD disposition);
bool ReadAllW(const std::wstring& path, std::string* out);
bool WriteAllW(const std::wstring& path, const std::string& text, DWORD disposition);

// The editor this build is (QH_PERSONA), started as that editor is.
int RunKnownEditor();
