// The numeric resource ids of Nivo.exe, read by the resource compiler (nivo_ui.rc, panel.rc and the
// test programs' .rc files) and by the code and the tests. Plain definitions only: the resource
// compiler reads this file too.
#pragma once

// Icons, drawn by icons/draw_icons.py.
#define IDI_PROGRAM 103     // the program: a network adapter card
#define IDI_TRAY 105        // the notification area: the same card
#define IDI_SHOW 107        // menu item Show: a round button with a green dot
#define IDI_EXIT 108        // menu item Exit: a round button with a red cross
#define IDI_CONFIGURE 113   // menu item Configure: a window with blue dots
#define IDI_HIDDEN_ITEM 114 // entries of the hidden-item list: a red cross

// The tray menu and its commands.
#define IDR_TRAY_MENU 109
#define IDM_SHOW 40001
#define IDM_EXIT 40002
#define IDM_CONFIGURE 40003

// The panel's host window.
#define IDD_PANEL 101

// The configuration dialog and its controls.
#define IDD_CONFIG 112
#define IDC_HIDDEN_LIST 1001
#define IDC_DELETE 1002
#define IDC_CLOSE 1003
#define IDC_AUTO_UPDATE 1005
#define IDC_SLIDE 1006
#define IDC_ALTERNATIVE_STYLE 1007
#define IDC_INTERNET_ADDRESS 1008
#define IDC_PROCESS_NAMES 1009

// The resource type of the panel's templates and pictures: RT_HTML of <winuser.h>, which is a
// pointer there and so cannot stand in a resource script.
#define HTML_RESOURCE_TYPE 23

// The panel page's templates (panel/*.htm); the pictures have names, not numbers.
#define IDR_PAGE_TEMPLATE 106
#define IDR_OBJECT_TEMPLATE 110
#define IDR_ITEM_TEMPLATE 111
