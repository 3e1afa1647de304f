#pragma once
// Opens the panel's address in the desktop's browser, when there is a desktop.
#include <string>

namespace nivo {

// Starts Chromium in app mode (or else xdg-open) on `url` and returns at once; false when there is no
// display or no browser could be started. The address carries the token, so it is handed over in a
// file only this user can read, never on a command line that every user sees.
class BrowserLauncher {
public:
    BrowserLauncher() = default;
    ~BrowserLauncher();
    BrowserLauncher(const BrowserLauncher&) = delete;
    BrowserLauncher& operator=(const BrowserLauncher&) = delete;

    bool open(const std::string& url);

private:
    std::string folder_; // private folder of the hand-over file, removed at the end
    int child_ = -1;
};

} // namespace nivo
