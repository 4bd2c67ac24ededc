// The ids of the editor chooser's dialog template and its controls.
#pragma once

#define IDD_CHOOSER 201
#define IDC_CHOOSER_WHY 1001        // the first static text: why it is shown
#define IDC_CHOOSER_LIST 1002       // SysListView32: name, program
#define IDC_CHOOSER_BROWSE 1003
#define IDC_CHOOSER_ARGUMENTS 1004  // "EditorArguments"
