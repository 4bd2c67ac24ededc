// Catches the message boxes a thread shows, as a person who reads each and
// clicks OK would.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// While it lives, message boxes this thread shows are recorded (caption,
// text, the icon shown, the buttons, the owner) and dismissed with OK. It
// needs no thread of its own. With anyThread, the boxes of every thread of
// this process, caught while this thread waits for messages.
struct BoxCatcher {
    struct Box {
        std::string caption;
        std::string text;      // in the ANSI code page
        std::wstring wideText;  // as shown
        HICON icon = NULL;  // NULL: no icon shown
        std::vector<std::string> buttons;
        HWND owner = NULL;
        bool chooser = false;  // the editor chooser: text is its first line
    };
    // The module's editor chooser is no message box: it is recorded as one
    // whose text is its first line, and cancelled. With drive set, drive is
    // called instead, from the window's own loop, for the chooser and for
    // each window it owns (the open dialog of its Browse button) while on
    // screen, and answers true once it has acted on that window.
    bool (*drive)(HWND window, void* context) = NULL;
    void* driveContext = NULL;
    std::vector<Box> boxes;
    std::vector<HWND> dismissed;
    UINT_PTR timer = 0;
    const char* hostDialogTitle;  // a window of this title is no message box
    bool anyThread;
    explicit BoxCatcher(const char* dialogTitle = "Quillhaven: Under the Scrivlet edit", bool anyThread = false);
    ~BoxCatcher();
    std::vector<Box> Seen();
};

